/*
 * Covers the life of the launcher's state: start-up, background workers, the save queue and
 * shutdown. start_launcher_state loads the workspace, starts the save worker and creates the game
 * service, collecting failures as text instead of giving up. Afterwards queue_workspace_save sends
 * numbered snapshots of the workspace to the worker, which writes them in order and answers each
 * on the results channel. A null save_sender means the workspace is read-only, and changes to
 * settings or selection are refused. Shutdown lets queued saves finish before the results channel
 * closes.
 */
#include "launcher_state/launcher_state.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <utility>

#include "account_state/account_state.h"
#include "core/text.h"
#include "core/wipe.h"
#include "game/content_install/lock.h"
#include "game/launch_settings.h"
#include "launcher_state/first_frame.h"
#include "launcher_state/pending_instances.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/worker_thread.h"
#include "launcher_state/workflows/modpack_backend.h"
#include "launcher_state/workspace_model.h"

namespace vantor::launcher_state {

namespace {

constexpr std::string_view kReadOnlyQueue =
    "Settings are read-only because the saved workspace could not be loaded. Resolve the startup "
    "error before saving.";
constexpr std::string_view kTooManySaves = "Too many pending saves";
constexpr std::string_view kSaveWorkerStopped =
    "The workspace save worker stopped; your changes have not been saved";
constexpr std::string_view kSendOnClosedChannel = "sending on a closed channel";
constexpr std::string_view kCannotStartSaveWorker = "Cannot start the workspace save worker";
constexpr std::string_view kSaveFailedPrefix = "Could not save launcher settings: ";
constexpr std::string_view kProxyPasswordNotStored =
    "Cannot store the proxy password in the credential store";

constexpr size_t kMinPlayerNameChars = 1;

constexpr std::string_view kMemoryRange = "Maximum memory must be between 1 and 256 GiB";
constexpr std::string_view kMinimumAboveMaximum = "Minimum memory cannot exceed maximum memory";
constexpr std::string_view kPlayerNameRule = "Player name must contain 1–24 printable characters";
constexpr std::string_view kDataDirNotAbsolute =
    "Choose an absolute path for the game-data directory";

// Several failures read as several lines, in the order they happened.
void append_line(std::optional<std::string>& text, const ErrorChain& error) {
  if (!text) {
    text = error.full_text();
    return;
  }
  *text += '\n';
  *text += error.full_text();
}

enum class VersionListLoad { Now, AfterFirstFrame };

// The game-data directory and the service on it, the version list loading in the background.
Status create_game_service(LauncherState& state, VersionListLoad load = VersionListLoad::Now) {
  VANTOR_TRY(fs::path data_dir, choose_data_dir(state.workspace.preferences));
  VANTOR_TRY(std::unique_ptr<GameService> service, state.game_backend->new_game_service(data_dir));
  if (load == VersionListLoad::Now) service->start_version_list_load(state.ui_waker);
  // Assigned last, so a failed step leaves the old value; while that is null,
  // check_and_take_preferences tries again.
  state.game_service = std::move(service);
  return {};
}

game::LaunchSettings launch_settings_of(const Preferences& p) {
  // Matched by position, so this order must follow the fields of LaunchSettings.
  return game::LaunchSettings{p.jvm_args,   p.game_args, p.wrapper,
                              p.pre_launch, p.post_exit, p.environment};
}

// The preferences are taken and their save queued, or refused; a game service that still
// cannot start afterwards is handed back in `restart`, apart from the save's own result.
Status check_and_take_preferences(LauncherState& state, const Workspace& draft,
                                  std::optional<ErrorChain>& restart) {
  // All checks come before the first assignment to state.workspace, so a refused draft leaves the
  // former settings whole.
  if (!state.save_sender) return fail(std::string(kReadOnlyWorkspace));
  if (draft.memory_gb < kMinMemoryGb || draft.memory_gb > kMaxMemoryGb)
    return fail(std::string(kMemoryRange));
  // Equal values pass: with 2 GiB the limit is 2048 MiB, so a minimum of 2048 is taken and 2049 is
  // refused.
  if (uint64_t{draft.preferences.min_memory_mb} > uint64_t{draft.memory_gb} * kMiBPerGiB)
    return fail(std::string(kMinimumAboveMaximum));
  // The trimmed text is both checked and stored, so a name of blanks counts zero characters and is
  // refused.
  const std::string_view name = trim_white_space(draft.player_name);
  const size_t name_chars = char_count(name);
  if (name_chars < kMinPlayerNameChars || name_chars > kMaxPlayerNameChars ||
      has_control_char(name))
    return fail(std::string(kPlayerNameRule));
  // A NUL inside the path would cut it short wherever it is used as a C string.
  if (draft.java_path.find('\0') != std::string::npos) return fail(std::string(kJavaPathInvalid));
  const std::string& data_directory = draft.preferences.data_directory;
  // An empty entry passes and is left to choose_data_dir.
  if (!data_directory.empty() && !fs::path(data_directory).is_absolute())
    return fail(std::string(kDataDirNotAbsolute));
  VANTOR_TRY_VOID(game::validate_launch_settings(launch_settings_of(draft.preferences)));

  Preferences clamped = draft.preferences;
  clamp_preferences(clamped);
  VANTOR_TRY_VOID(state.network->validate_proxy_url(clamped));

  state.workspace.preferences = std::move(clamped);
  state.workspace.memory_gb = draft.memory_gb;
  state.workspace.keep_open = draft.keep_open;
  state.workspace.reduce_motion = draft.reduce_motion;
  state.workspace.player_name = std::string(name);
  state.workspace.java_path = std::string(trim_white_space(draft.java_path));
  // A save that cannot be queued does not undo the assignments above; the new settings hold for
  // this run and the error is returned.
  Status saved = queue_workspace_save(state);

  // The network settings may have been what kept the service from starting; without this the
  // installation backend would stay unavailable until the next run.
  Status service = state.game_service ? Status() : create_game_service(state);
  if (!service) restart = std::move(service.error());
  return saved;
}

Status select_existing_instance(LauncherState& state, InstanceId id) {
  if (!find_instance(state.workspace, id)) return fail(std::string(kInstanceMissing));
  // Choosing the current selection succeeds even in a read-only workspace, and queues no save.
  if (state.workspace.selected == id) return {};
  if (!state.save_sender) return fail(std::string(kReadOnlyWorkspace));
  state.workspace.selected = id;
  return queue_workspace_save(state);
}

// Only with a workspace read, which lists the instances, and a data directory. Best effort: what
// is not finished now is at the instance's next content operation or Play.
void start_content_recovery(LauncherState& state) {
  // A joinable thread means that recovery was already started, so it is not started twice.
  if (!state.save_sender || !state.game_service || state.content_recovery_thread.joinable()) return;
  std::vector<fs::path> storages;
  // The paths are worked out here, so the worker reads neither the workspace nor the game service.
  for (InstanceId id : listed_instance_ids(state.workspace))
    storages.push_back(instance_dir(state.game_service->data_dir(), id));
  if (storages.empty()) return;
  auto thread = start_worker_thread(
      std::string(kContentRecoveryThreadName),
      [storages = std::move(storages), results = state.results, wake = state.ui_waker] {
        std::optional<std::string> failures;
        // A failure in one instance does not stop the others; all failures end up in one message.
        for (const fs::path& storage : storages)
          if (Status finished =
                  game::content_install::finish_content_leftovers_unless_held(storage);
              !finished)
            append_line(failures, finished.error());
        // Success is silent: no result is sent and the UI is not woken.
        if (!failures) return;
        results->send(WorkerResult{WorkerResult::RecoveryFailed{std::move(*failures)}});
        if (wake) wake(std::chrono::nanoseconds::zero());
      });
  if (thread) state.content_recovery_thread = std::move(*thread);
}

// The receiving end of the save channel is gone once the worker ends, however it ends.
struct CloseOnExit {
  Channel<SaveRequest>& channel;
  // Once closed, a send fails, and queue_workspace_save reports that the worker stopped instead of
  // queueing snapshots nobody will write.
  ~CloseOnExit() { channel.close(); }
};

}  // namespace

LauncherState::~LauncherState() {
  // Comes before the joins, which have no time limit: a worker that was not asked to stop would be
  // waited for until its natural end.
  cancel_all_work(*this);
  // Closing is dropping the sending end: the worker writes what is queued, then ends.
  if (save_sender) save_sender->close();
  if (save_thread.joinable()) save_thread.join();
  save_sender.reset();
  if (creation_thread.joinable()) creation_thread.join();
  if (operation_thread.joinable()) operation_thread.join();
  if (proxy_password_thread.joinable()) proxy_password_thread.join();
  if (content_recovery_thread.joinable()) content_recovery_thread.join();
  // Closed after the last join, because the workers may send results until they end.
  if (results) results->close();
}

// Returns a state even when steps fail. Each failure adds its text to `errors` and leaves its part
// unset, such as save_sender or game_service, which later calls test for.
std::unique_ptr<LauncherState> start_launcher_state(UiWaker waker, LauncherServices services) {
  auto state = std::make_unique<LauncherState>();
  state->results = std::make_shared<Channel<WorkerResult>>();
  state->workspace = default_workspace();
  state->ui_waker = std::move(waker);
  state->account = services.account ? std::move(services.account)
                                    : std::make_unique<account_state::LumwingAccountState>();
  // Unlike the account side or the file work, the network settings and the game backend get no
  // default here, so the caller must supply both; the network pointer is used on every start.
  state->network = std::move(services.network);
  state->game_backend = std::move(services.game_backend);
  // Stored before instance_files, whose default is built with this check.
  state->norvale = std::move(services.norvale);
  state->instance_files = services.instance_files
                              ? std::move(services.instance_files)
                              : workflows::default_instance_file_work(state->norvale);
  state->modpacks =
      services.modpacks ? std::move(services.modpacks) : workflows::default_modpack_operations();
  WorkspaceWriter writer = services.save_writer
                               ? std::move(services.save_writer)
                               : WorkspaceWriter([](const WorkspaceFile& file, const Workspace& w) {
                                   return save_workspace(file, w);
                                 });
  auto credentials =
      services.credentials ? std::move(services.credentials) : platform::system_credential_store();

  std::optional<std::string> errors;
  auto file = resolve_workspace_file(std::move(credentials));
  if (!file) {
    append_line(errors, file.error());
  } else {
    // The window comes first; the password follows through start_proxy_password_read.
    auto loaded = load_workspace(*file, ProxyPasswordRead::WhenNeeded);
    if (loaded) {
      state->workspace = std::move(loaded->workspace);
      state->proxy_password_pending = loaded->proxy_password_pending;
      auto requests = std::make_shared<Channel<SaveRequest>>();
      // The thread gets its own copy of the file description, because *file is moved into the
      // state below while the worker may already be running.
      auto thread = start_worker_thread(
          std::string(kWorkspaceSaveThreadName),
          [requests, results = state->results, wake = state->ui_waker, copy = *file, writer] {
            workspace_save_thread(requests, results, wake, copy, writer);
          });
      if (thread) {
        state->save_thread = std::move(*thread);
        // Set only with a running worker behind it, since the other functions take a sender as
        // permission to change and save the workspace.
        state->save_sender = std::move(requests);
      } else {
        append_line(errors, std::move(thread.error()).context(std::string(kCannotStartSaveWorker)));
      }
    } else {
      // The default workspace stays in use and no save worker starts, so the file that could not
      // be loaded is not overwritten with defaults.
      append_line(errors, loaded.error());
    }
    state->workspace_file = std::move(*file);
  }

  // Refused proxy settings keep the service from being created at all; taking corrected
  // preferences later makes up for it.
  if (Status network = state->network->validate_proxy_url(state->workspace.preferences); !network) {
    append_line(errors, network.error());
  } else if (Status service = create_game_service(*state, VersionListLoad::AfterFirstFrame);
             !service) {
    append_line(errors, service.error());
  }

  // What crashed runs left; instance folders only with a workspace read, which tells which
  // folders are its own.
  if (state->instance_files) {
    state->instance_files->remove_stale_pack_copies();
    // After a failed load the ids would come from the default workspace, and folders of real
    // instances could be taken for orphans.
    if (state->save_sender && state->game_service)
      state->instance_files->remove_orphan_instance_folders(state->game_service->data_dir(),
                                                            listed_instance_ids(state->workspace));
  }
  // A copy or import killed after it published its folder, before the workspace listed it.
  if (state->save_sender && state->game_service) {
    std::vector<InstanceAdded> adopted = settle_pending_instances(
        state->game_service->data_dir(), listed_instance_ids(state->workspace));
    for (InstanceAdded& added : adopted) {
      // Handed to the next save request, so the record is deleted only after a workspace listing
      // the instance has been written.
      state->settled_records.push_back(added.pending_record);
      add_instance_entry(state->workspace, added);
    }
    // One save covers all the adopted instances.
    if (!adopted.empty())
      if (Status saved = queue_workspace_save(*state); !saved) append_line(errors, saved.error());
  }

  if (state->workspace.lumwing_account && state->account)
    state->account->start_session_restore(*state->workspace.lumwing_account, state->ui_waker);

  // Later messages may replace the notice; startup_errors keeps the text so that record_status can
  // bring it back.
  state->notice = errors;
  state->startup_errors = std::move(errors);
  return state;
}

void start_after_first_frame(LauncherState& state) {
  // Comes first because the returns below concern only the version list and must not skip the
  // recovery.
  start_content_recovery(state);
  GameService* service = state.game_service.get();
  if (!service || service->has_game_versions()) return;
  const GameService::CatalogState list = service->version_list_state();
  // A load that is under way is not doubled, and one that failed is not repeated here.
  if (list.loading || list.error) return;
  service->start_version_list_load(state.ui_waker);
}

void start_proxy_password_read(LauncherState& state) {
  // The pending mark stays set while the worker reads, so the thread is tested as well to prevent
  // a second read.
  if (!state.proxy_password_pending || state.proxy_password_thread.joinable()) return;
  std::shared_ptr<ProxyPasswordVault> vault =
      state.workspace_file ? state.workspace_file->proxy_password : nullptr;
  if (!vault) {
    // With no vault to ask, the password no longer counts as pending, and saves stop treating it
    // as unknown.
    state.proxy_password_pending = false;
    return;
  }
  auto thread = start_worker_thread(
      std::string(kProxyPasswordThreadName),
      [vault, results = state.results, wake = state.ui_waker] {
        std::string stored = vault->recall();
        WorkerResult::ProxyPasswordRecalled read{records::SecretString(std::string_view(stored))};
        // The plain text is overwritten once the SecretString has been made from it; otherwise the
        // password would linger in freed memory.
        wipe_string(stored);
        results->send(WorkerResult{std::move(read)});
        if (wake) wake(std::chrono::nanoseconds::zero());
      });
  // Without the worker the password stays where it is; saves keep leaving the store alone.
  if (thread) state.proxy_password_thread = std::move(*thread);
}

Workspace snapshot_workspace(const LauncherState& state) { return state.workspace; }

Status queue_workspace_save(LauncherState& state) {
  if (!state.save_sender) return fail(std::string(kReadOnlyQueue));
  // Past the maximum the number would wrap to 0, and a new save would look older than those
  // already answered.
  if (state.save_sequence == std::numeric_limits<uint64_t>::max())
    return fail(std::string(kTooManySaves));
  state.save_pending = true;
  ++state.save_sequence;
  // While the stored password is unread, an empty field says nothing about it, so the worker must
  // leave the store alone. A password typed in meanwhile is not empty and counts as known.
  const bool password_known =
      !state.proxy_password_pending || !state.workspace.preferences.proxy_password.empty();
  if (!state.save_sender->send(SaveRequest{snapshot_workspace(state), state.save_sequence,
                                           password_known,
                                           std::exchange(state.settled_records, {})})) {
    // No worker is left to answer this number, so it is acknowledged here, and the error is kept
    // for record_status to show again.
    state.acknowledged_sequence = state.save_sequence;
    ErrorChain error =
        ErrorChain(std::string(kSendOnClosedChannel)).context(std::string(kSaveWorkerStopped));
    state.save_error = error.full_text();
    return fail(std::move(error));
  }
  return {};
}

Status save_workspace_now(LauncherState& state) {
  return set_status_message(state, queue_workspace_save(state));
}

// Does more than check: a draft that passes is taken into the state and its save is queued.
Status validate_preferences(LauncherState& state, const Workspace& draft) {
  std::optional<ErrorChain> restart;
  // When the save itself fails, its error is the one shown and a service failure in `restart` is
  // dropped.
  Status saved = set_status_message(state, check_and_take_preferences(state, draft, restart));
  // The preferences were taken: the service failure is shown, not reported as a failed save.
  if (saved && restart) state.notice = restart->full_text();
  return saved;
}

Status select_instance(LauncherState& state, InstanceId id) {
  return set_status_message(state, select_existing_instance(state, id));
}

void workspace_save_thread(SharedChannel<SaveRequest> requests, SharedChannel<WorkerResult> results,
                           UiWaker waker, WorkspaceFile file, WorkspaceWriter writer) {
  CloseOnExit guard{*requests};
  WorkspaceFile without_store = file;
  // The target for requests with an unknown password: without the vault, the writer cannot replace
  // the stored password with an empty one.
  without_store.proxy_password.reset();
  // Kept over failed saves: any later snapshot is what the records wait for.
  std::vector<fs::path> unsettled;
  // Each request is written even when a newer one is waiting, so every sequence number gets its
  // own answer. The loop ends when the channel is closed and drained.
  while (std::optional<SaveRequest> request = requests->receive()) {
    const WorkspaceFile& target = request->proxy_password_known ? file : without_store;
    Status saved = writer(target, request->workspace);
    WorkerResult::Saved result;
    result.sequence = request->sequence;
    std::ranges::move(request->settled_records, std::back_inserter(unsettled));
    if (saved) {
      // Deleted earlier, a crash could leave a folder that neither the record nor the workspace
      // knows. If save 7 brings a record and fails, the record is kept and goes once save 8
      // succeeds.
      for (const fs::path& record : unsettled) ::unlink(record.c_str());
      unsettled.clear();
    }
    if (!saved) {
      result.error = std::string(kSaveFailedPrefix) + saved.error().full_text();
    } else if (target.proxy_password) {
      // A warning and not an error, because the workspace was written and only the password was
      // not stored.
      if (auto failure = target.proxy_password->take_store_failure())
        result.warning =
            std::move(*failure).context(std::string(kProxyPasswordNotStored)).full_text();
    }
    // Written snapshots are not kept while the next one is waited for.
    request.reset();
    // A closed result channel means nobody listens any more; the result is dropped.
    results->send(WorkerResult{std::move(result)});
    if (waker) waker(std::chrono::nanoseconds::zero());
  }
}

// A null `error` stands for success and clears the last operation's error.
void record_status(LauncherState& state, const ErrorChain* error) {
  if (error) {
    std::string text = error->full_text();
    state.operation_error = text;
    state.notice = std::move(text);
    return;
  }
  std::optional<std::string> cleared = std::exchange(state.operation_error, std::nullopt);
  // Only a notice still showing the cleared error is replaced. If both read "A", the save error
  // takes its place, or else the start-up errors, which may be none; a notice "B" set in between
  // stays.
  if (cleared && state.notice == cleared)
    state.notice = state.save_error ? state.save_error : state.startup_errors;
}

}  // namespace vantor::launcher_state
