#pragma once

// game/download/: HTTPS requests, verified downloads and the download pool.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "platform/files.h"
#include "platform/group_flush.h"

namespace vantor::game::download {

inline constexpr std::string_view kCommitThreadName = "vantor-commit";
// Verified files waiting for the committer at most; a download that would add one more waits
// for the next round to take them, so a slow disk cannot pile up open temporaries.
inline constexpr size_t kMaxWaitingCommits = 256;

// Asks for the committer of DownloadBatch's deferred form.
struct DeferredCommit {
  SharedCancelFlag cancel;
  // How a round reaches the disk; syncfs where empty (tests give their own).
  platform::GroupFlush::SyncFn sync;
};

// What the verified downloads on one pool run's threads share: each directory is swept for
// leftovers of interrupted downloads once per run rather than on every attempt, and where
// several threads download at once their files reach the disk in group flushes rather than
// one fsync each (a lone thread has nobody to share a flush with).
//
// In the deferred form a download hands its verified temporary to one committer thread and
// goes on with the next: the committer flushes everything that gathered in one round, then
// renames each file to its final name, so no file has its name before its data is durable and
// a run costs a few rounds instead of one per file. A round that fails drops its files and
// refuses every later one; a cancelled run renames nothing more. Dropped temporaries are
// deleted; those of a crashed run keep their prefix and are swept like any other leftover.
class DownloadBatch {
 public:
  explicit DownloadBatch(bool group_flush);
  explicit DownloadBatch(DeferredCommit deferred);
  DownloadBatch(const DownloadBatch&) = delete;
  DownloadBatch& operator=(const DownloadBatch&) = delete;
  ~DownloadBatch();

  // Null where each file gets its own fsync.
  platform::GroupFlush* group_flush() { return group_flush_ ? flush_.get() : nullptr; }
  // True the first time it is asked for a directory.
  bool first_visit(const std::filesystem::path& dir);

  bool defers_commit() const { return deferred_; }
  class Placer;
  // Deferred form: gives `temp`, verified, to the committer to become `destination` in
  // `parent`; through `placer`, the committer only flushes it and the placer's thread names
  // it. Fails at once (permanently) once a round failed, and with "Operation cancelled" once
  // the run is cancelled; either way the temporary is deleted. A file handed over while a
  // SettledHandOver lives on this thread takes its action along.
  using Settled = std::function<void(const Status&)>;
  Status hand_over(platform::TempFile temp, const std::filesystem::path& destination,
                   const std::filesystem::path& parent, Placer* placer = nullptr);

  // For after the last download returned. Immediate form: makes the renames of the run
  // durable (its error is only a flush that a placed file does not undo). Deferred form:
  // commits what is still waiting, runs the final round for the last renames and gives the
  // first error of a round or a rename; a final round that fails leaves the renamed files in
  // place, as a download's own directory flush does.
  Status finish();

 private:
  struct Waiting {
    platform::TempFile temp;
    std::filesystem::path destination;
    std::filesystem::path parent;
    Settled settled;
    Placer* placer = nullptr;
    platform::GroupFlush::Covered covered{};
    bool placed = false;
    bool returned = false;  // flushed, and moved to its placer to be named
  };
  bool cancelled() const { return cancel_ && cancel_->is_cancelled(); }
  void commit_rounds();
  void commit(std::vector<Waiting>& round);
  void settle_dropped(std::vector<Waiting>& round);
  void release(std::vector<Waiting>& round);
  // Names one flushed file given back to its placer and settles it.
  void place(Waiting& w);
  // The run's first error, or "Operation cancelled", where the file must not get its name.
  Status name_flushed(Waiting& w);
  void record(ErrorChain error);
  // Records `error` unless the run failed before, and gives the run's first error.
  Status fail_run(ErrorChain error);
  void hurry();

  bool group_flush_ = false;
  std::unique_ptr<platform::GroupFlush> flush_;
  std::mutex mutex_;
  std::unordered_set<std::string> visited_;

  bool deferred_ = false;
  SharedCancelFlag cancel_;
  std::mutex commit_mutex_;
  std::condition_variable gathered_;
  std::condition_variable taken_;
  std::vector<Waiting> waiting_;
  bool closing_ = false;
  // A thread waits for its last files: rounds begin without gathering.
  bool hurry_ = false;
  bool finished_ = false;
  std::optional<ErrorChain> error_;
  std::jthread committer_;
};

// A thread that names its own files in a deferred batch. The committer still flushes what the
// thread hands over through it, then gives each file back instead of renaming it, and the
// thread renames it at its next place(): the new inode, its name and its descriptor are then
// touched on the CPU that made them rather than by the committer on another one, which cost a
// pool run of small files about a twentieth of its CPU. A file on a file system flushed file by
// file is named by the committer all the same, so that its directory's fsync never holds up this
// thread. Settled actions run on this thread, right after each rename.
class DownloadBatch::Placer {
 public:
  explicit Placer(DownloadBatch& batch) : batch_(batch) {}
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;
  // Drains.
  ~Placer();

  // Names the files given back so far; never waits.
  void place();
  // For after the thread's last hand-over: rounds no longer wait to gather more files, and it
  // returns once every file handed over through it is named or dropped.
  void drain();

 private:
  friend class DownloadBatch;
  // From the committer: a file handed over through this placer leaves its round, given back
  // flushed (moved from `flushed`) or, where null, dropped.
  void settle(Waiting* flushed);

  DownloadBatch& batch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiting> returned_;
  // Handed over and neither given back nor dropped yet.
  size_t outstanding_ = 0;
  std::atomic<bool> any_returned_{false};
};

// A download that succeeds in a deferred batch has only handed its file over: the file gets
// its name later, or never when its round fails. So whatever shows a file as done does so
// through this: while it lives, a file this thread hands over carries `settled`, which the
// committer calls on its own thread right after the rename, or with the round's error (or
// "Operation cancelled") when it drops the file. A download that returns without handing
// over (a cached file, a batch that does not defer) has its file in place already:
// handed_over() tells the two apart.
class SettledHandOver {
 public:
  explicit SettledHandOver(DownloadBatch::Settled settled);
  SettledHandOver(const SettledHandOver&) = delete;
  SettledHandOver& operator=(const SettledHandOver&) = delete;
  ~SettledHandOver();
  bool handed_over() const { return handed_over_; }

 private:
  friend class DownloadBatch;
  DownloadBatch::Settled settled_;
  bool handed_over_ = false;
  SettledHandOver* outer_;
};

// The batch of the downloads on this thread, or null outside a pool run.
DownloadBatch* current_download_batch();

// Makes `batch` the batch of this thread's downloads while it lives.
class DownloadBatchScope {
 public:
  explicit DownloadBatchScope(DownloadBatch& batch);
  DownloadBatchScope(const DownloadBatchScope&) = delete;
  DownloadBatchScope& operator=(const DownloadBatchScope&) = delete;
  ~DownloadBatchScope();

 private:
  DownloadBatch* outer_;
};

}  // namespace vantor::game::download
