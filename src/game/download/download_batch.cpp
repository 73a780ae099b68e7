#include "game/download/download_batch.h"

namespace vantor::game::download {

namespace {
thread_local DownloadBatch* t_batch = nullptr;
}  // namespace

bool DownloadBatch::first_visit(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  return visited_.insert(dir.native()).second;
}

DownloadBatch* current_download_batch() { return t_batch; }

DownloadBatchScope::DownloadBatchScope(DownloadBatch& batch) : outer_(t_batch) { t_batch = &batch; }
DownloadBatchScope::~DownloadBatchScope() { t_batch = outer_; }

}  // namespace vantor::game::download
