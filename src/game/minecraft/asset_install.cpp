#include "game/minecraft/asset_install.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "game/download/download_batch.h"
#include "game/download/verified_download.h"
#include "game/minecraft/game_paths.h"
#include "launcher_state/store/paths.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAssetsLine = "Minecraft assets";

struct WorkItem {
  std::string hash;
  uint64_t size = 0;
};

struct RunState {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> verified{0};
  std::mutex error_mutex;
  std::optional<ErrorChain> first_error;
  std::mutex progress_mutex;

  void record_failure(ErrorChain error) {
    stop.store(true);
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = std::move(error);
  }
};

Result<std::vector<WorkItem>> build_work_list(const std::map<std::string, AssetObject>& objects) {
  std::map<std::string, uint64_t> sizes;
  for (const auto& [name, object] : objects) {
    (void)name;
    VANTOR_TRY_VOID(check_sha1_text(object.hash));
    const auto [it, inserted] = sizes.emplace(object.hash, object.size);
    if (!inserted && it->second != object.size) return fail("Conflicting asset sizes");
  }
  std::vector<WorkItem> list;
  list.reserve(sizes.size());
  for (auto& [hash, size] : sizes) list.push_back(WorkItem{hash, size});
  return list;
}

Status place_in_second_root(const fs::path& destination, const fs::path& root,
                            const std::string& hash) {
  VANTOR_TRY(fs::path target,
             launcher_state::join_relative_path(root, "objects/" + hash.substr(0, 2) + "/" + hash));
  if (!target.has_parent_path()) return fail("Missing asset object directory");
  VANTOR_TRY_VOID(platform::create_dirs(target.parent_path()));
  VANTOR_TRY(platform::PathKind kind, platform::inspect_path(destination));
  std::error_code ec;
  if (kind == platform::PathKind::RegularFile) {
    fs::create_hard_link(destination, target, ec);
    if (!ec) return {};
    // A target left by an earlier run may already be this very file; copying a file over
    // itself would fail.
    std::error_code same_ec;
    if (fs::equivalent(destination, target, same_ec)) return {};
  }
  ec.clear();
  fs::copy_file(destination, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

}  // namespace

Status install_assets(const download::DownloadClient& client, const fs::path& data_dir,
                      const std::map<std::string, AssetObject>& objects,
                      const std::optional<fs::path>& second_root, const ProgressSink& sink,
                      const GameServices& services) {
  VANTOR_TRY(const std::vector<WorkItem> work, build_work_list(objects));
  const uint64_t total = work.size();
  // Checked once, before any worker writes: a link planted under the assets folder would
  // otherwise carry the objects elsewhere.
  {
    VANTOR_TRY(ContainedFolder assets,
               ContainedFolder::open(launcher_state::assets_dir(data_dir), true));
    for (const WorkItem& item : work) {
      VANTOR_TRY(const fs::path destination, asset_object_path(data_dir, item.hash));
      VANTOR_TRY_VOID(assets.before_write(destination));
    }
  }
  RunState state;

  // Every event to the caller goes through here, under the progress lock, so the sink is
  // never called by two threads at once and the verified count never goes backwards.
  const ProgressSink reporter = [&](ProgressEvent event) {
    std::lock_guard lock(state.progress_mutex);
    if (!sink) return;
    sink(set_event_subprogress(std::move(event), std::string(kAssetsLine), state.verified.load(),
                               total));
  };
  reporter(progress_count_event("Downloading Minecraft assets", 0, total));

  // An object counts as verified once it has its name: where the committer gives the names,
  // after its rename (a round that fails counts none of its objects).
  const auto count_verified = [&](const WorkItem& item) {
    std::lock_guard lock(state.progress_mutex);
    const uint64_t verified = state.verified.fetch_add(1) + 1;
    if (sink) {
      sink(set_event_subprogress(
          set_event_detail(progress_count_event("Minecraft assets verified", verified, total),
                           item.hash),
          std::string(kAssetsLine), verified, total));
    }
  };
  // The objects' downloads flush their files together instead of one fsync each: in batches
  // through one committer, unless each object must be in place at once for its second root.
  std::optional<download::DownloadBatch> batch_storage;
  if (!second_root && work.size() > 1) {
    batch_storage.emplace(download::DeferredCommit{client.cancel, {}});
  } else {
    batch_storage.emplace(std::min(work.size(), kAssetWorkers) > 1);
  }
  download::DownloadBatch& batch = *batch_storage;
  const auto worker = [&] {
    download::DownloadBatchScope scope(batch);
    try {
      while (!state.stop.load()) {
        const size_t index = state.next.fetch_add(1);
        if (index >= work.size()) return;
        const WorkItem& item = work[index];
        if (client.cancel && client.cancel->is_cancelled()) {
          state.record_failure(ErrorChain::cancelled());
          return;
        }
        auto run_one = [&]() -> Status {
          VANTOR_TRY(fs::path destination, asset_object_path(data_dir, item.hash));
          const std::string url =
              services.resources_url + "/" + item.hash.substr(0, 2) + "/" + item.hash;
          VANTOR_TRY_VOID(download::download_verified_file(
              client, url, destination,
              download::ExpectedChecksum{download::DigestKind::Sha1, item.hash}, item.size,
              reporter));
          if (second_root)
            VANTOR_TRY_VOID(place_in_second_root(destination, *second_root, item.hash));
          return {};
        };
        download::SettledHandOver settled([&count_verified, &item](const Status& placed) {
          if (placed) count_verified(item);
        });
        if (Status done = run_one(); !done) {
          state.record_failure(std::move(done.error()));
          return;
        }
        if (!settled.handed_over()) count_verified(item);
      }
    } catch (...) {
      state.record_failure(ErrorChain("Asset worker ended without a result"));
    }
  };

  {
    std::vector<std::jthread> threads;
    const size_t count = std::min(work.size(), kAssetWorkers);
    for (size_t i = 0; i < count; ++i) {
      try {
        threads.emplace_back(worker);
      } catch (const std::exception&) {
        state.record_failure(ErrorChain("Cannot start an asset worker"));
        break;
      }
    }
  }  // joins every worker
  // Before any result: the objects' renames made durable (a failure here undoes none). A
  // batch whose round failed is why the downloads after it failed.
  Status committed = batch.finish();
  if (batch.defers_commit() && !committed) return committed;

  if (state.first_error) return fail(std::move(*state.first_error));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  return {};
}

}  // namespace vantor::game::minecraft
