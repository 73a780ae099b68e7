#pragma once

// The update panel's service in a managed session: the signed release feed and the
// installation's release store.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "game/download/network_settings.h"
#include "launcher_update/self_update.h"
#include "ui/model/launcher_updates.h"

namespace vantor::ui {

struct SelfUpdateSource {
  launcher_update::UpdateFeed feed = launcher_update::built_in_update_feed();
  // The HTTPS client of one operation; the shared client unless a test gives its own.
  std::function<Result<game::download::DownloadClient>(SharedCancelFlag)> client;
  std::string own_version = VANTOR_VERSION;
};

std::shared_ptr<LauncherUpdateService> managed_update_service(
    launcher_update::LauncherInstallation installation, std::filesystem::path session_dir,
    SelfUpdateSource source = {});

// The service of the running managed session: the installation is located as the start-up
// decision located it; when it cannot be, every call fails with that error.
std::shared_ptr<LauncherUpdateService> managed_update_service_for(
    const std::filesystem::path& session_dir);

// The setup window's service: the per-user installation of the running launcher.
std::shared_ptr<LauncherSetupService> per_user_setup_service();

}  // namespace vantor::ui
