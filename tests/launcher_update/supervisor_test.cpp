/*
 * Runs the real supervisor on a temporary installation whose releases are shell scripts. Each
 * script appends its name to starts.log and leaves marker files in the session directory it is
 * given. After a run, the tests compare that log with installed.json, pending.json and the
 * directories that remain, which shows which releases were started, accepted, rolled back or
 * pruned. Releases are stored and records written before run_supervisor is called, and one call
 * carries the whole chain of starts.
 */
#include "launcher_update/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "launcher_update/launcher_executable.h"
#include "records/json.h"
#include "support/temp_dir.h"

namespace vantor::launcher_update {
namespace {

namespace fs = std::filesystem;

// Stored releases are small scripts that log their start, then do what the test asks:
// report the window, ask for a restart, exit with a status or hang.
class SupervisorTest : public ::testing::Test {
 protected:
  // The defaults describe a healthy release: it reports its window, asks for nothing and exits
  // with 0.
  struct Behaviour {
    bool ready = true;
    bool restart = false;
    int status = 0;
    bool hang = false;
    std::string writes_pending;  // a record this release leaves as pending.json
    std::string waits_for;       // a file it waits for (at most 10 s) before it exits
  };
  static Behaviour behaves(bool ready, bool restart, int status, bool hang,
                           std::string writes_pending = {}) {
    return Behaviour{ready, restart, status, hang, std::move(writes_pending), {}};
  }

  // Builds the script, publishes it under the directory named by its own SHA-256 and returns the
  // matching record. The script text contains the name and the behaviour, so different releases
  // get different digests, while storing the same pair again within a test gives the same
  // identity.
  Release store(const std::string& name, const std::string& version, const Behaviour& b) {
    // $1 must be the managed session flag and $2 is the session directory; any other call exits
    // with 9 before logging. A "recovered" file in that directory is how a release learns that
    // another one failed, and it changes the logged line from "active" to "active recovered".
    std::string script = fmt::format(
        "#!/bin/sh\n"
        "[ \"$1\" = --vantor-managed-session ] || exit 9\n"
        "if [ -e \"$2/recovered\" ]; then echo '{0} recovered' >> '{1}'; else echo '{0}' >> '{1}'; fi\n",
        name, log_.string());
    // Written before the ready and restart markers, so the pending record is complete by the time
    // the supervisor can react to either of them.
    if (!b.writes_pending.empty())
      script += fmt::format("printf '%s' '{}' > '{}'\n", b.writes_pending,
                            (installation_.dir / "pending.json").string());
    if (b.ready) script += "touch \"$2/ready\"\n";
    if (b.restart) script += "touch \"$2/restart\"\n";
    // Far longer than the 1500 ms in fast_, so a hanging release that never reported is bound to
    // miss the deadline.
    if (b.hang) script += "sleep 30\n";
    // 200 rounds of 0.05 s give the 10 s limit, so a test that never creates the file cannot block
    // the script forever.
    if (!b.waits_for.empty())
      script += fmt::format("i=0; while [ ! -e '{}' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n",
                            b.waits_for);
    script += fmt::format("exit {}\n", b.status);
    const fs::path source = dir_.write("sources/" + name, script);
    auto digest = sha256_file(source);
    const Release release{version, Payload{digest->sha256, digest->size}};
    auto target = release_executable_path(installation_, digest->sha256);
    EXPECT_TRUE(publish_launcher_executable(source, *target, true));
    return release;
  }
  std::string pending_text(const Release& r) { return records::write_json_compact(r); }
  void install(const Installed& record) {
    ASSERT_TRUE(write_installed_record(installation_.dir / "installed.json", record));
  }
  std::string log() { return fs::exists(log_) ? test::read_file(log_) : ""; }
  Installed installed() { return *read_installed_record(installation_.dir / "installed.json"); }
  // Each comparison adds 0 or 1. Tests expect 0 after a run, since session directories must not
  // outlive it.
  size_t sessions_left() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(installation_.dir))
      n += e.path().filename().string().starts_with("session-");
    return n;
  }

  test::TempDir dir_;
  fs::path log_ = dir_ / "starts.log";
  LauncherInstallation installation_ = launcher_installation_at(dir_ / "install");
  SupervisorOptions fast_{std::chrono::milliseconds(1500)};
  void SetUp() override { fs::create_directories(installation_.dir); }
};

TEST_F(SupervisorTest, AnUpdateIsTriedAcceptedAndTheStoreIsPruned) {
  // Stored first because the script of active embeds this release's record, digest included.
  const Release next = store("next", "0.2.0", {});
  const Release active =
      store("active", "0.1.0", behaves(true, true, 0, false, pending_text(next)));
  install(Installed{active, std::nullopt});
  // Has the form of a release identity but is named by neither record, so it gets pruned.
  // notes.txt is not an identity and has to survive.
  const std::string stale(64, 'e');
  fs::create_directories(installation_.dir / "versions" / stale);
  dir_.write("install/versions/notes.txt", "kept");

  ASSERT_TRUE(run_supervisor(installation_, fast_));
  // A single call starts both: active leaves the pending record, asks for a restart and exits with
  // 0, then next runs as the trial and is accepted.
  EXPECT_EQ(log(), "active\nnext\n");
  EXPECT_EQ(installed(), (Installed{next, active}));
  EXPECT_FALSE(fs::exists(installation_.dir / "pending.json"));
  EXPECT_FALSE(fs::exists(installation_.dir / "versions" / stale));
  EXPECT_TRUE(fs::exists(installation_.dir / "versions" / active.payload.sha256));
  EXPECT_TRUE(fs::exists(installation_.dir / "versions/notes.txt"));
  EXPECT_EQ(sessions_left(), 0u);
}

TEST_F(SupervisorTest, ATrialIsAcceptedTheMomentItReports) {
  const Release active = store("active", "0.1.0", {});
  Behaviour waiting = behaves(true, false, 0, false);
  // Keeps the trial running after it has reported, so the record can be observed changing before
  // the process ends.
  waiting.waits_for = (dir_ / "go").string();
  const Release next = store("next", "0.2.0", waiting);
  install(Installed{active, std::nullopt});
  ASSERT_TRUE(write_version_record(installation_.dir / "pending.json", next));
  // Written by the supervisor thread and read only after join, so it needs no lock.
  Status result;
  std::thread supervisor([&] { result = run_supervisor(installation_, fast_); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool accepted = false;
  while (!accepted && std::chrono::steady_clock::now() < until) {
    auto record = read_installed_record(installation_.dir / "installed.json");
    accepted = record && record->active == next;
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Created even when the wait above timed out, so that the trial can exit and join can return.
  dir_.write("go", "");
  supervisor.join();
  EXPECT_TRUE(accepted) << "the record changes while the trial still runs";
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(installed(), (Installed{next, active}));
  EXPECT_EQ(log(), "next\n");
}

TEST_F(SupervisorTest, ARestartCountsOnlyAfterACleanExit) {
  const Release next = store("next", "0.2.0", {});
  // Same as the accepted update except for exit status 1, which cancels the restart request: next
  // is not started and its record stays.
  const Release active =
      store("active", "0.1.0", behaves(true, true, 1, false, pending_text(next)));
  install(Installed{active, std::nullopt});
  ASSERT_TRUE(run_supervisor(installation_, fast_));
  EXPECT_EQ(log(), "active\n");
  EXPECT_EQ(installed(), (Installed{active, std::nullopt}));
  EXPECT_TRUE(fs::exists(installation_.dir / "pending.json")) << "left for the next start";
}

TEST_F(SupervisorTest, RejectedTrialsAndRollBacks) {
  struct Case {
    const char* name;
    Behaviour trial;        // the pending release's behaviour
    bool trial_missing;     // its stored file is gone
    std::string expected_log;
  };
  const Case cases[] = {
      {"trial crashes before reporting", behaves(false, false, 3, false), false,
       "trial\nactive recovered\n"},
      {"trial never reports within the deadline", behaves(false, false, 0, true), false,
       "trial\nactive recovered\n"},
      {"trial's stored file is missing", {}, true, "active recovered\n"},
  };
  for (const Case& c : cases) {
    // Clears the previous round's lines so that each case compares only its own starts; removing a
    // log that does not exist yet is no error.
    fs::remove(log_);
    const Release active = store("active", "0.1.0", {});
    const Release trial = store("trial", "0.2.0", c.trial);
    // The record still names this release, but its executable is gone, so "trial" never reaches
    // the log and active starts with the recovery notice.
    if (c.trial_missing) fs::remove(*release_executable_path(installation_, trial.payload.sha256));
    install(Installed{active, std::nullopt});
    ASSERT_TRUE(write_version_record(installation_.dir / "pending.json", trial));
    auto run = run_supervisor(installation_, fast_);
    ASSERT_TRUE(run) << c.name << ": " << run.error().full_text();
    EXPECT_EQ(log(), c.expected_log) << c.name;
    EXPECT_EQ(installed(), (Installed{active, std::nullopt})) << c.name;
    EXPECT_FALSE(fs::exists(installation_.dir / "pending.json")) << c.name;
  }

  // The active release ends without its window: the previous one takes over.
  fs::remove(log_);
  const Release old = store("old", "0.1.0", {});
  const Release broken = store("broken", "0.2.0", behaves(false, false, 1, false));
  // The roll-back makes old active and leaves previous empty, so a release that failed is not kept
  // as something to return to.
  install(Installed{broken, old});
  ASSERT_TRUE(run_supervisor(installation_, fast_));
  EXPECT_EQ(log(), "broken\nold recovered\n");
  EXPECT_EQ(installed(), (Installed{old, std::nullopt}));

  // Without a previous release the supervisor gives up (the roll-back's normal end pruned the
  // broken release, so it is stored again).
  fs::remove(log_);
  // The returned record is not needed: the same name and behaviour give the same digest, so broken
  // still describes this file.
  store("broken", "0.2.0", behaves(false, false, 1, false));
  install(Installed{broken, std::nullopt});
  auto failed = run_supervisor(installation_, fast_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "The installed launcher did not start");
  EXPECT_EQ(sessions_left(), 0u);
}

TEST_F(SupervisorTest, PendingRecordsThatAreNotTried) {
  const Release active = store("active", "0.1.0", {});
  install(Installed{active, std::nullopt});
  // Same version: deleted, not tried, no recovery notice.
  const Release same = store("same", "0.1.0+build.2", {});
  ASSERT_TRUE(write_version_record(installation_.dir / "pending.json", same));
  ASSERT_TRUE(run_supervisor(installation_, fast_));
  EXPECT_EQ(log(), "active\n");
  EXPECT_FALSE(fs::exists(installation_.dir / "pending.json"));
  // Unreadable: deleted, and the session learns of it.
  fs::remove(log_);
  dir_.write("install/pending.json", "{not json");
  ASSERT_TRUE(run_supervisor(installation_, fast_));
  EXPECT_EQ(log(), "active recovered\n");
  EXPECT_FALSE(fs::exists(installation_.dir / "pending.json"));
}

TEST_F(SupervisorTest, HeldLocksEndTheSupervisorAtOnce) {
  const Release active = store("active", "0.1.0", {});
  install(Installed{active, std::nullopt});
  for (std::string_view lock : {kLauncherLockName, kRunningLockName}) {
    // Scoped to the loop body, so the launcher lock is released before the running lock is tried
    // alone. Either one makes the supervisor return success without starting a release, hence the
    // empty log.
    auto held = try_lock_file(installation_.dir / lock);
    ASSERT_TRUE(held && std::holds_alternative<HeldLock>(*held));
    EXPECT_TRUE(run_supervisor(installation_, fast_)) << lock;
    EXPECT_EQ(log(), "") << lock;
  }
  // Both locks are free again here, so the run gets as far as the missing record and fails instead
  // of ending quietly.
  fs::remove(installation_.dir / "installed.json");
  auto missing = run_supervisor(installation_, fast_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "The installed launcher is missing its version record");
}

}  // namespace
}  // namespace vantor::launcher_update
