#include "game/download/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "game/download/download_batch.h"
#include "game/download/request_loop.h"
#include "game/download/request_policy.h"
#include "game/download/verified_download.h"
#include "game/download/verified_download_steps.h"
#include "platform/thread.h"

namespace vantor::game::download {

size_t download_pool_size(size_t concurrency, size_t item_count) {
  return std::min(std::clamp<size_t>(concurrency, 1, kMaxDownloadThreads), item_count);
}

namespace detail {

Status run_pool_indices(size_t count, size_t concurrency, const SharedCancelFlag& cancel,
                        const std::function<Status(size_t index)>& work, PoolCommit commit) {
  const size_t threads_wanted = download_pool_size(concurrency, count);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};

  auto worker = [&]() -> Status {
    while (!stop.load(std::memory_order_acquire)) {
      const size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return {};
      Status outcome;
      try {
        outcome = work(index);
      } catch (...) {
        outcome = fail(std::string(kDownloadWorkerStopped));
      }
      if (!outcome) {
        stop.store(true, std::memory_order_release);
        return outcome;
      }
    }
    return {};
  };

  std::optional<DownloadBatch> batch_storage;
  if (commit == PoolCommit::Batched && count > 1) {
    batch_storage.emplace(DeferredCommit{cancel, {}});
  } else {
    batch_storage.emplace(threads_wanted > 1);
  }
  DownloadBatch& batch = *batch_storage;
  // A slot left empty means the thread ended without handing back its result.
  std::vector<std::optional<Status>> results(threads_wanted);
  std::vector<std::jthread> threads;
  threads.reserve(threads_wanted);
  std::optional<ErrorChain> first_error;
  for (size_t i = 0; i < threads_wanted; ++i) {
    try {
      threads.push_back(platform::start_named_thread(
          std::string(kDownloadThreadName),
          [&results, &worker, &batch, i](std::stop_token) {
            DownloadBatchScope scope(batch);
            results[i] = worker();
          }));
    } catch (const std::system_error& e) {
      stop.store(true, std::memory_order_release);
      first_error = ErrorChain::os(e.code().value());
      break;
    }
  }
  for (size_t i = 0; i < threads.size(); ++i) {
    threads[i].join();
    std::optional<ErrorChain> error;
    if (!results[i]) {
      error = ErrorChain(std::string(kDownloadWorkerStopped));
    } else if (!*results[i]) {
      error = std::move(results[i]->error());
    }
    if (error) {
      stop.store(true, std::memory_order_release);
      if (!first_error) first_error = std::move(error);
    }
  }
  Status committed = batch.finish();
  if (batch.defers_commit()) {
    // A failed round is why the downloads that handed over after it failed.
    if (!committed) return committed;
  }
  // Otherwise the files already in place stay so whatever the run's result; like a
  // download's own directory flush, a failure here does not undo them.
  if (first_error) return fail(std::move(*first_error));
  return check_cancelled(cancel);
}

}  // namespace detail

std::vector<TransferEntry> runtime_file_entries(std::span<const RuntimeFile> files) {
  std::vector<TransferEntry> entries;
  entries.reserve(files.size());
  for (const auto& file : files) entries.push_back(TransferEntry{file.relative_path, file.size});
  return entries;
}

Status download_runtime_file(size_t index, const RuntimeFile& file, const TransferGroup& group,
                             const DownloadClient& client) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  set_transfer_item_state(group, index, TransferState::Downloading);
  // The row is Complete only once the file has its name: a batched run's committer gives it
  // later, and a round that fails then fails the row too.
  SettledHandOver settled([group, index](const Status& placed) {
    set_transfer_item_state(group, index,
                            placed                          ? TransferState::Complete
                            : placed.error().is_cancelled() ? TransferState::Cancelled
                                                            : TransferState::Failed);
  });
  Status downloaded = download_verified_file(client, file.url, file.destination,
                                             ExpectedChecksum{DigestKind::Sha1, file.sha1},
                                             file.size, make_item_reporter(group, index));
  if (!downloaded) {
    const bool cancelled = client.cancel && client.cancel->is_cancelled();
    set_transfer_item_state(group, index,
                            cancelled ? TransferState::Cancelled : TransferState::Failed);
    return downloaded;
  }
  if (!settled.handed_over()) set_transfer_item_state(group, index, TransferState::Complete);
  return {};
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop waits for network activity at most, so cancellation and retry timers are
// looked at this often.
constexpr std::chrono::milliseconds kLoopWait{100};

void settle_row(const TransferGroup& group, size_t index, const Status& placed) {
  set_transfer_item_state(group, index,
                          placed                          ? TransferState::Complete
                          : placed.error().is_cancelled() ? TransferState::Cancelled
                                                          : TransferState::Failed);
}

// One runtime file on the request loop: download_runtime_file's steps, with the requests of
// each attempt sent by the loop and every wait between attempts a timer of the loop instead
// of a sleeping thread.
class LoopedFile final : public RequestLoop::Receiver {
 public:
  LoopedFile(size_t index, const RuntimeFile& file, const TransferGroup& group,
             const DownloadClient& client, RequestLoop& loop)
      : index_(index),
        file_(file),
        group_(group),
        client_(client),
        loop_(loop),
        reporter_(make_item_reporter(group, index)),
        expected_(ExpectedChecksum{DigestKind::Sha1, file.sha1}),
        size_(file.size),
        shown_(url_for_display(file.url)),
        download_(client, file_.url, file_.destination, expected_, size_, reporter_,
                  DownloadOptions{}) {}

  void start() {
    Status go_on = check_cancelled(client_.cancel);
    if (!go_on) {
      result_ = std::move(go_on);
      return;
    }
    set_transfer_item_state(group_, index_, TransferState::Downloading);
    auto cached = download_.prepare();
    if (!cached) return end_file(fail(std::move(cached.error())));
    if (*cached) return end_file({});
    start_attempt();
  }

  const std::optional<Status>& result() const { return result_; }
  const std::optional<Clock::time_point>& wake_at() const { return wake_at_; }

  // The wait is over, or the run was cancelled during it.
  void wake() {
    wake_at_.reset();
    if (waited_really_ && client_.cancel && client_.cancel->is_cancelled()) {
      if (after_ == After::Request) return attempt_failed(fail_cancelled());
      return end_file(fail_cancelled());
    }
    if (after_ == After::Request) {
      ++request_attempt_;
      return send();
    }
    ++file_attempt_;
    start_attempt();
  }

  Status on_head(HttpResponse& response) override {
    detail::RetryVerdict verdict =
        detail::judge_response(client_, shown_, request_attempt_, response);
    if (verdict.error) {
      head_ = Head::Refused;
      return fail(std::move(*verdict.error));
    }
    if (verdict.wait) {
      head_ = Head::Retry;
      retry_after_ = *verdict.wait;
      return fail(ErrorChain("Retrying the request"));
    }
    Status taken = download_.take_response(response);
    head_ = taken ? Head::Body : Head::Refused;
    return taken;
  }

  Status on_body(std::span<const char> bytes) override { return download_.take_body(bytes); }

  void on_end(Status result) override {
    switch (head_) {
      case Head::Pending:
        if (result) return request_failed(ErrorChain("Request ended without a response"));
        return request_failed(std::move(result.error()));
      case Head::Retry:
        return wait_then(retry_after_, After::Request);
      case Head::Refused:
        return attempt_failed(std::move(result));
      case Head::Body: {
        // The row is Complete only once the file has its name: the committer gives it later,
        // and a round that fails then fails the row too.
        SettledHandOver settled([group = group_, index = index_](const Status& placed) {
          settle_row(group, index, placed);
        });
        Status ended = download_.end_attempt(std::move(result));
        handed_over_ = handed_over_ || settled.handed_over();
        if (ended) return end_file({});
        return attempt_failed(std::move(ended));
      }
    }
  }

 private:
  enum class Head : uint8_t { Pending, Retry, Refused, Body };
  enum class After : uint8_t { Request, File };

  void start_attempt() {
    Status begun = download_.begin_attempt();
    if (!begun) return attempt_failed(std::move(begun));
    request_attempt_ = 0;
    send();
  }

  void send() {
    if (client_.attempts == 0) return attempt_failed(fail(detail::no_attempts_error(shown_)));
    Status go_on = check_cancelled(client_.cancel);
    if (!go_on) return attempt_failed(std::move(go_on));
    head_ = Head::Pending;
    Status started = loop_.get(file_.url, client_.cancel, download_.limits(), *this);
    if (!started) request_failed(std::move(started.error()));
  }

  void request_failed(ErrorChain error) {
    detail::RetryVerdict verdict =
        detail::judge_request_failure(client_, shown_, request_attempt_, std::move(error));
    if (verdict.error) return attempt_failed(fail(std::move(*verdict.error)));
    wait_then(*verdict.wait, After::Request);
  }

  void attempt_failed(Status failed) {
    if (auto end = download_.after_failure(file_attempt_, std::move(failed)))
      return end_file(std::move(*end));
    wait_then(detail::VerifiedDownload::retry_wait_seconds(file_attempt_), After::File);
  }

  void wait_then(uint64_t seconds, After after) {
    after_ = after;
    waited_really_ = false;
    if (auto replaced = detail::replaced_retry_wait(client_, seconds)) {
      if (!*replaced) {
        if (after == After::Request) return attempt_failed(std::move(*replaced));
        return end_file(std::move(*replaced));
      }
      wake_at_ = Clock::now();
      return;
    }
    waited_really_ = seconds > 0;
    wake_at_ = Clock::now() + std::chrono::seconds(seconds);
  }

  void end_file(Status result) {
    if (!result) {
      const bool cancelled = client_.cancel && client_.cancel->is_cancelled();
      set_transfer_item_state(group_, index_,
                              cancelled ? TransferState::Cancelled : TransferState::Failed);
    } else if (!handed_over_) {
      set_transfer_item_state(group_, index_, TransferState::Complete);
    }
    result_ = std::move(result);
  }

  size_t index_;
  const RuntimeFile& file_;
  const TransferGroup& group_;
  const DownloadClient& client_;
  RequestLoop& loop_;
  ProgressSink reporter_;
  std::optional<ExpectedChecksum> expected_;
  std::optional<uint64_t> size_;
  std::string shown_;
  detail::VerifiedDownload download_;
  int file_attempt_ = 1;
  uint32_t request_attempt_ = 0;
  Head head_ = Head::Pending;
  uint64_t retry_after_ = 0;
  After after_ = After::Request;
  bool waited_really_ = false;
  bool handed_over_ = false;
  std::optional<Clock::time_point> wake_at_;
  std::optional<Status> result_;
};

// The runtime files on one request loop on this thread, at most the pool's size of them at
// once, committed in batches. As on the pool's threads, a failed file stops new ones from
// starting while those under way end as they would, and is the run's error.
Status download_runtime_files_on_loop(std::span<const RuntimeFile> files, size_t concurrency,
                                      const TransferGroup& group, const DownloadClient& client) {
  const size_t at_once = download_pool_size(concurrency, files.size());
  DownloadBatch batch(DeferredCommit{client.cancel, {}});
  std::optional<ErrorChain> first_error;
  {
    DownloadBatchScope scope(batch);
    std::vector<std::unique_ptr<LoopedFile>> running;
    // Declared after the files, so it goes first and never calls one that is gone.
    RequestLoop loop(client.http);
    size_t next = 0;
    try {
      while (true) {
        // Ended files leave room for the next ones, which may end at once too.
        while (true) {
          std::erase_if(running, [&](const std::unique_ptr<LoopedFile>& f) {
            if (!f->result()) return false;
            if (!*f->result() && !first_error) first_error = f->result()->error();
            return true;
          });
          if (first_error || running.size() >= at_once || next >= files.size()) break;
          running.push_back(std::make_unique<LoopedFile>(next, files[next], group, client, loop));
          ++next;
          running.back()->start();
        }
        if (running.empty()) break;
        const auto now = Clock::now();
        const bool cancelled = client.cancel && client.cancel->is_cancelled();
        auto wait = kLoopWait;
        bool woke = false;
        for (const auto& f : running) {
          const auto& at = f->wake_at();
          if (!at || f->result()) continue;
          if (cancelled || *at <= now) {
            f->wake();
            woke = true;
          } else {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*at - now));
          }
        }
        if (!woke) loop.run_once(wait);
      }
    } catch (...) {
      if (!first_error) first_error = ErrorChain(std::string(kDownloadWorkerStopped));
    }
  }
  Status committed = batch.finish();
  // A failed round is why the downloads that handed over after it failed.
  if (!committed) return committed;
  if (first_error) return fail(std::move(*first_error));
  return check_cancelled(client.cancel);
}

}  // namespace

Status download_runtime_files(std::span<const RuntimeFile> files, size_t concurrency,
                              const TransferGroup& group, const DownloadClient& client) {
  // A lone file is flushed on its own, as a pool of one item does.
  if (files.size() > 1) return download_runtime_files_on_loop(files, concurrency, group, client);
  return run_download_pool(
      files, concurrency, client.cancel,
      [&](size_t index, const RuntimeFile& file, const CancelFlag&) -> Status {
        return download_runtime_file(index, file, group, client);
      },
      PoolCommit::Batched);
}

}  // namespace vantor::game::download
