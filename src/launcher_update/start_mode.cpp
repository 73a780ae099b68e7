/*
 * Turns the process arguments into a decision: open a window in some mode, or end because the work
 * is done. Install and setup requests are settled first; every later rule needs the path of the
 * running executable. The supervisor starts a release with the managed-session option, so that
 * child passes through here again and has its session directory, its own location and the running
 * lock checked. Without arguments, the executable's name and place decide.
 */
#include "launcher_update/start_mode.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "launcher_update/installation.h"
#include "launcher_update/supervisor.h"
#include "platform/running_executable.h"

namespace vantor::launcher_update {

namespace {

Result<std::filesystem::path> resolve_canonical(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return fail_os(error.value());
  return resolved;
}

// True when every component of `dir` leads `path`.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  // Compares whole components, not characters: `/a/versions-old/x` is not inside `/a/versions`,
  // because the second components differ. A path equal to `dir` counts as inside.
  auto [dir_end, path_at] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return dir_end == dir.end();
}

Result<CommandLineDecision> managed_session(const std::filesystem::path& session,
                                            const std::filesystem::path& executable,
                                            const Result<LauncherInstallation>& located) {
  if (!located) return std::unexpected(located.error());
  VANTOR_TRY(std::filesystem::path session_dir, resolve_canonical(session));
  VANTOR_TRY(std::filesystem::path install_dir, resolve_canonical(located->dir));
  const std::string name = session_dir.filename().string();
  // Both sides are canonical, so links and `..` are already resolved. The session must be a direct
  // child of the installation directory, as the supervisor creates it.
  if (!session_dir.has_parent_path() || session_dir.parent_path() != install_dir ||
      !name.starts_with(kSessionDirPrefix))
    return fail("Invalid launcher session");
  VANTOR_TRY(std::filesystem::path running, resolve_canonical(executable));
  if (!lies_inside(running, install_dir / kVersionsDirName)) return fail("Invalid launcher session");
  // Taken last, so a refused session never holds the lock. The supervisor only probes this lock
  // and lets it go before it starts the child.
  VANTOR_TRY(HeldLock lock, acquire_running_lock(install_dir / kRunningLockName));
  StartMode mode;
  mode.kind = StartMode::Kind::ManagedSession;
  mode.session_dir = session_dir;
  mode.installation = *located;
  mode.running_lock = std::make_shared<const HeldLock>(std::move(lock));
  return mode;
}

Result<CommandLineDecision> without_arguments(const std::filesystem::path& executable,
                                              const Result<LauncherInstallation>& located) {
  // Decided by file name alone, before `located` is looked at, so setup opens even when no
  // installation directory can be found.
  if (executable.stem() == kSetupProgramStem) return StartMode{StartMode::Kind::Setup, {}, {}, {}};
  if (!located) return StartMode{};
  VANTOR_TRY(std::filesystem::path running, resolve_canonical(executable));
  // A stub that does not exist fails to resolve and simply does not match.
  if (auto stub = resolve_canonical(located->executable); stub && *stub == running) {
    // Blocks until the supervised launcher has ended, so this process has no window of its own to
    // open.
    VANTOR_TRY_VOID(run_supervisor(*located));
    return NothingMoreToDo{};
  }
  // A stored release opened directly would run without a session or the running lock, so it is
  // refused.
  if (auto versions = resolve_canonical(located->dir / kVersionsDirName);
      versions && lies_inside(running, *versions))
    return fail("Open the installed launcher shortcut to start this version");
  return StartMode{};
}

}  // namespace

Result<CommandLineDecision> decide_launcher_start(
    const std::vector<std::string>& args, const Result<std::filesystem::path>& executable,
    const Result<LauncherInstallation>& located) {
  if (!args.empty() && args[0] == kInstallLauncherOption) {
    if (args.size() > 1) return fail("Usage: vantor --install-launcher");
    if (!located) return std::unexpected(located.error());
    VANTOR_TRY_VOID(install_launcher_per_user(*located));
    const std::string line = fmt::format("Installed launcher at {}\n", located->executable.string());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return NothingMoreToDo{};
  }
  if (!args.empty() && args[0] == kSetupOption) {
    if (args.size() > 1) return fail("Usage: vantor --setup");
    return StartMode{StartMode::Kind::Setup, {}, {}, {}};
  }
  // Checked only here: installing and setup work without knowing the running executable.
  if (!executable) return std::unexpected(executable.error());
  if (!args.empty() && args[0] == kManagedSessionOption) {
    if (args.size() != 2) return fail("Missing launcher session");
    return managed_session(args[1], *executable, located);
  }
  if (!args.empty()) return fail("Unknown launcher argument");
  return without_arguments(*executable, located);
}

Result<CommandLineDecision> handle_launcher_command_line(const std::vector<std::string>& args) {
  // A failure of either only counts where a rule needs the value.
  return decide_launcher_start(args, platform::running_executable_path(),
                               locate_launcher_installation());
}

}  // namespace vantor::launcher_update
