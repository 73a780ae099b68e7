/*
 * Wakes the UI thread from any thread, at once or after a delay. Immediate wakes go straight into
 * the token channel; delayed ones leave a deadline in `earliest_`, which the forwarder thread
 * turns into a token when it is due. `mutex_` guards the deadline and the closed flag.
 */
#include "core/ui_waker.h"

#include "platform/thread.h"

namespace vantor {

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
// because waker() calls weak_from_this().
std::shared_ptr<UiWakeSource> UiWakeSource::create() {
  return std::shared_ptr<UiWakeSource>(new UiWakeSource());
}

UiWakeSource::UiWakeSource() {
  // The thread uses the other members at once, so `forwarder_` must stay the last one declared. It
  // holds a plain `this`, which the join in the destructor keeps valid.
  forwarder_ = std::thread([this] {
    platform::set_current_thread_name("vantor-ui-wake");
    forwarder();
  });
}

UiWakeSource::~UiWakeSource() {
  close();
  if (forwarder_.joinable()) forwarder_.join();
}

UiWaker UiWakeSource::waker() {
  std::weak_ptr<UiWakeSource> weak = weak_from_this();
  // The weak reference lets a worker keep its waker after the source is gone; the call then does
  // nothing.
  return [weak](std::chrono::nanoseconds delay) {
    if (auto self = weak.lock()) self->wake(delay);
  };
}

void UiWakeSource::wake(std::chrono::nanoseconds delay) {
  if (delay <= std::chrono::nanoseconds::zero()) {
    // Full means a wake is already pending; closed means nobody listens any more.
    tokens_.try_send('w');
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + delay;
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // With a deadline 50 ms away, a request for 80 ms changes nothing, while one for 20 ms replaces
  // it and wakes the forwarder to wait anew.
  if (!earliest_ || deadline < *earliest_) {
    earliest_ = deadline;
    changed_.notify_one();
  }
}

void UiWakeSource::forwarder() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    if (!earliest_) {
      changed_.wait(lock);
      continue;
    }
    auto deadline = *earliest_;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout ||
        std::chrono::steady_clock::now() >= deadline) {
      if (earliest_ && *earliest_ <= std::chrono::steady_clock::now()) {
        // Cleared before the mutex is released, so a deadline that wake() stores during the send
        // is not erased.
        earliest_.reset();
        lock.unlock();
        tokens_.try_send('w');
        lock.lock();
      }
    }
  }
}

bool UiWakeSource::wait_for_token() { return tokens_.receive().has_value(); }

bool UiWakeSource::wait_for_token_until(std::chrono::steady_clock::time_point deadline) {
  return tokens_.receive_until(deadline).has_value();
}

bool UiWakeSource::take_token() { return tokens_.try_receive().has_value(); }

void UiWakeSource::close() {
  {
    // Setting the flag under the mutex keeps the forwarder from missing the notification between
    // its check and its wait.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  tokens_.close();
}

}  // namespace vantor
