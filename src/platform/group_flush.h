#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// Group commit for files that many threads finish at about the same time. A caller's file is
// on stable storage once one flush of its whole file system (syncfs) that began after the
// call has completed; callers that arrive while a flush runs share the next one. N files then
// cost a few flushes instead of N fsyncs, and their writeback runs in the kernel's flusher
// threads instead of each caller's. File systems on which syncfs is not known to make file
// data durable (network and user-space ones among them) get one fsync per file instead.
class GroupFlush {
  struct Volume;

 public:
  // How one round reaches the disk, given a descriptor on the file system.
  using SyncFn = std::function<Status(int fd)>;

  // Rounds are syncfs(2).
  GroupFlush();
  // Rounds are `sync`, on every file system (for tests).
  explicit GroupFlush(SyncFn sync);
  GroupFlush(const GroupFlush&) = delete;
  GroupFlush& operator=(const GroupFlush&) = delete;
  ~GroupFlush();

  // Puts the data written to `fd`, a file in `dir`, on stable storage. The error of the round
  // that covered it, or of the file's own writeback, is the call's error, as an fsync's would
  // be. A set flag ends a wait for a round run by another caller with "Operation cancelled";
  // a round the caller runs itself is seen through.
  Status flush(int fd, const fs::path& dir, const CancelFlag* cancel = nullptr);

  // One round for files that a single caller gathered: one flush for each file system that
  // holds any of them (an fsync each where rounds do not make data durable), then the check of
  // each file's own writeback. The first error; on success every file is on stable storage,
  // and so is every rename reported before the call.
  struct File {
    int fd;
    const fs::path* dir;
    // The file system's device where the caller knows it, which saves looking it up.
    std::optional<dev_t> device = std::nullopt;
    // The caller checks the file's own writeback itself once the round returned
    // (check_writeback), on the thread that wrote it; files flushed on their own are fsync'd
    // all the same.
    bool checked_by_caller = false;
  };
  // Where a file of a round lies, for its rename afterwards without looking it up again.
  class Covered {
   public:
    // False where the file was flushed on its own, so its rename needs its directory's fsync.
    bool grouped() const { return volume_ != nullptr; }

   private:
    friend class GroupFlush;
    Volume* volume_ = nullptr;  // null: flushed on its own
  };
  // `covered`, when given, holds one entry per file.
  Status flush_files(std::span<const File> files, std::span<Covered> covered = {});

  // Makes durable the rename of the file `fd` into `dir`: at once where files are flushed one
  // by one (the directory's own fsync, whose error is returned), else through the next round
  // or finish().
  Status after_rename(int fd, const fs::path& dir);
  // The same for a file of a flush_files round.
  Status after_rename(const Covered& covered, const fs::path& dir);

  // Flushes each file system holding a rename that no round has covered; the first error.
  // For after the last caller has returned.
  Status finish();

  // Callers waiting for a round that has not begun yet.
  size_t waiting() const;

 private:
  struct Round;
  // The volume of fd's file system (of `device`, where given), learnt from `dir` on first
  // sight; null where files are flushed one by one. Under the lock.
  Volume* volume_of(int fd, const fs::path& dir, std::optional<dev_t> device = std::nullopt);

  SyncFn sync_;
  bool any_file_system_;
  mutable std::mutex mutex_;
  std::map<dev_t, std::unique_ptr<Volume>> volumes_;
};

}  // namespace vantor::platform
