#include "ui/content/content_task.h"

#include <system_error>

#include "platform/thread.h"
#include "ui/model/view_workers.h"

namespace vantor::ui::content {

ContentTask::ContentTask(std::string label, bool cancellable)
    : label_(std::move(label)),
      cancellable_(cancellable),
      cancel_(std::make_shared<CancelFlag>()),
      channel_(std::make_shared<Channel<ContentMessage>>(kContentChannelCapacity)) {}

ContentTask& ContentTask::operator=(ContentTask&& other) noexcept {
  if (this != &other) {
    release();
    label_ = std::move(other.label_);
    cancellable_ = other.cancellable_;
    cancel_ = std::move(other.cancel_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ContentTask::~ContentTask() { release(); }

void ContentTask::release() {
  // A moved-from task owns nothing. Closing lets a worker blocked on a full channel go on.
  if (cancel_) cancel_->cancel();
  if (channel_) channel_->close();
  cancel_.reset();
  channel_.reset();
}

ContentTask start_content_worker(std::string label, bool cancellable, UiWaker waker,
                                 ContentWork work) {
  ContentTask task(std::move(label), cancellable);
  auto channel = task.channel();
  auto cancel = task.cancel_flag();
  const std::function<void()> wake = [waker] {
    if (waker) waker(std::chrono::nanoseconds(0));
  };
  try {
    spawn_view_worker(cancel, [channel, cancel, wake, work = std::move(work)] {
      platform::set_current_thread_name("vantor-content");
      // Whatever ends this body, the channel closes and the UI looks: a job that threw has
      // sent no final message, which the drain reports as the worker lost.
      struct Closed {
        const SharedChannel<ContentMessage>& channel;
        const std::function<void()>& wake;
        ~Closed() {
          channel->close();
          wake();
        }
      } closed{channel, wake};
      // A full channel drops the event rather than stall the work behind a busy UI; the next
      // event says more anyway. Only the final message waits for room.
      game::ProgressSink sink = [channel, wake](game::ProgressEvent event) {
        ContentMessage message;
        message.progress = std::move(event);
        if (channel->try_send(std::move(message)) == Channel<ContentMessage>::TrySend::Sent) wake();
      };
      ContentMessage last;
      try {
        auto outcome = work(cancel, sink);
        if (outcome)
          last.finished = ContentResult(std::move(*outcome));
        else
          last.finished = ContentResult(outcome.error().full_text());
      } catch (...) {
        return;
      }
      channel->send(std::move(last));
    });
  } catch (const std::system_error& failure) {
    ContentMessage last;
    last.finished = ContentResult("Could not start content worker: " + std::string(failure.what()));
    channel->try_send(std::move(last));
    channel->close();
    wake();
  }
  return task;
}

std::optional<ContentResult> drain_content_results(
    std::optional<ContentTask>& slot, const std::function<void(game::ProgressEvent)>& on_progress,
    bool& more) {
  if (!slot) return std::nullopt;
  const auto channel = slot->channel();
  for (size_t taken = 0;; ++taken) {
    if (taken == kProgressPerDrain) {
      more = true;
      return std::nullopt;
    }
    auto message = channel->try_receive();
    if (!message) {
      if (!channel->is_closed()) return std::nullopt;
      // The worker closes right after its last send, which may have landed between the empty
      // look and the closed one.
      message = channel->try_receive();
      if (!message) {
        slot.reset();
        return ContentResult(std::string(kWorkerDisconnected));
      }
    }
    if (message->finished) {
      slot.reset();
      return std::move(*message->finished);
    }
    if (message->progress && on_progress) on_progress(std::move(*message->progress));
  }
}

}  // namespace vantor::ui::content
