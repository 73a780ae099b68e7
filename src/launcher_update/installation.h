#pragma once

// The per-user installation: the running launcher copied into the release store, recorded in
// `installed.json`, placed as the stub, and a Start menu entry that starts the stub.

#include <filesystem>

#include "core/error_chain.h"
#include "launcher_update/version_records.h"

namespace vantor::launcher_update {

// The Start menu entry's file name: the application identity's desktop file.
std::string start_menu_entry_name();

// Installs the running executable.
Status install_launcher_per_user(const LauncherInstallation& installation);
// The same for a given executable, with the Start menu entry in `menu_dir` (tests).
Status install_launcher_from(const LauncherInstallation& installation,
                             const std::filesystem::path& executable,
                             const std::filesystem::path& menu_dir);

// Writes (or rewrites) the Start menu entry that starts the stub.
Status create_start_menu_shortcut(const LauncherInstallation& installation);
Status create_start_menu_shortcut_in(const LauncherInstallation& installation,
                                     const std::filesystem::path& menu_dir);

// Starts the stub without waiting for it.
Status open_launcher_executable(const LauncherInstallation& installation);

}  // namespace vantor::launcher_update
