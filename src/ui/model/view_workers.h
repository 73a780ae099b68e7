#pragma once

// The UI's short-lived workers: unnamed threads, one per request, owned by the run rather
// than by a window, so closing a window never waits for one. Quitting sets their cancel
// flags and joins them.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/cancel_flag.h"
#include "core/channel.h"
#include "core/ui_waker.h"

namespace vantor::ui {

// Starts `body` on a new unnamed thread. `cancel` (may be null) is set when the run ends.
void spawn_view_worker(SharedCancelFlag cancel, std::function<void()> body);
// Sets every worker's cancel flag, then joins them all. Run after the event loop.
void stop_view_workers();
// Workers started and not yet joined (finished ones are joined on the next spawn).
size_t view_worker_count();

// A worker's wait for an answer that only the UI thread can give (a dialog). Stopping the
// workers ends every such wait first, by calling its `cancel`: once the event loop has ended,
// the question would never be shown and the join would wait for it for ever. A wait begun
// while the workers are being stopped is cancelled at once. `cancel` may run on another
// thread, and after the wait has ended.
class UiAnswerWait {
 public:
  explicit UiAnswerWait(std::function<void()> cancel);
  ~UiAnswerWait();
  UiAnswerWait(const UiAnswerWait&) = delete;
  UiAnswerWait& operator=(const UiAnswerWait&) = delete;

 private:
  uint64_t id_ = 0;
};

// The receiving side of a worker that sends one result.
template <class T>
class OneShot {
 public:
  OneShot() : channel_(std::make_shared<Channel<T>>()) {}
  const SharedChannel<T>& channel() const { return channel_; }

  enum class State { Waiting, Ready, Lost };
  // Ready with the value, Lost when the worker ended without sending one.
  State poll(std::optional<T>& out) {
    if (auto value = channel_->try_receive()) {
      out = std::move(value);
      return State::Ready;
    }
    if (!channel_->is_closed()) return State::Waiting;
    // The worker closes right after its send, which may have landed between the empty look
    // and the closed one.
    if (auto value = channel_->try_receive()) {
      out = std::move(value);
      return State::Ready;
    }
    return State::Lost;
  }

 private:
  SharedChannel<T> channel_;
};

// Runs `produce` on a view worker and sends its value; a throw drops the value, so the
// receiver sees the channel closed without a result. Either way the UI is woken.
template <class T>
void spawn_one_shot(const OneShot<T>& shot, SharedCancelFlag cancel, UiWaker waker,
                    std::function<T()> produce) {
  spawn_view_worker(std::move(cancel), [channel = shot.channel(), waker = std::move(waker),
                                        produce = std::move(produce)] {
    try {
      channel->send(produce());
    } catch (...) {
    }
    channel->close();
    if (waker) waker(std::chrono::nanoseconds(0));
  });
}

}  // namespace vantor::ui
