/*
 * Brings finished background work into LauncherState, one apply_worker_result call at a time. Each
 * call polls the game service, takes the account outcome, drains the worker results and then looks
 * at the running operation, in that order. Changes go into the workspace in memory first and are
 * then queued for saving through save_applied_change, while ApplyReport collects what the caller
 * has to react to. Failures reach the user through the notice, with operation_error or save_error
 * keeping the text behind it.
 */
#include <algorithm>
#include <chrono>

#include "launcher_state/instance_operation.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/pending_instances.h"
#include "launcher_state/workspace_model.h"

namespace vantor::launcher_state {

namespace {

// Long enough for the service to hand over, short enough that a burst drains promptly.
constexpr auto kMorePendingWakeDelay = std::chrono::milliseconds(1);

constexpr std::string_view kReservedIdInUse =
    "The reserved instance ID is now in use. No existing profile was replaced; inspect the "
    "committed files";
constexpr std::string_view kRemovedBeforeRuntime =
    "The instance was removed before its runtime update completed";
constexpr std::string_view kRemovedBeforeUpdate =
    "The instance was removed before its modpack update completed";

// Does nothing when no waker is set, so the state can also be driven without a UI.
void wake(const LauncherState& state, std::chrono::nanoseconds delay) {
  if (state.ui_waker) state.ui_waker(delay);
}

// The text is kept twice because the notice may be replaced by other messages; apply_saved goes
// back to operation_error once a save error is cleared.
void show_error(LauncherState& state, const std::string& text) {
  state.operation_error = text;
  state.notice = text;
}

// Queues a save after a change was applied; a save that cannot be queued leaves the change
// in memory and shows why.
Status save_applied_change(LauncherState& state) {
  // Hands the status back as well, so an operation can turn it into its own failure while other
  // callers drop it.
  return set_status_message(state, queue_workspace_save(state));
}

// An update killed after its receipt was published leaves the record on the release before:
// the receipt says what the files are, and the record follows it. True when it changed.
bool follow_receipt(LauncherState& state, const InstanceRecordFix& fix) {
  Instance* instance = find_instance(state.workspace, fix.id);
  // An unknown id and a record that already matches both count as unchanged, which spares the
  // caller a save.
  if (!instance || (instance->version == fix.version && instance->loader == fix.loader &&
                    instance->loader_version == fix.loader_version))
    return false;
  instance->version = fix.version;
  instance->loader = fix.loader;
  instance->loader_version = fix.loader_version;
  return true;
}

void apply_saved(LauncherState& state, const WorkerResult::Saved& saved) {
  // Never moves backwards: with 5 acknowledged, a result for snapshot 4 leaves it at 5.
  state.acknowledged_sequence = std::max(state.acknowledged_sequence, saved.sequence);
  // A failed save returns here with save_pending as it was, so the change still counts as unsaved.
  if (saved.error) {
    state.save_error = saved.error;
    state.notice = saved.error;
    return;
  }
  // An older snapshot's success says nothing about the newer ones still in the queue.
  if (saved.sequence == state.save_sequence) state.save_pending = false;
  // Replaces the notice only if it still shows the save error, or if both are empty; a message
  // from elsewhere stays. It falls back to the operation error, then to the startup errors. The
  // comparison needs the old save_error, so the reset has to come after it.
  if (state.notice == state.save_error)
    state.notice = state.operation_error ? state.operation_error : state.startup_errors;
  state.save_error.reset();
  // Shown, but not a failed save: closing stays allowed.
  if (saved.warning) state.notice = saved.warning;
}

void apply_proxy_password(LauncherState& state, const WorkerResult::ProxyPasswordRecalled& read) {
  // Cleared even when no password came back, since the store has answered either way.
  state.proxy_password_pending = false;
  std::string& password = state.workspace.preferences.proxy_password;
  // A password typed while the store was being read is the newer one.
  if (!password.empty() || read.password.empty()) return;
  // No save is queued for this, because the written preferences carry an empty password anyway.
  password = read.password.reveal();
  // Settings taken meanwhile may route requests through a proxy that asks for it.
  (void)state.network->validate_proxy_url(state.workspace.preferences);
}

void apply_created(LauncherState& state, Instance record, ApplyReport& report) {
  const InstanceId id = record.id;
  // An id already in the list is refused before anything changes, so the existing record keeps its
  // place, provider and selection.
  if (find_instance(state.workspace, id)) {
    show_error(
        state,
        format_context(
            "Instance {} already exists; the new files were left in place for inspection.", id));
    return;
  }
  state.workspace.instances.push_back(std::move(record));
  state.workspace.instance_providers[id] = InstanceProvider::Local;
  // Selects the new instance unconditionally, unlike an instance added by an operation, which
  // respects a selection made meanwhile.
  state.workspace.selected = id;
  // Has to run before the save is queued, so that it is the repaired workspace that gets saved.
  repair_workspace_model(state.workspace);
  report.select = id;
  (void)save_applied_change(state);
}

void drain_worker_results(LauncherState& state, ApplyReport& report) {
  // Takes all results that are waiting, not just one, and applies them in the order they are
  // received.
  while (std::optional<WorkerResult> result = state.results->try_receive()) {
    report.changed = true;
    std::visit(
        [&](auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, WorkerResult::Saved>) {
            apply_saved(state, value);
          } else if constexpr (std::is_same_v<T, WorkerResult::Cancelled>) {
            state.creation_cancel.reset();
          } else if constexpr (std::is_same_v<T, WorkerResult::Failed>) {
            state.creation_cancel.reset();
            show_error(state, value.text);
          } else if constexpr (std::is_same_v<T, WorkerResult::ProxyPasswordRecalled>) {
            apply_proxy_password(state, value);
          } else if constexpr (std::is_same_v<T, WorkerResult::RecoveryFailed>) {
            show_error(state, value.text);
          } else {
            // The last branch takes whatever alternative is left and expects a record in it, so a
            // new kind of result needs its own branch above. The creation flag is dropped here and
            // for Cancelled and Failed, as these three end a creation; the other results leave it
            // alone.
            state.creation_cancel.reset();
            apply_created(state, std::move(value.record), report);
          }
        },
        result->value);
  }
}

// Compares field by field. A field added to ProgressEvent has to be added here too, or a report
// differing only in that field is ignored.
bool same_progress(const game::ProgressEvent& a, const game::ProgressEvent& b) {
  return a.label == b.label && a.detail == b.detail && a.secondary == b.secondary &&
         a.done == b.done && a.total == b.total && a.items == b.items && a.kind == b.kind;
}

void refresh_progress(LauncherState& state, const ProgressSlot& slot, ApplyReport& report) {
  slot.try_read([&](const std::optional<game::ProgressEvent>& latest) {
    if (!latest || !state.operation_status) return;
    // A repeated report leaves report.changed alone, so it does not count as something new to
    // show.
    if (same_progress(*latest, state.operation_status->progress)) return;
    state.operation_status->progress = *latest;
    report.changed = true;
  });
}

// The message, or the failure of a worker that ended without one; none while it still runs.
std::optional<OperationEvent> take_outcome(Channel<OperationEvent>& results) {
  // The second receive below closes a race: this one finds nothing, the worker then sends and
  // closes, and the closed check succeeds. Without another look, a finished operation would be
  // reported as vanished.
  if (auto event = results.try_receive()) return event;
  if (!results.is_closed()) return std::nullopt;
  // The worker closes only after sending, so a closed channel holds the message if there is one.
  if (auto event = results.try_receive()) return event;
  // The false marks this as a failure and not a cancellation, so fail_operation shows the text.
  return OperationFailed{std::string(kWorkerVanished), false};
}

void complete_operation(LauncherState& state, std::optional<fs::path> output_path) {
  if (!state.operation_status) return;
  OperationStatus& status = *state.operation_status;
  status.cancellable = false;
  status.phase = OperationPhase::Complete;
  status.output_path = std::move(output_path);
  // Builds the label from the title, so "Export" becomes "Export complete".
  status.progress.label = fmt::format("{} complete", status.title);
}

void fail_operation(LauncherState& state, const std::string& text, bool cancelled) {
  if (!state.operation_status) return;
  OperationStatus& status = *state.operation_status;
  status.cancellable = false;
  // A cancellation sets only the phase and label and returns before show_error, so the user's own
  // stop is not shown as an error.
  if (cancelled) {
    status.phase = OperationPhase::Cancelled;
    status.progress.label = std::string(kOperationCancelled);
    return;
  }
  status.phase = OperationPhase::Failed;
  status.error_text = text;
  show_error(state, text);
}

// Applies one success; its value is the file it produced, if any.
using Applied = Result<std::optional<fs::path>>;
// An empty optional inside a successful result, which keeps "no file produced" apart from a
// failure.
constexpr auto kNoDetail = std::optional<fs::path>();

// The apply_success overloads share one parameter list so that a single generic visitor can call
// them all, whichever arguments they use. In this one the id is checked before any change, so a
// clash leaves the workspace and the prepared pack untouched.
Applied apply_success(LauncherState& state, InstanceAdded& added, bool select_added,
                      ApplyReport& report) {
  const InstanceId id = added.record.id;
  if (find_instance(state.workspace, id)) return fail(std::string(kReservedIdInUse));
  Workspace& workspace = state.workspace;
  if (!added.pending_record.empty()) state.settled_records.push_back(added.pending_record);
  add_instance_entry(workspace, added);
  if (select_added) {
    workspace.selected = id;
    report.select = id;
  }
  if (added.consumes_prepared_pack) state.packs.prepared_pack.reset();
  // If the save cannot be queued the operation ends as failed, yet the added instance stays in the
  // workspace.
  VANTOR_TRY_VOID(save_applied_change(state));
  return kNoDetail;
}

Applied apply_success(LauncherState& state, InstanceRemoved& removed, bool, ApplyReport& report) {
  remove_instance_record(state.workspace, removed.id);
  // Set before the save is queued, so the caller learns of the removal even if queuing fails.
  report.removed = removed.id;
  VANTOR_TRY_VOID(save_applied_change(state));
  return kNoDetail;
}

Applied apply_success(LauncherState&, InstanceExported& exported, bool, ApplyReport&) {
  return std::optional<fs::path>(std::move(exported.path));
}

Applied apply_success(LauncherState& state, PackSearchResults& results, bool, ApplyReport&) {
  PackPageData& packs = state.packs;
  packs.release_check.reset();
  packs.ftb = results.ftb;
  // Records which source the hits came from. The ftb flag starts out equal but is also changed by
  // loading or checking a pack, which leave the hits alone.
  packs.hits_ftb = results.ftb;
  packs.search_text = std::move(results.search_text);
  packs.hits = std::move(results.hits);
  packs.page_offset = results.page_offset;
  packs.total_hits = results.total_hits;
  // Clears the selected pack with its details and releases, which belonged to the previous search.
  // A prepared pack is kept.
  packs.selected_pack_id.clear();
  packs.details.reset();
  packs.releases.clear();
  return kNoDetail;
}

Applied apply_success(LauncherState& state, PackLoaded& loaded, bool, ApplyReport&) {
  PackPageData& packs = state.packs;
  packs.ftb = loaded.ftb;
  // The project id is copied before the next line moves the details away.
  packs.selected_pack_id = loaded.details.project_id;
  packs.details = std::move(loaded.details);
  packs.releases = std::move(loaded.releases);
  return kNoDetail;
}

Applied apply_success(LauncherState& state, PackPrepared& prepared, bool, ApplyReport&) {
  state.packs.prepared_pack = std::move(prepared.pack);
  return kNoDetail;
}

Applied apply_success(LauncherState& state, RuntimeChanged& changed, bool, ApplyReport&) {
  Instance* instance = find_instance(state.workspace, changed.id);
  // The instance can disappear while the worker runs, so it is looked up again by id rather than
  // held by pointer.
  if (!instance) return fail(std::string(kRemovedBeforeRuntime));
  instance->runtime = std::move(changed.runtime);
  VANTOR_TRY_VOID(save_applied_change(state));
  return kNoDetail;
}

Applied apply_success(LauncherState& state, PackReleasesChecked& checked, bool, ApplyReport&) {
  PackPageData& packs = state.packs;
  packs.ftb = checked.provider == InstanceProvider::Ftb;
  packs.selected_pack_id = checked.details.project_id;
  packs.details = std::move(checked.details);
  packs.releases = std::move(checked.releases);
  packs.release_check = std::move(checked.release_check);
  // Reads the check from packs because the line above has moved it out of the event. A save is
  // queued only if the record really changed.
  if (packs.release_check->record && follow_receipt(state, *packs.release_check->record))
    VANTOR_TRY_VOID(save_applied_change(state));
  return kNoDetail;
}

Applied apply_success(LauncherState& state, PackUpdated& updated, bool, ApplyReport&) {
  Instance* instance = find_instance(state.workspace, updated.id);
  if (!instance) return fail(std::string(kRemovedBeforeUpdate));
  instance->version = std::move(updated.version);
  instance->loader = updated.loader;
  instance->loader_version = std::move(updated.loader_version);
  // The update has used the prepared pack, so it must not be offered again.
  state.packs.prepared_pack.reset();
  state.packs.release_check = std::move(updated.release_check);
  VANTOR_TRY_VOID(save_applied_change(state));
  return kNoDetail;
}

void apply_operation_event(LauncherState& state, OperationEvent event, bool select_added,
                           ApplyReport& report) {
  if (auto* failure = std::get_if<OperationFailed>(&event)) {
    fail_operation(state, failure->text, failure->cancelled);
    return;
  }
  // The OperationFailed branch exists only because the visitor has to compile for each
  // alternative; such events have already returned above.
  Applied applied = std::visit(
      [&](auto& success) -> Applied {
        if constexpr (std::is_same_v<std::decay_t<decltype(success)>, OperationFailed>)
          return kNoDetail;
        else
          return apply_success(state, success, select_added, report);
      },
      event);
  if (applied)
    complete_operation(state, std::move(*applied));
  else
    fail_operation(state, applied.error().full_text(), false);
}

void apply_running_operation(LauncherState& state, ApplyReport& report) {
  OperationWorker& worker = *state.operation_worker;
  // Progress is read before the outcome, so the final label set by complete_operation or
  // fail_operation is not overwritten by a late report.
  refresh_progress(state, *worker.progress, report);
  std::optional<OperationEvent> event = take_outcome(*worker.results);
  if (!event) return;

  // An instance added by the operation is selected only if the user has not picked another
  // one meanwhile.
  const bool select_added = state.workspace.selected == worker.selection_at_start;
  // The worker reference must not be used after this; the selection it remembered has been
  // compared just above.
  state.operation_worker.reset();
  report.changed = true;
  apply_operation_event(state, std::move(*event), select_added, report);
}

}  // namespace

ApplyReport apply_worker_result(LauncherState& state) {
  ApplyReport report;

  if (state.game_service) {
    ServicePoll poll = state.game_service->poll();
    // The poll stopped at its limit, so another wake-up is requested instead of looping here,
    // which keeps the UI thread free.
    if (poll.more_pending) wake(state, kMorePendingWakeDelay);
    report.service_changed = poll.changed;
    report.game_started = poll.game_started;
    report.changed = true;
    bool followed = false;
    // The call stands before the ||, so each fix is applied even after one has already changed
    // something. One save then covers them all.
    for (const InstanceRecordFix& fix : poll.record_fixes)
      followed = follow_receipt(state, fix) || followed;
    if (followed) (void)save_applied_change(state);
  }

  if (state.account) {
    AccountOutcome outcome = state.account->apply_account_outcome(state.ui_waker);
    report.account_message = std::move(outcome.message);
    report.address_to_open = std::move(outcome.address_to_open);
    report.changed = report.changed || outcome.changed;
    if (outcome.saved.kind != SavedAccountChange::Kind::Unchanged) {
      // Only Replaced carries an account; Removed clears the remembered one.
      state.workspace.lumwing_account = outcome.saved.kind == SavedAccountChange::Kind::Replaced
                                            ? std::move(outcome.saved.account)
                                            : std::nullopt;
      (void)save_applied_change(state);
    }
  }

  // Runs before the operation is looked at: an instance created here becomes the selection, so an
  // operation finishing in the same call sees a changed selection and does not take it over.
  drain_worker_results(state, report);

  if (state.operation_worker) apply_running_operation(state, report);
  return report;
}

// Only asks for the stop. The creation flag stays in the state until drain_worker_results receives
// the result that ends the creation.
void cancel_all_work(LauncherState& state) {
  if (state.creation_cancel) state.creation_cancel->cancel();
  cancel_instance_operation(state);
}

}  // namespace vantor::launcher_state
