#include "platform/faults.h"

#include <array>
#include <mutex>

namespace vantor::platform::faults {
namespace {
struct Slot {
  int error_code = 0;
  int remaining = 0;
  int skip = 0;
};
std::mutex g_mutex;
std::array<Slot, static_cast<size_t>(FaultPoint::Count_)> g_slots;
std::atomic<bool> g_any{false};
}  // namespace

void inject(FaultPoint point, int error_code, int times, int skip) {
  std::lock_guard lock(g_mutex);
  g_slots[static_cast<size_t>(point)] = {error_code, times, skip};
  g_any.store(true);
}

void clear_all() {
  std::lock_guard lock(g_mutex);
  g_slots = {};
  g_any.store(false);
}

int take(FaultPoint point) {
  if (!g_any.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lock(g_mutex);
  Slot& slot = g_slots[static_cast<size_t>(point)];
  if (slot.remaining <= 0) return 0;
  if (slot.skip > 0) {
    --slot.skip;
    return 0;
  }
  --slot.remaining;
  return slot.error_code;
}

}  // namespace vantor::platform::faults
