#pragma once

#include <filesystem>

#include "core/error_chain.h"

namespace vantor::platform {

// The per-user folder for machine-local application data ($XDG_DATA_HOME, else ~/.local/share).
Result<std::filesystem::path> local_data_dir();
// The per-user folder for roaming application data ($XDG_CONFIG_HOME, else ~/.config).
Result<std::filesystem::path> roaming_data_dir();
// The user's home directory ($HOME, else the password database).
Result<std::filesystem::path> home_dir();

}  // namespace vantor::platform
