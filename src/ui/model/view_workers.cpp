#include "ui/model/view_workers.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

namespace vantor::ui {

namespace {

struct Worker {
  SharedCancelFlag cancel;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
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

}  // namespace

void spawn_view_worker(SharedCancelFlag cancel, std::function<void()> body) {
  Registry& r = registry();
  std::list<Worker> finished;
  {
    std::lock_guard lock(r.mutex);
    for (auto it = r.workers.begin(); it != r.workers.end();) {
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
  Registry& r = registry();
  std::list<Worker> all;
  {
    std::lock_guard lock(r.mutex);
    all.swap(r.workers);
  }
  for (Worker& w : all)
    if (w.cancel) w.cancel->cancel();
  all.clear();
}

size_t view_worker_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.workers.size();
}

}  // namespace vantor::ui
