/*
 * Starts the launcher on prepared settings, faults and leftovers, and checks what it loads,
 * reports, restores and cleans up. Files, environment and refusals are arranged on a Harness
 * first, because start reads them; work put off until the window is up runs when
 * start_after_first_frame is called. A missing save_sender marks a read-only run, in which the
 * workspace file and unrecorded instance folders must survive. The recovery tests stop an update,
 * a copy or an import partway and compare the disk after the next start with what is allowed to
 * remain.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "game/content_install/lock.h"
#include "game/modpack/pack_validation.h"
#include "game/modpack/update/update_publish.h"
#include "game/reserved_names.h"
#include "launcher_state/first_frame.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workflows/instance_operations.h"
#include "launcher_state_doubles.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/process.h"
#include "records/json.h"
#include "support/crash_harness.h"
#include "support/test_zip.h"

namespace vantor::launcher_state::testing {
namespace {

TEST(LauncherStateStartup, CleanStartLoadsTheWorkspaceAndStartsEverything) {
  Harness h;
  Workspace saved = default_workspace();
  saved.instances.push_back(make_instance(4, "Survival"));
  saved.selected = 4;
  saved.player_name = "Alex";
  h.write_workspace(saved);

  auto state = h.start();
  EXPECT_TRUE(state->save_sender);
  EXPECT_FALSE(state->notice);
  EXPECT_FALSE(state->startup_errors);
  EXPECT_EQ(state->workspace.player_name, "Alex");
  ASSERT_TRUE(state->workspace_file);
  EXPECT_TRUE(state->workspace_file->loaded);
  ASSERT_TRUE(h.service);
  EXPECT_EQ(h.service->data_dir(), h.data_dir());
  EXPECT_EQ(h.network->calls, 1);
  EXPECT_TRUE(h.account->restored.empty());
  // The version list waits for the window's first frame.
  EXPECT_EQ(h.service->version_loads, 0);
  // The same service counts 0 loads before this call and 1 after it, so the load comes from here
  // and not from the start.
  start_after_first_frame(*state);
  EXPECT_EQ(h.service->version_loads, 1);
}

// Whatever the user does in a run that could not read its workspace, the file stays as it was.
TEST(LauncherStateStartup, CorruptWorkspaceRunsReadOnlyAndNeverTouchesTheFile) {
  Harness h;
  const std::string corrupt = "{\"format_version\": 1, \"workspace\": {\"instances\": [}\n";
  h.write_workspace_bytes(corrupt);
  {
    // The scope ends the state before the file is compared, so a write made while shutting down
    // would be noticed as well.
    auto state = h.start();
    // Without a sender there is no way to hand a snapshot to a save worker, which is what makes
    // the run read-only.
    EXPECT_FALSE(state->save_sender);
    ASSERT_TRUE(state->notice);
    EXPECT_TRUE(state->notice->starts_with("Cannot read workspace JSON at " +
                                           h.workspace_path().string() + ": "))
        << *state->notice;
    EXPECT_EQ(state->startup_errors, state->notice);
    // The state falls back to the defaults in memory, and these must not replace the unreadable
    // file.
    EXPECT_EQ(state->workspace, default_workspace());
    ASSERT_TRUE(state->workspace_file);
    EXPECT_FALSE(state->workspace_file->loaded);
    // The workspace can still not be used for anything that changes it.
    const std::string read_only = "The workspace is read-only; resolve the startup error first";
    // The draft is otherwise valid, so the refusal can only come from the read-only check.
    // Creating and playing an instance meet the same check, while an explicit save has a longer
    // message of its own.
    Workspace draft = state->workspace;
    draft.player_name = "Steve";
    EXPECT_EQ(validate_preferences(*state, draft).error().full_text(), read_only);
    EXPECT_EQ(create_instance(*state, "New", Loader::Vanilla, "1.20.1", "").error().full_text(),
              read_only);
    EXPECT_EQ(request_play(*state, 1, false).error().full_text(), read_only);
    EXPECT_EQ(save_workspace_now(*state).error().full_text(),
              "Settings are read-only because the saved workspace could not be loaded. Resolve "
              "the startup error before saving.");
    // The latest refused operation now covers the start-up error in the notice.
    EXPECT_EQ(state->notice, state->operation_error);
    EXPECT_EQ(state->save_sequence, 0u);
  }
  EXPECT_EQ(test::read_file(h.workspace_path()), corrupt);
}

// One arranged start, with the notice and the two capabilities expected from it.
struct StartupCase {
  const char* name;
  // Environment and neighbours to arrange before the start.
  std::function<void(Harness&, std::vector<std::unique_ptr<test::ScopedEnv>>&)> arrange;
  std::string expected_notice;
  bool read_only;
  bool game_service;
};

// The test log names a case rather than dumping its bytes.
void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

class LauncherStateStartupLines : public ::testing::TestWithParam<StartupCase> {};

// A failing step adds its line and later steps may still run, so one start can report several
// failures. The notice and startup_errors have to agree in each case.
TEST_P(LauncherStateStartupLines, FailuresBecomeLinesInStepOrder) {
  const StartupCase& c = GetParam();
  Harness h;
  // Declared after the harness and before the state, so the overrides outlast the state and are
  // gone before the harness is destroyed.
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  c.arrange(h, env);
  auto state = h.start();
  EXPECT_EQ(state->notice.value_or("<none>"), c.expected_notice);
  EXPECT_EQ(state->startup_errors, state->notice);
  EXPECT_EQ(!state->save_sender, c.read_only);
  EXPECT_EQ(state->game_service != nullptr, c.game_service);
}

Workspace workspace_with(std::function<void(Workspace&)> edit) {
  Workspace w = default_workspace();
  edit(w);
  return w;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStateStartupLines,
    ::testing::Values(
        StartupCase{"LocationAndServiceFail",
                    [](Harness& h, auto& env) {
                      // An empty path leaves no file to save to, so the run is read-only. The
                      // service is still attempted and adds the second line, which shows the order
                      // of the steps.
                      env.push_back(std::make_unique<test::ScopedEnv>("VANTOR_WORKSPACE_FILE", ""));
                      h.backend->refusal = "The game service could not start";
                    },
                    "Workspace path is empty\nThe game service could not start", true, false},
        StartupCase{
            "InvalidProxySkipsTheService",
            [](Harness& h, auto&) { h.network->refusal = "Proxy must use http:// or https://"; },
            "Proxy must use http:// or https://", false, false},
        StartupCase{"RelativeDataDirectoryWithoutTheVariable",
                    [](Harness& h, auto& env) {
                      // The value is refused only when it is used, so the run stays writable and
                      // lacks just the game service.
                      h.write_workspace(workspace_with(
                          [](Workspace& w) { w.preferences.data_directory = "games"; }));
                      env.push_back(std::make_unique<test::ScopedEnv>("VANTOR_DATA_DIR", nullptr));
                      // With VANTOR_DATA_DIR unset the XDG folders come into play; pointing them
                      // below the harness root keeps the test away from the user's real ones.
                      env.push_back(std::make_unique<test::ScopedEnv>(
                          "XDG_DATA_HOME", (h.root() / "xdg-data").c_str()));
                      env.push_back(std::make_unique<test::ScopedEnv>(
                          "XDG_CONFIG_HOME", (h.root() / "xdg-config").c_str()));
                    },
                    "The configured game-data directory must be an absolute path", false, false},
        StartupCase{"RelativeDataDirectoryIgnoredWithTheVariable",
                    [](Harness& h, auto&) {
                      // The harness's own VANTOR_DATA_DIR takes precedence, so the relative
                      // setting is not used and causes no error.
                      h.write_workspace(workspace_with(
                          [](Workspace& w) { w.preferences.data_directory = "games"; }));
                    },
                    "<none>", false, true},
        StartupCase{"SaveWorkerCannotStart",
                    [](Harness&, auto&) {
                      // EAGAIN is error 11 on Linux, as the expected text shows. Without the
                      // worker nothing can be saved, so the run is read-only, yet the game service
                      // still starts.
                      platform::faults::inject(platform::FaultPoint::ThreadStart, EAGAIN);
                    },
                    "Cannot start the workspace save worker: Resource temporarily unavailable "
                    "(os error 11)",
                    true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherStateStartup, SavedAccountIsRestoredEvenWhenTheNetworkFails) {
  Harness h;
  game::accounts::SavedAccount account{
      {"https://login.example", "Lumwing"}, {"id-1", "Alex"}, true};
  h.write_workspace(workspace_with([&](Workspace& w) { w.lumwing_account = account; }));
  // The refusal costs the run its game service, so the restored account shows that the two steps
  // do not depend on each other.
  h.network->refusal = "Invalid proxy URL";
  auto state = h.start();
  ASSERT_EQ(h.account->restored.size(), 1u);
  EXPECT_EQ(h.account->restored.front(), account);
  EXPECT_FALSE(state->game_service);
}

// What crashed runs left, with the launcher's own file work: pack copies in the temporary
// folder, and instance folders that nothing but a workspace record could tell apart.
TEST(LauncherStateStartup, LeftoversOfCrashedRunsGoOnlyWhenTheWorkspaceIsKnown) {
  Harness h;
  test::TempDir tmp;
  // Points the temporary folder at one that belongs to this test, so the cleanup and the emptiness
  // check at the end see nothing else.
  test::ScopedEnv tmp_env("TMPDIR", tmp.path().c_str());
  const fs::path instances = instances_dir(h.data_dir());
  // Folder 4 gets a record later on, 5 has none, and 6 holds only an unfinished copy.
  fs::create_directories(instances / "4");
  fs::create_directories(instances / "5");
  fs::create_directories(instances / "6/.vantor-copy-AbC123/game");
  fs::create_directories(tmp / "vantor-mrpack-AbC123");
  fs::create_directories(tmp / "vantor-instance-AbC123");

  h.write_workspace_bytes("{\"format_version\": 1, \"workspace\": {\"instances\": [}\n");
  {
    // With an unreadable workspace nobody can say whether 5 and 6 belong to an instance, so this
    // start has to keep them.
    auto read_only = h.start();
    ASSERT_FALSE(read_only->save_sender);
  }
  EXPECT_TRUE(fs::is_directory(instances / "5"));
  EXPECT_TRUE(fs::is_directory(instances / "6"));

  Workspace saved = default_workspace();
  saved.instances.push_back(make_instance(4, "Survival"));
  h.write_workspace(saved);
  auto state = h.start();
  ASSERT_TRUE(state->save_sender);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(instances)) left.insert(e.path().filename());
  // The workspace now names instance 4 alone, so 5 and 6 are known to be leftovers and are
  // removed.
  EXPECT_EQ(left, std::set<std::string>{"4"});
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Counts the reads that reach the store it passes every call to.
class ReadCountingStore final : public platform::CredentialStore {
 public:
  explicit ReadCountingStore(std::shared_ptr<platform::CredentialStore> inner)
      : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> read(const platform::CredentialKey& key) override {
    // Counted before the call is passed on, so a read that fails counts too.
    ++reads;
    return inner_->read(key);
  }
  Status write(const platform::CredentialKey& key, std::string_view secret) override {
    return inner_->write(key, secret);
  }
  Result<bool> remove(const platform::CredentialKey& key) override { return inner_->remove(key); }

  // Atomic because the stored password can also be read on a thread of its own while the test
  // looks at the count.
  std::atomic<int> reads{0};

 private:
  std::shared_ptr<platform::CredentialStore> inner_;
};

// Reaching the credential store may start a session bus, so the start reads the stored proxy
// password only when a proxy that asks for it is in use; otherwise it is read on request.
TEST(LauncherStateStartup, TheStoredProxyPasswordIsReadAtStartOnlyWhenTheProxyNeedsIt) {
  struct Case {
    const char* name;
    ProxyMode mode;
    const char* user;
    bool read_at_start;
  };
  const Case cases[] = {
      {"system proxy", ProxyMode::System, "", false},
      {"custom proxy without a user", ProxyMode::Custom, "", false},
      {"custom proxy with a user", ProxyMode::Custom, "alice", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_TRUE(h.credentials->write(kProxyPasswordKey, "stored"));
    // The password was written straight to the inner store; the counter wraps it afterwards and
    // has to be in place before the start.
    auto counting = std::make_shared<ReadCountingStore>(h.credentials);
    h.credentials_override = counting;
    h.write_workspace(workspace_with([&](Workspace& w) {
      w.preferences.proxy_mode = c.mode;
      w.preferences.proxy_url = "http://proxy.example:8080";
      w.preferences.proxy_username = c.user;
    }));
    auto state = h.start();
    EXPECT_EQ(counting->reads, c.read_at_start ? 1 : 0);
    // Pending is the reverse of having been read: a password not fetched by the start is still
    // marked as owed.
    EXPECT_EQ(state->proxy_password_pending, !c.read_at_start);
    EXPECT_EQ(state->workspace.preferences.proxy_password, c.read_at_start ? "stored" : "");

    // In the third case the start has already read the password, so this request must not read
    // again and the count stays at 1.
    start_proxy_password_read(*state);
    h.pump_until(*state, [&] { return !state->proxy_password_pending; });
    EXPECT_EQ(state->workspace.preferences.proxy_password, "stored");
    EXPECT_EQ(counting->reads, 1) << "read once";
  }
}

// Settings saved before the stored password came back carry an empty password that nobody
// chose: the store keeps its entry, even when the read finished just before the save ran.
// A password typed meanwhile is the one kept.
TEST(LauncherStateStartup, SettingsSavedBeforeThePasswordArrivesKeepTheStoredOne) {
  for (const std::string typed : {"", "typed"}) {
    SCOPED_TRACE(typed);
    Harness h;
    ASSERT_TRUE(h.credentials->write(kProxyPasswordKey, "stored"));
    h.write_workspace(default_workspace());
    auto state = h.start();
    ASSERT_TRUE(state->proxy_password_pending);
    // Taken while the read is still owed, so this draft carries an empty password although the
    // store has one.
    Workspace draft = snapshot_workspace(*state);
    start_proxy_password_read(*state);
    // The read is done, its result not yet applied.
    state->proxy_password_thread.join();

    // The finished read is still waiting in the results when the draft is validated. Joining the
    // thread first makes this order certain, where a plain race would hit it only now and then.
    draft.player_name = "Steve";
    draft.preferences.proxy_password = typed;
    ASSERT_TRUE(validate_preferences(*state, draft));
    // Waits for both, because the save and the arriving password could each overwrite what the
    // other left.
    h.pump_until(*state, [&] { return !state->save_pending && !state->proxy_password_pending; });
    EXPECT_FALSE(state->save_error);
    // An empty password in the draft means "not known yet" here and yields to the stored one; the
    // typed one wins over it, in the store and in memory.
    const std::string expected = typed.empty() ? "stored" : typed;
    EXPECT_EQ(h.credentials->read(kProxyPasswordKey).value(), expected);
    EXPECT_EQ(state->workspace.preferences.proxy_password, expected);
    EXPECT_EQ(h.read_saved_workspace().player_name, "Steve");
  }
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A child process in the middle of a modpack update: it holds the content lock and has
// published one mod, the old one moved into the update's backups, when it stops and waits to
// be killed.
class UpdatingChild {
 public:
  // Returns once the child has reported that its mod is published, so the caller finds the update
  // at a known point and needs no sleep.
  explicit UpdatingChild(const fs::path& instance) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    // The child inherits the write end as well and keeps it open, so its read blocks instead of
    // seeing the end of the file.
    EXPECT_EQ(::pipe(hold_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child reports a failed preparation as "n" instead of asserting, because test failures
      // recorded in a forked process would not reach the parent.
      char c = update_until_published(instance) ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(hold_[0], &c, 1);  // until killed
      ::_exit(0);
    }
    char got = 0;
    EXPECT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    for (int fd : ready) ::close(fd);
  }
  // Covers the child that was left alive; after an explicit kill the id is -1 and no second signal
  // is sent.
  ~UpdatingChild() {
    if (pid_ > 0) kill();
    for (int fd : hold_) ::close(fd);
  }
  pid_t pid() const { return pid_; }
  void kill() {
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    // Waiting reaps the child. Until then a killed process keeps its id in the process table and
    // could still pass for a live one.
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Marks the child as gone, so the destructor cannot signal an id the system may have given to
    // another process.
    pid_ = -1;
  }

 private:
  // Goes through the same steps as an update up to its first published file: take the lock, stage
  // the new file, hash both versions, write the journal, then swap. False means that a step before
  // the stopping point failed.
  static bool update_until_published(const fs::path& instance) {
    using namespace game::modpack;
    static const CancelFlag kNever;
    // Never dropped: the child ends in _exit, holding both as a killed update would.
    auto& lock = *new auto(game::content_install::ContentLock::acquire(
        instance, game::content_install::ContentLockForm::Installer));
    auto& dir = *new auto(platform::TempDir::create(instance, game::kPackUpdateDirPrefix));
    if (!lock || !dir) return false;
    const fs::path target = instance / "game/mods/a.jar";
    const fs::path staged = dir->path() / "staged-0";
    write_text(staged, "new release");
    // Both hashes are taken before anything moves: the journal needs that of the old file and that
    // of the new one, so recovery can tell which version it finds.
    auto expected = hash_bounded_file(target, kNever);
    auto published = hash_bounded_file(staged, kNever);
    if (!expected || !published) return false;
    PackUpdateJournal journal;
    journal.steps.push_back({"game/mods/a.jar", *expected, "backup-0", *published, {}});
    // The journal has to be on disk before the first rename. If the process died after moving the
    // file with no journal written, nothing would say where the old mod went.
    if (!write_pack_update_journal(dir->path(), journal)) return false;
    std::error_code ec;
    // The old mod becomes backup-0 first, and the staged file takes its place only if that worked.
    fs::rename(target, dir->path() / "backup-0", ec);
    if (!ec) fs::rename(staged, target, ec);
    return !ec;
  }

  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
};

// What a killed content change left is finished when the launcher starts, off the UI thread:
// walked back from its journal, or kept and named when that fails. A change that a live
// process still makes is left alone.
TEST(LauncherStateStartup, ContentChangesOfDeadProcessesAreFinishedAfterTheFirstFrame) {
  enum class Holder { Killed, KilledThenEdited, Alive };
  for (Holder holder : {Holder::Killed, Holder::KilledThenEdited, Holder::Alive}) {
    SCOPED_TRACE(static_cast<int>(holder));
    Harness h;
    Workspace saved = default_workspace();
    saved.instances.push_back(make_instance(4, "Pack"));
    h.write_workspace(saved);
    const fs::path instance = instance_dir(h.data_dir(), 4);
    write_text(instance / "game/mods/a.jar", "old release");
    // Taken before the child touches the folder; a successful rollback has to restore exactly this
    // tree.
    const test::TreeSnapshot before = test::snapshot_tree(instance);

    // Forked before this round's start and declared before the state, so a child left alive
    // outlives the launcher that looks at its lock.
    UpdatingChild child(instance);
    if (holder != Holder::Alive) child.kill();
    // This text matches neither hash in the journal, so rolling back would destroy a user's edit
    // and has to be refused.
    if (holder == Holder::KilledThenEdited) write_text(instance / "game/mods/a.jar", "mine");
    const test::TreeSnapshot left = test::snapshot_tree(instance);
    // Guards the test itself: if the child had changed nothing, the comparison in the Killed case
    // would pass without any recovery.
    ASSERT_NE(left, before);

    auto state = h.start();
    // Nothing before the window's first frame.
    EXPECT_EQ(test::snapshot_tree(instance), left);
    start_after_first_frame(*state);
    ASSERT_TRUE(state->content_recovery_thread.joinable());
    // Joined so that the recovery is complete and its result is waiting when the next line applies
    // it; the disk is compared only after that.
    state->content_recovery_thread.join();
    apply_worker_result(*state);

    const test::TreeSnapshot after = test::snapshot_tree(instance);
    const auto update_folders = test::leftovers(after, {game::kPackUpdateDirPrefix});
    switch (holder) {
      case Holder::Killed:
        // The whole tree is compared, so the old mod has to be back and the lock, the update
        // folder and the journal have to be gone.
        EXPECT_EQ(after, before) << test::describe_difference(after, before);
        EXPECT_FALSE(state->notice);
        break;
      case Holder::KilledThenEdited:
        // The dead process's lock goes even though the rollback failed, while the edited mod and
        // the update folder with the backup stay.
        EXPECT_FALSE(fs::exists(instance / ".content.lock"));
        EXPECT_EQ(test::read_file(instance / "game/mods/a.jar"), "mine");
        ASSERT_FALSE(update_folders.empty());
        ASSERT_TRUE(state->notice);
        EXPECT_NE(state->notice->find("An interrupted modpack update could not be rolled back"),
                  std::string::npos)
            << *state->notice;
        // Cut to the length of the prefix plus the random suffix, which leaves the update folder's
        // own name without any path below it.
        EXPECT_NE(state->notice->find(update_folders.front().substr(
                      0, game::kPackUpdateDirPrefix.size() + platform::kTempSuffixLength)),
                  std::string::npos)
            << *state->notice;
        break;
      case Holder::Alive:
        EXPECT_EQ(after, left) << test::describe_difference(after, left);
        // The lock still holds the live child's process id and a newline, so it was not taken
        // over.
        EXPECT_EQ(test::read_file(instance / ".content.lock"), std::to_string(child.pid()) + "\n");
        EXPECT_FALSE(state->notice);
        break;
    }
  }
}

}  // namespace
}  // namespace vantor::launcher_state::testing

namespace vantor::launcher_state::testing {
namespace {

// A pack of overrides only, so its import downloads nothing.
SharedPreparedPack overrides_only_pack(const fs::path& dir) {
  game::modpack::Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.name = "Overrides";
  index.version_id = "1";
  index.dependencies = {{"minecraft", "1.20.1"}};
  test::RawZip zip;
  zip.entries.push_back({.name = "modrinth.index.json", .data = records::write_json_pretty(index)});
  zip.entries.push_back({.name = "overrides/options.txt", .data = "fov"});
  zip.entries.push_back({.name = "overrides/config/x.toml", .data = "x"});
  auto temp = platform::TempDir::create(dir, "vantor-mrpack-");
  EXPECT_TRUE(temp);
  // Worked out before the folder is moved into the validation call, after which temp no longer
  // owns it.
  const fs::path path = temp->path() / "pack.mrpack";
  // The stream is a temporary and closes here, so the archive is complete when it is validated.
  std::ofstream(path, std::ios::binary) << test::build_zip(zip);
  auto pack = game::modpack::validate_mrpack_archive(std::move(*temp), path, std::nullopt, false,
                                                     make_cancel_flag());
  EXPECT_TRUE(pack) << pack.error().full_text();
  // Shared and const, so that one prepared pack can serve every import run.
  return std::make_shared<const game::modpack::PreparedPack>(std::move(*pack));
}

// A copy or an import killed at any step, the save of workspace.json included, leaves after the
// next start either its instance recorded once beside its whole folder, or nothing at all.
TEST(LauncherStateStartup, AKilledCopyOrImportIsRecordedOnceOrLeavesNothing) {
  Harness h;
  const fs::path instances = instances_dir(h.data_dir());
  Workspace saved = default_workspace();
  saved.instances.push_back(make_instance(3, "Alpha"));
  // Starts past 3, the id already in use, so that the new instance gets one of its own.
  saved.next_id = 4;
  write_text(instance_game_dir(h.data_dir(), 3) / "options.txt", "fov");
  write_text(instance_game_dir(h.data_dir(), 3) / "config/x.toml", "x");
  const SharedPreparedPack pack = overrides_only_pack(h.root());
  // Puts the disk back to instance 3 alone. Without it, the instance recovered after one kill
  // would be counted in the next round.
  const auto reset = [&] {
    h.write_workspace(saved);
    for (const auto& e : fs::directory_iterator(instances))
      if (e.path().filename() != "3") fs::remove_all(e.path());
  };
  // The new instance is found by its name, so the test does not depend on which id it was given.
  const auto added_ids = [](const Workspace& w) {
    std::vector<InstanceId> ids;
    for (const Instance& i : w.instances)
      if (i.name == "Added") ids.push_back(i.id);
    return ids;
  };

  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "import");
    // One complete operation from start to saved workspace, true only if it went through without
    // an error and recorded one instance.
    const auto run = [&] {
      auto state = h.start();
      if (!copy) state->packs.prepared_pack = pack;
      const Status started = copy ? start_copy_instance(*state, 3, "Added", "", false)
                                  : start_import_instance(*state, "Added", "", {});
      if (!started) return false;
      // Waits for the save too, which puts the writing of workspace.json among the steps that can
      // be interrupted.
      h.pump_until(*state, [&] { return !state->operation_worker && !state->save_pending; });
      return !state->operation_error && added_ids(state->workspace).size() == 1;
    };
    using platform::FaultPoint;
    // A copy publishes its game files by one rename; an import links every file, then flushes.
    const std::vector<FaultPoint> points =
        copy ? std::vector{FaultPoint::Rename, FaultPoint::RenameNoReplace, FaultPoint::HardLink,
                           FaultPoint::FsyncDir}
             : std::vector{FaultPoint::Rename, FaultPoint::HardLink, FaultPoint::FsyncDir,
                           FaultPoint::FsyncFile};
    for (FaultPoint point : points) {
      reset();
      // The check runs after each interrupted attempt, with the number of steps skipped before the
      // kill in the trace.
      const int kills = test::kill_at_each_step(point, run, [&](int skip) {
        SCOPED_TRACE(skip);
        {
          auto state = h.start();
          // A save queued by the start has to finish before the file is read below. Recovery is
          // also expected to be silent, so a notice counts as a failure.
          h.pump_until(*state, [&] { return !state->save_pending; });
          EXPECT_FALSE(state->notice) << *state->notice;
        }
        const std::vector<InstanceId> ids = added_ids(h.read_saved_workspace());
        // An operation recorded twice would show up as two ids; none at all is a valid outcome for
        // an early kill.
        ASSERT_LE(ids.size(), 1u);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(instances))
          if (e.path().filename() != "3") left.insert(e.path().filename());
        if (ids.empty()) {
          // Without a record there must be no folder either, or the instance would take up space
          // without ever being listed.
          EXPECT_EQ(left, std::set<std::string>{});
        } else {
          // With a record there has to be exactly the folder of that id. If it is 4, the set is
          // just "4", and both files in it must have their full contents.
          EXPECT_EQ(left, std::set<std::string>{std::to_string(ids[0])});
          EXPECT_EQ(test::read_file(instance_game_dir(h.data_dir(), ids[0]) / "options.txt"),
                    "fov");
          EXPECT_EQ(test::read_file(instance_game_dir(h.data_dir(), ids[0]) / "config/x.toml"),
                    "x");
        }
        reset();
      });
      // A fault point that the operation does not pass would give 0 kills and no checks at all, so
      // that counts as a failure.
      EXPECT_GT(kills, 0) << static_cast<int>(point);
    }
  }
}

}  // namespace
}  // namespace vantor::launcher_state::testing
