/*
 * Runs a long operation on a worker thread and turns its end, be it a result, an error or an
 * exception, into an event for the UI. start_instance_operation starts the thread and records it
 * in the state; run_operation calls the work and settle decides how the outcome counts. The two
 * threads share the result channel, the progress slot and the cancel flag. While operation_worker
 * is set, a further start is refused.
 */
#include "launcher_state/instance_operation.h"

#include <chrono>
#include <exception>

#include "launcher_state/launcher_state.h"
#include "launcher_state/worker_thread.h"

namespace vantor::launcher_state {

namespace {

// This text is the only mark of a failed rollback. An error that reports one must carry a message
// starting with exactly these words, or a raised cancel flag would pass it off as a cancellation.
constexpr std::string_view kRollbackFailedPrefix = "Rollback failed for ";

// Ends the result channel and wakes the UI however the body ends, so a worker that dies
// without its message is noticed at once.
struct FinishOnExit {
  Channel<OperationEvent>& results;
  const UiWaker& waker;
  ~FinishOnExit() {
    // Closed before the wake, so the woken UI can already see that no further event will come.
    results.close();
    if (waker) waker(std::chrono::nanoseconds::zero());
  }
};

// Results that only show something: dropped when the user cancelled meanwhile. Every other
// success has already changed files and is applied whatever the flag says.
bool only_shows_something(const OperationEvent& event) {
  return std::holds_alternative<PackSearchResults>(event) ||
         std::holds_alternative<PackLoaded>(event) ||
         std::holds_alternative<PackReleasesChecked>(event) ||
         std::holds_alternative<PackPrepared>(event);
}

OperationEvent settle(Result<OperationEvent> outcome, const CancelFlag& cancel) {
  if (!outcome) {
    // With the flag raised, an ordinary error counts as cancelled, while one holding "Rollback
    // failed for ..." stays a failure the user must see.
    const bool cancelled = cancel.is_cancelled() && !is_rollback_failure(outcome.error());
    return OperationFailed{outcome.error().full_text(), cancelled};
  }
  if (cancel.is_cancelled() && only_shows_something(*outcome))
    return OperationFailed{std::string(kOperationCancelled), true};
  return std::move(*outcome);
}

void run_operation(const OperationWork& work, Channel<OperationEvent>& results,
                   const std::shared_ptr<ProgressSlot>& progress, const CancelFlag& cancel,
                   const UiWaker& waker) {
  // Set up before the work runs, so its destructor closes the channel only after the send at the
  // end.
  FinishOnExit finish{results, waker};
  const game::ProgressSink sink = [progress, waker](game::ProgressEvent event) {
    progress->publish(std::move(event));
    if (waker) waker(std::chrono::nanoseconds::zero());
  };
  OperationEvent event;
  try {
    // An exception leaving a thread's function would end the whole process, so it is turned into a
    // failure here.
    event = settle(work(cancel, sink), cancel);
  } catch (...) {
    event = OperationFailed{std::string(kWorkerPanicked), false};
  }
  results.send(std::move(event));
}

}  // namespace

bool is_rollback_failure(const ErrorChain& error) {
  // Searches the whole chain, since context added later may surround the rollback message.
  for (const std::string& message : error.messages())
    if (message.starts_with(kRollbackFailedPrefix)) return true;
  return false;
}

Status start_instance_operation(LauncherState& state, std::string title,
                                std::optional<InstanceId> instance, bool cancellable,
                                bool keeps_windows_open, OperationWork work) {
  if (state.operation_worker) return fail(std::string(kOperationBusy));
  // The previous worker has delivered its message; at most its last steps are left.
  if (state.operation_thread.joinable()) state.operation_thread.join();

  auto results = std::make_shared<Channel<OperationEvent>>();
  auto progress = std::make_shared<ProgressSlot>();
  SharedCancelFlag cancel = make_cancel_flag();
  game::ProgressEvent initial;
  initial.label = title;
  initial.kind = game::kProgressStage;
  // Published before the thread exists; afterwards it could overwrite progress the work has
  // already reported.
  progress->publish(initial);
  auto thread = start_worker_thread(
      std::string(kInstanceOperationThreadName),
      [work = std::move(work), results, progress, cancel, wake = state.ui_waker] {
        run_operation(work, *results, progress, *cancel, wake);
      });
  // Neither operation_worker nor operation_status has been set, so a failed start does not block
  // the next operation.
  if (!thread)
    return fail(std::move(thread.error()).context(std::string(kCannotStartInstanceWorker)));
  state.operation_thread = std::move(*thread);

  OperationStatus status;
  status.instance = instance;
  status.title = std::move(title);
  status.progress = std::move(initial);
  status.cancellable = cancellable;
  status.phase = OperationPhase::Running;
  state.operation_status = std::move(status);
  state.operation_worker = OperationWorker{state.workspace.selected, std::move(results),
                                           std::move(cancel), std::move(progress),
                                           keeps_windows_open};
  return {};
}

void cancel_instance_operation(LauncherState& state) {
  if (!state.operation_worker || !state.operation_status) return;
  OperationStatus& status = *state.operation_status;
  if (!status.cancellable || !status.active()) return;
  // This is only a request: the work ends when it looks at the flag, and operation_worker stays
  // set until then.
  state.operation_worker->cancel->cancel();
  status.phase = OperationPhase::Cancelling;
}

bool operation_keeps_windows_open(const LauncherState& state) {
  return state.operation_worker && state.operation_worker->keeps_windows_open;
}

}  // namespace vantor::launcher_state
