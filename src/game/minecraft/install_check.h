#pragma once

// Decides without the network whether an instance's installed release is complete and
// unchanged, trusting only its receipt together with the files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/minecraft/vanilla_install.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::minecraft {

// Reads only; never changes a file.
Result<GameInstallation> check_vanilla_installation(const std::filesystem::path& data_dir,
                                                    uint64_t instance_id,
                                                    std::string_view release_id);

// "vanilla", or the lower-case loader name, "-" and the loader version.
Result<std::string> installation_build_name(const launcher_state::Instance& instance);

}  // namespace vantor::game::minecraft
