#include "launcher_state/instance_operation.h"

#include <chrono>

#include "launcher_state/launcher_state.h"
#include "launcher_state/worker_thread.h"

namespace vantor::launcher_state {

namespace {

constexpr std::string_view kOperationRunning = "Wait for the current operation to finish";
constexpr std::string_view kCannotStartWorker = "Cannot start the instance worker";

// Ends the outcome channel and wakes the UI however the body ends, so a worker that dies
// without its event is noticed at once.
struct FinishOnExit {
  Channel<OperationEvent>& outcome;
  const UiWaker& waker;
  ~FinishOnExit() {
    outcome.close();
    if (waker) waker(std::chrono::nanoseconds::zero());
  }
};

void run_operation(const InstanceOperation& operation, Channel<OperationEvent>& outcome,
                   ProgressSlot& progress, const CancelFlag& cancel, const UiWaker& waker) {
  FinishOnExit finish{outcome, waker};
  OperationContext context{progress, cancel};
  OperationEvent event = operation(context);
  // Work finished after a cancel request is not applied; a runtime change already happened on
  // disk and is always reported.
  const bool success = !std::holds_alternative<OperationFailure>(event);
  if (success && cancel.is_cancelled() && !std::holds_alternative<RuntimeChanged>(event))
    event = OperationFailure{std::string(kOperationCancelled), true};
  outcome.send(std::move(event));
}

}  // namespace

Status start_instance_operation(LauncherState& state, std::string title,
                                std::optional<InstanceId> instance, InstanceOperation operation) {
  if (state.running_operation) return fail(std::string(kOperationRunning));
  // The previous worker has delivered its event; at most its last steps are left.
  if (state.operation_thread.joinable()) state.operation_thread.join();

  auto outcome = std::make_shared<Channel<OperationEvent>>();
  auto progress = std::make_shared<ProgressSlot>();
  SharedCancelFlag cancel = make_cancel_flag();
  auto thread = start_worker_thread(
      std::string(kInstanceOperationThreadName),
      [operation = std::move(operation), outcome, progress, cancel, wake = state.ui_waker] {
        run_operation(operation, *outcome, *progress, *cancel, wake);
      });
  if (!thread) return fail(std::move(thread.error()).context(std::string(kCannotStartWorker)));
  state.operation_thread = std::move(*thread);

  OperationStatus status;
  status.instance = instance;
  status.title = title;
  status.progress.label = std::move(title);
  status.running = true;
  status.outcome = kOutcomeRunning;
  state.operation_status = std::move(status);
  state.running_operation =
      RunningOperation{instance, std::move(outcome), std::move(progress), std::move(cancel)};
  return {};
}

}  // namespace vantor::launcher_state
