// The view workers: values sent just before a worker ends, and the questions they put to
// the UI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "test_application.h"
#include "ui/model/view_workers.h"
#include "ui/ui_thread.h"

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
}

using namespace std::chrono_literals;

// The last window closed in the same pass as a worker posted its question: the event loop is
// over and will never show it. Stopping the workers answers the question "cancelled" instead
// of waiting on it for ever, and the question is not shown afterwards either.
TEST(ViewWorkersTest, StoppingAnswersAQuestionTheUiWillNeverShow) {
  test_app::ensure_application();
  std::atomic<int> shown{0};
  std::promise<std::optional<int>> answered;
  std::future<std::optional<int>> answer = answered.get_future();
  spawn_view_worker(nullptr, [&] {
    answered.set_value(answer_on_ui_thread([&] {
      ++shown;
      return 7;
    }));
  });

  // The UI thread runs no event loop from here on, as after the last window closed.
  std::promise<void> stopped;
  std::future<void> stop_done = stopped.get_future();
  std::thread stopper([&] {
    stop_view_workers();
    stopped.set_value();
  });
  const bool joined = stop_done.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(joined) << "the stop waited for a question nobody will show";
  // Lets a stop that hung finish, so the test itself ends.
  (void)QTest::qWaitFor(
      [&] { return stop_done.wait_for(0s) == std::future_status::ready; }, 30000);
  stopper.join();
  if (joined) {
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt) << "the question was cancelled";
  }

  // The question still in the queue finds it was answered and shows nothing.
  QCoreApplication::processEvents();
  if (joined) {
    EXPECT_EQ(shown, 0);
  }

  // Once the stop is over, questions are shown again.
  const int before = shown;
  spawn_view_worker(nullptr, [&] { (void)answer_on_ui_thread([&] { return ++shown; }); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown == before + 1; }, 30000));
  stop_view_workers();
}

}  // namespace
}  // namespace vantor::ui
