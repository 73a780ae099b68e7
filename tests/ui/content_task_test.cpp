// The content page's task channel: progress that never holds a worker back, and a final
// result that the drain never mistakes for a vanished worker.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "ui/content/content_task.h"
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

}  // namespace
}  // namespace vantor::ui::content
