// The content page's task channel: progress that never holds a worker back, and a final
// result that the drain never mistakes for a vanished worker.
#include "ui/content/content_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ui/model/view_workers.h"

namespace vantor::ui::content {
namespace {

constexpr int kRounds = 500;
constexpr size_t kFlood = 300;

ContentWork finishing_work(std::string text) {
  return [text](const SharedCancelFlag&, const game::ProgressSink&) -> Result<ContentOutcome> {
    return ContentOutcome(Summary{text});
  };
}

std::string summary_of(const ContentResult& result) {
  if (auto* failure = std::get_if<std::string>(&result)) return "failed: " + *failure;
  return std::get<Summary>(std::get<ContentOutcome>(result)).text;
}

TEST(ContentTaskTest, AResultSentJustBeforeTheCloseIsNeverTakenForALostWorker) {
  // Each worker sends its result and closes at once while the drain looks as fast as it can,
  // so some drains find the channel empty and then, a moment later, closed.
  for (int round = 0; round < kRounds; ++round) {
    std::optional<ContentTask> slot =
        start_content_worker("Working…", false, nullptr, finishing_work("done"));
    bool more = false;
    std::optional<ContentResult> result;
    while (!result) result = drain_content_results(slot, nullptr, more);
    ASSERT_EQ(summary_of(*result), "done") << "round " << round;
    EXPECT_FALSE(slot);
  }
  stop_view_workers();
}

TEST(ContentTaskTest, AProgressFloodIsDroppedWithoutBlockingAndTheResultIsKept) {
  auto flooded = std::make_shared<std::promise<void>>();
  auto past_progress = flooded->get_future();
  std::optional<ContentTask> slot =
      start_content_worker("Working…", true, nullptr,
                           [flooded](const SharedCancelFlag&,
                                     const game::ProgressSink& progress) -> Result<ContentOutcome> {
                             for (size_t i = 0; i < kFlood; ++i)
                               progress(game::progress_stage_event("step", i, kFlood));
                             flooded->set_value();
                             return ContentOutcome(Summary{"after the flood"});
                           });
  // Nothing drains until the worker is past its progress: a blocking send would stall it at
  // the channel's capacity.
  ASSERT_EQ(past_progress.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  size_t seen = 0;
  bool more = false;
  std::optional<ContentResult> result;
  while (!result)
    result = drain_content_results(
        slot, [&](game::ProgressEvent) { ++seen; }, more);
  EXPECT_EQ(summary_of(*result), "after the flood");
  EXPECT_EQ(seen, kContentChannelCapacity) << "what found room, and no more";
  stop_view_workers();
}

// A job that throws, whatever it throws, sends no outcome: the channel still closes, and the
// drain ends the task with the lost-worker text rather than leave it running for ever.
TEST(ContentTaskTest, AJobThatThrowsEndsItsTaskAsDisconnected) {
  struct Throw {
    const char* what;
    std::function<void()> raise;
  };
  for (const Throw& c : {Throw{"std::exception", [] { throw std::runtime_error("disk gone"); }},
                         Throw{"an int", [] { throw 42; }}}) {
    std::optional<ContentTask> slot = start_content_worker(
        "Searching catalog…", true, nullptr,
        [raise = c.raise](const SharedCancelFlag&,
                          const game::ProgressSink&) -> Result<ContentOutcome> {
          raise();
          return ContentOutcome(Summary{"unreached"});
        });
    bool more = false;
    std::optional<ContentResult> result;
    // Before the fix the task never ended; the bound only keeps a failure from hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!result && std::chrono::steady_clock::now() < give_up) {
      result = drain_content_results(slot, nullptr, more);
      if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(summary_of(*result), "failed: " + std::string(kWorkerDisconnected)) << c.what;
    EXPECT_FALSE(slot) << c.what;
  }
  stop_view_workers();
}

// One drain takes 256 progress messages and then yields, even while more keep coming.
TEST(ContentTaskTest, ADrainAppliesAtMostItsShareOfProgress) {
  std::optional<ContentTask> slot(ContentTask("Working…", true));
  const auto channel = slot->channel();
  const auto push = [&] {
    ContentMessage message;
    message.progress = game::progress_stage_event("step", 0, 1);
    channel->try_send(std::move(message));
  };
  push();
  size_t applied = 0;
  bool more = false;
  // Every message taken is replaced by a new one, so the channel never runs dry.
  EXPECT_FALSE(drain_content_results(
      slot,
      [&](game::ProgressEvent) {
        ++applied;
        push();
      },
      more));
  EXPECT_EQ(applied, kProgressPerDrain);
  EXPECT_EQ(kProgressPerDrain, 256u);
  EXPECT_TRUE(more);
  EXPECT_TRUE(slot);
}

}  // namespace
}  // namespace vantor::ui::content
