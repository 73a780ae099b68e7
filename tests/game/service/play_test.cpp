// Play end to end: the machine's Java 17 runs a game stand-in compiled from tests/fixtures,
// installed from a loopback mirror of the game maker's services into an empty data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "game/content_install/lock.h"
#include "game/java_test_support.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/update/update_paths.h"
#include "game/service/exit_report.h"
#include "game/service/install_launch.h"
#include "game/service/play_support.h"
#include "launcher_state/store/paths.h"
#include "platform/files.h"
#include "records/json_writer.h"
#include "support/process_table.h"
#include "support/temp_dir.h"

namespace vantor::game::service {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::kTestLocalToken;

// The release the suite puts on its mirror and the instance asks for. The expected log and status
// texts below spell it out as 1.21.1, so they have to change together with it.
constexpr std::string_view kRelease = "1.21.1";

// Splits at line feeds. Blank lines inside the text are kept, but a final line feed adds no empty
// last element: "a\n\nb\n" gives "a", "", "b". Empty text gives an empty vector, so callers that
// use back() or an index need text in the log.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The mirror is built once for the whole suite, while the data directory, the instance and the
// harness are new for each test. Tests therefore share the mirror's request count but no installed
// files.
class PlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(test::play_jars().client_jar.empty());
    mirror_ = new test::FakeGameMirror();
    test::add_test_release(*mirror_, test::play_release(std::string(kRelease)));
  }
  static void TearDownTestSuite() {
    delete mirror_;
    mirror_ = nullptr;
  }

  void SetUp() override {
    harness_ = std::make_unique<test::PlayHarness>(data_, *mirror_);
    fs::create_directories(launcher_state::instance_dir(data_, kId));
  }

  // Starts the job and returns without waiting for it; finish() drives it to its end. With launch
  // false the job installs and stops there. A failed assertion in here leaves this helper but not
  // the test that called it.
  void play(const launcher_state::LaunchRequest& request, bool launch = true) {
    Status started = harness_->service->start_install_or_launch(instance_, request, launch,
                                                                harness_->wakes->waker());
    ASSERT_TRUE(started) << started.error().full_text();
  }
  // The reference points into the job the service holds, so read what is needed from it before the
  // next play().
  const GameJob& finish() {
    harness_->run_until_finished();
    return *harness_->service->job;
  }
  std::string session_log() const {
    return test::read_file(launcher_state::instance_log_path(data_, kId));
  }
  std::map<std::string, std::vector<std::string>> record() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& line :
         lines_of(test::read_file(launcher_state::instance_game_dir(data_, kId) / "play-record.txt"))) {
      // Only the first colon separates, so a value may contain more of them: "env:A=b:c" is stored
      // under "env" as "A=b:c".
      const size_t colon = line.find(':');
      out[line.substr(0, colon)].push_back(line.substr(colon + 1));
    }
    return out;
  }

  // One test writes its receipt to a literal "data/instances/7" path, which has to follow this
  // number.
  static constexpr uint64_t kId = 7;
  static inline test::FakeGameMirror* mirror_ = nullptr;
  test::TempDir root_;
  // Built from root_, so root_ must stay declared before it. harness_ comes last and is destroyed
  // first, while the directory its service works in still exists.
  fs::path data_ = root_ / "data";
  launcher_state::Instance instance_ = test::vanilla_instance(kId, std::string(kRelease));
  std::unique_ptr<test::PlayHarness> harness_;
};

// One run checks the job's outcome, the log's exact opening lines, the hiding of the token and
// what the game itself received.
TEST_F(PlayTest, PlayFromAnEmptyDataDirectoryRunsTheGameAndHidesItsToken) {
  auto request = test::play_request("PLAY_ACTIONS=echo");
  request.preferences.pre_launch = "sh -c 'echo pre-launch hook'";
  request.preferences.post_exit = "sh -c 'echo post-exit hook'";
  harness_->sessions->warning = "The renewed session could not be saved.";
  play(request);
  const GameJob& job = finish();

  EXPECT_EQ(job.state, JobState::Succeeded) << job.status;
  EXPECT_EQ(job.status, kExitedNormally);
  // A superset match: the job may report further labels, and the order of these three is not
  // checked.
  EXPECT_THAT(harness_->labels, ::testing::IsSupersetOf({std::string("Finding Java 17…"),
                                                          std::string(kConnectingAccount),
                                                          std::string(kStartingMinecraft)}));
  ASSERT_TRUE(harness_->started_pid);
  EXPECT_THAT(harness_->statuses,
              ::testing::Contains(fmt::format("Minecraft is running (PID {})", *harness_->started_pid)));
  EXPECT_EQ(harness_->service->java_majors.at(kId), 17u);
  // The count has to be back at zero once the job has ended, which shows that the job let go of
  // the session instead of keeping its server running.
  EXPECT_EQ(harness_->sessions->live_servers->load(), 0) << "the session server outlived the job";

  const std::string log = session_log();
  EXPECT_THAT(log, Not(HasSubstr(std::string(kTestLocalToken))));
  const std::vector<std::string> lines = lines_of(log);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[Vantor] Minecraft 1.21.1 \u00b7 Java 17");
  EXPECT_EQ(lines[1], "[Vantor] Lumwing player: Steve");
  EXPECT_THAT(lines[2], ::testing::StartsWith("[Vantor] Runtime: /"));
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "[Vantor] The renewed session could not be saved.");
  // The trailing space stands before the loader version, which is empty for Vanilla.
  EXPECT_EQ(lines[5], "[Vantor] Loader: Vanilla ");
  EXPECT_EQ(lines[6], "pre-launch hook");
  EXPECT_EQ(lines.back(), "post-exit hook");
  // Both streams, each with the token whole, split over two writes, and twice in a row.
  for (std::string_view expected :
       {"whole [session hidden] end", "split [session hidden] end",
        "adjacent [session hidden][session hidden] end"}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 2) << expected;
  }

  auto seen = record();
  // The token has to reach the game unchanged, since hiding it concerns the log alone. The command
  // line carries a placeholder in its place, because other processes can read a command line
  // through /proc.
  EXPECT_EQ(seen["token"], std::vector<std::string>{std::string(kTestLocalToken)});
  EXPECT_EQ(seen["stdin-after-frame"], std::vector<std::string>{"0"});
  ASSERT_EQ(seen["cmdline"].size(), 1u);
  EXPECT_THAT(seen["cmdline"][0], HasSubstr("__VANTOR_LUMWING_SESSION__"));
  EXPECT_THAT(seen["cmdline"][0], Not(HasSubstr(std::string(kTestLocalToken))));
  EXPECT_THAT(seen["env"], ::testing::Contains("PLAY_ACTIONS=echo"));

  // The installation was recorded for the readiness check.
  auto summary = test::read_file(launcher_state::instance_dir(data_, kId) / "installation-summary.json");
  EXPECT_THAT(summary, HasSubstr(R"("info":{"ready":true,"java_major":17})"));
}

// Installs once without launching, then plays twice on that installation, so both runs can be held
// to making no request at all.
TEST_F(PlayTest, AnInstalledGameStartsWithoutTheNetworkAndReportsHowItEnded) {
  play(test::play_request(), false);
  ASSERT_EQ(finish().state, JobState::Succeeded);
  EXPECT_EQ(harness_->service->job->status,
            "Minecraft 1.21.1 \u00b7 Vanilla  installed \u00b7 Java 17 ready");

  // The status is only the beginning of the expected text; the sentence about the failing
  // post-exit hook follows it.
  struct Case {
    std::string actions;
    JobState state;
    std::string status;
  };
  // The first case gets the general sentence with the exit code. The second has a cause the
  // service recognises, and that sentence replaces the general one.
  const Case cases[] = {
      {"exit:3", JobState::Failed, "Minecraft exited with exit code: 3. Open Console for details."},
      {"graphics", JobState::Failed, std::string(kEglDisplayFailed)},
  };
  for (const Case& c : cases) {
    // The mirror has already served the installation and perhaps other tests, so the count is
    // compared with its value before this run and not with zero.
    const size_t requests = mirror_->request_count();
    auto request = test::play_request("PLAY_ACTIONS=" + c.actions);
    // The hook does two things that are checked apart: its output must be the last line of the
    // log, and its exit code 4 must add a sentence to the status without hiding the game's own
    // failure.
    request.preferences.post_exit = "sh -c 'echo post-exit; exit 4'";
    play(request);
    const GameJob& job = finish();
    EXPECT_EQ(job.state, c.state) << c.actions;
    // A failing post-exit hook adds its sentence after the game's own failure, on one line.
    EXPECT_THAT(job.status, ::testing::StartsWith(c.status + " Post-exit command: ")) << c.actions;
    EXPECT_THAT(job.status, Not(HasSubstr("\n"))) << c.actions;
    EXPECT_EQ(mirror_->request_count(), requests) << c.actions << ": the network was used";
    EXPECT_EQ(lines_of(session_log()).back(), "post-exit") << c.actions;
  }
}

TEST_F(PlayTest, StopEndsTheWholeGameGroupAndSkipsThePostExitHook) {
  auto request = test::play_request("PLAY_ACTIONS=child,ignore-term,wait");
  request.preferences.post_exit = "sh -c 'echo post-exit hook'";
  play(request);
  // Until the game says it is ready, its child started.
  harness_->run_until([&] { return session_log().find("ready\n") != std::string::npos; });
  ASSERT_TRUE(harness_->started_pid);
  // The started PID is used as the process group id as well, which holds only as long as the game
  // is started as the leader of its own group.
  const int group = static_cast<int>(*harness_->started_pid);

  // A second start while the game runs is refused and leaves it alone.
  Status second = harness_->service->start_install_or_launch(instance_, request, true,
                                                             harness_->wakes->waker());
  // The refusal comes back from the call itself, before any polling, and the job that is running
  // keeps its state.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full_text(), kJobActive);
  EXPECT_EQ(harness_->service->job->state, JobState::Running);

  // This only asks for the stop. The final state is read after finish() has polled the job to its
  // end.
  harness_->service->cancel_game_job();
  const GameJob& job = finish();
  EXPECT_EQ(job.state, JobState::Cancelled);
  EXPECT_EQ(job.status, "Operation cancelled: Game stopped");
  EXPECT_THAT(session_log(), Not(HasSubstr("post-exit hook")));
  // Looks at the whole group and not just the started process, so a child that outlived the stop
  // would show up here.
  EXPECT_THAT(test::live_group_members(group), ::testing::IsEmpty());
  // Proves that the child really ran; without it the empty group above could also mean that none
  // was ever started.
  ASSERT_EQ(record()["child"].size(), 1u);
}

}  // namespace
}  // namespace vantor::game::service

namespace vantor::game::service {
namespace {

// A process that takes the instance's content lock and starts an update (its folder made, as
// while it stages the release), then waits until it is killed.
pid_t start_update_holder(const fs::path& instance) {
  // The pipe tells the parent when the child is set up, so the caller never races against a lock
  // that is not taken yet.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    // The child stays inside this block until it is killed, so it never goes on into the parent's
    // test code. SIGKILL runs no destructors, which leaves the update folder on disk as a crash
    // would.
    auto lock = content_install::ContentLock::acquire(instance,
                                                      content_install::ContentLockForm::Installer);
    // Without the lock a failed result takes the folder's place, so the single test of folder
    // below covers both steps.
    auto folder = lock ? platform::TempDir::create(instance, modpack::kPackUpdateDirPrefix)
                       : Result<platform::TempDir>(fail("no lock"));
    const char c = folder ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char got = 'n';
  // Waits for the child's byte; 'y' is sent only after both the lock and the folder were obtained.
  const bool started = child > 0 && ::read(ready[0], &got, 1) == 1 && got == 'y';
  ::close(ready[0]);
  ::close(ready[1]);
  return started ? child : -1;
}

// Lists the lock file and update folders directly inside the directory. The order is whatever the
// file system gives, so the tests compare the number of names or expect none.
std::vector<std::string> ours_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == content_install::kContentLockFileName ||
        name.starts_with(modpack::kPackUpdateDirPrefix))
      out.push_back(name);
  }
  return out;
}

// The game never starts on files a live update is changing; once that process is dead, Play
// finishes what it left first and installs the game the receipt names, the record following.
TEST_F(PlayTest, AnUpdateLeftByAKilledProcessIsFinishedFirstAndALiveOneRefusesPlay) {
  const fs::path dir = launcher_state::instance_dir(data_, kId);
  // The receipt names 1.21.1 while the instance record will say 1.20.1, so the version in the
  // final status shows which of the two the job followed.
  modpack::ReceiptHints receipt;
  receipt.schema = modpack::kPackReceiptSchema;
  receipt.format = "mrpack";
  receipt.name = "Pack";
  receipt.minecraft = std::string(kRelease);
  receipt.loader = "Vanilla";
  records::JsonWriter w(records::JsonWriter::Layout::Pretty);
  modpack::write_receipt_hints(w, receipt);
  root_.write("data/instances/7/pack-receipt.json", w.take());
  // The record was never saved after the update: it still names the release before.
  instance_.version = "1.20.1";

  pid_t holder = start_update_holder(dir);
  ASSERT_GT(holder, 0);
  // Never outlives the test, also when an assertion ends it early.
  const std::unique_ptr<pid_t, void (*)(pid_t*)> reaped(&holder, [](pid_t* pid) {
    if (*pid <= 0) return;
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  });
  // Installing without a launch is refused as well, because that too would write into the files
  // being updated.
  play(test::play_request(), false);
  const GameJob& refused = finish();
  EXPECT_EQ(refused.state, JobState::Failed);
  EXPECT_THAT(refused.status, HasSubstr(std::string(kCannotPlayHalfChanged)));
  EXPECT_THAT(refused.status, HasSubstr(std::string(content_install::kContentLockBusy)));
  EXPECT_THAT(harness_->labels, ::testing::Contains(std::string(kFinishingInterruptedUpdate)));
  // The lock file and the update folder are both still there, so the refused job cleaned nothing
  // away from under the living process.
  EXPECT_EQ(ours_in(dir).size(), 2u);
  EXPECT_TRUE(harness_->record_fixes.empty());

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  // Waiting makes sure the process is gone before Play tries again. The PID may be reused from
  // here on, which is why the guard is disarmed next.
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  holder = -1;
  // Otherwise the label left by the refused run would satisfy the check after the second one.
  harness_->labels.clear();
  play(test::play_request(), false);
  const GameJob& job = finish();
  EXPECT_EQ(job.state, JobState::Succeeded) << job.status;
  EXPECT_EQ(job.status, "Minecraft 1.21.1 \u00b7 Vanilla  installed \u00b7 Java 17 ready");
  EXPECT_THAT(harness_->labels, ::testing::Contains(std::string(kFinishingInterruptedUpdate)));
  EXPECT_EQ(ours_in(dir), std::vector<std::string>{});
  // Exactly one correction is reported, carrying the receipt's version, its loader and an empty
  // loader version.
  EXPECT_EQ(harness_->record_fixes,
            (std::vector<launcher_state::InstanceRecordFix>{
                {kId, std::string(kRelease), launcher_state::Loader::Vanilla, ""}}));
}

// While the launcher's own start-up recovery holds the instance's lock, Play waits for it
// rather than refusing, and goes on once it let go.
TEST_F(PlayTest, PlayWaitsForTheStartUpRecoveryOfItsInstance) {
  const fs::path dir = launcher_state::instance_dir(data_, kId);
  // Announces a recovery of this directory. It is held in an optional so that the test can end it
  // in the middle of its scope.
  std::optional<content_install::StartupRecoveryMark> mark(std::in_place, dir);
  auto held = content_install::ContentLock::acquire_unless_held(
      dir, content_install::ContentLockForm::Adoption);
  // Two checks: that the attempt raised no error, and that it really got the lock instead of
  // finding it held.
  ASSERT_TRUE(held && *held);
  play(test::play_request(), false);
  // Let go once Play waits for it; a Play that refused never waits, and the bound ends that.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Nothing polls the service during this loop, so the waiting has to happen away from this
  // thread.
  while (content_install::StartupRecoveryMark::waiting() == 0 &&
         std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The lock goes before the mark. The other way round, there would be a moment with the lock held
  // and no recovery announced, which is the situation Play refuses.
  held->reset();
  mark.reset();
  const GameJob& job = finish();
  EXPECT_EQ(job.state, JobState::Succeeded) << job.status;
  EXPECT_EQ(ours_in(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantor::game::service
