#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/error_chain.h"
#include "platform/group_flush.h"

namespace vantor::game::download {

// What the verified downloads on one pool run's threads share: each directory is swept for
// leftovers of interrupted downloads once per run rather than on every attempt, and where
// several threads download at once their files reach the disk in group flushes rather than
// one fsync each (a lone thread has nobody to share a flush with).
class DownloadBatch {
 public:
  explicit DownloadBatch(bool group_flush) : group_flush_(group_flush) {}
  // Null where each file gets its own fsync.
  platform::GroupFlush* group_flush() { return group_flush_ ? &flush_ : nullptr; }
  // True the first time it is asked for a directory.
  bool first_visit(const std::filesystem::path& dir);
  // Makes the renames of the run durable; for after its last download returned.
  Status finish() { return flush_.finish(); }

 private:
  bool group_flush_;
  platform::GroupFlush flush_;
  std::mutex mutex_;
  std::unordered_set<std::string> visited_;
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
