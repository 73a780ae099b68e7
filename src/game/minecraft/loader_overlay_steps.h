#pragma once

// Steps that the loader overlay's installation and its checks share.

#include <cstdint>
#include <filesystem>

#include "core/error_chain.h"
#include "game/minecraft/platform_rules.h"
#include "game/minecraft/vanilla_install.h"
#include "game/minecraft/loader_records.h"

namespace vantor::game::minecraft::overlay_steps {

Status create_dirs(const std::filesystem::path& dir);
// The release belongs to this data directory and instance.
Status check_base_ownership(const std::filesystem::path& data, uint64_t instance_id,
                            const GameInstallation& base);
// The native libraries of the release with the loader's libraries in place of its own.
Result<PlatformLibraries> own_native_selection(const GameInstallation& base,
                                               const OverlayProfile& profile);

}  // namespace vantor::game::minecraft::overlay_steps
