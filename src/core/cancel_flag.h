#pragma once

#include <atomic>
#include <memory>

#include "core/error_chain.h"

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

// The flag of work that no one can cancel, for callers that pass none.
inline const CancelFlag& never_cancelled() {
  static const CancelFlag flag;
  return flag;
}

// Nothing while the flag is clear, "Operation cancelled" once it is set. Workers call it
// between steps.
inline Status check_cancelled(const CancelFlag& flag) {
  if (flag.is_cancelled()) return fail_cancelled();
  return {};
}
inline Status check_cancelled(const SharedCancelFlag& flag) {
  if (flag && flag->is_cancelled()) return fail_cancelled();
  return {};
}

}  // namespace vantor
