/*
 * Checks how progress events are built and how a group of transfers turns reports about single
 * rows into snapshots of the whole. Reporters and state changes update one row and the group's
 * sums, and the group then decides whether its sink gets a snapshot at once, later or not at all.
 * Most group tests move the clock by hand, so the 80 ms throttle can be tested to the millisecond.
 * The last test uses real threads and the default clock.
 */
#include "game/transfers.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor::game {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ProgressEvents, BuildersAndAdapters) {
  auto stage = progress_stage_event("Step", 1, 2);
  EXPECT_EQ(stage.kind, kProgressStage);
  EXPECT_FALSE(stage.detail || stage.secondary || stage.items);
  EXPECT_EQ(progress_count_event("n", 3, 4).kind, kProgressCount);
  auto transfer = progress_transfer_event("b", 5, 6);
  EXPECT_EQ(transfer.kind, kProgressTransfer);
  EXPECT_EQ(transfer.done, 5u);
  EXPECT_EQ(transfer.total, 6u);

  auto detailed = set_event_detail(set_event_detail(stage, "first"), "second");
  EXPECT_EQ(detailed.detail, "second");
  // A missing detail becomes an empty string here, not an unset one.
  EXPECT_EQ(set_event_detail_from(stage, std::nullopt).detail, "");
  EXPECT_EQ(set_event_subprogress(stage, "libs", 2, 9).secondary,
            (ProgressSecondary{"libs", 2, 9}));

  std::vector<ProgressEvent> seen;
  // The wrapped sink puts its own secondary progress in place of the one an event brings, and
  // passes label and detail through.
  auto sink = with_event_subprogress([&](ProgressEvent e) { seen.push_back(std::move(e)); },
                                     "Minecraft libraries", 3, 40);
  sink(set_event_subprogress(set_event_detail(stage, "lib.jar"), "other", 0, 0));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].secondary, (ProgressSecondary{"Minecraft libraries", 3, 40}));
  EXPECT_EQ(seen[0].detail, "lib.jar");
  EXPECT_EQ(seen[0].label, "Step");
}

TEST(TransferStates, LabelsAreTheirNames) {
  EXPECT_EQ(transfer_state_label(TransferState::Queued), "Queued");
  EXPECT_EQ(transfer_state_label(TransferState::Cancelled), "Cancelled");
  EXPECT_FALSE(is_final_transfer_state(TransferState::Verifying));
  EXPECT_TRUE(is_final_transfer_state(TransferState::Stopped));
}

// A group on a clock the test moves by hand, recording every snapshot it emits.
class Group : public ::testing::Test {
 protected:
  // Both callbacks capture the fixture, so a group must not be used after its test has ended.
  TransferGroup make(std::vector<TransferEntry> entries) {
    return begin_transfer_group(
        "Pack files", entries, [this](ProgressEvent e) { snapshots_.push_back(std::move(e)); },
        [this] { return now_; });
  }
  // Needs at least one emitted event that carries rows; creating a group provides the first.
  const TransferSnapshot& last() const { return *snapshots_.back().items; }
  size_t emitted() const { return snapshots_.size(); }

  // Starts an hour after the clock's zero, so a test can step backwards and stay above it.
  Clock::time_point now_ = Clock::time_point() + 1h;
  std::vector<ProgressEvent> snapshots_;
};

TEST_F(Group, AnEmptyGroupEmitsOnCreationAndOnStop) {
  auto group = make({});
  ASSERT_EQ(emitted(), 1u);
  const auto& first = snapshots_[0];
  EXPECT_EQ(first.kind, kProgressTransfer);
  EXPECT_EQ(first.label, "Pack files");
  EXPECT_EQ(first.total, 0u);
  EXPECT_EQ(first.secondary, (ProgressSecondary{"Pack files", 0, 0}));
  EXPECT_FALSE(first.detail);
  EXPECT_TRUE(first.items->items.empty());
  // There is no row to finish, yet stopping still emits, so a listener learns of the end.
  stop_transfer_group(group, false);
  EXPECT_EQ(emitted(), 2u);
}

TEST_F(Group, ByteProgressIsThrottledClampedAndMayGoBack) {
  auto group = make({{"a.jar", 100}, {"b.jar", 50}, {"empty", 0}});
  EXPECT_EQ(snapshots_[0].total, 150u);
  auto a = make_item_reporter(group, 0);
  a(progress_transfer_event("Downloading a.jar", 10, 100));
  EXPECT_EQ(emitted(), 1u) << "within 80 ms of the creation snapshot";
  // The creation snapshot at 0 ms starts the interval. A report at 79 ms is withheld and one at
  // exactly 80 ms is emitted, so the limit is inclusive.
  now_ += 79ms;
  a(progress_transfer_event("Downloading a.jar", 20, 100));
  EXPECT_EQ(emitted(), 1u);
  now_ += 1ms;
  a(progress_transfer_event("Downloading a.jar", 500, 100));
  ASSERT_EQ(emitted(), 2u);
  EXPECT_EQ(last().items[0].done, 100u) << "clamped to the row's total";
  EXPECT_EQ(last().done, 100u);

  now_ += 80ms;
  a(progress_transfer_event("Downloading a.jar", 30, 100));  // a retry from the start
  EXPECT_EQ(last().items[0].done, 30u);
  EXPECT_EQ(last().done, 30u);

  now_ += 80ms;
  // This row's total is 0, so the 7 bytes reported are clamped to 0.
  make_item_reporter(group, 2)(progress_transfer_event("Downloading empty", 7, 0));
  EXPECT_EQ(last().items[2].done, 0u);

  // Moves past the throttle, so it cannot be the reason why the next two events produce nothing.
  now_ += 80ms;
  const size_t before = emitted();
  a(progress_stage_event("Verifying downloaded file…", 0, 0));
  a(progress_count_event("counted", 1, 2));
  EXPECT_EQ(emitted(), before) << "stage and counted events never reach the sink";
}

TEST_F(Group, ClockGoingBackwardsCountsAsNoTimeElapsed) {
  auto group = make({{"a", 10}});
  // The elapsed time would be negative; it is taken as zero, which is below 80 ms, so the report
  // is withheld.
  now_ -= 1s;
  add_transfer_progress(group, 0, progress_transfer_event("x", 5, 10));
  EXPECT_EQ(emitted(), 1u);
}

TEST_F(Group, StateChangesForceWhatTheUserMustSeeAtOnce) {
  auto group = make({{"a", 10}, {"b", 20}, {"c", 30}});
  set_transfer_item_state(group, 0, TransferState::Downloading);
  set_transfer_item_state(group, 1, TransferState::Downloading);
  // One snapshot from the creation and one for each row that started, all at the same instant.
  EXPECT_EQ(emitted(), 3u) << "Downloading is forced while nothing completed";

  set_transfer_item_state(group, 0, TransferState::Verifying);
  EXPECT_EQ(emitted(), 3u) << "Verifying is throttled";
  now_ += 80ms;
  set_transfer_item_state(group, 0, TransferState::Complete);
  ASSERT_EQ(emitted(), 4u);
  // No bytes were ever reported for this row; completing it fills it to its total.
  EXPECT_EQ(last().items[0].done, 10u);
  EXPECT_EQ(last().completed, 1u);

  set_transfer_item_state(group, 2, TransferState::Downloading);
  EXPECT_EQ(emitted(), 4u) << "after the first completion Downloading is throttled";
  set_transfer_item_state(group, 2, TransferState::Failed);
  EXPECT_EQ(emitted(), 5u);
  set_transfer_item_state(group, 2, TransferState::Failed);
  EXPECT_EQ(emitted(), 5u) << "the same state again changes nothing";
  // A row that has already failed can still become Cancelled, and that counts as a change.
  set_transfer_item_state(group, 2, TransferState::Cancelled);
  EXPECT_EQ(emitted(), 6u);
}

TEST_F(Group, VerifyingFillsTheRowAndTheLastCompletionAlwaysShows) {
  auto group = make({{"a", 10}, {"b", 20}});
  now_ += 80ms;
  make_item_reporter(group, 1)(progress_transfer_event("Downloading b", 5, 20));
  // The clock has not moved since the last snapshot, so this one is withheld, but the row is
  // already raised from 5 to 20. The next snapshot shows it: 10 + 20 = 30.
  set_transfer_item_state(group, 1, TransferState::Verifying);
  now_ += 80ms;
  set_transfer_item_state(group, 0, TransferState::Complete);
  EXPECT_EQ(last().done, 30u) << "a Verifying row counts in full";
  const size_t before = emitted();
  set_transfer_item_state(group, 1, TransferState::Complete);  // within 80 ms, but the last
  ASSERT_EQ(emitted(), before + 1);
  EXPECT_EQ(last().completed, 2u);
  EXPECT_EQ(snapshots_.back().secondary, (ProgressSecondary{"Pack files", 2, 2}));
}

TEST_F(Group, StopFinishesOnlyUnfinishedRows) {
  for (bool cancelled : {false, true}) {
    // Both rounds run in the same fixture, so the first one's snapshots have to go.
    snapshots_.clear();
    auto group = make({{"q", 1}, {"d", 1}, {"v", 1}, {"c", 1}, {"f", 1}});
    set_transfer_item_state(group, 1, TransferState::Downloading);
    set_transfer_item_state(group, 2, TransferState::Verifying);
    set_transfer_item_state(group, 3, TransferState::Complete);
    set_transfer_item_state(group, 4, TransferState::Failed);
    const size_t before = emitted();
    // The clock stands still throughout, so the one snapshot expected here is forced past the
    // throttle.
    stop_transfer_group(group, cancelled);
    ASSERT_EQ(emitted(), before + 1);
    const auto unfinished = cancelled ? TransferState::Cancelled : TransferState::Stopped;
    std::vector<TransferState> states;
    for (const auto& item : last().items) states.push_back(item.state);
    EXPECT_EQ(states, (std::vector<TransferState>{unfinished, unfinished, unfinished,
                                                  TransferState::Complete, TransferState::Failed}));
  }
}

TEST_F(Group, ASnapshotSinkCarriesTheRowsOfItsMoment) {
  auto group = make({{"a", 10}});
  // The rows are captured now, while "a" is still queued. The completion that follows must not
  // show in events sent through this sink.
  auto frozen = transfer_group_snapshot(group);
  set_transfer_item_state(group, 0, TransferState::Complete);
  frozen(set_event_detail(progress_stage_event("Writing receipt", 0, 0), "x"));
  const auto& e = snapshots_.back();
  EXPECT_EQ(e.label, "Writing receipt");
  EXPECT_EQ(e.detail, "x");
  ASSERT_TRUE(e.items);
  EXPECT_EQ(e.items->items[0].state, TransferState::Queued);
  EXPECT_EQ(e.items->completed, 0u);
  // The names are shared with the group, not copied.
  EXPECT_EQ(e.items->items[0].name, snapshots_[0].items->items[0].name);
}

TEST(GroupThreads, ConcurrentReportersKeepTheSumsExact) {
  std::vector<TransferEntry> entries;
  for (int i = 0; i < 8; ++i) entries.push_back({"f" + std::to_string(i), 1000});
  // The sink runs under the group's lock, so it needs none of its own.
  std::shared_ptr<const TransferSnapshot> latest;
  auto group = begin_transfer_group("g", entries, [&](ProgressEvent e) { latest = e.items; });
  {
    // The threads join when this block ends, so latest is read only after every reporter has
    // finished.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < entries.size(); ++i)
      threads.emplace_back([&, i] {
        auto reporter = make_item_reporter(group, i);
        set_transfer_item_state(group, i, TransferState::Downloading);
        // Each thread sends 101 reports, from 0 to 1000 in steps of 10. The throttle may withhold
        // many of them, but the last completion always emits, so latest ends with the full sums: 8
        // rows of 1000 make 8000.
        for (uint64_t done = 0; done <= 1000; done += 10)
          reporter(progress_transfer_event("d", done, 1000));
        set_transfer_item_state(group, i, TransferState::Complete);
      });
  }
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->done, 8000u);
  EXPECT_EQ(latest->completed, 8u);
  for (const auto& item : latest->items) EXPECT_EQ(item.state, TransferState::Complete);
}

}  // namespace
}  // namespace vantor::game
