#pragma once

// Reading the launcher's settings files (workspace.json, and the older launcher's app.ron that
// is imported from): only a regular file, never past the workspace's size limit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error_chain.h"

namespace vantor::launcher_state {

// Both reading and writing stop at this size.
inline constexpr uint64_t kWorkspaceLimitMiB = 32;
inline constexpr uint64_t kWorkspaceLimitBytes = kWorkspaceLimitMiB * 1024 * 1024;

// Refuses a path that exists as anything but a regular file (a link, directory, FIFO ...).
Status check_workspace_target(const std::filesystem::path& path);
// The file's bytes, or none when it does not exist. Never blocks on a FIFO or device.
Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path);

}  // namespace vantor::launcher_state
