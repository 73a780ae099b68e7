#pragma once

// The doors to installation: the offline check of an instance, and the installation of its
// loader over an installed release.

#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/minecraft/vanilla_install.h"
#include "game/transfers.h"
#include "launcher_state/workspace_records.h"

namespace vantor::game::minecraft {

// No network, reads only.
Result<GameInstallation> ensure_game_installed(const std::filesystem::path& data_dir,
                                               const launcher_state::Instance& instance);

// For a vanilla instance the release's installation comes back unchanged.
Result<GameInstallation> install_game(const download::DownloadClient& client,
                                      const std::filesystem::path& data_dir,
                                      const launcher_state::Instance& instance,
                                      const GameInstallation& release_installation,
                                      std::string_view java_executable, const ProgressSink& sink);

}  // namespace vantor::game::minecraft
