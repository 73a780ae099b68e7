/*
 * Finds the per-user base folders from the environment, taking a value only when it is an absolute
 * path. Both data folders go through xdg_dir, which falls back to a subfolder of home_dir(), so an
 * error there becomes theirs. No folder is created or checked for existence here.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vantor::platform {

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
  // getpwuid's record lies in static storage that a later call may overwrite, so the path is
  // copied out before returning.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return std::filesystem::path(pw->pw_dir);
  return fail("Cannot find the home directory");
}

namespace {
// XDG says relative values are invalid and must be ignored.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // With XDG_DATA_HOME=data and HOME=/home/u, the first character is not a slash, so the result is
  // /home/u/.local/share.
  if (const char* value = std::getenv(variable); value && *value == '/')
    return std::filesystem::path(value);
  VANTOR_TRY(auto home, home_dir());
  return home / fallback;
}
}  // namespace

Result<std::filesystem::path> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace vantor::platform
