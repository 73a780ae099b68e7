#pragma once

// Dialogs belong to the UI thread. A worker that needs the user's answer posts the question
// there and waits; the UI itself never waits on a worker.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace vantor::ui {

// Runs `ask` on the UI thread and gives its answer: at once when called there, else posted
// to it while the calling thread waits. None when there is no application, or when it ended
// before `ask` could run.
template <class Ask>
auto answer_on_ui_thread(Ask ask) -> std::optional<std::invoke_result_t<Ask&>> {
  using Answer = std::invoke_result_t<Ask&>;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return std::nullopt;
  if (QThread::currentThread() == app->thread()) return ask();
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> result = answer->get_future();
  if (!QMetaObject::invokeMethod(
          app, [answer, ask]() mutable { answer->set_value(ask()); }, Qt::QueuedConnection))
    return std::nullopt;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace vantor::ui
