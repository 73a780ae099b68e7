#pragma once

// The supervisor: the installed stub starts the active release inside a managed session,
// tries a pending update and goes back to the release before when one does not open its
// window.

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/error_chain.h"
#include "launcher_update/version_records.h"

namespace vantor::launcher_update {

inline constexpr std::string_view kSessionDirPrefix = "session-";
inline constexpr std::string_view kManagedSessionOption = "--vantor-managed-session";
// How long a release on trial has to report its window.
inline constexpr std::chrono::milliseconds kTrialDeadline = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kSupervisorPoll = std::chrono::milliseconds(100);

struct SupervisorOptions {
  std::chrono::milliseconds trial_deadline = kTrialDeadline;
};

struct LaunchOutcome {
  bool ready = false;    // the release reported its window (and a trial's record was written)
  bool restart = false;  // it ended with status 0 and asked for a restart
};

// Starts one release and waits for its process. With `record`, the release is on trial: the
// record is written once it reports, and it is ended when it has not within the deadline.
Result<LaunchOutcome> select_updated_launcher(const LauncherInstallation& installation,
                                              const Release& release,
                                              const std::optional<Installed>& record,
                                              bool recovered, const SupervisorOptions& options = {});

// Removes stored releases that are neither active, previous nor pending. Never fails.
void prune_launcher_versions(const LauncherInstallation& installation, const Installed& current);

// The whole supervisor run; returns when the process should end with status 0.
Status run_supervisor(const LauncherInstallation& installation,
                      const SupervisorOptions& options = {});

}  // namespace vantor::launcher_update
