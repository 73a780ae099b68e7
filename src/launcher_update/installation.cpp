/*
 * Installs a launcher executable for one user and starts the installed copy. The installation
 * takes a lock in its directory and then writes in a fixed order: the copy stored under its
 * SHA-256, the installed record, the stub and, last, the menu entry. An error ends the call at
 * once, so a later file is written only after the earlier ones succeeded. The variants without
 * explicit paths work those out and hand over to the ones that take them.
 */
#include "launcher_update/installation.h"

#include <fmt/format.h>

#include "launcher_update/launcher_executable.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/running_executable.h"
#include "platform/system_info.h"
#include "records/json_publish.h"

namespace vantor::launcher_update {

namespace {

constexpr std::string_view kMenuFolder = "applications";

// A path as one argument of a desktop entry's Exec key: quoted, with the characters the
// quoting reserves escaped, then escaped again for the key's own string rules.
std::string exec_argument(const std::string& path) {
  // The first pass puts a backslash before each reserved character; the second doubles every
  // backslash and also `%`, which would otherwise begin a field code of the Exec key. The path
  // `/a$b%c` is first `"/a\$b%c"` and in the end `"/a\\$b%%c"`. A backslash in the path therefore
  // comes out as four.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

Result<std::filesystem::path> start_menu_dir() {
  VANTOR_TRY(std::filesystem::path local, platform::local_data_dir());
  return local / kMenuFolder;
}

}  // namespace

std::string start_menu_entry_name() {
  return std::string(platform::kApplicationId) + ".desktop";
}

Status create_start_menu_shortcut_in(const LauncherInstallation& installation,
                                     const std::filesystem::path& menu_dir) {
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Vantor\nExec={}\nStartupWMClass={}\n",
      exec_argument(installation.executable.string()), platform::kApplicationId);
  return platform::placed(records::publish_json(menu_dir / start_menu_entry_name(), entry,
                                                kLauncherTempPrefix,
                                                {.create_parent = true, .flush = true}));
}

Status create_start_menu_shortcut(const LauncherInstallation& installation) {
  VANTOR_TRY(std::filesystem::path menu_dir, start_menu_dir());
  return create_start_menu_shortcut_in(installation, menu_dir);
}

Status install_launcher_from(const LauncherInstallation& installation,
                             const std::filesystem::path& executable,
                             const std::filesystem::path& menu_dir) {
  VANTOR_TRY_VOID(platform::create_dirs(installation.dir));
  // The directory has to exist before its lock file can be opened. `lock` lives until the function
  // returns, so the checks and the writes below all run under it.
  VANTOR_TRY(LockAttempt lock, try_lock_file(installation.dir / kLauncherLockName));
  if (std::holds_alternative<LockBusy>(lock))
    return fail("The installed launcher is already running");

  std::error_code error;
  // The type is compared first because a missing file is the normal case for a first installation.
  // A status that fails for another reason goes on as well; the stub is then published without
  // replacing, which refuses an existing file.
  if (std::filesystem::status(installation.executable, error).type() !=
          std::filesystem::file_type::not_found &&
      !error) {
    // Installed already: only the Start menu entry is written again, whatever build runs.
    if (std::filesystem::is_regular_file(installation.dir / kInstalledRecordName, error))
      return create_start_menu_shortcut_in(installation, menu_dir);
    // The stub is written after the record, so an executable without a record did not come from
    // this sequence and is left alone.
    return fail("The launcher destination is already in use");
  }

  VANTOR_TRY(FileDigest digest, sha256_file(executable));
  const Release running{VANTOR_VERSION, Payload{digest.sha256, digest.size}};
  VANTOR_TRY(std::filesystem::path stored, release_executable_path(installation, digest.sha256));
  // A copy left by an earlier attempt is kept when it is whole.
  if (!verify_launcher_executable(stored, running.payload))
    VANTOR_TRY_VOID(publish_launcher_executable(executable, stored, true));
  // Recorded before the stub is placed: if the run stops between the two, the stub is still
  // missing and the next attempt goes through the whole sequence again, reusing the stored copy.
  VANTOR_TRY_VOID(write_installed_record(installation.dir / kInstalledRecordName,
                                         Installed{running, std::nullopt}));
  // Without `replace`, a file that has appeared at this path since the check above is kept and the
  // installation fails.
  VANTOR_TRY_VOID(publish_launcher_executable(executable, installation.executable, false));
  return create_start_menu_shortcut_in(installation, menu_dir);
}

Status install_launcher_per_user(const LauncherInstallation& installation) {
  VANTOR_TRY(std::filesystem::path executable, platform::running_executable_path());
  VANTOR_TRY(std::filesystem::path menu_dir, start_menu_dir());
  return install_launcher_from(installation, executable, menu_dir);
}

Status open_launcher_executable(const LauncherInstallation& installation) {
  platform::SpawnOptions options;
  options.program = installation.executable;
  options.stdout_mode = platform::StreamMode::Null;
  options.stderr_mode = platform::StreamMode::Null;
  VANTOR_TRY(platform::Child child, platform::spawn_process(options));
  // The started launcher may outlive this process; if it ends first, it is reaped.
  platform::reap_when_ended(std::move(child));
  return {};
}

}  // namespace vantor::launcher_update
