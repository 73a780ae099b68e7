#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vantor {

// A multi-producer queue between threads. Either side may close it; a closed channel
// refuses sends and, once drained, ends receives, so both sides learn the other is gone.
template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}

  // Blocks while a bounded channel is full. False when closed.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || capacity_ == 0 || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  enum class TrySend { Sent, Full, Closed };
  TrySend try_send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return TrySend::Closed;
    if (capacity_ != 0 && queue_.size() >= capacity_) return TrySend::Full;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return TrySend::Sent;
  }

  // Blocks until a value arrives; none once closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  template <class Clock, class Duration>
  std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_until(lock, deadline, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  // One optional, built in place and returned on every path: the value is moved once, and the
  // optimiser never sees a moved-from temporary it could take for uninitialised.
  std::optional<T> pop_locked() {
    std::optional<T> out;
    if (!queue_.empty()) {
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
      not_full_.notify_one();
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  size_t capacity_;
  bool closed_ = false;
};

template <class T>
using SharedChannel = std::shared_ptr<Channel<T>>;

}  // namespace vantor
