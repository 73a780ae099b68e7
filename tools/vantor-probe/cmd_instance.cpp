// `instance copy|remove|delete|rename`: runs one instance operation on the workspace of a
// data directory the way the pages start it, waits for it and for the workspace save, and
// prints the outcome. A refusal or failure prints the operation's own message.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ui_waker.h"
#include "inert_services.h"
#include "launcher_state/workflows/instance_operations.h"
#include "launcher_state/workspace_model.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::launcher_state;

namespace {

// Bounds the whole wait in finish, not one step of it.
constexpr auto kOperationDeadline = std::chrono::minutes(10);

// The number must use up the whole text: "12" is accepted, while "12x", an empty text, a leading
// space and a value too large for the id type are all refused.
Result<InstanceId> instance_option(probe::Args& args) {
  auto text = args.option("--instance");
  if (!text) return fail("--instance ID is required");
  InstanceId id = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), id);
  if (ec != std::errc() || end != text->data() + text->size()) return fail("Invalid instance ID");
  return id;
}

// The launcher state of the data directory; the workspace file lies inside it.
Result<std::unique_ptr<LauncherState>> open_state(probe::Args& args,
                                                  const std::shared_ptr<UiWakeSource>& wakes) {
  auto data_dir = args.option("--data-dir");
  if (!data_dir) return fail("--data-dir DIR is required");
  ::setenv("VANTOR_DATA_DIR", data_dir->c_str(), 1);
  // The call gets no path. The directory travels in VANTOR_DATA_DIR, which is why the variable is
  // set before the state is started.
  auto state = probe::start_inert_state(wakes->waker());
  // Without a save sender a change could not be written back, so the command stops here, before an
  // operation starts, with the startup errors as the message if there are some.
  if (!state->save_sender)
    return fail(state->startup_errors.value_or("The workspace is read-only"));
  return state;
}

// Applies results until the operation and every queued save are done.
Status finish(LauncherState& state, UiWakeSource& wakes) {
  // Fixed once before the loop, so that wake-ups along the way do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + kOperationDeadline;
  for (;;) {
    // Results are applied before the check, so with no worker and no pending save the loop ends on
    // its first pass without waiting. Otherwise a wake-up leads to another pass, and the deadline
    // ends the command with an error.
    apply_worker_result(state);
    if (!state.operation_worker && !state.save_pending) break;
    if (!wakes.wait_for_token_until(deadline)) return fail("The operation did not finish");
  }
  // A save error is reported ahead of the operation's own outcome: a copy that succeeded but could
  // not be saved counts as failed.
  if (state.save_error) return fail(*state.save_error);
  if (state.operation_status && state.operation_status->phase == OperationPhase::Failed)
    return fail(state.operation_status->error_text.value_or("The operation failed"));
  if (state.operation_status && state.operation_status->phase == OperationPhase::Cancelled)
    return fail_cancelled();
  // Reached too when the operation left no status at all, which counts as success.
  return {};
}

void print_line(const std::string& line) { std::printf("%s\n", line.c_str()); }

// The frame shared by the four commands: `start` begins the operation, finish waits for it, and
// `report` builds the printed line after success. Callers must take their own options out first,
// because leftover arguments are refused here.
Status run(probe::Args& args, const std::function<Status(LauncherState&, InstanceId)>& start,
           const std::function<std::string(LauncherState&, InstanceId)>& report) {
  VANTOR_TRY(InstanceId id, instance_option(args));
  auto wakes = UiWakeSource::create();
  VANTOR_TRY(auto state, open_state(args, wakes));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("unexpected argument " + rest.front());
  // A refusal is kept in `outcome` instead of being returned at once, so the shutdown below runs
  // in that case as well.
  Status outcome = start(*state, id);
  if (outcome) outcome = finish(*state, *wakes);
  if (outcome) print_line(report(*state, id));
  // The order matters: `report` has read the state by now, and the state holds a waker made from
  // `wakes`, so it is destroyed before that source is closed.
  state.reset();
  wakes->close();
  return outcome;
}

}  // namespace

// Prints "copied: NEW-ID".
VANTOR_PROBE_COMMAND("instance copy",
                     "--data-dir DIR --instance ID --name NAME [--group G] [--worlds]",
                     [](probe::Args& args) -> Status {
                       // A missing name becomes an empty one, and it is left to
                       // start_copy_instance to judge it. The lambdas may refer to these locals
                       // because run returns before they go out of scope.
                       const std::string name = args.option("--name").value_or("");
                       const std::string group = args.option("--group").value_or("");
                       const bool worlds = args.flag("--worlds");
                       return run(
                           args,
                           [&](LauncherState& state, InstanceId id) {
                             return start_copy_instance(state, id, name, group, worlds);
                           },
                           [](LauncherState& state, InstanceId) {
                             // Relies on the copy being the last entry of the workspace's list
                             // once finish has applied the result.
                             return "copied: " + std::to_string(state.workspace.instances.back().id);
                           });
                     });

VANTOR_PROBE_COMMAND("instance remove", "--data-dir DIR --instance ID",
                     [](probe::Args& args) -> Status {
                       return run(
                           args,
                           [](LauncherState& state, InstanceId id) {
                             // This last argument is all that differs between the calls for
                             // "instance remove" (false) and "instance delete" (true).
                             return start_remove_instance(state, id, false);
                           },
                           [](LauncherState&, InstanceId id) {
                             return "removed: " + std::to_string(id);
                           });
                     });

VANTOR_PROBE_COMMAND("instance delete", "--data-dir DIR --instance ID",
                     [](probe::Args& args) -> Status {
                       return run(
                           args,
                           [](LauncherState& state, InstanceId id) {
                             return start_remove_instance(state, id, true);
                           },
                           [](LauncherState&, InstanceId id) {
                             return "deleted: " + std::to_string(id);
                           });
                     });

VANTOR_PROBE_COMMAND("instance rename", "--data-dir DIR --instance ID --name NAME [--group G]",
                     [](probe::Args& args) -> Status {
                       const std::string name = args.option("--name").value_or("");
                       const std::string group = args.option("--group").value_or("");
                       return run(
                           args,
                           [&](LauncherState& state, InstanceId id) {
                             // finish still runs after this call, so a pending save is waited for
                             // before the new name is printed.
                             return rename_instance(state, id, name, group);
                           },
                           [](LauncherState& state, InstanceId id) {
                             // Prints the name the workspace now holds, looked up again by id,
                             // rather than the text given on the command line.
                             return "renamed: " + find_instance(state.workspace, id)->name;
                           });
                     });
