#pragma once

// The online release an installed pack came from, as its receipt records it.

#include <cstdint>
#include <filesystem>

#include "core/error_chain.h"
#include "launcher_state/pack_records.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kNoPackReceipt = "This instance has no installed modpack receipt";

Result<launcher_state::PackUpdateLink> read_pack_update_link(const std::filesystem::path& data_dir,
                                                             uint64_t instance_id);

}  // namespace vantor::game::modpack
