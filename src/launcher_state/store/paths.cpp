/*
 * Decides where the launcher's data lives and builds the paths below it. resolve_data_dir follows
 * the environment variable or the per-user default, and choose_data_dir lets the saved preference
 * replace that default. The directory helpers merely join names without touching the disk. Text
 * that names a version or library goes through join_safe_path or join_relative_path, which refuse
 * anything that could lead out of the base folder by its spelling.
 */
#include "launcher_state/store/paths.h"

#include <cstdlib>

#include "core/text.h"
#include "platform/known_folders.h"

namespace vantor::launcher_state {

namespace {

// Where the per-user default lives under the local application data folder.
constexpr std::string_view kDataDirFolders[] = {"Morrowfen", "Vantor", "data"};

Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail_os(ec.value());
  return cwd;
}

Result<fs::path> default_data_dir() {
  auto local = platform::local_data_dir();
  auto roaming = platform::roaming_data_dir();
  if (!local || !roaming) return fail("Cannot locate the application data directory");
  fs::path dir = *local;
  for (auto folder : kDataDirFolders) dir /= folder;
  return dir;
}

// Takes a decoded code point, so a letter outside ASCII is refused as one character instead of
// being judged byte by byte.
bool is_component_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

// A relative value is anchored to the current directory: "games" under /srv gives /srv/games. A
// variable that is set but empty means the current directory itself, not the default.
Result<fs::path> resolve_data_dir() {
  if (const char* value = std::getenv(kDataDirVariable)) {
    fs::path configured(value);
    if (configured.is_absolute()) return configured;
    VANTOR_TRY(fs::path cwd, current_dir());
    if (configured.empty()) return cwd;
    return cwd / configured;
  }
  return default_data_dir();
}

Result<fs::path> choose_data_dir(const Preferences& preferences) {
  VANTOR_TRY(fs::path resolved, resolve_data_dir());
  // The variable wins over the preference even when it is set to nothing, because getenv then
  // still returns a non-null pointer.
  if (std::getenv(kDataDirVariable) || preferences.data_directory.empty()) return resolved;
  fs::path configured(preferences.data_directory);
  if (!configured.is_absolute())
    return fail("The configured game-data directory must be an absolute path");
  return configured;
}

fs::path instances_dir(const fs::path& data_dir) { return data_dir / "instances"; }
fs::path instance_dir(const fs::path& data_dir, uint64_t id) {
  return instances_dir(data_dir) / std::to_string(id);
}
fs::path instance_game_dir(const fs::path& data_dir, uint64_t id) {
  return instance_dir(data_dir, id) / "game";
}
fs::path instance_log_path(const fs::path& data_dir, uint64_t id) {
  return instance_dir(data_dir, id) / "launcher.log";
}
fs::path versions_dir(const fs::path& data_dir) { return data_dir / "versions"; }
fs::path libraries_dir(const fs::path& data_dir) { return data_dir / "libraries"; }
fs::path assets_dir(const fs::path& data_dir) { return data_dir / "assets"; }
fs::path runtimes_dir(const fs::path& data_dir) { return data_dir / "runtimes"; }

Result<fs::path> version_dir(const fs::path& data_dir, std::string_view version_id) {
  return join_safe_path(versions_dir(data_dir), version_id);
}

Result<fs::path> library_path(const fs::path& data_dir, std::string_view relative_path) {
  return join_relative_path(libraries_dir(data_dir), relative_path);
}

// Accepts names such as "1.20.1+build_3" and refuses "a/b" or "a b". "." and ".." need their own
// test because dots are allowed characters. next_char moves pos forward, and the loop stops at the
// first refused character.
Status check_path_component(std::string_view text) {
  bool ok = !text.empty() && text != "." && text != "..";
  for (size_t pos = 0; ok && pos < text.size();) ok = is_component_char(next_char(text, pos));
  if (!ok) return fail("Invalid path component: " + quoted_text(text));
  return {};
}

Result<fs::path> join_safe_path(const fs::path& base, std::string_view component) {
  VANTOR_TRY_VOID(check_path_component(component));
  return base / fs::path(std::string(component));
}

// Unlike join_safe_path this allows "/" between parts, but no other way to move around: backslash
// and colon act as separator and drive mark on Windows, and a NUL would cut the path short in
// system calls. The explicit length 3 keeps that NUL in the search set.
Result<fs::path> join_relative_path(const fs::path& base, std::string_view relative_path) {
  const auto refuse = [&] { return fail("Unsafe relative path: " + quoted_text(relative_path)); };
  if (relative_path.empty() || relative_path.starts_with('/') ||
      relative_path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    return refuse();
  // Empty parts and inner "." parts are harmless and stay in the text as given.
  for (size_t start = 0; start <= relative_path.size();) {
    size_t slash = relative_path.find('/', start);
    if (slash == std::string_view::npos) slash = relative_path.size();
    std::string_view part = relative_path.substr(start, slash - start);
    // In "org/a/../x" the parts are "org", "a" and then "..", which is refused. "./a" fails
    // because its "." starts at 0, while "a/./b" passes.
    if (part == ".." || (part == "." && start == 0)) return refuse();
    // For "a/" this gives 2, equal to the size, so the loop's <= checks the empty last part once;
    // start then becomes 3 and the loop ends.
    start = slash + 1;
  }
  return base / fs::path(std::string(relative_path));
}

}  // namespace vantor::launcher_state
