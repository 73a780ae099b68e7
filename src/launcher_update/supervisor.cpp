/*
 * Runs the installed launcher as a child process and falls back when a release does not come up.
 * The launcher lock is held for the whole run, while the installed record says which release is
 * active and which came before. Each round takes up a newer pending release on trial, or else
 * starts the active one, and learns from marker files in a session directory whether it opened its
 * window and wants a restart. A failed trial returns to the active release, and a failed active
 * release to the previous one.
 */
#include "launcher_update/supervisor.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "launcher_update/launcher_executable.h"
#include "launcher_update/managed_session.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vantor::launcher_update {

namespace {

void write_diagnostic(std::string_view prefix, const ErrorChain& error) {
  const std::string line = std::string(prefix) + error.full_text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A file that is already gone is no error to `remove`, so only a real failure to delete stops the
// caller.
Status remove_pending(const LauncherInstallation& installation) {
  std::error_code error;
  std::filesystem::remove(installation.dir / kPendingRecordName, error);
  if (error) return fail_os(error.value());
  return {};
}

}  // namespace

Result<LaunchOutcome> select_updated_launcher(const LauncherInstallation& installation,
                                              const Release& release,
                                              const std::optional<Installed>& record,
                                              bool recovered, const SupervisorOptions& options) {
  VANTOR_TRY(std::filesystem::path executable,
             release_executable_path(installation, release.payload.sha256));
  // Checked on every start, not only on trials. A mismatch is returned as an error, which the
  // supervisor handles like a release that did not start.
  VANTOR_TRY_VOID(verify_launcher_executable(executable, release.payload));
  // Removed with its markers whatever the run's end.
  VANTOR_TRY(platform::TempDir session, platform::TempDir::create(installation.dir, kSessionDirPrefix));
  // Created before the spawn, so the marker is already there when the child first looks at its
  // session directory.
  if (recovered) {
    VANTOR_TRY(platform::UniqueFd marker,
               platform::open_nofollow(session.path() / kRecoveredMarker, O_WRONLY | O_CREAT | O_TRUNC));
  }
  platform::SpawnOptions spawn;
  spawn.program = executable;
  spawn.args = {std::string(kManagedSessionOption), session.path().string()};
  spawn.stdin_mode = platform::StreamMode::Inherit;
  spawn.stdout_mode = platform::StreamMode::Inherit;
  spawn.stderr_mode = platform::StreamMode::Inherit;
  VANTOR_TRY(platform::Child child, platform::spawn_process(spawn));

  const auto deadline = std::chrono::steady_clock::now() + options.trial_deadline;
  // `ready` starts true and is cleared when the process ends unreported or the trial's record
  // cannot be written.
  LaunchOutcome outcome{true, false};
  bool seen = false;
  // `seen` makes this act once. Writing the record only after the report means a trial that never
  // opens its window does not become the active release. If the write fails, the child is left
  // running and the failure counts once it ends.
  auto look_for_ready = [&] {
    if (seen || !platform::is_real_file(session.path() / kReadyMarker)) return;
    seen = true;
    if (!record) return;
    if (Status written = write_installed_record(installation.dir / kInstalledRecordName, *record);
        !written) {
      write_diagnostic("Could not select the updated launcher: ", written.error());
      outcome.ready = false;
    }
  };
  while (true) {
    look_for_ready();
    VANTOR_TRY(std::optional<platform::ExitStatus> ended, child.try_wait());
    if (ended) {
      // The child may write its marker and exit between the look above and `try_wait`; this second
      // look catches that.
      look_for_ready();
      if (!seen) outcome.ready = false;
      outcome.restart =
          ended->success() && platform::is_real_file(session.path() / kRestartMarker);
      return outcome;
    }
    // Only a trial has a deadline; an active release may take as long as it needs.
    if (record && !seen && std::chrono::steady_clock::now() >= deadline) {
      child.terminate_group(std::chrono::milliseconds(0));
      return fail("The updated launcher did not open a window");
    }
    std::this_thread::sleep_for(kSupervisorPoll);
  }
}

void prune_launcher_versions(const LauncherInstallation& installation, const Installed& current) {
  std::optional<Release> pending;
  // The supervisor removed the pending record before the start, so one found now was written
  // during the run and its release must stay. An unreadable record protects nothing.
  if (auto read = read_version_record(installation.dir / kPendingRecordName); read) pending = *read;
  std::vector<std::string> kept = {current.active.payload.sha256};
  if (current.previous) kept.push_back(current.previous->payload.sha256);
  if (pending) kept.push_back(pending->payload.sha256);
  std::error_code error;
  std::filesystem::directory_iterator entries(installation.dir / kVersionsDirName, error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Entries not named like a release, such as temporaries, are left alone.
    if (!is_release_identity(name) || !platform::is_real_dir(entry.path())) continue;
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

Status run_supervisor(const LauncherInstallation& installation, const SupervisorOptions& options) {
  VANTOR_TRY(LockAttempt supervisor_lock, try_lock_file(installation.dir / kLauncherLockName));
  // Another supervisor or an installation is at work.
  if (std::holds_alternative<LockBusy>(supervisor_lock)) return {};
  {
    // Only a probe: the lock must be released at the end of this block, because the managed
    // session takes it itself and would otherwise fail as already running.
    VANTOR_TRY(LockAttempt running, try_lock_file(installation.dir / kRunningLockName));
    // A managed session of this installation still runs.
    if (std::holds_alternative<LockBusy>(running)) return {};
  }
  VANTOR_TRY(Installed current, read_installed_record(installation.dir / kInstalledRecordName));
  bool recovered = false;
  const auto installed_path = installation.dir / kInstalledRecordName;

  while (true) {
    // Take-up of a pending release.
    std::optional<Release> trial;
    // An unreadable record is dropped and marks the run as recovered; a missing one changes
    // nothing. A valid one is removed before its trial, so a release that fails is not tried again
    // on the next run.
    auto pending = read_version_record(installation.dir / kPendingRecordName);
    if (!pending) {
      VANTOR_TRY_VOID(remove_pending(installation));
      recovered = true;
    } else if (*pending) {
      VANTOR_TRY_VOID(remove_pending(installation));
      if (is_newer_version((*pending)->version, current.active.version)) trial = **pending;
    }

    if (trial) {
      // With 1.2.0 active, 1.1.0 previous and 1.3.0 pending, the candidate is 1.3.0 with 1.2.0 as
      // previous; pruning after success then removes 1.1.0.
      const Installed candidate{*trial, current.active};
      auto tried = select_updated_launcher(installation, *trial, candidate, false, options);
      if (tried && tried->ready) {
        current = candidate;
        if (tried->restart) continue;
        prune_launcher_versions(installation, current);
        return {};
      }
      if (!tried) write_diagnostic("Could not start the launcher update: ", tried.error());
      // The trial may have written its record before failing, for example when waiting for its
      // process failed later, so the old one is put back.
      VANTOR_TRY_VOID(write_installed_record(installed_path, current));
      recovered = true;
    }

    auto started = select_updated_launcher(installation, current.active, std::nullopt, recovered,
                                           options);
    if (started && started->ready) {
      if (started->restart) continue;
      prune_launcher_versions(installation, current);
      return {};
    }
    // Roll back to the release before, when there is one.
    if (!current.previous) {
      if (!started) return std::unexpected(std::move(started.error()));
      return fail("The installed launcher did not start");
    }
    // The failed release is dropped and no previous one remains, so if this release fails too, the
    // run ends with an error instead of looping.
    current = Installed{*current.previous, std::nullopt};
    VANTOR_TRY_VOID(write_installed_record(installed_path, current));
    recovered = true;
  }
}

}  // namespace vantor::launcher_update
