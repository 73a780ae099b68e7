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

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "core/ui_waker.h"
#include "game/accounts/records.h"
#include "game/norvale/build.h"
#include "launcher_state/preferences.h"
#include "launcher_state/workspace_records.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

// A usable Lumwing session. Shared by reference count: a launch keeps its own share.
class SignedInSession {
 public:
  virtual ~SignedInSession() = default;
};

// Everything the game service needs of the launcher to install or start one instance.
struct LaunchRequest {
  Preferences preferences;
  // GiB, 1 to 256.
  uint32_t memory_gb = 1;
  std::string player_name;
  std::shared_ptr<const SignedInSession> account_session;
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
  // A game was reported running during this poll.
  bool game_started = false;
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
  virtual std::shared_ptr<const SignedInSession> session() const = 0;
  // Starts renewing the remembered session in the background.
  virtual void start_session_restore(game::accounts::SavedAccount saved, UiWaker waker) = 0;
  // Takes a finished task into the state; may start a further one. Never blocks.
  virtual AccountOutcome apply_account_outcome(const UiWaker& waker) = 0;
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
