#include "game/download/download_batch.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/thread.h"

namespace vantor::game::download {

namespace {
thread_local DownloadBatch* t_batch = nullptr;
thread_local SettledHandOver* t_settled = nullptr;

// How often a download waiting for room looks at its cancellation flag.
constexpr std::chrono::milliseconds kCancelPoll{100};
// A round begins once this many files wait, or this long after the committer saw the first of
// them. Where a flush is quick (tmpfs, an idle disk) files arrive one at a time, and waking the
// committer for each cost a thread switch and a flush per file; a slow flush gathers more than
// this on its own while it runs. On a disk every round also writes again the directory and
// inode-table blocks its files share with those of earlier rounds: 8,000 small files in rounds
// of 32 cost the pool about 7 % more CPU than in rounds of 128. The delay only postpones
// names, never the run's end: a loop waiting for its last files, and finish(), start the last
// round at once.
constexpr size_t kRoundGather = 128;
constexpr std::chrono::milliseconds kRoundGatherWait{50};
}  // namespace

DownloadBatch::DownloadBatch(bool group_flush)
    : group_flush_(group_flush), flush_(std::make_unique<platform::GroupFlush>()) {}

DownloadBatch::DownloadBatch(DeferredCommit deferred)
    : flush_(deferred.sync ? std::make_unique<platform::GroupFlush>(std::move(deferred.sync))
                           : std::make_unique<platform::GroupFlush>()),
      deferred_(true),
      cancel_(std::move(deferred.cancel)) {}

DownloadBatch::~DownloadBatch() {
  if (!committer_.joinable()) return;
  {
    std::lock_guard lock(commit_mutex_);
    closing_ = true;
  }
  gathered_.notify_all();
  committer_.join();
}

bool DownloadBatch::first_visit(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  return visited_.insert(dir.native()).second;
}

void DownloadBatch::record(ErrorChain error) {
  std::lock_guard lock(commit_mutex_);
  if (!error_) error_ = std::move(error);
  taken_.notify_all();
}

Status DownloadBatch::hand_over(platform::TempFile temp, const std::filesystem::path& destination,
                                const std::filesystem::path& parent, Placer* placer) {
  std::unique_lock lock(commit_mutex_);
  while (true) {
    if (error_) return fail(ErrorChain(*error_).mark_permanent());
    if (cancelled() || closing_) return fail_cancelled();
    if (waiting_.size() < kMaxWaitingCommits) break;
    taken_.wait_for(lock, kCancelPoll);
  }
  if (!committer_.joinable()) {
    try {
      committer_ = platform::start_named_thread(std::string(kCommitThreadName),
                                                [this](std::stop_token) { commit_rounds(); });
    } catch (const std::system_error& e) {
      return fail(ErrorChain::os(e.code().value()).mark_permanent());
    }
  }
  SettledHandOver* hook = t_settled;
  waiting_.push_back(Waiting{.temp = std::move(temp),
                             .destination = destination,
                             .parent = parent,
                             .settled = hook ? hook->settled_ : Settled{},
                             .placer = placer});
  if (hook) hook->handed_over_ = true;
  if (placer) {
    std::lock_guard placing(placer->mutex_);
    ++placer->outstanding_;
  }
  // The first file starts the committer's wait for a round; a full round ends it early.
  const bool wake = waiting_.size() == 1 || waiting_.size() >= kRoundGather;
  lock.unlock();
  if (wake) gathered_.notify_one();
  return {};
}

void DownloadBatch::commit_rounds() {
  // The first round goes as soon as it has a file: until one file of the run has its name the
  // run has completed nothing, and while nothing is complete every row that starts is shown at
  // once, each time with a copy of every row (thousands of copies for a large run).
  for (bool gather = false;; gather = true) {
    std::vector<Waiting> round;
    {
      std::unique_lock lock(commit_mutex_);
      gathered_.wait(lock, [&] { return !waiting_.empty() || closing_; });
      if (gather)
        gathered_.wait_for(lock, kRoundGatherWait,
                           [&] { return waiting_.size() >= kRoundGather || closing_ || hurry_; });
      if (waiting_.empty()) return;
      round.swap(waiting_);
      taken_.notify_all();
    }
    try {
      commit(round);
    } catch (...) {
      record(ErrorChain(std::string("Download commit stopped unexpectedly")));
    }
    try {
      settle_dropped(round);
    } catch (...) {
      record(ErrorChain(std::string("Download commit stopped unexpectedly")));
    }
    release(round);
  }
}

void DownloadBatch::release(std::vector<Waiting>& round) {
  std::vector<Placer*> dropped_from;
  for (const Waiting& w : round)
    if (w.placer && !w.returned) dropped_from.push_back(w.placer);
  // Whatever the round neither renamed nor gave back is deleted here, its lock held until
  // then; only then may a placer waiting for it return.
  round.clear();
  for (Placer* placer : dropped_from) placer->settle(nullptr);
}

void DownloadBatch::hurry() {
  {
    std::lock_guard lock(commit_mutex_);
    hurry_ = true;
  }
  gathered_.notify_all();
}

void DownloadBatch::place(Waiting& w) {
  Status named = name_flushed(w);
  if (w.settled) w.settled(named);
}

Status DownloadBatch::name_flushed(Waiting& w) {
  {
    std::lock_guard lock(commit_mutex_);
    if (error_) return fail(*error_);
  }
  if (cancelled()) return fail_cancelled();
  // The round wrote back every dirty file of its file system; a failed writeback of this very
  // file shows here, as it would have to the committer.
  if (Status written = platform::check_writeback(w.temp.fd()); !written)
    return fail_run(std::move(written.error()).context("Flush downloaded files"));
  if (Status stored = w.temp.name_over(w.destination); !stored)
    return fail_run(std::move(stored.error()).context(format_context("Store {}", w.destination)));
  // In place: a directory that cannot be flushed does not undo that.
  (void)flush_->after_rename(w.covered, w.parent);
  w.temp.keep();
  w.placed = true;
  return {};
}

Status DownloadBatch::fail_run(ErrorChain error) {
  record(std::move(error));
  std::lock_guard lock(commit_mutex_);
  return fail(*error_);
}

DownloadBatch::Placer::~Placer() {
  try {
    drain();
  } catch (...) {
  }
}

void DownloadBatch::Placer::settle(Waiting* flushed) {
  // The last touch of this placer for the file: once it is counted off, drain() may return and
  // the placer may go.
  std::lock_guard lock(mutex_);
  --outstanding_;
  if (flushed) {
    returned_.push_back(std::move(*flushed));
    any_returned_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void DownloadBatch::Placer::place() {
  if (!any_returned_.load(std::memory_order_acquire)) return;
  std::vector<Waiting> got;
  {
    std::lock_guard lock(mutex_);
    got.swap(returned_);
    any_returned_.store(false, std::memory_order_relaxed);
  }
  for (Waiting& w : got) batch_.place(w);
  // A file not placed is deleted here.
}

void DownloadBatch::Placer::drain() {
  batch_.hurry();
  while (true) {
    place();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !returned_.empty() || outstanding_ == 0; });
    if (returned_.empty()) return;
  }
}

void DownloadBatch::commit(std::vector<Waiting>& round) {
  {
    std::lock_guard lock(commit_mutex_);
    if (error_) return;
  }
  if (cancelled()) return;
  std::vector<platform::GroupFlush::File> files;
  files.reserve(round.size());
  for (const Waiting& w : round)
    files.push_back(
        {w.temp.fd(), &w.parent, static_cast<dev_t>(w.temp.device()), w.placer != nullptr});
  std::vector<platform::GroupFlush::Covered> covered(round.size());
  Status flushed = flush_->flush_files(files, covered);
  if (!flushed) {
    record(std::move(flushed.error()).context("Flush downloaded files"));
    return;
  }
  for (size_t i = 0; i < round.size(); ++i) {
    Waiting& w = round[i];
    if (cancelled()) return;
    if (w.placer && covered[i].grouped()) {
      // Flushed: its own thread names it.
      w.covered = covered[i];
      w.returned = true;
      w.placer->settle(&w);
      continue;
    }
    Status stored = w.temp.name_over(w.destination);
    if (!stored) {
      record(std::move(stored.error()).context(format_context("Store {}", w.destination)));
      return;
    }
    // In place: a directory that cannot be flushed does not undo that.
    (void)flush_->after_rename(covered[i], w.parent);
    w.temp.keep();
    w.placed = true;
    if (w.settled) w.settled(Status{});
  }
}

void DownloadBatch::settle_dropped(std::vector<Waiting>& round) {
  std::optional<ErrorChain> reason;
  for (Waiting& w : round) {
    if (w.placed || w.returned || !w.settled) continue;
    if (!reason) {
      std::lock_guard lock(commit_mutex_);
      reason = error_ ? *error_ : ErrorChain::cancelled();
    }
    w.settled(fail(*reason));
  }
}

Status DownloadBatch::finish() {
  if (!deferred_) return flush_->finish();
  if (finished_) return {};
  finished_ = true;
  {
    std::lock_guard lock(commit_mutex_);
    closing_ = true;
  }
  gathered_.notify_all();
  if (committer_.joinable()) committer_.join();
  // The renames of the last round are made durable before the run returns; they stay in
  // place whatever this flush gives.
  (void)flush_->finish();
  std::lock_guard lock(commit_mutex_);
  if (error_) return fail(*error_);
  return {};
}

DownloadBatch* current_download_batch() { return t_batch; }

DownloadBatchScope::DownloadBatchScope(DownloadBatch& batch) : outer_(t_batch) { t_batch = &batch; }
DownloadBatchScope::~DownloadBatchScope() { t_batch = outer_; }

SettledHandOver::SettledHandOver(DownloadBatch::Settled settled)
    : settled_(std::move(settled)), outer_(t_settled) {
  t_settled = this;
}
SettledHandOver::~SettledHandOver() { t_settled = outer_; }

}  // namespace vantor::game::download
