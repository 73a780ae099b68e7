#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "core/text.h"  // quoted_text: the form its refusals show a value in
#include "launcher_state/store/preferences.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

// Overrides the data directory (and, joined with workspace.json, the workspace file).
inline constexpr const char* kDataDirVariable = "VANTOR_DATA_DIR";

// The data directory from VANTOR_DATA_DIR, else the per-user default under the local
// application data folder.
Result<fs::path> resolve_data_dir();
// resolve_data_dir, with the configured `data_directory` taking the place of the per-user
// default when the variable is not set.
Result<fs::path> choose_data_dir(const Preferences& preferences);

// The fixed places under the data directory. Pure joins: nothing is touched or created.
fs::path instances_dir(const fs::path& data_dir);
fs::path instance_dir(const fs::path& data_dir, uint64_t id);
fs::path instance_game_dir(const fs::path& data_dir, uint64_t id);
fs::path instance_log_path(const fs::path& data_dir, uint64_t id);
fs::path versions_dir(const fs::path& data_dir);
fs::path libraries_dir(const fs::path& data_dir);
fs::path assets_dir(const fs::path& data_dir);
fs::path runtimes_dir(const fs::path& data_dir);
// versions/<id>, the id checked as a path component.
Result<fs::path> version_dir(const fs::path& data_dir, std::string_view version_id);
// libraries/<relative path>, the path checked by join_relative_path.
Result<fs::path> library_path(const fs::path& data_dir, std::string_view relative_path);

// One file or directory name from outside data: ASCII letters, digits, '+', '-', '.', '_',
// not empty, not "." or "..".
Status check_path_component(std::string_view text);
// check_path_component, then base / component.
Result<fs::path> join_safe_path(const fs::path& base, std::string_view component);
// A '/'-separated relative path from outside data; appended unchanged once no part of it can
// leave the base.
Result<fs::path> join_relative_path(const fs::path& base, std::string_view relative_path);

// The same rules under the names some callers know them by: a check only, joining nothing.
inline Status validate_path_component(std::string_view text) { return check_path_component(text); }
inline Status join_safe_path(std::string_view component) { return check_path_component(component); }
inline Result<fs::path> versions_dir(const fs::path& data_dir, std::string_view version_id) {
  return version_dir(data_dir, version_id);
}

}  // namespace vantor::launcher_state
