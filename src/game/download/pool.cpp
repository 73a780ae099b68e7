#include "game/download/pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "game/download/download_batch.h"
#include "game/download/verified_download.h"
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
          std::string(kDownloadThreadName), [&results, &worker, &batch, i](std::stop_token) {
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

namespace {

// `run_failed`, where given, is set before a failed file's row ends, so that its run starts no
// file after the failure can be seen.
Status download_runtime_file_in_run(size_t index, const RuntimeFile& file,
                                    const TransferGroup& group, const DownloadClient& client,
                                    std::atomic<bool>* run_failed) {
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
    if (run_failed) run_failed->store(true, std::memory_order_release);
    const bool cancelled = client.cancel && client.cancel->is_cancelled();
    set_transfer_item_state(group, index,
                            cancelled ? TransferState::Cancelled : TransferState::Failed);
    return downloaded;
  }
  if (!settled.handed_over()) set_transfer_item_state(group, index, TransferState::Complete);
  return {};
}

}  // namespace

Status download_runtime_file(size_t index, const RuntimeFile& file, const TransferGroup& group,
                             const DownloadClient& client) {
  return download_runtime_file_in_run(index, file, group, client, nullptr);
}

Status download_runtime_files(std::span<const RuntimeFile> files, size_t concurrency,
                              const TransferGroup& group, const DownloadClient& client) {
  Status result;
  if (files.size() > 1) {
    // Many files: one request loop keeps all of their transfers going from one thread.
    result = detail::download_runtime_files_in_loop(files, concurrency, group, client);
  } else {
    // A lone file is downloaded and committed as one, as the pool does.
    // A file claimed after another failed is not started: its row stays Queued, as the pool
    // stops claiming only once the failed download has returned.
    std::atomic<bool> failed{false};
    result = run_download_pool(
        files, concurrency, client.cancel,
        [&](size_t index, const RuntimeFile& file, const CancelFlag&) -> Status {
          if (failed.load(std::memory_order_acquire)) return {};
          return download_runtime_file_in_run(index, file, group, client, &failed);
        },
        PoolCommit::Batched);
  }
  // The committer settles rows up to the run's end, and a row that became Complete is not
  // announced at once: without this, the rows of files named after the failure that ended the
  // run would be left showing them under way. (A run that succeeds announces its last row.)
  if (!result) announce_transfer_group(group);
  return result;
}

}  // namespace vantor::game::download
