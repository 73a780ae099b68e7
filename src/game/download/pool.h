#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/transfers.h"

namespace vantor::game::download {

inline constexpr std::string_view kDownloadThreadName = "vantor-download";
inline constexpr size_t kMaxDownloadThreads = 16;
inline constexpr std::string_view kDownloadWorkerStopped = "Download worker stopped unexpectedly";

// How the verified downloads of a pool run reach their final names.
enum class PoolCommit : uint8_t {
  // Each download flushes and renames its file before it returns, so the item work may go on
  // to read it.
  Immediate,
  // Each download hands its verified temporary to the run's committer, which flushes what has
  // gathered in one round and then renames; every file has its name, durably, when the run
  // returns successfully, and not before its data is durable. For item work that does not read
  // its files. A run of one item downloads it as Immediate.
  Batched,
};

// Threads a run starts: concurrency taken as 1 to 16, and never more than there are items.
size_t download_pool_size(size_t concurrency, size_t item_count);

namespace detail {
// Claims indices 0..count-1 from one shared counter on the pool's threads and runs `work` on
// each. The first error in thread start order wins (a thread that cannot start comes first);
// then a set cancellation flag gives "Operation cancelled".
Status run_pool_indices(size_t count, size_t concurrency, const SharedCancelFlag& cancel,
                        const std::function<Status(size_t index)>& work,
                        PoolCommit commit = PoolCommit::Immediate);
}  // namespace detail

// Runs work(index, item, cancel) -> Result<Outcome> for every item on "vantor-download"
// threads and gives the outcomes in item order, or one error. Returns only after every thread
// it started has ended. An item work that throws fails as "Download worker stopped
// unexpectedly". A failed round of a Batched run is the run's error.
template <class Item, class Work>
auto run_download_pool(std::span<const Item> items, size_t concurrency,
                       const SharedCancelFlag& cancel, Work&& work,
                       PoolCommit commit = PoolCommit::Immediate) {
  using ItemResult = std::invoke_result_t<Work&, size_t, const Item&, const CancelFlag&>;
  using Outcome = typename ItemResult::value_type;
  const CancelFlag& flag = cancel ? *cancel : never_cancelled();
  if constexpr (std::is_void_v<Outcome>) {
    return detail::run_pool_indices(
        items.size(), concurrency, cancel,
        [&](size_t index) -> Status { return work(index, items[index], flag); }, commit);
  } else {
    // Every index is claimed by exactly one thread, so each writes only its own slots.
    std::vector<std::optional<Outcome>> slots(items.size());
    Status run = detail::run_pool_indices(
        items.size(), concurrency, cancel,
        [&](size_t index) -> Status {
          ItemResult outcome = work(index, items[index], flag);
          if (!outcome) return std::unexpected(std::move(outcome.error()));
          slots[index] = std::move(*outcome);
          return {};
        },
        commit);
    using Out = Result<std::vector<Outcome>>;
    if (!run) return Out(std::unexpected(std::move(run.error())));
    std::vector<Outcome> outcomes;
    outcomes.reserve(slots.size());
    for (auto& slot : slots) outcomes.push_back(std::move(*slot));
    return Out(std::move(outcomes));
  }
}

// One file of a Java runtime: downloaded and verified by SHA-1 and size.
struct RuntimeFile {
  std::string relative_path;  // the row's name
  std::filesystem::path destination;
  std::string url;
  std::string sha1;
  uint64_t size = 0;
};

// The rows of a runtime file list, for begin_transfer_group.
std::vector<TransferEntry> runtime_file_entries(std::span<const RuntimeFile> files);

// The item work of runtime files: the row goes Downloading, then Complete; a failed file's row
// ends Failed (Cancelled when the operation was cancelled).
Status download_runtime_file(size_t index, const RuntimeFile& file, const TransferGroup& group,
                             const DownloadClient& client);

namespace detail {
// download_runtime_files for two files or more: `concurrency` transfers in flight at once in
// one request loop on one "vantor-download" thread, with the rows, retries, checks and batch
// commit of the pool's item work.
Status download_runtime_files_in_loop(std::span<const RuntimeFile> files, size_t concurrency,
                                      const TransferGroup& group, const DownloadClient& client);
}  // namespace detail

// Downloads every runtime file, reporting to `group` (made from the same list); the files are
// committed in batches.
Status download_runtime_files(std::span<const RuntimeFile> files, size_t concurrency,
                              const TransferGroup& group, const DownloadClient& client);

}  // namespace vantor::game::download
