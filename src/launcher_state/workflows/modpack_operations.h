#pragma once

// The modpack operations the pack pages start on the instance-operation worker: a catalog
// search, loading one pack with its releases, the release check of an installed pack,
// preparing a release for review, reading a pack file from disk, and updating an installed
// pack in place. Each starter checks its preconditions in a fixed order, reports its outcome
// on the status line and returns at once; the worker step reaches the catalogs and the pack
// code only through `ModpackOperations`, so tests can script every answer.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/modpack/prepared_pack.h"
#include "game/modpack/records.h"
#include "game/transfers.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/pack_records.h"
#include "launcher_state/workflows/modpack_backend.h"

namespace vantor::launcher_state {

inline constexpr uint32_t kPackPageSize = 20;
inline constexpr std::string_view kSearchTextRefused =
    "Search text is too long or contains controls";
inline constexpr std::string_view kOpenLinkedPack = "Open the linked pack before updating";
inline constexpr std::string_view kNorvaleCannotTakePack =
    "A Java pack release cannot replace a Norvale runtime";
inline constexpr std::string_view kReviewReleaseFirst = "Review a pack release before updating";
inline constexpr std::string_view kNoSupportedCatalog =
    "This pack does not have a supported catalog";

// At most 256 bytes and no control characters (C0, DEL and C1).
bool valid_pack_search_text(std::string_view text);

Status start_modpack_search(LauncherState& state, PackCatalog catalog, std::string_view query,
                            uint32_t offset);
Status start_load_modpack(LauncherState& state, PackCatalog catalog, std::string project_id);
Status start_modpack_release_check(LauncherState& state, InstanceId id);
Status start_pack_review(LauncherState& state, PackCatalog catalog, std::string project_id,
                         std::string version_id);
Status start_read_instance_archive(LauncherState& state, std::filesystem::path path);
// Replaces the linked instance's pack by the reviewed release.
Status start_modpack_update(LauncherState& state, InstanceId id,
                            const std::set<std::string>& optional_files);

}  // namespace vantor::launcher_state
