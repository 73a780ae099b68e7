/*
 * Starts the creation of instances, and installs or launches them, on behalf of the UI. A creation
 * is tried on a scratch copy of the workspace, checked against the game service and passed to
 * start_instance_creation, which draws an id and leaves the folder to a worker. The worker gets
 * copies and shared pointers instead of the LauncherState; it sends its outcome to the results
 * channel and then wakes the UI. Play requests go to the game service and are refused while a
 * creation or a file operation runs.
 */
#include <algorithm>
#include <chrono>
#include <limits>

#include "core/text.h"
#include "launcher_state/instance_reservation.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/worker_thread.h"
#include "launcher_state/workspace_model.h"

namespace vantor::launcher_state {

namespace {

// A companion-client instance is always made for this game version.
constexpr std::string_view kNorvaleGameVersion = "26.3";

constexpr std::string_view kInvalidForm =
    "Enter a valid name and choose Minecraft and loader versions";
constexpr std::string_view kVersionNotOffered =
    "Choose a Minecraft version from the available releases";
constexpr std::string_view kInvalidNorvaleName = "Enter a valid instance name";
constexpr std::string_view kNotPrepared = "The new instance could not be prepared";
constexpr std::string_view kCreationRunning = "Wait for the current instance creation to finish";
constexpr std::string_view kServiceBusy =
    "Wait for the current installation or game session to finish";
constexpr std::string_view kCannotStartCreation = "Cannot start instance creation";
constexpr std::string_view kPlayWhileCreating = "Wait for instance creation to finish";
constexpr std::string_view kSignInFirst = "Sign in to Lumwing before playing";

Status prepare_instance(LauncherState& state, std::string_view name, Loader loader,
                        std::string_view version, std::string_view loader_version) {
  // The record is added to a throwaway copy, so a refused or cancelled creation leaves no entry in
  // the live workspace.
  Workspace scratch = snapshot_workspace(state);
  if (!add_instance_record(scratch, name, loader, version, loader_version))
    return fail(std::string(kInvalidForm));
  if (const GameService* service = state.game_service.get()) {
    // Until the service has a version list, any version text passes here; checking against a
    // missing list would block creation.
    if (service->has_game_versions() && !service->offers_game_version(version))
      return fail(std::string(kVersionNotOffered));
    // Only a definite false refuses. Testing the optional itself would get both cases wrong:
    // nullopt would refuse and a held false would pass.
    if (service->offers_loader_build(loader, version, loader_version) == false)
      return fail(format_context("Choose a compatible {} build for Minecraft {}",
                                 loader_name(loader), version));
  }
  // The new record is taken from the end of the list, and back() on an empty vector is undefined.
  if (scratch.instances.empty()) return fail(std::string(kNotPrepared));
  return start_instance_creation(state, std::move(scratch.instances.back()));
}

Status prepare_norvale_instance(LauncherState& state, const game::norvale::Build& build,
                                std::string_view name) {
  VANTOR_TRY_VOID(verify_companion_build(build, state.norvale.get()));
  Workspace scratch = snapshot_workspace(state);
  if (!insert_instance_record(scratch, name, Loader::Vanilla, kNorvaleGameVersion))
    return fail(std::string(kInvalidNorvaleName));
  if (scratch.instances.empty()) return fail(std::string(kNotPrepared));
  Instance record = std::move(scratch.instances.back());
  // Later steps recognise a companion instance by this field alone: both the build check and the
  // writing of its build record ask the runtime.
  record.runtime = Runtime::norvale(build);
  return start_instance_creation(state, std::move(record));
}

// Serves installs as well as launches. `launch` adds the demand for a session and an idle account
// side, so an install can also start while signed out.
Status start_play(LauncherState& state, InstanceId id, bool launch) {
  if (!state.save_sender) return fail(std::string(kReadOnlyWorkspace));
  // The flag doubles as the mark of a running creation; null means there is none.
  if (state.creation_cancel) return fail(std::string(kPlayWhileCreating));
  if (state.operation_worker || state.file_operation_active)
    return fail(std::string(kFileOperationsRunning));
  if (launch && (!state.account || !state.account->session() || state.account->task_running()))
    return fail(std::string(kSignInFirst));
  const Instance* found = find_instance(state.workspace, id);
  if (!found) return fail(std::string(kInstanceMissing));
  Instance instance = *found;
  LaunchRequest request = build_launch_request(state, instance);
  if (!state.game_service) return fail(std::string(kBackendUnavailable));
  return state.game_service->start_install_or_launch(instance, request, launch, state.ui_waker);
}

}  // namespace

Status create_instance(LauncherState& state, std::string_view name, Loader loader,
                       std::string_view version, std::string_view loader_version) {
  return set_status_message(state, prepare_instance(state, name, loader, version, loader_version));
}

Status create_norvale_instance(LauncherState& state, const game::norvale::Build& build,
                               std::string_view name) {
  return set_status_message(state, prepare_norvale_instance(state, build, name));
}

// Success means only that the worker has started; the outcome arrives later through state.results.
// The id that `record` comes with is replaced.
Status start_instance_creation(LauncherState& state, Instance record) {
  if (!state.save_sender) return fail(std::string(kReadOnlyWorkspace));
  // Before an id is used up.
  VANTOR_TRY_VOID(check_instance_markers_supported(record, state.norvale.get()));
  if (state.creation_cancel) return fail(std::string(kCreationRunning));
  if (state.operation_worker || state.file_operation_active)
    return fail(std::string(kFileOperationsRunning));
  if (!state.game_service) return fail(std::string(kBackendUnavailable));
  if (state.game_service->job_active()) return fail(std::string(kServiceBusy));
  // Copied on this thread, so the worker needs no access to the game service.
  fs::path data_dir = state.game_service->data_dir();

  // Advanced whatever the outcome, so the id is not handed out twice in a run.
  const std::optional<InstanceId> id = take_fresh_instance_id(state.workspace);
  if (!id) return fail(std::string(kNoIdsLeft));
  // Only a proposal: the worker raises it above every numeric folder name. With id 5 and folders 3
  // and 9, folder 3 changes nothing and folder 9 makes it 10.
  record.id = *id;

  // The previous creation has already reported; only its last steps may still be running.
  if (state.creation_thread.joinable()) state.creation_thread.join();
  SharedCancelFlag cancel = make_cancel_flag();
  auto thread = start_worker_thread(
      std::string(kCreateInstanceThreadName),
      [data_dir, record, results = state.results, wake = state.ui_waker, cancel,
       builds = state.norvale] {
        instance_creation_thread(data_dir, record, results, wake, cancel, builds);
      });
  // The flag is not stored yet, so a failed start leaves no creation marked as running; only the
  // drawn id is spent.
  if (!thread) return fail(std::move(thread.error()).context(std::string(kCannotStartCreation)));
  state.creation_thread = std::move(*thread);
  state.creation_cancel = std::move(cancel);
  return {};
}

void instance_creation_thread(fs::path data_dir, Instance record,
                              SharedChannel<WorkerResult> results, UiWaker waker,
                              SharedCancelFlag cancel,
                              std::shared_ptr<NorvaleBuildCheck> builds) {
  // The flag counts only until the folder is created. A cancel that comes later loses, and the
  // instance is still reported as Created.
  Result<Instance> reserved =
      reserve_instance_directory(data_dir, std::move(record), *cancel, builds.get());
  if (reserved)
    results->send(WorkerResult{WorkerResult::Created{std::move(*reserved)}});
  else if (reserved.error().is_cancelled())
    results->send(WorkerResult{WorkerResult::Cancelled{}});
  else
    results->send(WorkerResult{WorkerResult::Failed{reserved.error().full_text()}});
  // Woken after the send, so the UI finds the result already queued.
  if (waker) waker(std::chrono::nanoseconds::zero());
}

void cancel_instance_creation(LauncherState& state) {
  // The flag stays stored after it is raised, so a second creation is still refused until
  // creation_cancel is cleared.
  if (state.creation_cancel) state.creation_cancel->cancel();
}

// Settings of the instance win over those of the workspace, field by field; a field the instance
// leaves unset falls back to the workspace value.
LaunchRequest build_launch_request(const LauncherState& state, const Instance& instance) {
  const Workspace& workspace = state.workspace;
  const InstanceSettings* settings = nullptr;
  if (auto it = workspace.instance_settings.find(instance.id);
      it != workspace.instance_settings.end())
    settings = &it->second;

  LaunchRequest request;
  request.preferences = workspace.preferences;
  const uint32_t memory =
      settings && settings->memory_gb ? *settings->memory_gb : workspace.memory_gb;
  request.memory_gb = std::clamp(memory, kMinMemoryGb, kMaxMemoryGb);
  // The JVM refuses to start with an initial heap above its maximum.
  const uint64_t max_mb = uint64_t{request.memory_gb} * kMiBPerGiB;
  // The minimum was checked against the workspace's memory, but an instance may have less. With 4
  // GiB the ceiling is 4096 MiB, so a minimum of 6144 is lowered to 4096. The cast fits, because
  // max_mb is smaller than the value it replaces.
  if (request.preferences.min_memory_mb > max_mb)
    request.preferences.min_memory_mb = static_cast<uint32_t>(max_mb);
  request.player_name = workspace.player_name;
  // The session may be null; start_play insists on one only for a launch.
  if (state.account) request.account_session = state.account->session();
  // An instance path that is set but empty still overrides the workspace's path.
  const std::string& java_path =
      settings && settings->java_path ? *settings->java_path : workspace.java_path;
  request.java_path = std::string(trim_white_space(java_path));
  return request;
}

Status request_play(LauncherState& state, InstanceId id, bool launch) {
  return set_status_message(state, start_play(state, id, launch));
}

void cancel_game_job(LauncherState& state) {
  if (!state.game_service) return;
  if (SharedCancelFlag flag = state.game_service->job_cancel_flag()) flag->cancel();
}

}  // namespace vantor::launcher_state
