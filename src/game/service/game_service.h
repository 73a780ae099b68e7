#pragma once

// The part of the launcher state that installs and starts games: one job at a time, the lists
// loaded in the background, and the readiness cache. It lives on the UI thread; every worker
// reports through one channel of ServiceEvent values and wakes the UI, and
// poll_game_service takes the events in.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/cancel_flag.h"
#include "core/channel.h"
#include "core/ui_waker.h"
#include "game/download/http_client.h"
#include "game/loaders/loader_services.h"
#include "game/minecraft/game_services.h"
#include "game/minecraft/loader_records.h"
#include "game/minecraft/version_records.h"
#include "game/norvale/build.h"
#include "game/service/launch_session.h"
#include "game/service/readiness.h"
#include "game/transfers.h"
#include "launcher_state/store/services.h"

namespace vantor::game::service {

using launcher_state::Instance;
using launcher_state::LaunchRequest;
using launcher_state::Loader;
using VersionEntry = minecraft::Release;

inline constexpr size_t kProgressHistoryLimit = 512;

enum class JobState : uint8_t { Preparing, Running, Succeeded, Failed, Cancelled };

struct JobOutcome {
  enum class Kind : uint8_t { Succeeded, Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;
  friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
};

struct GameJob {
  std::string game_version;
  std::string loader_version;
  std::string status;
  ProgressEvent progress;
  uint64_t instance_id = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  bool launch = false;
  Loader loader = Loader::Vanilla;
  JobState state = JobState::Preparing;
};

struct CatalogueState {
  std::vector<minecraft::LoaderBuild> versions;
  std::optional<std::string> error;
  bool loading = false;
  bool loaded = false;
};

// A list, or the full text of the error that kept it from loading.
template <class T>
using Loaded = std::variant<std::vector<T>, std::string>;

struct ReadinessChecked {
  ReadinessKey key;
  uint64_t generation = 0;
  InstallationInfo info;
};
struct NorvaleBuildsLoaded {
  Loaded<norvale::Build> builds;
};
struct VersionListLoaded {
  Loaded<VersionEntry> versions;
};
struct LoaderCatalogueLoaded {
  std::string game_version;
  Loader loader = Loader::Vanilla;
  Loaded<minecraft::LoaderBuild> versions;
};
struct ProgressReported {
  ProgressEvent event;
};
struct JavaResolved {
  fs::path java;
  uint32_t major = 0;
};
struct GameStarted {
  uint32_t pid = 0;
};
struct JobFinished {
  JobOutcome outcome;
};
// The job found the instance's pack receipt naming another game version or loader than its
// record (an update was killed after its receipt was published): the record follows it.
struct RecordFollowsReceipt {
  launcher_state::InstanceRecordFix fix;
};

using ServiceEvent =
    std::variant<ReadinessChecked, NorvaleBuildsLoaded, VersionListLoaded, LoaderCatalogueLoaded,
                 ProgressReported, JavaResolved, GameStarted, JobFinished, RecordFollowsReceipt>;
using ServiceEvents = SharedChannel<ServiceEvent>;

// A worker's hold on the UI waker.
struct WakerHandle {
  UiWaker waker;
  void wake_now() const {
    if (waker) waker(std::chrono::nanoseconds(0));
  }
  void wake_after(std::chrono::nanoseconds delay) const {
    if (waker) waker(delay);
  }
};

// Sends one event and wakes the UI at once; a closed channel drops it.
void send_service_event(const ServiceEvents& events, const WakerHandle& waker, ServiceEvent event);
// Every progress event becomes a Progress event on the channel, followed by a wake.
ProgressSink make_progress_sink(ServiceEvents events, WakerHandle waker);

// What the service needs besides the data directory. A missing account side refuses; a
// missing companion side is the launcher's own, as this build configured it.
struct GameServiceOptions {
  std::shared_ptr<LaunchSessionProvider> sessions;
  std::shared_ptr<NorvaleLauncher> norvale;
  // For tests and vantor-probe only: never reachable from a setting.
  download::HttpTestOptions http_test;
  minecraft::GameServices game_services;
  loaders::LoaderServices loader_services;
};

struct PollResult {
  bool game_started = false;
  bool more_pending = false;
  std::vector<launcher_state::InstanceRecordFix> record_fixes;
};

class GameService final : public launcher_state::GameService {
 public:
  GameService(fs::path data_dir, GameServiceOptions options);
  // Stops the job (a running game is ended), then joins every thread it started.
  ~GameService() override;
  GameService(const GameService&) = delete;
  GameService& operator=(const GameService&) = delete;

  // The launcher state's view.
  const fs::path& data_dir() const override { return data_dir_; }
  void start_version_list_load(UiWaker waker) override { request_version_list(waker); }
  launcher_state::ServicePoll poll() override;
  bool has_game_versions() const override { return !version_list.empty(); }
  bool offers_game_version(std::string_view version_id) const override;
  std::optional<bool> offers_loader_build(Loader loader, std::string_view version_id,
                                          std::string_view loader_version) const override;
  bool job_active() const override;
  SharedCancelFlag job_cancel_flag() const override { return job ? cancel : nullptr; }
  Status start_install_or_launch(const Instance& instance, const LaunchRequest& request,
                                 bool launch, UiWaker waker) override;
  std::optional<InstallationInfo> request_readiness_check(const Instance& instance,
                                                          UiWaker waker) override;

  // What the windows read and start.
  std::optional<launcher_state::GameJobView> current_job() const override;
  std::vector<std::string> game_version_ids() const override;
  std::optional<std::vector<std::string>> loader_versions(
      Loader loader, std::string_view version_id) const override;
  std::vector<norvale::Build> norvale_builds() const override { return norvale_build_list; }
  void ensure_loader_versions(Loader loader, std::string_view version_id, UiWaker waker) override {
    request_loader_catalogue(loader, version_id, std::move(waker));
  }
  void load_norvale_builds(UiWaker waker, bool force) override {
    request_norvale_builds(std::move(waker), force);
  }
  CatalogState version_list_state() const override {
    return {version_list_loading, version_list_error};
  }
  CatalogState norvale_builds_state() const override {
    return {norvale_builds_loading, norvale_builds_error};
  }
  std::optional<CatalogState> loader_versions_state(Loader loader,
                                                    std::string_view version_id) const override;
  void load_version_list(UiWaker waker) override { request_version_list(std::move(waker)); }
  void load_loader_versions(Loader loader, std::string_view version_id, UiWaker waker) override {
    reload_loader_catalogue(loader, version_id, std::move(waker));
  }

  PollResult poll_game_service();
  void cancel_game_job() { cancel->cancel(); }
  void request_version_list(UiWaker waker);
  void request_norvale_builds(UiWaker waker, bool force);
  void request_loader_catalogue(Loader loader, std::string_view game_version, UiWaker waker);
  void reload_loader_catalogue(Loader loader, std::string_view game_version, UiWaker waker);

  // The state the UI reads.
  ServiceEvents events;
  std::vector<norvale::Build> norvale_build_list;
  std::optional<std::string> norvale_builds_error;
  bool norvale_builds_loading = false;
  bool norvale_builds_loaded = false;
  std::vector<VersionEntry> version_list;
  std::optional<std::string> version_list_error;
  bool version_list_loading = false;
  std::deque<ProgressEvent> progress_history;
  // Progress events taken in since the job started, the ones dropped from the history included.
  uint64_t progress_events = 0;
  std::optional<GameJob> job;
  std::map<std::tuple<std::string, Loader>, CatalogueState> loader_catalogues;
  std::map<uint64_t, fs::path> java_paths;
  std::map<uint64_t, uint32_t> java_majors;
  SharedCancelFlag cancel = make_cancel_flag();

  // Readiness.
  std::unordered_map<ReadinessKey, ReadinessEntry, ReadinessKeyHash> readiness_cache;
  uint64_t readiness_generation = 0;
  ReadinessMemo readiness_memo;
  // Checks whose thread still runs, counted even after the cache that knew them was emptied.
  std::shared_ptr<std::atomic<uint64_t>> readiness_threads_live =
      std::make_shared<std::atomic<uint64_t>>(0);

  const GameServiceOptions& options() const { return options_; }

  // Starts a thread the service owns and joins (named unless `name` is empty); false when it
  // could not start. The body runs with everything it needs copied in.
  bool start_thread(std::string name, std::function<void()> body);

 private:
  void apply(ServiceEvent event, PollResult& result);
  void reap_threads();

  fs::path data_dir_;
  GameServiceOptions options_;
  // The background lists' flag: set only when the service goes, so leaving never waits for a
  // slow network.
  SharedCancelFlag shutdown_ = make_cancel_flag();
  struct OwnedThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<OwnedThread> threads_;
};

// The full chain of an error on one line, as the lists store it.
std::string one_line(const ErrorChain& error);

// The stage event of a step: the label alone.
ProgressEvent stage_event(std::string label);

// Creates the real service for the launcher state.
class GameBackend final : public launcher_state::GameBackend {
 public:
  explicit GameBackend(GameServiceOptions options) : options_(std::move(options)) {}
  Result<std::unique_ptr<launcher_state::GameService>> new_game_service(
      const fs::path& data_dir) override;

 private:
  GameServiceOptions options_;
};

}  // namespace vantor::game::service
