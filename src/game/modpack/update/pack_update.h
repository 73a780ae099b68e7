#pragma once

// game/modpack/update/: moving an installed pack to another release, keeping what the player
// changed.

// Moves an instance imported from an online pack to another release of the same pack, keeping
// what the player changed: edited files, user data, disabled mods and separately installed
// content. Nothing in the live instance changes until the whole release is staged and planned.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/modpack/modpack_client.h"
#include "game/modpack/prepared_pack.h"
#include "game/transfers.h"

namespace vantor::game::modpack {

// Pack path -> CurseForge project number of the installed FTB version's files.
using FtbOwners = std::map<std::string, std::string>;
using FtbOwnersFetch = std::function<Result<FtbOwners>(
    std::string_view project, std::string_view version, const SharedCancelFlag& cancel)>;

struct PackUpdateOptions {
  download::HttpTestOptions test;  // TEST ONLY
  FtbOwnersFetch ftb_owners;       // empty: the FTB catalog's files of the installed version
};

Status run_modpack_update(const PreparedPack& release, const std::filesystem::path& data_dir,
                          uint64_t instance_id, const std::set<std::string>& selected_optional,
                          const SharedCancelFlag& cancel, const ProgressSink& progress,
                          const PackUpdateOptions& options = {});

Status apply_modpack_update(const PreparedPack& release, const std::filesystem::path& data_dir,
                            uint64_t instance_id, const std::set<std::string>& selected_optional,
                            const SharedCancelFlag& cancel, const ProgressSink& progress,
                            const ModpackClient& client, const FtbOwners& ftb_owners);

}  // namespace vantor::game::modpack
