// The UI's one-shot workers: a value sent just before the worker ends is always received.
#include <gtest/gtest.h>

#include <optional>

#include "ui/model/view_workers.h"

namespace vantor::ui {
namespace {

constexpr int kRounds = 500;

TEST(ViewWorkersTest, AOneShotValueSentJustBeforeTheCloseIsNeverLost) {
  // Each worker sends and closes at once while the poll looks as fast as it can, so some polls
  // find the channel empty and then, a moment later, closed.
  for (int round = 0; round < kRounds; ++round) {
    OneShot<int> shot;
    spawn_one_shot<int>(shot, nullptr, nullptr, [round] { return round; });
    std::optional<int> value;
    OneShot<int>::State state;
    while ((state = shot.poll(value)) == OneShot<int>::State::Waiting) {
    }
    ASSERT_EQ(state, OneShot<int>::State::Ready) << "round " << round;
    EXPECT_EQ(value, round);
  }
  stop_view_workers();
}

}  // namespace
}  // namespace vantor::ui
