#pragma once

#include <atomic>
#include <memory>

namespace vantor {

// The shared cancellation flag of one operation: any thread may set it, workers only read it.
class CancelFlag {
 public:
  void cancel() { flag_.store(true, std::memory_order_release); }
  void reset() { flag_.store(false, std::memory_order_release); }
  bool is_cancelled() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

using SharedCancelFlag = std::shared_ptr<CancelFlag>;

inline SharedCancelFlag make_cancel_flag() { return std::make_shared<CancelFlag>(); }

}  // namespace vantor
