/*
 * Keeps a slot of pending failures and a call counter for each fault point. inject and kill_at arm
 * a slot; take counts the call, then uses the slot up. The mutex guards the slots, while the
 * counters and g_any are atomic, so take needs no lock until something is armed.
 */
#include "platform/faults.h"

#include <array>
#include <csignal>
#include <mutex>

namespace vantor::platform::faults {
namespace {
struct Slot {
  int error_code = 0;
  int remaining = 0;
  int skip = 0;
  int kill_skip = -1;  // calls to let pass before the kill; -1: no kill
};
constexpr size_t kPoints = static_cast<size_t>(FaultPoint::Count_);
std::mutex g_mutex;
std::array<Slot, kPoints> g_slots;
std::array<std::atomic<int>, kPoints> g_calls{};
std::atomic<bool> g_any{false};
}  // namespace

void inject(FaultPoint point, int error_code, int times, int skip) {
  std::lock_guard lock(g_mutex);
  Slot& slot = g_slots[static_cast<size_t>(point)];
  slot.error_code = error_code;
  slot.remaining = times;
  slot.skip = skip;
  g_any.store(true);
}

void kill_at(FaultPoint point, int skip) {
  std::lock_guard lock(g_mutex);
  // A negative skip would read as "no kill", so it becomes a kill at the next call.
  g_slots[static_cast<size_t>(point)].kill_skip = skip < 0 ? 0 : skip;
  g_any.store(true);
}

void clear_all() {
  std::lock_guard lock(g_mutex);
  g_slots = {};
  for (auto& count : g_calls) count.store(0, std::memory_order_relaxed);
  g_any.store(false);
}

int take(FaultPoint point) {
  g_calls[static_cast<size_t>(point)].fetch_add(1, std::memory_order_relaxed);
  if (!g_any.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lock(g_mutex);
  Slot& slot = g_slots[static_cast<size_t>(point)];
  // Checked before any injected error, so a kill wins when both are due.
  if (slot.kill_skip == 0) {
    // Nothing after this line may run: not a destructor, not a flush, not another thread.
    raise(SIGKILL);
  }
  if (slot.kill_skip > 0) --slot.kill_skip;
  if (slot.remaining <= 0) return 0;
  // With skip 2 and times 1, two calls pass, the third returns the code and the fourth passes
  // again.
  if (slot.skip > 0) {
    --slot.skip;
    return 0;
  }
  --slot.remaining;
  return slot.error_code;
}

int calls(FaultPoint point) {
  return g_calls[static_cast<size_t>(point)].load(std::memory_order_relaxed);
}

}  // namespace vantor::platform::faults
