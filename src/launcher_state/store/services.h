#pragma once

// What the launcher state asks of the subsystems around it. Each neighbour is an interface
// so the controller can be driven alone; the real services implement these.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "core/ui_waker.h"
#include "game/accounts/records.h"
#include "game/accounts/session.h"
#include "game/norvale/build.h"
#include "game/transfers.h"
#include "launcher_state/store/preferences.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

// Everything the game service needs of the launcher to install or start one instance.
struct LaunchRequest {
  Preferences preferences;
  // GiB, 1 to 256.
  uint32_t memory_gb = 1;
  std::string player_name;
  // The signed-in session; the launch keeps its own share.
  game::accounts::SharedAccountSession account_session;
  // Trimmed; empty means the launcher finds a runtime itself.
  std::string java_path;
};

// A service never takes more than this many of its events in one poll, so one wake-up of
// the UI thread stays short.
inline constexpr size_t kServiceEventsPerPoll = 512;

struct ServicePoll {
  bool changed = false;
  // Stopped at kServiceEventsPerPoll with events still waiting.
  bool more_pending = false;
  // In this poll the service took the report that the game process has started.
  bool game_started = false;
  // Records the job found behind their instances' receipts, to be saved.
  std::vector<InstanceRecordFix> record_fixes;
};

// Phases of the install-and-launch job; a job is active while preparing or running.
inline constexpr uint8_t kJobPreparing = 0;
inline constexpr uint8_t kJobRunning = 1;
inline constexpr uint8_t kJobEnded = 2;
inline constexpr uint8_t kJobFailed = 3;

// The install-and-launch job as the views read it.
struct GameJobView {
  InstanceId instance = 0;
  uint8_t phase = kJobPreparing;
  std::string failure;
  std::string status;
  // Shared with the job's worker; a stop compares it by identity.
  SharedCancelFlag cancel;
  // The latest progress of an installation; none before the first report.
  std::optional<game::ProgressEvent> progress;

  bool active() const { return phase == kJobPreparing || phase == kJobRunning; }

};

// Whether an instance's game files are completely installed, and the Java major its version
// document asks for (1 to 100) when it names one.
struct InstallationInfo {
  bool ready = false;
  std::optional<uint32_t> java_major;
  friend bool operator==(const InstallationInfo&, const InstallationInfo&) = default;
};

// The installation-and-launch service of one game-data directory.
class GameService {
 public:
  virtual ~GameService() = default;

  virtual const fs::path& data_dir() const = 0;
  // The first call starts loading the game version list in the background; later calls do
  // nothing.
  virtual void start_version_list_load(UiWaker waker) = 0;
  // Takes at most kServiceEventsPerPoll pending events into the service state. Never blocks.
  virtual ServicePoll poll() = 0;

  // Whether the game version list has arrived with at least one entry.
  virtual bool has_game_versions() const = 0;
  virtual bool offers_game_version(std::string_view version_id) const = 0;
  // None while no build list for this loader and game version has loaded; otherwise whether
  // the loader version is one of its builds.
  virtual std::optional<bool> offers_loader_build(Loader loader, std::string_view version_id,
                                                  std::string_view loader_version) const = 0;

  // An installation or a game session is running.
  virtual bool job_active() const = 0;
  // The cancel flag of the current job, if there is one.
  virtual SharedCancelFlag job_cancel_flag() const = 0;
  // Refuses a second job; with `launch` false it only installs.
  virtual Status start_install_or_launch(const Instance& instance, const LaunchRequest& request,
                                         bool launch, UiWaker waker) = 0;

  // What the windows show. The defaults describe a service without a job or catalogues.
  virtual std::optional<GameJobView> current_job() const { return std::nullopt; }
  // The game version ids in the list's own order; empty while none has loaded.
  virtual std::vector<std::string> game_version_ids() const { return {}; }
  // The loader's builds for a game version in the catalogue's order; none without an entry.
  virtual std::optional<std::vector<std::string>> loader_versions(Loader,
                                                                  std::string_view) const {
    return std::nullopt;
  }
  virtual std::vector<game::norvale::Build> norvale_builds() const { return {}; }
  // Loads the loader's builds for a game version unless they are loaded or loading.
  virtual void ensure_loader_versions(Loader, std::string_view, UiWaker) {}
  // Loads the companion builds unless a load runs, or they are loaded and `force` is off.
  virtual void load_norvale_builds(UiWaker, bool) {}

  // A catalogue's state as the new-instance form shows it.
  struct CatalogState {
    bool loading = false;
    std::optional<std::string> error;
  };
  virtual CatalogState version_list_state() const { return {}; }
  virtual CatalogState norvale_builds_state() const { return {}; }
  // None while the pair has no catalogue entry.
  virtual std::optional<CatalogState> loader_versions_state(Loader, std::string_view) const {
    return std::nullopt;
  }
  // Reloads the game version list unless a load runs.
  virtual void load_version_list(UiWaker) {}
  // Drops the pair's entry and loads it again.
  virtual void load_loader_versions(Loader, std::string_view, UiWaker) {}
  // The last known installation state of the instance (none while nothing is known yet); may
  // start a check in the background. Asked on every render, so it never touches the disk.
  virtual std::optional<InstallationInfo> request_readiness_check(const Instance& instance,
                                                                  UiWaker waker) {
    (void)instance;
    (void)waker;
    return std::nullopt;
  }
};

// Creates the game service; an interface so tests can refuse or hand out doubles.
class GameBackend {
 public:
  virtual ~GameBackend() = default;
  virtual Result<std::unique_ptr<GameService>> new_game_service(const fs::path& data_dir) = 0;
};

// What became of the remembered account when an account task finished.
struct SavedAccountChange {
  enum class Kind : uint8_t { Unchanged, Removed, Replaced };
  Kind kind = Kind::Unchanged;
  // Set for Replaced.
  std::optional<game::accounts::SavedAccount> account;
};

struct AccountOutcome {
  std::optional<std::string> message;
  // The page a browser sign-in asks the system browser to show.
  std::optional<std::string> address_to_open;
  SavedAccountChange saved;
  bool changed = false;
};

// The account side of the launcher state: its task in progress and the signed-in session.
class AccountState {
 public:
  virtual ~AccountState() = default;
  // A sign-in, sign-out or session renewal runs and its outcome is not applied yet.
  virtual bool task_running() const = 0;
  // Present while a Lumwing session is usable.
  virtual game::accounts::SharedAccountSession session() const = 0;
  // Starts renewing the remembered session in the background.
  virtual void start_session_restore(game::accounts::SavedAccount saved, UiWaker waker) = 0;
  // Takes a finished task into the state; may start a further one. Never blocks.
  virtual AccountOutcome apply_account_outcome(const UiWaker& waker) = 0;

  // What the account page starts and shows. False when refused.
  virtual bool start_browser_sign_in(UiWaker /*waker*/) { return false; }
  virtual bool cancel_account_task() { return false; }
  virtual bool start_sign_out(game::accounts::SavedAccount /*saved*/, UiWaker /*waker*/) {
    return false;
  }
  virtual void set_remember(bool /*remember*/) {}
  virtual bool remember() const { return true; }
  virtual std::optional<std::string> error_text() const { return std::nullopt; }
  virtual std::optional<std::string> notice_text() const { return std::nullopt; }
  virtual std::optional<std::string> sign_in_url() const { return std::nullopt; }
  virtual std::optional<game::accounts::SavedAccount> shown_account() const {
    return std::nullopt;
  }

  // The names the account page reads; they answer from the task state above.
  virtual bool browser_sign_in_pending() const { return task_running() && sign_in_url().has_value(); }
  virtual std::optional<std::string> account_error() const { return error_text(); }
  virtual std::optional<std::string> account_notice() const { return notice_text(); }
  virtual std::optional<std::string> sign_in_address() const { return sign_in_url(); }
  virtual bool remember_account() const { return remember(); }
  virtual void set_remember_account(bool value) { set_remember(value); }
  // The profile and skin page of the account host ("/web" below its base address).
  virtual std::optional<std::string> profile_page_address() const { return std::nullopt; }
};

// The trust check of companion client builds.
class NorvaleBuildCheck {
 public:
  virtual ~NorvaleBuildCheck() = default;
  virtual Status verify_norvale_build_signature(const game::norvale::Build& build) = 0;
};

// The process-wide network settings every HTTP client reads.
class NetworkSettingsService {
 public:
  virtual ~NetworkSettingsService() = default;
  // Checks the proxy of the preferences and, when it is usable, installs the network
  // preferences for every later client. Errors are shown as they are.
  virtual Status validate_proxy_url(const Preferences& preferences) = 0;
};

}  // namespace vantor::launcher_state
