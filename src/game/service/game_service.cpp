/*
 * Runs the slow work of the game service on its own threads and brings the results back through
 * one event channel. A request marks its state as loading and starts a worker on copies and shared
 * handles; the worker sends an event and wakes the interface, and the next poll applies that event
 * to the lists, the readiness cache or the job. The cached state has no lock, so requests, polls
 * and queries belong on one thread. The destructor sets the cancel flags, closes the channel and
 * joins the workers.
 */
#include "game/service/game_service.h"

#include <algorithm>
#include <system_error>

#include "game/download/network_settings.h"
#include "game/minecraft/install_entry.h"
#include "game/minecraft/version_manifest.h"
#include "game/service/norvale_launcher.h"
#include "launcher_state/store/paths.h"
#include "platform/thread.h"

namespace vantor::game::service {

namespace {

template <class T>
Loaded<T> loaded_from(Result<std::vector<T>> result) {
  if (result) return std::move(*result);
  return one_line(result.error());
}

// On failure only the error is set and the list stays, so a failed refresh keeps the entries
// loaded earlier.
template <class T>
void take_list(Loaded<T>& loaded, std::vector<T>& list, std::optional<std::string>& error) {
  if (auto* items = std::get_if<std::vector<T>>(&loaded)) {
    list = std::move(*items);
    error.reset();
  } else {
    error = std::move(std::get<std::string>(loaded));
  }
}

// A background list request: its own flag that is never set, the shared client, one event.
template <class T, class Load>
Loaded<T> load_in_background(const GameServiceOptions& options, const SharedCancelFlag& shutdown,
                             Load load) {
  // The client gets the service's shutdown flag, which the destructor sets. A client that cannot
  // be made becomes the error text of the event, so the poll still ends the loading state.
  auto client = download::shared_http_client(shutdown, options.http_test);
  if (!client) return one_line(client.error());
  return loaded_from<T>(load(*client));
}

}  // namespace

std::string one_line(const ErrorChain& error) { return error.full_text(); }

ProgressEvent stage_event(std::string label) {
  return progress_stage_event(std::move(label), 0, 0);
}

// The event goes in before the wake, so the woken interface finds it. The result of the send is
// dropped: after shutdown nobody is left to read the event.
void send_service_event(const ServiceEvents& events, const WakerHandle& waker, ServiceEvent event) {
  if (events) (void)events->send(std::move(event));
  waker.wake_now();
}

ProgressSink make_progress_sink(ServiceEvents events, WakerHandle waker) {
  return [events = std::move(events), waker = std::move(waker)](ProgressEvent event) {
    send_service_event(events, waker, ProgressReported{std::move(event)});
  };
}

GameService::GameService(fs::path data_dir, GameServiceOptions options)
    : events(std::make_shared<Channel<ServiceEvent>>()),
      data_dir_(std::move(data_dir)),
      options_(std::move(options)) {
  // Filled in before the memo takes its copy, so readiness checks and build requests use the same
  // companion.
  if (!options_.norvale) options_.norvale = norvale_companion();
  readiness_memo.data_dir = data_dir_;
  readiness_memo.norvale = options_.norvale;
}

GameService::~GameService() {
  // Both flags are set before the threads are joined, so work that watches them can stop early
  // instead of being waited for to its normal end.
  cancel->cancel();
  shutdown_->cancel();
  // Workers see a closed channel and drop what they still report.
  events->close();
  // Destroying a jthread joins it. Doing so here, in the body, means the other members still exist
  // while the workers finish.
  threads_.clear();
}

bool GameService::start_thread(std::string name, std::function<void()> body) {
  // Joining finished threads at each start keeps the list from growing with every request.
  reap_threads();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([name = std::move(name), body = std::move(body), done] {
      if (!name.empty()) platform::set_current_thread_name(name);
      // An exception leaving a thread's function would end the whole program. It stops here, and
      // done is set in either case, so the thread can be reaped.
      try {
        body();
      } catch (...) {
      }
      done->store(true, std::memory_order_release);
    });
    threads_.push_back(OwnedThread{std::move(done), std::move(thread)});
    return true;
  } catch (const std::system_error&) {
    // The system had no thread to give. No event will follow, so the caller must undo its loading
    // state itself.
    return false;
  }
}

void GameService::reap_threads() {
  std::erase_if(threads_, [](OwnedThread& owned) {
    // The acquire pairs with the release store at the end of the thread's body; the join then
    // waits only for the thread's last steps.
    if (!owned.done->load(std::memory_order_acquire)) return false;
    owned.thread.join();
    return true;
  });
}

bool GameService::offers_game_version(std::string_view version_id) const {
  return std::any_of(version_list.begin(), version_list.end(),
                     [&](const VersionEntry& entry) { return entry.id == version_id; });
}

std::optional<bool> GameService::offers_loader_build(Loader loader, std::string_view version_id,
                                                     std::string_view loader_version) const {
  auto it = loader_catalogues.find({std::string(version_id), loader});
  // None means unknown: never requested, still loading or failed. False is given only when a
  // loaded catalogue lacks the build.
  if (it == loader_catalogues.end() || !it->second.loaded || it->second.error) return std::nullopt;
  const auto& versions = it->second.versions;
  return std::any_of(versions.begin(), versions.end(), [&](const minecraft::LoaderBuild& build) {
    return build.version == loader_version;
  });
}

bool GameService::job_active() const {
  return job && (job->state == JobState::Preparing || job->state == JobState::Running);
}

launcher_state::ServicePoll GameService::poll() {
  // Counted before the events are applied, as the poll empties the channel.
  const size_t before = events->size();
  PollResult result = poll_game_service();
  launcher_state::ServicePoll out;
  out.changed = before > 0;
  out.more_pending = result.more_pending;
  out.game_started = result.game_started;
  out.record_fixes = std::move(result.record_fixes);
  return out;
}

PollResult GameService::poll_game_service() {
  PollResult result;
  // The limit keeps a flood of progress events from holding up the caller; more_pending then asks
  // for another poll. An empty channel returns early.
  for (size_t applied = 0; applied < launcher_state::kServiceEventsPerPoll; ++applied) {
    std::optional<ServiceEvent> event = events->try_receive();
    if (!event) return result;
    apply(std::move(*event), result);
  }
  result.more_pending = events->size() > 0;
  return result;
}

void GameService::apply(ServiceEvent event, PollResult& result) {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ReadinessChecked>) {
          auto it = readiness_cache.find(e.key);
          // A result counts only for the check that is still awaited. If check 4 runs while a
          // finished job clears the cache, and check 5 then starts for the same key, the late
          // result of 4 fails the generation test and only that of 5 is stored.
          if (it == readiness_cache.end() || it->second.running != 1 ||
              it->second.generation != e.generation)
            return;
          it->second.info = e.info;
          it->second.last_checked = std::chrono::steady_clock::now();
          it->second.running = 0;
        } else if constexpr (std::is_same_v<T, NorvaleBuildsLoaded>) {
          norvale_builds_loading = false;
          // Set after a failure too, so only a forced request tries again.
          norvale_builds_loaded = true;
          take_list(e.builds, norvale_build_list, norvale_builds_error);
        } else if constexpr (std::is_same_v<T, VersionListLoaded>) {
          version_list_loading = false;
          take_list(e.versions, version_list, version_list_error);
        } else if constexpr (std::is_same_v<T, LoaderCatalogueLoaded>) {
          CatalogueState& state = loader_catalogues[{e.game_version, e.loader}];
          state.loading = false;
          // A failed catalogue also counts as loaded, which keeps request_loader_catalogue from
          // asking again on each call; reload_loader_catalogue is the way to retry.
          state.loaded = true;
          if (auto* versions = std::get_if<std::vector<minecraft::LoaderBuild>>(&e.versions)) {
            state.versions = std::move(*versions);
            state.error.reset();
          } else {
            // Unlike take_list, a failure here leaves no older builds behind.
            state.versions.clear();
            state.error = std::move(std::get<std::string>(e.versions));
          }
        } else if constexpr (std::is_same_v<T, ProgressReported>) {
          if (progress_history.size() >= kProgressHistoryLimit) progress_history.pop_front();
          // Copied, because the job takes the event itself further down. The history drops its
          // oldest entry at the limit, while progress_events goes on counting.
          progress_history.push_back(e.event);
          ++progress_events;
          if (!job) return;
          job->status = e.event.label;
          job->done = e.event.done;
          job->total = e.event.total;
          job->progress = std::move(e.event);
        } else if constexpr (std::is_same_v<T, JavaResolved>) {
          if (!job) return;
          java_paths.insert_or_assign(job->instance_id, e.java);
          java_majors.insert_or_assign(job->instance_id, e.major);
        } else if constexpr (std::is_same_v<T, RecordFollowsReceipt>) {
          // Only collected here; the fixes leave through the result of poll for its caller to
          // apply.
          result.record_fixes.push_back(std::move(e.fix));
        } else if constexpr (std::is_same_v<T, GameStarted>) {
          if (!job) return;
          job->state = JobState::Running;
          job->status = fmt::format("Minecraft is running (PID {})", e.pid);
          // Clears the counts of the preparation, which say nothing about a running game.
          job->done = job->total = 0;
          job->progress = stage_event(job->status);
          result.game_started = true;
        } else {
          // The job may have changed the files of its instance: every cached verdict goes.
          readiness_cache.clear();
          if (job) {
            const uint64_t id = job->instance_id;
            // The memo loses only the entries of the job's own instance, while the readiness cache
            // above is emptied whole.
            std::erase_if(readiness_memo.stamps, [&](const auto& m) { return m.first.id == id; });
            std::erase_if(readiness_memo.infos, [&](const auto& m) { return m.first.id == id; });
          }
          if (!job) return;
          switch (e.outcome.kind) {
            case JobOutcome::Kind::Succeeded:
              job->state = JobState::Succeeded;
              // Success fills the bar, for example from 7 of 10 to 10 of 10. After a failure or a
              // cancel it stays where the work stopped.
              job->done = job->total;
              job->progress.done = job->progress.total;
              break;
            case JobOutcome::Kind::Failed:
              job->state = JobState::Failed;
              break;
            case JobOutcome::Kind::Cancelled:
              job->state = JobState::Cancelled;
              break;
          }
          // For a failed job current_job hands this text out as the failure as well.
          job->status = e.outcome.message;
          job->progress.label = e.outcome.message;
        }
      },
      event);
}

void GameService::request_version_list(UiWaker waker) {
  // One request at a time. There is no loaded mark for this list, so a later call fetches it anew.
  if (version_list_loading) return;
  version_list_loading = true;
  version_list_error.reset();
  const bool started =
      start_thread("", [events = events, waker = WakerHandle{std::move(waker)}, data = data_dir_,
                        options = options_, shutdown = shutdown_] {
        Loaded<VersionEntry> list = load_in_background<VersionEntry>(
            options, shutdown, [&](const download::DownloadClient& client) {
              return minecraft::load_version_manifest(client, launcher_state::versions_dir(data),
                                                      options.game_services);
            });
        send_service_event(events, waker, VersionListLoaded{std::move(list)});
      });
  if (!started) {
    // Without a worker no event would clear the mark, and all later requests would return at once.
    version_list_loading = false;
    version_list_error = "Cannot start the version list request";
  }
}

void GameService::request_norvale_builds(UiWaker waker, bool force) {
  // Force skips the test for a loaded list, but never starts a second request beside a running
  // one.
  if (norvale_builds_loading || (!force && norvale_builds_loaded)) return;
  norvale_builds_loading = true;
  norvale_builds_error.reset();
  const bool started =
      start_thread("", [events = events, waker = WakerHandle{std::move(waker)}, data = data_dir_,
                        options = options_, shutdown = shutdown_] {
        Loaded<norvale::Build> builds = load_in_background<norvale::Build>(
            options, shutdown, [&](const download::DownloadClient& client) {
              return options.norvale->fetch_official_norvale_builds(client, data);
            });
        send_service_event(events, waker, NorvaleBuildsLoaded{std::move(builds)});
      });
  if (!started) {
    norvale_builds_loading = false;
    norvale_builds_error = "Cannot start the Norvale build request";
  }
}

void GameService::request_loader_catalogue(Loader loader, std::string_view game_version,
                                           UiWaker waker) {
  // Vanilla has no loader and so no catalogue, and a version name that fails the path component
  // check is turned away before an entry is made for it.
  if (loader == Loader::Vanilla || !launcher_state::check_path_component(game_version)) return;
  // The reference stays valid down to the failure branch, since start_thread does not touch the
  // map.
  CatalogueState& state = loader_catalogues[{std::string(game_version), loader}];
  if (state.loading || state.loaded) return;
  state.loading = true;
  const bool started = start_thread("", [events = events, waker = WakerHandle{std::move(waker)},
                                         data = data_dir_, options = options_, shutdown = shutdown_,
                                         loader, version = std::string(game_version)] {
    Loaded<minecraft::LoaderBuild> builds = load_in_background<minecraft::LoaderBuild>(
        options, shutdown, [&](const download::DownloadClient& client) {
          return minecraft::load_loader_catalogue(client, data, loader, version,
                                                  options.loader_services);
        });
    send_service_event(events, waker, LoaderCatalogueLoaded{version, loader, std::move(builds)});
  });
  if (!started) {
    state.loading = false;
    // The same state as after a failed download, so this request is not repeated on every call
    // either.
    state.loaded = true;
    state.error = "Cannot start the loader catalogue request";
  }
}

void GameService::reload_loader_catalogue(Loader loader, std::string_view game_version,
                                          UiWaker waker) {
  // The entry must go first, because the request does nothing for one that is loading or loaded.
  loader_catalogues.erase({std::string(game_version), loader});
  request_loader_catalogue(loader, game_version, std::move(waker));
}

std::optional<InstallationInfo> GameService::request_readiness_check(const Instance& instance,
                                                                     UiWaker waker) {
  // Answers at once from the cache and, when the entry is due, starts a background check whose
  // result a later poll stores. Until the first result arrives the answer is none.
  ReadinessKey key = readiness_key(instance);
  // Prunes only when a new key would enlarge a full cache. Entries with a running check stay, or
  // their results would find no entry and be dropped.
  if (readiness_cache.size() >= kReadinessPruneSize && !readiness_cache.contains(key))
    std::erase_if(readiness_cache, [](const auto& entry) { return entry.second.running == 0; });
  uint64_t in_flight = 0;
  for (const auto& [_, entry] : readiness_cache) in_flight += entry.running;
  // The two counts cover different gaps. Clearing the cache forgets entries whose threads still
  // work: with two such threads the sum is 0 but the live count 2. A finished check waiting in the
  // channel is no longer live but still marked as running. The larger count is held against the
  // limit.
  in_flight = std::max(in_flight, readiness_threads_live->load(std::memory_order_acquire));
  ReadinessEntry& entry = readiness_cache[key];
  const auto now = std::chrono::steady_clock::now();
  const bool due = !entry.last_checked || (now >= *entry.last_checked &&
                                           now - *entry.last_checked >= kReadinessRecheckAfter);
  if (due && in_flight < kMaxChecksInFlight && entry.running == 0) {
    entry.generation = ++readiness_generation;
    entry.running = 1;
    // Raised before the thread starts, so the worker's decrement cannot come first; a failed start
    // takes it back below.
    readiness_threads_live->fetch_add(1, std::memory_order_acq_rel);
    const bool started = start_thread(
        std::string(kReadinessThreadName),
        [events = events, waker = WakerHandle{waker}, data = data_dir_, norvale = options_.norvale,
         instance, key, generation = entry.generation, live = readiness_threads_live] {
          // A memo of its own, empty at first: the worker must not share readiness_memo, which the
          // polling thread changes without a lock.
          ReadinessMemo memo{data, norvale, {}, {}};
          const bool ready = check_installation_readiness(memo, instance);
          const std::optional<uint32_t> java_major = installation_java_major(memo, instance);
          // Counted until its work is done; the result may then wait in the channel.
          live->fetch_sub(1, std::memory_order_acq_rel);
          send_service_event(
              events, waker,
              ReadinessChecked{key, generation, InstallationInfo{ready, java_major}});
        });
    if (!started) {
      readiness_threads_live->fetch_sub(1, std::memory_order_acq_rel);
      entry.running = 0;
      // Counts as a check, so the next attempt waits for the recheck interval instead of following
      // on the next call.
      entry.last_checked = now;
    }
  }
  // Asks for a wake-up after the recheck interval, so the caller comes back even if nothing else
  // happens. The worker's handle was given a copy of the waker, which is why it can still be
  // called here.
  if (waker) waker(std::chrono::duration_cast<std::chrono::nanoseconds>(kReadinessRecheckAfter));
  return entry.info;
}

std::optional<launcher_state::GameJobView> GameService::current_job() const {
  if (!job) return std::nullopt;
  launcher_state::GameJobView view;
  view.instance = job->instance_id;
  switch (job->state) {
    case JobState::Preparing:
      view.phase = launcher_state::kJobPreparing;
      break;
    case JobState::Running:
      view.phase = launcher_state::kJobRunning;
      break;
    case JobState::Succeeded:
    // A cancelled job ends like a successful one; only a failed job carries a failure text.
    case JobState::Cancelled:
      view.phase = launcher_state::kJobEnded;
      break;
    case JobState::Failed:
      view.phase = launcher_state::kJobFailed;
      view.failure = job->status;
      break;
  }
  view.status = job->status;
  // The shared flag itself, so whoever holds the view can cancel the job through it.
  view.cancel = cancel;
  // A job that has not reported yet shows no progress of its own.
  if (progress_events > 0 || job->state != JobState::Preparing) view.progress = job->progress;
  return view;
}

std::vector<std::string> GameService::game_version_ids() const {
  std::vector<std::string> ids;
  ids.reserve(version_list.size());
  for (const VersionEntry& entry : version_list) ids.push_back(entry.id);
  return ids;
}

std::optional<std::vector<std::string>> GameService::loader_versions(
    Loader loader, std::string_view version_id) const {
  auto it = loader_catalogues.find({std::string(version_id), loader});
  // None only when the catalogue was never requested. While it loads, or after it failed, the list
  // is empty, and loader_versions_state tells these cases apart.
  if (it == loader_catalogues.end()) return std::nullopt;
  std::vector<std::string> versions;
  versions.reserve(it->second.versions.size());
  for (const minecraft::LoaderBuild& build : it->second.versions) versions.push_back(build.version);
  return versions;
}

std::optional<launcher_state::GameService::CatalogState> GameService::loader_versions_state(
    Loader loader, std::string_view version_id) const {
  auto it = loader_catalogues.find({std::string(version_id), loader});
  if (it == loader_catalogues.end()) return std::nullopt;
  return CatalogState{it->second.loading, it->second.error};
}

Result<std::unique_ptr<launcher_state::GameService>> GameBackend::new_game_service(
    const fs::path& data_dir) {
  // Each call makes a separate service with its own copy of the options.
  return std::make_unique<GameService>(data_dir, options_);
}

}  // namespace vantor::game::service
