#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/channel.h"

namespace vantor {

// How a worker asks the UI thread to apply pending results: now (zero delay) or after a delay.
// Callable from any thread; copies share one wake source.
using UiWaker = std::function<void(std::chrono::nanoseconds delay)>;

// The UI side of the wake-ups. A zero delay puts a token into a channel of capacity one, so
// any number of wakes before the UI runs collapse into one; a delayed wake goes through a
// forwarder thread that keeps only the earliest pending deadline.
class UiWakeSource : public std::enable_shared_from_this<UiWakeSource> {
 public:
  static std::shared_ptr<UiWakeSource> create();
  ~UiWakeSource();
  UiWakeSource(const UiWakeSource&) = delete;
  UiWakeSource& operator=(const UiWakeSource&) = delete;

  UiWaker waker();
  void wake(std::chrono::nanoseconds delay);

  // The UI executor's wait: true when a token arrived, false once the source is closed.
  bool wait_for_token();
  bool wait_for_token_until(std::chrono::steady_clock::time_point deadline);
  bool take_token();
  // Ends the forwarder and wakes every waiter; later wakes do nothing.
  void close();

 private:
  UiWakeSource();
  void forwarder();

  Channel<char> tokens_{1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> earliest_;
  bool closed_ = false;
  std::thread forwarder_;
};

}  // namespace vantor
