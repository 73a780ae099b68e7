/*
 * Keeps background threads, and the waits that can block them, in two process-wide registries,
 * each behind its own mutex. Spawning first collects the workers that have finished, then adds the
 * new one. Stopping calls the cancel of each pending wait, then sets the workers' flags, then
 * joins. Callbacks and joins run with neither mutex held, so a worker or a callback may itself use
 * the registries.
 */
#include "ui/model/view_workers.h"

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace vantor::ui {

namespace {

struct Worker {
  SharedCancelFlag cancel;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  // Destroying a Worker joins here: the jthread destructor waits for the body to return.
  std::jthread thread;
};

struct Registry {
  std::mutex mutex;
  std::list<Worker> workers;
};

Registry& registry() {
  static Registry r;
  return r;
}

struct AnswerWaits {
  std::mutex mutex;
  // Ids start at 1 because an `id_` of 0 marks a wait that was never registered.
  uint64_t next_id = 1;
  // Above zero while stop_view_workers runs.
  int stopping = 0;
  std::map<uint64_t, std::function<void()>> waits;
};

AnswerWaits& answer_waits() {
  static AnswerWaits w;
  return w;
}

}  // namespace

void spawn_view_worker(SharedCancelFlag cancel, std::function<void()> body) {
  Registry& r = registry();
  std::list<Worker> finished;
  {
    std::lock_guard lock(r.mutex);
    for (auto it = r.workers.begin(); it != r.workers.end();) {
      // `next` is taken first because splice moves the node at `it` into the other list.
      auto next = std::next(it);
      if (it->done->load(std::memory_order_acquire))
        finished.splice(finished.end(), r.workers, it);
      it = next;
    }
    Worker& worker = r.workers.emplace_back();
    worker.cancel = std::move(cancel);
    worker.thread = std::jthread([done = worker.done, body = std::move(body)] {
      // A worker never lets an exception end the process; its result is simply missing.
      try {
        body();
      } catch (...) {
      }
      done->store(true, std::memory_order_release);
    });
  }
  // Joined outside the lock; these have already returned from their body.
  finished.clear();
}

void stop_view_workers() {
  AnswerWaits& waits = answer_waits();
  std::map<uint64_t, std::function<void()>> waiting;
  {
    std::lock_guard lock(waits.mutex);
    // Raised under the same lock as the swap, so a new wait is either in the swapped map or sees
    // the count and cancels itself.
    ++waits.stopping;
    waiting.swap(waits.waits);
  }
  for (auto& [id, cancel] : waiting) cancel();
  Registry& r = registry();
  std::list<Worker> all;
  {
    std::lock_guard lock(r.mutex);
    all.swap(r.workers);
  }
  for (Worker& w : all)
    if (w.cancel) w.cancel->cancel();
  // Joins every worker while `stopping` is still raised, so a wait begun by a worker that is
  // winding down cannot block this.
  all.clear();
  std::lock_guard lock(waits.mutex);
  --waits.stopping;
}

size_t view_worker_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.workers.size();
}

UiAnswerWait::UiAnswerWait(std::function<void()> cancel) {
  AnswerWaits& waits = answer_waits();
  {
    std::lock_guard lock(waits.mutex);
    if (waits.stopping == 0) {
      id_ = waits.next_id++;
      waits.waits.emplace(id_, std::move(cancel));
      return;
    }
  }
  // Called without the lock; `id_` stays 0, so the destructor has nothing to erase.
  cancel();
}

UiAnswerWait::~UiAnswerWait() {
  if (id_ == 0) return;
  AnswerWaits& waits = answer_waits();
  std::lock_guard lock(waits.mutex);
  waits.waits.erase(id_);
}

}  // namespace vantor::ui
