#pragma once

// The online release an installed pack came from, as its receipt records it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/modpack/prepared_pack.h"
#include "launcher_state/store/pack_records.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kNoPackReceipt = "This instance has no installed modpack receipt";

Result<launcher_state::PackUpdateLink> read_pack_update_link(const std::filesystem::path& data_dir,
                                                             uint64_t instance_id);

// The installed files of the instance's receipt as an update to `release` would find them.
// Only a copy whose fate depends on it is read: one the release drops or ships other bytes
// for; user data is never read, since the update never touches it.
Result<std::map<std::string, InstalledPackFile>> read_installed_pack_files(
    const PreparedPack& release, const std::filesystem::path& data_dir, uint64_t instance_id,
    const CancelFlag& cancel);

}  // namespace vantor::game::modpack
