/*
 * Checks how wake requests turn into tokens for a waiting thread: immediate requests merge, the
 * earliest deadline counts, and closing the source ends a wait without a token.
 */
#include "core/ui_waker.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;

TEST(UiWaker, ImmediateWakesCollapseIntoOneToken) {
  auto source = UiWakeSource::create();
  auto wake = source->waker();
  for (int i = 0; i < 10; ++i) wake(0ns);
  EXPECT_TRUE(source->take_token());
  EXPECT_FALSE(source->take_token());
}

TEST(UiWaker, DelayedWakeArrivesAndEarliestDeadlineWins) {
  auto source = UiWakeSource::create();
  auto wake = source->waker();
  wake(std::chrono::hours(1));
  wake(1ms);
  // The hour-long wake must not hold back the millisecond one.
  EXPECT_TRUE(source->wait_for_token_until(std::chrono::steady_clock::now() + 30s));
  // The hour-long wake is not due yet and must not leave a second token.
  EXPECT_FALSE(source->take_token());
}

TEST(UiWaker, WakerOutlivingSourceDoesNothing) {
  UiWaker wake;
  {
    auto source = UiWakeSource::create();
    wake = source->waker();
    // The close may come before or during this wait; either way it must return false, or the join
    // would hang.
    std::thread t([&] { EXPECT_FALSE(source->wait_for_token()); });
    source->close();
    t.join();
  }
  wake(0ns);
  wake(1ms);
}

}  // namespace
}  // namespace vantor
