#pragma once

// Dialogs belong to the UI thread. A worker that needs the user's answer posts the question
// there and waits; the UI itself never waits on a worker.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "ui/model/view_workers.h"

namespace vantor::ui {

namespace detail {

// The one answer to a posted question: the UI thread's, or none when the question was
// cancelled or dropped. The first to settle wins.
template <class Answer>
class AnswerSlot {
 public:
  bool settled() {
    std::lock_guard lock(mutex_);
    return settled_;
  }
  void settle(std::optional<Answer> answer) {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = true;
    answer_ = std::move(answer);
    changed_.notify_all();
  }
  std::optional<Answer> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return settled_; });
    return std::move(answer_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
  std::optional<Answer> answer_;
};

// Held by the posted call: a call that is destroyed unrun (the application went first)
// answers none.
template <class Answer>
struct AnswerOnDrop {
  std::shared_ptr<AnswerSlot<Answer>> slot;
  ~AnswerOnDrop() { slot->settle(std::nullopt); }
};

}  // namespace detail

// Runs `ask` on the UI thread and gives its answer: at once when called there, else posted
// to it while the calling thread waits. None means cancelled: there is no application, it
// ended before `ask` could run, or the workers are being stopped (the event loop is over and
// would never run it), in which case `ask` is not run at all.
template <class Ask>
auto answer_on_ui_thread(Ask ask) -> std::optional<std::invoke_result_t<Ask&>> {
  using Answer = std::invoke_result_t<Ask&>;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return std::nullopt;
  if (QThread::currentThread() == app->thread()) return ask();
  auto slot = std::make_shared<detail::AnswerSlot<Answer>>();
  const UiAnswerWait wait([slot] { slot->settle(std::nullopt); });
  if (slot->settled()) return std::nullopt;
  auto drop = std::make_shared<detail::AnswerOnDrop<Answer>>(slot);
  if (!QMetaObject::invokeMethod(
          app,
          [drop, ask]() mutable {
            // A question cancelled while it waited in the queue is not shown any more.
            if (drop->slot->settled()) return;
            drop->slot->settle(ask());
          },
          Qt::QueuedConnection))
    return std::nullopt;
  drop.reset();
  return slot->wait();
}

}  // namespace vantor::ui
