/*
 * Answers the pack operations with canned data and writes a line for each call except the
 * installed-file read into a log that tests compare. Control is meant to run on a worker while the
 * test thread watches, so the log, the gate and the updated flag are guarded by mutexes or
 * atomics. The remaining public fields are plain data and must be set before the operation that
 * reads them starts. A finished update flips one flag, and link reads after that report the second
 * release instead of the first.
 */
#pragma once

// Scripted modpack operations for page tests: one pack with three releases, a link that an
// update moves to the updated release, and a gate that holds the update on the worker.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "game/modpack/prepared_pack.h"
#include "game/transfers.h"
#include "launcher_state/workflows/modpack_operations.h"

namespace vantor::ui::doubles {

namespace lsw = launcher_state::workflows;
using launcher_state::InstanceId;

// Holds a call on the worker until the test opens it; opened by the destructor at the latest.
class UpdateGate {
 public:
  // Marks the arrival before waiting, so a test polling entered() knows the worker is held. The
  // wait gives up the mutex, which is what lets entered() and open() get in. Nothing sets open_
  // back, so a call after open() passes straight through.
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.wait(lock, [&] { return open_; });
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class ScriptedPacks final : public lsw::ModpackOperations {
 public:
  ~ScriptedPacks() override { gate.open(); }

  Result<game::modpack::PackSearchPage> search(launcher_state::PackCatalog catalog,
                                               std::string_view query, uint32_t offset,
                                               const CancelFlag&) override {
    // The catalog becomes part of the line: a query of loop is logged as "search ftb loop" for FTB
    // and "search loop" otherwise.
    record(std::string(catalog == launcher_state::PackCatalog::Ftb ? "search ftb " : "search ") +
           std::string(query));
    game::modpack::PackSearchPage page;
    page.hits = {launcher_state::PackHit{"7", "Loop Pack", "A pack", "maker", 12, std::nullopt}};
    // Replaces the default hit before total_hits is counted, so the total matches the hits
    // returned. The offset is only echoed; it does not skip any hits.
    if (catalog == launcher_state::PackCatalog::Ftb && !ftb_hits.empty()) page.hits = ftb_hits;
    page.offset = offset;
    page.total_hits = page.hits.size();
    return page;
  }
  Result<launcher_state::PackDetails> read_pack(launcher_state::PackCatalog, std::string_view id,
                                                const CancelFlag&) override {
    record("read " + std::string(id));
    launcher_state::PackDetails details;
    details.project_id = std::string(id);
    details.title = "Loop Pack";
    details.description = "A pack";
    // An id found in ftb_hits takes its title and description from that hit. An unknown id is no
    // failure and keeps the Loop Pack texts.
    for (const launcher_state::PackHit& hit : ftb_hits)
      if (hit.project_id == id) {
        details.title = hit.title;
        details.description = hit.description;
      }
    // Listed newest first, with a beta on top, so the newest version and the newest one of type
    // release differ: v3 against v2.
    details.versions = {{"v3", "Loop 3.0", "3.0", "2025-03-01T00:00:00Z", "beta"},
                        {"v2", "Loop 2.0", "2.0", "2025-02-01T00:00:00Z", "release"},
                        {"v1", "Loop 1.0", "1.0", "2025-01-01T00:00:00Z", "release"}};
    return details;
  }
  Result<launcher_state::PackUpdateLink> read_update_link(const std::filesystem::path&,
                                                          InstanceId id) override {
    record("link " + std::to_string(id));
    if (!link_failure.empty()) return fail(link_failure);
    launcher_state::PackUpdateLink link;
    link.project_id = "7";
    link.version_id = updated_ ? "v2" : "v1";
    link.installed_version = updated_ ? "2.0" : "1.0";
    // A copy of the set, so changing installed_paths later does not alter a link already handed
    // out.
    link.installed_paths = std::make_shared<const std::set<std::string>>(installed_paths);
    link.instance = id;
    link.provider = provider;
    return link;
  }
  Result<game::modpack::PreparedPack> prepare_release(
      launcher_state::PackCatalog catalog, std::string_view project, std::string_view version,
      const std::filesystem::path&, const CancelFlag&, const game::ProgressSink&) override {
    record("prepare " + std::string(project) + " " + std::string(version));
    game::modpack::PreparedPack pack;
    pack.name = "Loop Pack";
    // The pack carries the version number, not the release id: v3 gives 3.0 and any other id gives
    // 2.0.
    pack.version_id = version == "v3" ? "3.0" : "2.0";
    pack.minecraft = "1.21.1";
    pack.loader = launcher_state::Loader::NeoForge;
    pack.loader_version = "21.1.265";
    // Against the default installed_paths, core.jar is in both, new.jar is new, extra.jar is
    // optional and present, shader.jar is optional and absent, and old.jar is missing from the
    // release.
    pack.files = {{"mods/core.jar", 4096, false},
                  {"mods/new.jar", 2048, false},
                  {"mods/extra.jar", 512, true},
                  {"mods/shader.jar", 256, true}};
    pack.overrides = {{"config/loop.toml", 64, false}};
    pack.changelog = changelog;
    auto snapshot = std::make_shared<game::modpack::PackSnapshot>();
    snapshot->ftb_pack = catalog == launcher_state::PackCatalog::Ftb;
    pack.snapshot = std::move(snapshot);
    return pack;
  }
  Result<std::map<std::string, game::modpack::InstalledPackFile>> read_installed_files(
      const game::modpack::PreparedPack&, const std::filesystem::path&, InstanceId,
      const CancelFlag&) override {
    // Unset means failure, while an empty map is a valid answer that says no files were found.
    if (!installed_files) return fail("Installed pack files are not read here");
    return *installed_files;
  }
  Result<std::string> fetch_ftb_changelog(std::string_view, std::string_view,
                                          const CancelFlag&) override {
    record("changelog");
    return changelog;
  }
  Result<game::modpack::PreparedPack> read_pack_file(const std::filesystem::path& path,
                                                     const CancelFlag&,
                                                     const game::ProgressSink&) override {
    record("file " + path.string());
    return fail("Choose a .mrpack archive");
  }
  Status update_pack(const game::modpack::PreparedPack& release, const std::filesystem::path&,
                     InstanceId id, const std::set<std::string>& optional, const CancelFlag&,
                     const game::ProgressSink& progress) override {
    // Optional paths follow in the set's sorted order, for example "update 3 2.0 mods/extra.jar
    // mods/shader.jar".
    std::string line = "update " + std::to_string(id) + " " + release.version_id;
    for (const std::string& path : optional) line += " " + path;
    record(line);
    game::ProgressEvent event;
    event.label = "Publishing update";
    event.kind = game::kProgressStage;
    progress(event);
    if (update_transfer) {
      game::ProgressEvent transfer = game::progress_transfer_event(
          "Downloading pack files", update_transfer->done, update_transfer->total);
      transfer.items = update_transfer;
      progress(transfer);
    }
    // Progress is sent before the gate and the flag is set after it, so a held update already
    // shows its events while read_update_link still reports v1.
    if (hold_update) gate.pass();
    updated_ = true;
    return {};
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Lets a test compare only the calls made after a certain step.
  void forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  std::string link_failure;
  launcher_state::InstanceProvider provider = launcher_state::InstanceProvider::Modrinth;
  std::set<std::string> installed_paths = {"mods/core.jar", "mods/old.jar", "mods/extra.jar",
                                           "config/loop.toml"};
  // What the review finds of the installed files when set; else it goes by the receipt's paths.
  std::optional<std::map<std::string, game::modpack::InstalledPackFile>> installed_files;
  std::string changelog = "Fixed the loop.";
  // What an FTB search finds when set; else the one Loop Pack hit of either catalog.
  std::vector<launcher_state::PackHit> ftb_hits;
  // Sent as the update's file transfer, when set.
  std::shared_ptr<const game::TransferSnapshot> update_transfer;
  // The update waits at the gate while set.
  std::atomic<bool> hold_update = false;
  UpdateGate gate;

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<bool> updated_ = false;
};

}  // namespace vantor::ui::doubles
