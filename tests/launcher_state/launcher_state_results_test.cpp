/*
 * Checks what apply_worker_result does with the results that reach the launcher state: service
 * polls, account outcomes, instance creation and the instance operations with their modpack pages.
 * Most operation tests start a worker through start_instance_operation and pump until its slot is
 * free, which happens only when its end has been applied on the test's thread. They then compare
 * the workspace, the status, the notice and the save count. Latches fix the order wherever a user
 * action has to fall while the work is still running.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <ostream>
#include <stdexcept>

#include "launcher_state/instance_operation.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state_doubles.h"

namespace vantor::launcher_state::testing {
namespace {

TEST(LauncherStateResults, PendingServiceEventsDrainInSlicesWithAFollowUpWake) {
  Harness h;
  auto state = h.start();
  h.service->pending_events = 1000;
  // Drops the wakes from starting up, so the next check sees only those caused by applying
  // results.
  h.take_wakes();

  ApplyReport first = apply_worker_result(*state);
  EXPECT_TRUE(first.service_changed);
  EXPECT_TRUE(first.changed);
  // The first slice takes 512 of the 1000 events and leaves 488, so the state has to wake itself
  // again. The second slice empties the queue and must ask for no wake.
  EXPECT_EQ(h.take_wakes(), (std::vector<std::chrono::nanoseconds>{1ms}));
  ApplyReport second = apply_worker_result(*state);
  EXPECT_TRUE(second.service_changed);
  EXPECT_TRUE(h.take_wakes().empty());
  ApplyReport third = apply_worker_result(*state);
  EXPECT_FALSE(third.service_changed);
  // A change is expected here although this poll took no events; the two report fields are
  // separate.
  EXPECT_TRUE(third.changed);
  EXPECT_EQ(h.service->taken_per_poll, (std::vector<size_t>{512, 488, 0}));
}

TEST(LauncherStateResults, NothingChangesWithoutAServiceOrResults) {
  Harness h;
  // The state starts without a game service, so there is nothing to poll and Harness::service is
  // null.
  h.backend->refusal = "down";
  auto state = h.start();
  ApplyReport report = apply_worker_result(*state);
  EXPECT_FALSE(report.changed);
  EXPECT_FALSE(report.service_changed);
}

TEST(LauncherStateResults, AccountOutcomeReplacesOrRemovesTheSavedAccountAndSaves) {
  Harness h;
  auto state = h.start();
  const game::accounts::SavedAccount account{
      {"https://login.example", "Lumwing"}, {"id-1", "Alex"}, true};
  h.account->next.message = "Signed in as Alex";
  h.account->next.changed = true;
  h.account->next.saved = {SavedAccountChange::Kind::Replaced, account};
  ApplyReport report = apply_worker_result(*state);
  EXPECT_EQ(report.account_message, "Signed in as Alex");
  EXPECT_EQ(state->workspace.lumwing_account, account);
  // The sequence starts at 0 and goes up by one for each save asked for, so it shows at once
  // whether a change led to a save, before the file is written.
  EXPECT_EQ(state->save_sequence, 1u);
  // The save runs in the background; reading the file before it is done could find the old content
  // or none.
  h.pump_until(*state, [&] { return !state->save_pending; });
  EXPECT_EQ(h.read_saved_workspace().lumwing_account, account);

  // The previous apply reset the whole outcome, so only the removal is scripted here and no
  // message comes with it.
  h.account->next.saved = {SavedAccountChange::Kind::Removed, std::nullopt};
  apply_worker_result(*state);
  EXPECT_FALSE(state->workspace.lumwing_account);
  EXPECT_EQ(state->save_sequence, 2u);

  // Unchanged: nothing written.
  h.account->next.message = "Session renewed";
  report = apply_worker_result(*state);
  EXPECT_EQ(report.account_message, "Session renewed");
  EXPECT_EQ(state->save_sequence, 2u);
}

TEST(LauncherStateResults, FailedCreationShowsItsText) {
  Harness h;
  auto state = h.start();
  // Marks a creation as running; the failed result must clear it, or play would stay refused.
  state->creation_cancel = make_cancel_flag();
  // Goes straight into the results channel in place of a creation worker.
  state->results->send(WorkerResult{WorkerResult::Failed{"Reserve a fresh instance directory"}});
  EXPECT_TRUE(apply_worker_result(*state).changed);
  EXPECT_FALSE(state->creation_cancel);
  EXPECT_EQ(state->notice, "Reserve a fresh instance directory");
  EXPECT_EQ(state->operation_error, state->notice);
}

// Runs one operation that ends with `event` and applies it.
ApplyReport run_operation(Harness& h, LauncherState& state, std::optional<InstanceId> instance,
                          OperationEvent event) {
  // Shared with the callable, so the worker holds the event itself and does not depend on this
  // function's parameter.
  auto shared = std::make_shared<OperationEvent>(std::move(event));
  Status started = start_instance_operation(
      state, "Copy instance", instance, true, true,
      [shared](const CancelFlag&, const game::ProgressSink&) -> Result<OperationEvent> {
        return *shared;
      });
  EXPECT_TRUE(started);
  // The pump checks the slot after each apply, so `last_report` is the report of the very apply
  // that ended the operation.
  h.pump_until(state, [&] { return !state.operation_worker; });
  return h.last_report;
}

Workspace instances_workspace(std::vector<InstanceId> ids, std::optional<InstanceId> selected) {
  Workspace w = default_workspace();
  for (InstanceId id : ids) w.instances.push_back(make_instance(id, "I" + std::to_string(id)));
  w.selected = selected;
  // Above the ids these tests put in the workspace or add to it, the highest being 12.
  w.next_id = 20;
  return w;
}

// Fills in the provider, group, notes and settings too, so a test can check that each of them
// arrives with the record.
InstanceAdded added(InstanceId id) {
  InstanceAdded a;
  a.record = make_instance(id, "Copy");
  a.provider = InstanceProvider::Modrinth;
  a.group = "Packs";
  a.notes = "from a pack";
  InstanceSettings s;
  s.memory_gb = 6;
  a.settings = s;
  return a;
}

TEST(LauncherStateOperations, AddedInstanceIsSelectedUnlessTheSelectionChangedMeanwhile) {
  struct Case {
    std::vector<InstanceId> ids;
    std::optional<InstanceId> selected;
    // The user selects this instance while the operation runs.
    std::optional<InstanceId> selected_meanwhile;
    InstanceId expected_selected;
    bool reported;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, 12, true},  // an import into an empty workspace
      {{4, 7}, 7, std::nullopt, 12, true},         // selection unchanged
      {{4, 7}, 4, 7, 7, false},                    // the user moved on to 7
  };
  for (const Case& c : cases) {
    Harness h;
    h.write_workspace(instances_workspace(c.ids, c.selected));
    auto state = h.start();
    // Keeps the work open until the selection has been changed, so the change really falls within
    // the operation. The worker uses the latch by reference, and the pump below waits for the
    // worker's end before the latch goes out of scope.
    std::latch go(1);
    auto event = std::make_shared<OperationEvent>(added(12));
    ASSERT_TRUE(start_instance_operation(
        *state, "Copy instance", 4, true, true,
        [&go, event](const CancelFlag&, const game::ProgressSink&) -> Result<OperationEvent> {
          go.wait();
          return *event;
        }));
    if (c.selected_meanwhile) state->workspace.selected = c.selected_meanwhile;
    go.count_down();
    h.pump_until(*state, [&] { return !state->operation_worker; });
    ApplyReport report = h.last_report;
    EXPECT_EQ(state->workspace.selected, c.expected_selected);
    // The report names a selection only when the state moved it. In the third case the user went
    // from 4 to 7, so 7 stays and nothing is reported.
    EXPECT_EQ(report.select.has_value(), c.reported);
    ASSERT_TRUE(find_instance(state->workspace, 12));
    EXPECT_EQ(state->workspace.instance_providers.at(12), InstanceProvider::Modrinth);
    EXPECT_EQ(state->workspace.instance_groups.at(12), "Packs");
    EXPECT_EQ(state->workspace.instance_notes.at(12), "from a pack");
    EXPECT_EQ(state->workspace.instance_settings.at(12).memory_gb, 6u);
    // The record and its metadata go out in one save, not one each.
    EXPECT_EQ(state->save_sequence, 1u);
    ASSERT_TRUE(state->operation_status);
    EXPECT_EQ(state->operation_status->phase, OperationPhase::Complete);
    EXPECT_EQ(state->operation_status->progress.label, "Copy instance complete");
    EXPECT_FALSE(state->operation_status->cancellable);
  }
}

struct OutcomeCase {
  const char* name;
  OperationEvent event;
  OperationPhase phase;
  // The notice afterwards, if any.
  std::optional<std::string> notice;
  std::optional<fs::path> output_path;
  // The expected save sequence of a freshly started state, so 0 means that the outcome asked for
  // no save.
  uint64_t saves;
};

// The test log names a case rather than dumping its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class LauncherStateOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(LauncherStateOutcomes, AppliesEachOutcomeWithItsCompletionOrFailure) {
  const OutcomeCase& c = GetParam();
  Harness h;
  // Instance 12 exists, so adding it again must fail, and 8 does not, so results for it find no
  // record.
  h.write_workspace(instances_workspace({3, 12}, 3));
  auto state = h.start();
  // The operation is started for instance 3 in each case; the id inside the event decides which
  // record is affected.
  run_operation(h, *state, 3, c.event);
  ASSERT_TRUE(state->operation_status);
  EXPECT_EQ(state->operation_status->phase, c.phase);
  EXPECT_FALSE(state->operation_status->cancellable);
  EXPECT_EQ(state->notice, c.notice);
  EXPECT_EQ(state->operation_status->output_path, c.output_path);
  EXPECT_EQ(state->save_sequence, c.saves);
  // The same text has to appear in the status, the notice and the operation error. A cancelled
  // outcome leaves no notice.
  if (c.phase == OperationPhase::Failed) {
    EXPECT_EQ(state->operation_status->error_text, c.notice);
    EXPECT_EQ(state->operation_error, c.notice);
  }
}

PackDetails details(std::string id) {
  PackDetails d;
  d.project_id = std::move(id);
  d.title = "Pack";
  return d;
}

PackUpdateLink link() {
  PackUpdateLink l;
  l.project_id = "abc";
  l.version_id = "v2";
  l.instance = 3;
  l.provider = InstanceProvider::Ftb;
  return l;
}

// Only the outcomes that change the workspace save: the removal, the runtime change and the pack
// update. An export, a search, a failure and a cancel leave the sequence at 0. Only the export
// sets an output path.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStateOutcomes,
    ::testing::Values(
        OutcomeCase{"AddedWithATakenId", added(12), OperationPhase::Failed,
                    "The reserved instance ID is now in use. No existing profile was replaced; "
                    "inspect the committed files",
                    std::nullopt, 0},
        OutcomeCase{"Removed", InstanceRemoved{12}, OperationPhase::Complete, std::nullopt,
                    std::nullopt, 1},
        OutcomeCase{"Exported", InstanceExported{"/tmp/a.vantor"}, OperationPhase::Complete,
                    std::nullopt, fs::path("/tmp/a.vantor"), 0},
        OutcomeCase{"SearchResults", PackSearchResults{"forge", {}, 20, 45, true},
                    OperationPhase::Complete, std::nullopt, std::nullopt, 0},
        OutcomeCase{"RuntimeChanged",
                    RuntimeChanged{3, Runtime::norvale({"1.0", "stable", "c", "s"})},
                    OperationPhase::Complete, std::nullopt, std::nullopt, 1},
        OutcomeCase{
            "RuntimeOfARemovedInstance", RuntimeChanged{8, Runtime::java()}, OperationPhase::Failed,
            "The instance was removed before its runtime update completed", std::nullopt, 0},
        OutcomeCase{"PackUpdated", PackUpdated{3, "1.20.4", Loader::Fabric, "0.15.0", link()},
                    OperationPhase::Complete, std::nullopt, std::nullopt, 1},
        OutcomeCase{"UpdateOfARemovedInstance",
                    PackUpdated{8, "1.20.4", Loader::Fabric, "0.15.0", std::nullopt},
                    OperationPhase::Failed,
                    "The instance was removed before its modpack update completed", std::nullopt,
                    0},
        OutcomeCase{"FailureEvent", OperationFailed{"Copy files: disk full", false},
                    OperationPhase::Failed, "Copy files: disk full", std::nullopt, 0},
        OutcomeCase{"CancelledEvent", OperationFailed{"Operation cancelled", true},
                    OperationPhase::Cancelled, std::nullopt, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherStateOperations, PackPagesFollowSearchLoadCheckAndUpdate) {
  Harness h;
  h.write_workspace(instances_workspace({3}, 3));
  auto state = h.start();
  PackPageData& packs = state->packs;

  // A release check fills the page by itself, without a search or load before it: the pack id
  // comes from the details and `ftb` from the provider.
  run_operation(
      h, *state, std::nullopt,
      PackReleasesChecked{
          details("abc"), {PackVersion{"v2", "2", "2.0", "", ""}}, link(), InstanceProvider::Ftb});
  EXPECT_TRUE(packs.ftb);
  EXPECT_EQ(packs.selected_pack_id, "abc");
  EXPECT_EQ(packs.releases.size(), 1u);
  EXPECT_EQ(packs.release_check, link());

  PackHit hit{"xyz", "Other", "", "me", 5, std::nullopt};
  // The final false switches the page away from FTB, which the release check had turned on.
  run_operation(h, *state, std::nullopt, PackSearchResults{"other", {hit}, 0, 1, false});
  // A new search forgets the loaded pack, its releases and the release check.
  EXPECT_FALSE(packs.ftb);
  EXPECT_EQ(packs.search_text, "other");
  EXPECT_EQ(packs.hits, std::vector<PackHit>{hit});
  EXPECT_EQ(packs.total_hits, 1u);
  EXPECT_TRUE(packs.selected_pack_id.empty());
  EXPECT_FALSE(packs.details);
  EXPECT_TRUE(packs.releases.empty());
  EXPECT_FALSE(packs.release_check);

  run_operation(h, *state, std::nullopt,
                PackLoaded{details("xyz"), {PackVersion{"v1", "1", "1.0", "", "release"}}, false});
  EXPECT_EQ(packs.selected_pack_id, "xyz");
  ASSERT_TRUE(packs.details);
  EXPECT_EQ(packs.details->title, "Pack");
  // Loading a pack keeps the hits of the search it was picked from.
  EXPECT_EQ(packs.hits.size(), 1u);

  // The controller never looks inside a prepared pack: any shared object stands for one.
  auto owner = std::make_shared<int>(1);
  // The aliasing constructor shares ownership of the int but stores a pointer of the pack's type.
  // That pointer is only compared, never followed, and the use count of `owner` shows who still
  // holds the pack.
  SharedPreparedPack pack(owner, reinterpret_cast<const game::modpack::PreparedPack*>(owner.get()));
  run_operation(h, *state, std::nullopt, PackPrepared{pack});
  EXPECT_EQ(packs.prepared_pack, pack);
  // Applying an update drops the prepared pack, whichever release it names, and rewrites the
  // version and loader of instance 3.
  run_operation(h, *state, 3, PackUpdated{3, "1.21", Loader::NeoForge, "21.0.1", std::nullopt});
  EXPECT_FALSE(packs.prepared_pack);
  EXPECT_EQ(owner.use_count(), 2);  // `owner` and `pack`: the state let go
  const Instance& updated = state->workspace.instances.front();
  EXPECT_EQ(updated.version, "1.21");
  EXPECT_EQ(updated.loader, Loader::NeoForge);
  EXPECT_EQ(updated.loader_version, "21.0.1");
}

// An update killed after its receipt was published leaves the record on the release before;
// the release check and a Play job both find the receipt, and the record follows it, saved.
TEST(LauncherStateOperations, TheRecordFollowsTheReceiptTheReleaseCheckOrAPlayFinds) {
  const InstanceRecordFix fix{3, "1.21", Loader::NeoForge, "21.0.1"};
  // Equals what make_instance gives instance 3, so finding it must change nothing and save
  // nothing.
  const InstanceRecordFix same{3, "1.20.1", Loader::Vanilla, ""};
  struct Case {
    // `found` is the record read from the receipt, and `by_play` picks the way it arrives: through
    // a service poll or inside the link of a release check.
    const char* name;
    std::optional<InstanceRecordFix> found;
    bool by_play;
    uint64_t saves;
  };
  const Case cases[] = {
      {"release check", fix, false, 1},
      {"play", fix, true, 1},
      {"release check in line", same, false, 0},
      {"play in line", same, true, 0},
      {"play of a removed instance", InstanceRecordFix{9, "1.21", Loader::Fabric, "1"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.write_workspace(instances_workspace({3}, 3));
    auto state = h.start();
    if (c.by_play) {
      h.service->record_fixes.push_back(*c.found);
      // The next poll empties the list, so this ends after the first apply, which has handled the
      // fixes by then.
      h.pump_until(*state, [&] { return h.service->record_fixes.empty(); });
    } else {
      PackUpdateLink found = link();
      found.record = c.found;
      run_operation(h, *state, std::nullopt,
                    PackReleasesChecked{details("abc"), {}, found, InstanceProvider::Ftb});
    }
    EXPECT_EQ(state->save_sequence, c.saves);
    const Instance& record = state->workspace.instances.front();
    // Rebuilt as a fix so that one comparison covers all its fields. With a save the record must
    // equal `fix`; without one, as with the unknown instance 9, it must still be the starting
    // record.
    const InstanceRecordFix now{3, record.version, record.loader, record.loader_version};
    EXPECT_EQ(now, c.saves ? fix : same);
    if (!c.saves) continue;
    h.pump_until(*state, [&] { return !state->save_pending; });
    const Workspace saved = h.read_saved_workspace();
    ASSERT_EQ(saved.instances.size(), 1u);
    EXPECT_EQ(saved.instances.front().version, "1.21");
    EXPECT_EQ(saved.instances.front().loader, Loader::NeoForge);
    EXPECT_EQ(saved.instances.front().loader_version, "21.0.1");
  }
}

TEST(LauncherStateOperations, PanicsAndVanishedWorkersFailOnceAndFreeTheSlot) {
  Harness h;
  auto state = h.start();
  ASSERT_TRUE(start_instance_operation(
      *state, "Import instance", std::nullopt, true, true,
      [](const CancelFlag&, const game::ProgressSink&) -> Result<OperationEvent> {
        throw std::runtime_error("worker fault");
      }));
  // Nothing has been applied since the start, so the slot is still taken even if the worker has
  // already thrown. The refusal therefore does not depend on timing.
  EXPECT_EQ(start_instance_operation(*state, "Export instance", std::nullopt, true, true,
                                     [](const CancelFlag&, const game::ProgressSink&)
                                         -> Result<OperationEvent> { return OperationEvent{}; })
                .error()
                .full_text(),
            "Wait for the current operation to finish");
  h.pump_until(*state, [&] { return !state->operation_worker; });
  const std::string panicked =
      "The instance worker stopped unexpectedly. Inspect the instance files before retrying.";
  EXPECT_EQ(state->operation_status->phase, OperationPhase::Failed);
  EXPECT_EQ(state->operation_status->error_text, panicked);
  EXPECT_EQ(state->notice, panicked);

  // Cleared so that a second report of the same failure would show up as a new notice.
  state->notice.reset();
  apply_worker_result(*state);
  EXPECT_FALSE(state->notice) << "reported once";

  // A worker whose channel closed without a message.
  auto closed = std::make_shared<Channel<OperationEvent>>();
  // Closed and empty, as if a worker went away without sending its end. This has its own text,
  // different from that of a worker that threw.
  closed->close();
  state->operation_worker = OperationWorker{std::nullopt, closed, make_cancel_flag(),
                                            std::make_shared<ProgressSlot>(), true};
  // The status is left over from the failed import above; it is set back to running so that the
  // closed channel meets an operation in progress.
  state->operation_status->phase = OperationPhase::Running;
  apply_worker_result(*state);
  EXPECT_FALSE(state->operation_worker);
  EXPECT_EQ(state->operation_status->error_text,
            "The instance worker stopped unexpectedly. No completion was acknowledged.");
}

struct LateCase {
  const char* name;
  // What the work ends with after the user cancelled.
  std::function<Result<OperationEvent>()> outcome;
  OperationPhase phase;
};
void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LauncherStateLateResults : public ::testing::TestWithParam<LateCase> {};

// Results that changed files are applied after a cancel; results that only show something
// and plain errors end as cancelled; a rollback failure stays a failure.
TEST_P(LauncherStateLateResults, CancelDecidesOnlyWhatDidNotChangeFiles) {
  const LateCase& c = GetParam();
  Harness h;
  h.write_workspace(instances_workspace({3}, 3));
  auto state = h.start();
  // The worker sends its progress and counts `published` down, then waits on `cancelled`, which
  // the test releases only after cancelling. The cancel flag is thus certain to be set before the
  // outcome is made.
  std::latch cancelled(1);
  std::latch published(1);
  ASSERT_TRUE(start_instance_operation(
      *state, "Copy instance", 3, true, true,
      [&](const CancelFlag& cancel, const game::ProgressSink& progress) -> Result<OperationEvent> {
        progress(game::progress_count_event("Copying files", 3, 10));
        published.count_down();
        cancelled.wait();
        EXPECT_TRUE(cancel.is_cancelled());
        return c.outcome();
      }));
  // No progress has been applied yet, so the label is still the title given at the start.
  EXPECT_EQ(state->operation_status->progress.label, "Copy instance");
  published.wait();
  h.pump_until(*state, [&] { return state->operation_status->progress.label == "Copying files"; });
  EXPECT_EQ(state->operation_status->progress.done, 3u);

  // Stands for an older message; ending as cancelled must neither replace nor clear it.
  state->notice = "earlier";
  cancel_instance_operation(*state);
  EXPECT_EQ(state->operation_status->phase, OperationPhase::Cancelling);
  // A second cancel while the first is pending must leave the phase as it is.
  cancel_instance_operation(*state);
  EXPECT_EQ(state->operation_status->phase, OperationPhase::Cancelling);
  cancelled.count_down();
  h.pump_until(*state, [&] { return !state->operation_worker; });
  EXPECT_EQ(state->operation_status->phase, c.phase);
  if (c.phase == OperationPhase::Cancelled) {
    EXPECT_EQ(state->operation_status->progress.label, "Operation cancelled");
    EXPECT_EQ(state->notice, "earlier");
  }
}

// The first three outcomes have already changed something, so they complete despite the cancel.
// Search results, a prepared pack and a plain error end as cancelled. The rollback failure is
// wrapped in a further context, so it has to be recognised even when it is not the outermost text
// of the chain.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStateLateResults,
    ::testing::Values(
        LateCase{"Removed", [] { return Result<OperationEvent>(InstanceRemoved{3}); },
                 OperationPhase::Complete},
        LateCase{"Exported", [] { return Result<OperationEvent>(InstanceExported{"/a.vantor"}); },
                 OperationPhase::Complete},
        LateCase{"Runtime",
                 [] {
                   return Result<OperationEvent>(
                       RuntimeChanged{3, Runtime::norvale({"2.0", "beta", "c", "s"})});
                 },
                 OperationPhase::Complete},
        LateCase{"Search", [] { return Result<OperationEvent>(PackSearchResults{}); },
                 OperationPhase::Cancelled},
        LateCase{"Prepared", [] { return Result<OperationEvent>(PackPrepared{}); },
                 OperationPhase::Cancelled},
        LateCase{"Error", [] { return Result<OperationEvent>(fail("Copy files: disk full")); },
                 OperationPhase::Cancelled},
        LateCase{"RollbackFailure",
                 [] {
                   return Result<OperationEvent>(
                       fail(ErrorChain("Rollback failed for /data/instances/4").context("Copy")));
                 },
                 OperationPhase::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherStateOperations, RemovalCannotBeCancelledAndAFinishedOperationIgnoresCancel) {
  Harness h;
  h.write_workspace(instances_workspace({3}, 3));
  auto state = h.start();
  std::latch go(1);
  // The false after the instance id makes the operation one that cannot be cancelled; the other
  // operations in these tests pass true.
  ASSERT_TRUE(start_instance_operation(
      *state, "Remove instance", 3, false, true,
      [&](const CancelFlag& cancel, const game::ProgressSink&) -> Result<OperationEvent> {
        // Waits until the test has tried to cancel, so the check below shows that the flag was
        // left unset.
        go.wait();
        EXPECT_FALSE(cancel.is_cancelled());
        return OperationEvent(InstanceRemoved{3});
      }));
  // Removal holds the windows open while it runs and lets go once its result has been applied.
  EXPECT_TRUE(operation_keeps_windows_open(*state));
  cancel_instance_operation(*state);
  EXPECT_EQ(state->operation_status->phase, OperationPhase::Running);
  go.count_down();
  h.pump_until(*state, [&] { return !state->operation_worker; });
  EXPECT_EQ(state->operation_status->phase, OperationPhase::Complete);
  EXPECT_FALSE(find_instance(state->workspace, 3));
  EXPECT_FALSE(operation_keeps_windows_open(*state));

  state->creation_cancel = make_cancel_flag();
  // Cancels the creation flag set just before, but the finished removal keeps its Complete phase.
  cancel_all_work(*state);
  EXPECT_TRUE(state->creation_cancel->is_cancelled());
  EXPECT_EQ(state->operation_status->phase, OperationPhase::Complete);
}

}  // namespace
}  // namespace vantor::launcher_state::testing
