#pragma once

// The doors to installation: the offline check of an instance, the installation of its
// loader over an installed release, and the loader builds published for a release.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/loaders/loader_services.h"
#include "game/minecraft/loader_records.h"
#include "game/minecraft/vanilla_install.h"
#include "game/transfers.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::minecraft {

// No network, reads only.
Result<GameInstallation> ensure_game_installed(const std::filesystem::path& data_dir,
                                               const launcher_state::Instance& instance);

// For a vanilla instance the release's installation comes back unchanged, without touching
// the network or the disk. A loader version its maintainers do not publish for the release is
// refused before anything is downloaded.
Result<GameInstallation> install_game(const download::DownloadClient& client,
                                      const std::filesystem::path& data_dir,
                                      const launcher_state::Instance& instance,
                                      const GameInstallation& release_installation,
                                      std::string_view java_executable, const ProgressSink& sink,
                                      const loaders::LoaderServices& services = {});

// Empty for vanilla, without contacting any service.
Result<std::vector<LoaderBuild>> load_loader_catalogue(
    const download::DownloadClient& client, const std::filesystem::path& data_dir,
    launcher_state::Loader loader, std::string_view release_id,
    const loaders::LoaderServices& services = {});

}  // namespace vantor::game::minecraft
