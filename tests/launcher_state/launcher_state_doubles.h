/*
 * Lets tests run a real launcher state against scripted neighbours. A test sets up a Harness,
 * calls start(), which passes the doubles to start_launcher_state, and then drives the state by
 * changing their public fields and applying results. Start gives the account and game service
 * doubles to the state, so the harness keeps only raw pointers to them. The state's waker feeds
 * both a recorded list and a UiWakeSource, on which pump_until sleeps between applications. A
 * GatedWriter can be passed to start() to hold saves back or make them fail.
 */
#pragma once

// Doubles of the launcher state's neighbours and a harness that starts a state over a
// temporary data directory and workspace file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/ui_waker.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/workspace_file.h"
#include "launcher_state/workspace_model.h"
#include "platform/credential_store.h"
#include "support/temp_dir.h"

namespace vantor::launcher_state::testing {

using namespace std::chrono_literals;

class FakeNetwork final : public NetworkSettingsService {
 public:
  Status validate_proxy_url(const Preferences& preferences) override {
    ++calls;
    // Count and preferences are recorded before the refusal is looked at, so refused calls show up
    // too. A refusal stays in force until the test resets it.
    last = preferences;
    if (refusal) return fail(*refusal);
    return {};
  }
  std::optional<std::string> refusal;
  int calls = 0;
  std::optional<Preferences> last;
};

struct PlayCall {
  Instance instance;
  LaunchRequest request;
  bool launch = false;
};

class FakeGameService final : public GameService {
 public:
  explicit FakeGameService(fs::path dir) : dir_(std::move(dir)) {}
  const fs::path& data_dir() const override { return dir_; }
  void start_version_list_load(UiWaker) override { ++version_loads; }
  // Takes at most kServiceEventsPerPoll events and reports whether any are left. The game-started
  // report and the record fixes are exchanged out, so a single poll delivers them and the next one
  // reports neither.
  ServicePoll poll() override {
    ++polls;
    const size_t taken = std::min(pending_events, kServiceEventsPerPoll);
    pending_events -= taken;
    taken_per_poll.push_back(taken);
    return {taken > 0, pending_events > 0, std::exchange(report_game_started, false),
            std::exchange(record_fixes, {})};
  }
  bool has_game_versions() const override { return !versions.empty(); }
  bool offers_game_version(std::string_view id) const override {
    return std::find(versions.begin(), versions.end(), id) != versions.end();
  }
  std::optional<bool> offers_loader_build(Loader loader, std::string_view version,
                                          std::string_view build) const override {
    // No entry for the loader and version gives nullopt, which differs from false: there the list
    // exists but lacks the build.
    auto it = builds.find({loader, std::string(version)});
    if (it == builds.end()) return std::nullopt;
    return std::find(it->second.begin(), it->second.end(), build) != it->second.end();
  }
  // A finished job view does not count as active, while `active` can report a busy service without
  // any view.
  bool job_active() const override { return active || (job_view && job_view->active()); }
  std::optional<GameJobView> current_job() const override { return job_view; }
  SharedCancelFlag job_cancel_flag() const override { return job_cancel; }
  Status start_install_or_launch(const Instance& instance, const LaunchRequest& request,
                                 bool launch, UiWaker) override {
    // Recorded before the refusal check, so `plays` holds refused requests as well as accepted
    // ones.
    plays.push_back({instance, request, launch});
    if (play_refusal) return fail(*play_refusal);
    return {};
  }

  std::vector<std::string> versions;
  std::map<std::tuple<Loader, std::string>, std::vector<std::string>> builds;
  bool active = false;
  SharedCancelFlag job_cancel = make_cancel_flag();
  size_t pending_events = 0;
  std::vector<size_t> taken_per_poll;
  int polls = 0;
  int version_loads = 0;
  // Handed out by the next poll, as a job that found a record behind its receipt reports them.
  std::vector<InstanceRecordFix> record_fixes;
  std::vector<PlayCall> plays;
  std::optional<std::string> play_refusal;
  // The scripted install-and-launch job and the next poll's game-started report.
  std::optional<GameJobView> job_view;
  bool report_game_started = false;

 private:
  fs::path dir_;
};

class FakeGameBackend final : public GameBackend {
 public:
  Result<std::unique_ptr<GameService>> new_game_service(const fs::path& dir) override {
    ++creations;
    // A refusal leaves `last` as it was, so it stays null when the first creation is refused, and
    // Harness::service is then null too.
    if (refusal) return fail(*refusal);
    auto service = std::make_unique<FakeGameService>(dir);
    last = service.get();
    return service;
  }
  std::optional<std::string> refusal;
  int creations = 0;
  // Owned by the state that received it.
  FakeGameService* last = nullptr;
};

// Carries no data; tests care only whether a session is present and which object it is.
class FakeSession final : public game::accounts::AccountSessionHandle {};

class FakeAccount final : public AccountState {
 public:
  bool task_running() const override { return task; }
  game::accounts::SharedAccountSession session() const override { return signed_in; }
  void start_session_restore(game::accounts::SavedAccount saved, UiWaker) override {
    restored.push_back(std::move(saved));
  }
  AccountOutcome apply_account_outcome(const UiWaker&) override {
    // Leaves a default outcome behind, so a scripted outcome is applied once and a test sets only
    // the fields it needs for the next one.
    return std::exchange(next, AccountOutcome{});
  }
  bool browser_sign_in_pending() const override { return sign_in_pending; }
  bool cancel_account_task() override {
    ++cancels;
    // The result tells whether a task was running; a pending sign-in alone gives false, though it
    // is cleared as well.
    const bool was = task;
    task = sign_in_pending = false;
    return was;
  }
  bool task = false;
  bool sign_in_pending = false;
  int cancels = 0;
  game::accounts::SharedAccountSession signed_in;
  std::vector<game::accounts::SavedAccount> restored;
  AccountOutcome next;
};

class FakeBuildCheck final : public NorvaleBuildCheck {
 public:
  Status verify_norvale_build_signature(const game::norvale::Build&) override {
    if (refusal) return fail(*refusal);
    return {};
  }
  std::optional<std::string> refusal;
};

// A save writer the test holds back: every write waits for a permit, and its snapshot's
// player name is recorded in the order written. Writes go to disk when `to_disk` is set.
class GatedWriter {
 public:
  explicit GatedWriter(bool to_disk) : to_disk_(to_disk) {}

  WorkspaceWriter writer() {
    // The callable captures `this`, so the GatedWriter must outlive the writes made through it,
    // including one still waiting for its permit.
    return [this](const WorkspaceFile& file, const Workspace& workspace) -> Status {
      std::optional<std::string> failure;
      bool explode = false;
      {
        // The lock covers only the permit and the scripted fault. It is released before the disk
        // write, so a test can go on calling permit() or started() meanwhile.
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.wait(lock, [&] { return permits_ > 0; });
        --permits_;
        // One scripted failure is used up per write, in the order given. If a throw is scripted
        // too, the same write consumes both and the throw wins.
        if (!failures_.empty()) {
          failure = std::move(failures_.front());
          failures_.erase(failures_.begin());
        }
        explode = std::exchange(explode_, false);
      }
      // Thrown before anything is recorded, so this write is missing from written(), whereas a
      // write that returns a failure is listed there.
      if (explode) throw std::runtime_error("writer fault");
      Status result = failure    ? Status(fail(*failure))
                      : to_disk_ ? save_workspace(file, workspace)
                                 : Status();
      std::lock_guard lock(mutex_);
      written_.push_back(workspace.player_name);
      changed_.notify_all();
      return result;
    };
  }
  void permit(size_t count) {
    std::lock_guard lock(mutex_);
    permits_ += count;
    changed_.notify_all();
  }
  // Each write uses up one permit, so this is a very large supply rather than a switch. It leaves
  // room in the counter for later permits.
  void open() { permit(1u << 30); }
  void fail_next(std::string text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(text));
  }
  void explode_next() {
    std::lock_guard lock(mutex_);
    explode_ = true;
  }
  // Snapshots taken out of the save queue so far (the current one included).
  size_t started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  // Guards the counters, the scripted faults and the written names. `to_disk_` is set in the
  // constructor and only read afterwards, so the writer reads it without the lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t permits_ = 0;
  size_t started_ = 0;
  std::vector<std::string> failures_;
  bool explode_ = false;
  std::vector<std::string> written_;
  bool to_disk_;
};

// A temporary data directory and workspace file, the doubles, and the UI's wake source.
class Harness {
 public:
  Harness()
      : workspace_env_("VANTOR_WORKSPACE_FILE", (dir_ / "config/workspace.json").c_str()),
        data_env_("VANTOR_DATA_DIR", (dir_ / "data").c_str()) {}

  fs::path workspace_path() const { return dir_ / "config/workspace.json"; }
  fs::path data_dir() const { return dir_ / "data"; }
  const fs::path& root() const { return dir_.path(); }

  void write_workspace(const Workspace& workspace) {
    dir_.write("config/workspace.json",
               serialize_stored_workspace(StoredWorkspace{1, workspace}) + "\n");
  }
  // Takes any text, so a test can store a file that does not parse, which write_workspace cannot
  // produce.
  void write_workspace_bytes(std::string_view bytes) { dir_.write("config/workspace.json", bytes); }
  Workspace read_saved_workspace() {
    WorkspaceFile file;
    file.path = workspace_path();
    auto loaded = load_workspace(file);
    // A load failure is recorded without ending the test, and the caller gets an empty Workspace.
    EXPECT_TRUE(loaded) << loaded.error().full_text();
    return loaded ? loaded->workspace : Workspace{};
  }

  std::unique_ptr<LauncherState> start(WorkspaceWriter writer = {}) {
    LauncherServices services;
    services.network = network_override ? network_override : network;
    services.game_backend = backend;
    auto owned_account = std::make_unique<FakeAccount>();
    // Taken before the move below, since the state owns the account from then on.
    account = owned_account.get();
    services.account = std::move(owned_account);
    services.norvale = builds;
    services.credentials = credentials_override ? credentials_override : credentials;
    services.save_writer = std::move(writer);
    services.instance_files = instance_files;
    services.modpacks = modpacks;
    auto state = start_launcher_state(
        [this](std::chrono::nanoseconds delay) {
          {
            // Worker threads may call the waker, hence the lock. The delay is recorded before the
            // source is woken, so a test that has seen the token also finds the delay in the list.
            // The lambda captures `this`, so the harness must outlive the state.
            std::lock_guard lock(wakes_mutex_);
            wakes_.push_back(delay);
          }
          source_->wake(delay);
        },
        std::move(services));
    service = backend->last;
    return state;
  }

  std::unique_ptr<LauncherState> start_with_files(
      std::shared_ptr<workflows::InstanceFileWork> files) {
    instance_files = std::move(files);
    return start();
  }

  // Applies results until `done` holds, waiting for the workers' wakes in between.
  template <class Done>
  void pump_until(LauncherState& state, Done done) {
    // One deadline covers the whole call, not each wait. Results are applied before `done` is
    // checked and before the first wait, so work that finished earlier is not missed. On a timeout
    // ASSERT_TRUE only leaves this function; the calling test carries on with a recorded failure.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      last_report = apply_worker_result(state);
      if (done()) return;
      ASSERT_TRUE(source_->wait_for_token_until(deadline)) << "no wake before the deadline";
    }
  }

  // The source the started state's waker feeds.
  std::shared_ptr<UiWakeSource> wake_source() const { return source_; }

  std::vector<std::chrono::nanoseconds> take_wakes() {
    std::lock_guard lock(wakes_mutex_);
    return std::exchange(wakes_, {});
  }

  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  // Takes the place of `network` when set.
  std::shared_ptr<NetworkSettingsService> network_override;
  std::shared_ptr<FakeGameBackend> backend = std::make_shared<FakeGameBackend>();
  std::shared_ptr<FakeBuildCheck> builds = std::make_shared<FakeBuildCheck>();
  std::shared_ptr<platform::MemoryCredentialStore> credentials =
      std::make_shared<platform::MemoryCredentialStore>();
  // Takes the place of `credentials` when set.
  std::shared_ptr<platform::CredentialStore> credentials_override;
  // The instance operations' file work; the built-in one when null.
  std::shared_ptr<workflows::InstanceFileWork> instance_files;
  // The modpack operations' catalogs and pack code; the built-in ones when null.
  std::shared_ptr<workflows::ModpackOperations> modpacks;
  // What the last apply_worker_result of pump_until returned.
  ApplyReport last_report;
  // Owned by the last started state.
  FakeAccount* account = nullptr;
  FakeGameService* service = nullptr;

 private:
  // Declared before the two environment overrides because their initialisers use its path; it is
  // also destroyed after them.
  test::TempDir dir_;
  test::ScopedEnv workspace_env_;
  test::ScopedEnv data_env_;
  std::shared_ptr<UiWakeSource> source_ = UiWakeSource::create();
  std::mutex wakes_mutex_;
  std::vector<std::chrono::nanoseconds> wakes_;
};

// The loader and its version keep their defaults, which the record-fix test expects to be Vanilla
// and an empty string.
inline Instance make_instance(InstanceId id, std::string name, std::string version = "1.20.1") {
  Instance instance;
  instance.id = id;
  instance.name = std::move(name);
  instance.version = std::move(version);
  return instance;
}

}  // namespace vantor::launcher_state::testing
