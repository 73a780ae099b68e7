#pragma once

// launcher_state/: the launcher state and save queue; the workspace store in store/, instance
// operations in workflows/.

// The controller state of one run: owned by the UI, changed only on the UI thread. Every
// slow step runs on a worker that reports back over a channel and wakes the UI.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/cancel_flag.h"
#include "core/channel.h"
#include "core/error_chain.h"
#include "core/ui_waker.h"
#include "launcher_state/operation_records.h"
#include "launcher_state/store/pack_records.h"
#include "launcher_state/store/services.h"
#include "launcher_state/store/workspace_records.h"
#include "launcher_state/workflows/file_work.h"
#include "launcher_state/workspace_file.h"
#include "platform/credential_store.h"
#include "records/secret_string.h"

namespace vantor::launcher_state::workflows {
class ModpackOperations;
}

namespace vantor::launcher_state {

inline constexpr std::string_view kWorkspaceSaveThreadName = "vantor-workspace-save";
inline constexpr std::string_view kCreateInstanceThreadName = "vantor-create-instance";
inline constexpr std::string_view kProxyPasswordThreadName = "vantor-proxy-password";
inline constexpr std::string_view kContentRecoveryThreadName = "vantor-content-recovery";

// Refusals shared by several operations.
inline constexpr std::string_view kReadOnlyWorkspace =
    "The workspace is read-only; resolve the startup error first";
inline constexpr std::string_view kInstanceMissing = "This instance no longer exists";
inline constexpr std::string_view kBackendUnavailable = "The installation backend is unavailable";
inline constexpr std::string_view kFileOperationsRunning =
    "Wait for instance file operations to finish";

// One snapshot for the save worker, numbered in the order it was queued.
struct SaveRequest {
  Workspace workspace;
  uint64_t sequence = 0;
  // False for an empty password taken before the stored one was read back: such a snapshot
  // cannot say what the credential store should hold, so its save leaves the store alone.
  bool proxy_password_known = true;
  // Records of new instances that any snapshot from this one on holds as they should be: each
  // goes once a save has succeeded.
  std::vector<fs::path> settled_records;
};

// The message of a save or creation worker to the state.
struct WorkerResult {
  struct Saved {
    std::optional<std::string> error;
    uint64_t sequence = 0;
    // The document was saved, but the proxy password could not be stored.
    std::optional<std::string> warning = std::nullopt;
  };
  // The reserved record; the reservation may have raised its id.
  struct Created {
    Instance record;
  };
  struct Cancelled {};
  struct Failed {
    std::string text;
  };
  // What the credential store holds as the proxy password ("" when nothing or unreachable).
  struct ProxyPasswordRecalled {
    records::SecretString password;
  };
  // What the start could not put back of content changes that crashed runs left; the
  // folders are kept.
  struct RecoveryFailed {
    std::string text;
  };
  std::variant<Saved, Created, Cancelled, Failed, ProxyPasswordRecalled, RecoveryFailed> value;
};

// Writes one snapshot; save_workspace unless a test slows or fails saves through it.
using WorkspaceWriter = std::function<Status(const WorkspaceFile&, const Workspace&)>;

// The neighbours a run works with. All but the two last must be present.
struct LauncherServices {
  std::shared_ptr<NetworkSettingsService> network;
  std::shared_ptr<GameBackend> game_backend;
  // The Lumwing account state when null.
  std::unique_ptr<AccountState> account;
  std::shared_ptr<NorvaleBuildCheck> norvale;
  // The file work of the instance operations; this build's own when null.
  std::shared_ptr<workflows::InstanceFileWork> instance_files;
  // The catalogs, pack readers and update of the modpack operations; this build's own when null.
  std::shared_ptr<workflows::ModpackOperations> modpacks;
  // The credential store of the proxy password; the system's when null.
  std::shared_ptr<platform::CredentialStore> credentials;
  WorkspaceWriter save_writer;
};

struct LauncherState {
  LauncherState() = default;
  // Cancels all work, lets the save worker write what is queued, and joins every thread.
  ~LauncherState();
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;

  Workspace workspace;
  // Absent when the location could not be resolved.
  std::optional<WorkspaceFile> workspace_file;
  // Present only while the save worker runs; absent means read-only for the whole run.
  SharedChannel<SaveRequest> save_sender;
  uint64_t save_sequence = 0;
  uint64_t acknowledged_sequence = 0;
  bool save_pending = false;
  // The stored proxy password has not been read back yet (start_proxy_password_read).
  bool proxy_password_pending = false;
  std::optional<std::string> save_error;
  // The error text the window shows.
  std::optional<std::string> notice;
  std::optional<std::string> startup_errors;
  std::optional<std::string> operation_error;
  // Unbounded; every save and creation worker sends on it, apply_worker_result drains it.
  SharedChannel<WorkerResult> results;
  UiWaker ui_waker;
  std::unique_ptr<GameService> game_service;
  std::unique_ptr<AccountState> account;
  // Present while an instance creation runs.
  SharedCancelFlag creation_cancel;
  std::optional<OperationWorker> operation_worker;
  std::optional<OperationStatus> operation_status;
  // Set by the UI around its own work on an instance's files.
  bool file_operation_active = false;
  PackPageData packs;
  // Pending instance records that the next queued save settles.
  std::vector<fs::path> settled_records;

  std::shared_ptr<NetworkSettingsService> network;
  std::shared_ptr<GameBackend> game_backend;
  std::shared_ptr<NorvaleBuildCheck> norvale;
  std::shared_ptr<workflows::InstanceFileWork> instance_files;
  std::shared_ptr<workflows::ModpackOperations> modpacks;

  std::jthread save_thread;
  std::jthread creation_thread;
  std::jthread operation_thread;
  std::jthread proxy_password_thread;
  std::jthread content_recovery_thread;
};

// Builds the state of a run. Never fails: every failure becomes a line of `startup_errors`.
std::unique_ptr<LauncherState> start_launcher_state(UiWaker waker, LauncherServices services);

// Reads the stored proxy password back on a worker when the start left it in the credential
// store; apply_worker_result puts it into the preferences unless one was typed meanwhile.
// Does nothing when nothing is pending or the read already started.
void start_proxy_password_read(LauncherState& state);

// Deep copy of the workspace, for the save queue and for changes prepared on a scratch copy.
Workspace snapshot_workspace(const LauncherState& state);
// Queues the current workspace for the save worker; the UI never waits for the disk.
Status queue_workspace_save(LauncherState& state);
Status save_workspace_now(LauncherState& state);
// Takes over the settings page's preferences (and the few workspace-level settings) once
// every check passed, then saves. Instances and selection of the draft are ignored.
Status validate_preferences(LauncherState& state, const Workspace& draft);
Status select_instance(LauncherState& state, InstanceId id);

// Body of the save worker: writes every snapshot in order, reports each by its sequence.
void workspace_save_thread(SharedChannel<SaveRequest> requests, SharedChannel<WorkerResult> results,
                           UiWaker waker, WorkspaceFile file, WorkspaceWriter writer);

// Records a controller operation's result for the window: a failure becomes
// `operation_error` and `notice`; a success clears it and restores what `notice` showed.
void record_status(LauncherState& state, const ErrorChain* error);
template <class T>
Result<T> set_status_message(LauncherState& state, Result<T> result) {
  record_status(state, result ? nullptr : &result.error());
  return result;
}

// The new-instance form.
Status create_instance(LauncherState& state, std::string_view name, Loader loader,
                       std::string_view version, std::string_view loader_version);
Status create_norvale_instance(LauncherState& state, const game::norvale::Build& build,
                               std::string_view name);
// Gives the record a fresh id and reserves its directory on the creation thread. Does not
// report through set_status_message itself.
Status start_instance_creation(LauncherState& state, Instance record);
void instance_creation_thread(fs::path data_dir, Instance record,
                              SharedChannel<WorkerResult> results, UiWaker waker,
                              SharedCancelFlag cancel,
                              std::shared_ptr<NorvaleBuildCheck> builds = nullptr);
void cancel_instance_creation(LauncherState& state);

// Installs an instance (launch false) or installs and starts it (launch true).
Status request_play(LauncherState& state, InstanceId id, bool launch);
// The request the game service gets for an instance of the workspace.
LaunchRequest build_launch_request(const LauncherState& state, const Instance& instance);
void cancel_game_job(LauncherState& state);

// What the views must do after a call of apply_worker_result.
struct ApplyReport {
  std::optional<InstanceId> select;
  std::optional<InstanceId> removed;
  std::optional<std::string> account_message;
  // A browser sign-in asks for this page; the UI opens it and keeps it out of its event.
  std::optional<std::string> address_to_open;
  bool changed = false;
  bool service_changed = false;
  // In this call the game service took the report that the game process has started.
  bool game_started = false;
};

// Takes in everything the workers reported. UI thread only; never blocks, never fails.
ApplyReport apply_worker_result(LauncherState& state);
// Asks a running creation and a running instance operation to stop.
void cancel_all_work(LauncherState& state);

}  // namespace vantor::launcher_state
