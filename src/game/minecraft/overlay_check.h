#pragma once

// Decides without the network, and without changing any file, whether an instance's loader
// overlay is still complete and unchanged, trusting only loader-overlay.json together with
// the files themselves.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "game/minecraft/vanilla_install.h"

namespace vantor::game::minecraft {

// `base` is the verified release of the instance. Gives the installation that the overlay's
// own installation gave.
Result<GameInstallation> check_loader_overlay(const std::filesystem::path& data_dir,
                                              uint64_t instance_id, const GameInstallation& base,
                                              std::string_view build_name);

}  // namespace vantor::game::minecraft
