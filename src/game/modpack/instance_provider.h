#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error_chain.h"
#include "launcher_state/workspace_records.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kInstanceProviderFileName = "instance-provider.json";
// An existing marker larger than this is not one of ours.
inline constexpr uint64_t kInstanceProviderMarkerCap = 4096;
inline constexpr uint32_t kInstanceProviderMarkerSchema = 1;

// Records where an instance came from as instance-provider.json in its directory. An existing
// marker is never changed: the same provider succeeds without writing, another one fails.
Status publish_instance_provider(const std::filesystem::path& data_dir, uint64_t instance_id,
                                 launcher_state::InstanceProvider provider);

}  // namespace vantor::game::modpack
