// The game service's state: events taken in by the poll, starts refused or accepted, the
// readiness cache, and the job's outcome; the companion road with doubles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "game/norvale/readiness.h"
#include "game/service/install_launch.h"
#include "game/service/play_support.h"
#include "game/service/readiness.h"
#include "launcher_state/store/paths.h"
#include "support/temp_dir.h"

namespace vantor::game::service {
namespace {

using ::testing::HasSubstr;
using launcher_state::Instance;

// A companion side without a network: the build list fails, the rest is never asked.
class OfflineCompanion final : public NorvaleLauncher {
 public:
  // Public, so that a test can compare the service's error with the very text returned here.
  static constexpr std::string_view kOffline = "companion offline";
  Result<std::vector<norvale::Build>> fetch_official_norvale_builds(const download::DownloadClient&,
                                                                    const fs::path&) override {
    return fail(std::string(kOffline));
  }
  Result<NorvaleClient> launch_norvale_client(const fs::path&, const Instance&,
                                              const launcher_state::LaunchRequest&,
                                              const SharedCancelFlag&, const ProgressSink&,
                                              bool) override {
    return fail(std::string(kOffline));
  }
  Result<std::unique_ptr<RelayBridge>> start_relay_bridge() override {
    return fail(std::string(kOffline));
  }
  // Unlike the other calls, this one runs the real check against the data directory, which needs
  // no network.
  bool norvale_installation_ready(const fs::path& data_dir, const Instance& instance) override {
    return norvale::check_norvale_installation_ready(data_dir, instance);
  }
};

class GameServiceTest : public ::testing::Test {
 protected:
  // ASSERT returns from this helper alone; the calling test goes on after a failed send.
  void send(ServiceEvent event) { ASSERT_TRUE(harness_.service->events->send(std::move(event))); }
  GameService& service() { return *harness_.service; }
  // Puts a job in place without a worker thread, so a test decides which events arrive. Only the
  // job is replaced: history, counters and the cancel flag keep their values.
  void set_job(JobState state) {
    service().job = GameJob{};
    service().job->instance_id = 3;
    service().job->state = state;
  }

  test::TempDir root_;
  test::FakeGameMirror mirror_;
  // Declared last because it is built from root_ and mirror_; it is also destroyed first, while
  // both still exist.
  test::PlayHarness harness_{root_ / "data", mirror_, std::make_shared<OfflineCompanion>()};
};

TEST_F(GameServiceTest, APollTakesAtMost512EventsAndTheHistoryKeepsTheNewest) {
  set_job(JobState::Preparing);
  // Nothing polls during this loop, so all 600 events are queued at once.
  for (int i = 0; i < 600; ++i)
    send(ProgressReported{progress_count_event(fmt::format("step {}", i), uint64_t(i), 600)});
  PollResult first = service().poll_game_service();
  // 600 - 512 leaves 88 events, and more_pending tells the caller to poll again for them.
  EXPECT_TRUE(first.more_pending);
  EXPECT_EQ(service().progress_history.size(), 512u);
  PollResult second = service().poll_game_service();
  EXPECT_FALSE(second.more_pending);
  // The counter covers every report taken, while the history drops its oldest entries: with 600
  // reports and room for 512, steps 88 to 599 remain.
  EXPECT_EQ(service().progress_events, 600u);
  ASSERT_EQ(service().progress_history.size(), 512u);
  EXPECT_EQ(service().progress_history.front().label, "step 88");
  EXPECT_EQ(service().job->status, "step 599");
  EXPECT_EQ(service().job->done, 599u);
  EXPECT_EQ(service().job->total, 600u);
}

TEST_F(GameServiceTest, GameStartedAndJobFinishedMoveTheJob) {
  send(GameStarted{42});
  send(JobFinished{{JobOutcome::Kind::Failed, "ignored"}});
  // Events that arrive without a job are taken from the queue and dropped; they neither create a
  // job nor report a started game.
  EXPECT_FALSE(service().poll_game_service().game_started) << "no job, nothing to start";
  EXPECT_FALSE(service().job);

  set_job(JobState::Preparing);
  // A total left over from the preparation, to show that the start of the game resets it to 0.
  service().job->total = 9;
  send(JavaResolved{"/usr/bin/java", 17});
  send(GameStarted{42});
  EXPECT_TRUE(service().poll_game_service().game_started);
  EXPECT_EQ(service().job->state, JobState::Running);
  EXPECT_EQ(service().job->status, "Minecraft is running (PID 42)");
  EXPECT_EQ(service().job->progress.label, "Minecraft is running (PID 42)");
  EXPECT_EQ(service().job->total, 0u);
  // The Java version is kept under the id of the job's instance, which set_job makes 3.
  EXPECT_EQ(service().java_majors.at(3), 17u);
  EXPECT_TRUE(service().job_active());

  service().job->total = 5;
  send(JobFinished{{JobOutcome::Kind::Succeeded, "Minecraft exited normally"}});
  (void)service().poll_game_service();
  EXPECT_EQ(service().job->state, JobState::Succeeded);
  // Success moves done up to the total, here 5, so the progress ends full.
  EXPECT_EQ(service().job->done, 5u);
  EXPECT_EQ(service().job->progress.label, "Minecraft exited normally");
  EXPECT_FALSE(service().job_active());
}

TEST_F(GameServiceTest, TheWindowsSeeTheJobInTheirPhasesWithTheFailureTextOnlyWhenFailed) {
  EXPECT_FALSE(service().current_job());
  struct Case {
    JobState state;
    uint8_t phase;
    bool active;
  };
  // Success and cancellation share one phase, so the windows can tell them apart only by the
  // status text. Failure has its own phase and is the one state that fills the failure field.
  for (const Case& c : {Case{JobState::Preparing, launcher_state::kJobPreparing, true},
                        Case{JobState::Running, launcher_state::kJobRunning, true},
                        Case{JobState::Succeeded, launcher_state::kJobEnded, false},
                        Case{JobState::Cancelled, launcher_state::kJobEnded, false},
                        Case{JobState::Failed, launcher_state::kJobFailed, false}}) {
    set_job(c.state);
    service().job->status = "status line";
    const auto view = service().current_job();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->instance, 3u);
    EXPECT_EQ(view->phase, c.phase);
    EXPECT_EQ(view->active(), c.active);
    EXPECT_EQ(view->status, "status line");
    EXPECT_EQ(view->failure, c.state == JobState::Failed ? "status line" : "");
    EXPECT_EQ(view->cancel.get(), service().cancel.get()) << "a stop compares the flag itself";
  }
  // A job that has not reported shows no progress; its first report does.
  set_job(JobState::Preparing);
  service().progress_events = 0;
  EXPECT_FALSE(service().current_job()->progress);
  // One event is enough: the poll that takes it makes the label visible in the view.
  send(ProgressReported{progress_count_event("Downloading", 1, 4)});
  (void)service().poll_game_service();
  ASSERT_TRUE(service().current_job()->progress);
  EXPECT_EQ(service().current_job()->progress->label, "Downloading");
}

TEST_F(GameServiceTest, StartsAreRefusedInOrderAndChangeNothing) {
  // A Fabric instance without a loader version, which cannot be installed until one is chosen.
  Instance fabric = test::vanilla_instance(3, "1.21.1");
  fabric.loader = launcher_state::Loader::Fabric;
  auto bad_settings = test::play_request();
  bad_settings.preferences.jvm_args = "-Xmx2G";
  auto signed_out = test::play_request();
  signed_out.account_session.reset();
  // The version is used in paths, so one that climbs out of its folder must be refused.
  Instance unsafe = test::vanilla_instance(3, "../1.21.1");

  struct Case {
    std::optional<JobState> job;
    Instance instance;
    launcher_state::LaunchRequest request;
    bool launch;
    std::string refusal;
  };
  // Rows with several faults at once fix the order of the checks: an active job is named before
  // the missing loader version, and that before the bad settings. An empty refusal means that the
  // start must fail but its text is not compared. The last row shows that a failed job does not
  // block a new start; the missing account does.
  const Case cases[] = {
      {JobState::Running, fabric, bad_settings, true, std::string(kJobActive)},
      {JobState::Preparing, fabric, bad_settings, true, std::string(kJobActive)},
      {std::nullopt, fabric, bad_settings, true,
       "Choose a Fabric loader version in Edit instance before installing or launching this profile."},
      {std::nullopt, unsafe, test::play_request(), true, ""},
      {std::nullopt, test::vanilla_instance(3, "1.21.1"), bad_settings, true, ""},
      {JobState::Failed, test::vanilla_instance(3, "1.21.1"), signed_out, true,
       std::string(kSignInBeforePlaying)},
  };
  for (const Case& c : cases) {
    if (c.job) {
      set_job(*c.job);
    } else {
      service().job.reset();
    }
    // A mark in the history and the current flag serve as witnesses: a refused start must neither
    // clear the one nor replace the other. A new flag would cut a running job off from its stop.
    service().progress_history.push_back(stage_event("kept"));
    const SharedCancelFlag flag = service().cancel;
    Status started = service().start_install_or_launch(c.instance, c.request, c.launch,
                                                       harness_.wakes->waker());
    ASSERT_FALSE(started) << c.refusal;
    if (!c.refusal.empty()) {
      EXPECT_EQ(started.error().full_text(), c.refusal);
    }
    EXPECT_EQ(service().cancel, flag);
    EXPECT_EQ(service().progress_history.back().label, "kept");
    EXPECT_EQ(service().job.has_value(), c.job.has_value());
  }
}

TEST_F(GameServiceTest, AnInstallWithoutAnAccountIsAcceptedAndReportsItsFailure) {
  set_job(JobState::Failed);
  const SharedCancelFlag old_flag = service().cancel;
  auto request = test::play_request();
  request.account_session.reset();
  ASSERT_TRUE(service().start_install_or_launch(test::vanilla_instance(3, "1.21.1"), request, false,
                                                harness_.wakes->waker()));
  // Each accepted start gets a flag of its own, so a cancel of the earlier job cannot reach this
  // one.
  EXPECT_NE(service().cancel, old_flag);
  // Read before any poll: the start itself sets the state, the status and the empty history, not
  // an event from the worker.
  EXPECT_EQ(service().job->status, kStartingInstallation);
  EXPECT_EQ(service().job->state, JobState::Preparing);
  EXPECT_TRUE(service().progress_history.empty());
  harness_.run_until_finished();
  // The mirror serves no version list.
  EXPECT_EQ(service().job->state, JobState::Failed);
}

TEST(JobOutcome, GameAndRollbackFailuresStayFailuresWhenCancelled) {
  struct Case {
    Result<std::string> result;
    bool cancelled;
    JobOutcome outcome;
  };
  // The flag alone does not decide. A finished result stays a success, and game or rollback
  // failures stay failures, since the user must hear of them even after a stop. Any other error
  // becomes a cancellation with a prefix, which is why the cancel error's own text appears twice.
  // Without the flag an error is simply a failure, its contexts put in front.
  const Case cases[] = {
      {std::string("done"), true, {JobOutcome::Kind::Succeeded, "done"}},
      {std::unexpected(ErrorChain("Minecraft exited with exit code: 1. Open Console for details.",
                                  ErrorKind::GameFailure)),
       true,
       {JobOutcome::Kind::Failed, "Minecraft exited with exit code: 1. Open Console for details."}},
      {std::unexpected(ErrorChain("undo", ErrorKind::Rollback).context("Restore")), true,
       {JobOutcome::Kind::Failed, "Restore: undo"}},
      {std::unexpected(ErrorChain("Game stopped")), true,
       {JobOutcome::Kind::Cancelled, "Operation cancelled: Game stopped"}},
      {std::unexpected(ErrorChain::cancelled()), true,
       {JobOutcome::Kind::Cancelled, "Operation cancelled: Operation cancelled"}},
      {std::unexpected(ErrorChain("no network").context("Download")), false,
       {JobOutcome::Kind::Failed, "Download: no network"}},
  };
  for (const Case& c : cases) EXPECT_EQ(job_outcome(c.result, c.cancelled), c.outcome);
  // Vanilla has no loader version, so the one passed is left out; the two spaces in the text are
  // where it would stand.
  EXPECT_EQ(install_message("1.21.1", launcher_state::Loader::Vanilla, "ignored", 21),
            "Minecraft 1.21.1 \u00b7 Vanilla  installed \u00b7 Java 21 ready");
}

// A companion side whose readiness checks wait until released, and whose client is a shell.
class CompanionDouble final : public NorvaleLauncher {
 public:
  Result<std::vector<norvale::Build>> fetch_official_norvale_builds(const download::DownloadClient&,
                                                                    const fs::path&) override {
    return fail("offline");
  }
  Result<NorvaleClient> launch_norvale_client(const fs::path&, const Instance&,
                                              const launcher_state::LaunchRequest&,
                                              const SharedCancelFlag&, const ProgressSink&,
                                              bool) override {
    // Stands for a worker that throws instead of returning an error.
    if (panic) throw std::runtime_error("boom");
    NorvaleClient client;
    client.command.program = "/bin/sh";
    // The shell copies its standard input to the record file, its environment to a second one, and
    // prints the token so that a test can see it hidden in the log. With sh -c the argument after
    // the script is $0, so the session flag that may follow is seen by the service but ignored by
    // the script.
    client.command.args = {"-c", "cat > \"$RECORD\"; env > \"$RECORD.env\"; echo token " +
                                     std::string(test::kTestLocalToken),
                           "norvale-client"};
    if (session_flag) client.command.args.push_back("--session-stdin");
    client.command.set_env("RECORD", record.native());
    client.runtime_path = "/opt/norvale/bin/norvale";
    return client;
  }
  Result<std::unique_ptr<RelayBridge>> start_relay_bridge() override {
    struct Bridge final : RelayBridge {
      std::string environment_value() const override { return "wss://127.0.0.1:7/bridge"; }
    };
    return std::make_unique<Bridge>();
  }
  // Runs on the service's check threads and blocks there until release(). The wait gives up the
  // mutex, so several checks can be held at the same time. released is never reset, so later
  // checks return at once.
  bool norvale_installation_ready(const fs::path&, const Instance&) override {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return true;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  fs::path record;
  bool session_flag = true;
  bool panic = false;
  // Guards waiting and released, which the check threads and the test thread both touch.
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
};

Instance companion_instance(uint64_t id) {
  Instance instance = test::vanilla_instance(id, "1.21.1");
  // The id goes into the signature as well, so two instances never share the same build.
  instance.runtime = launcher_state::Runtime::norvale(norvale::Build{"1.0", "v1", "sums", fmt::format("sig{}", id)});
  return instance;
}

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    companion_->record = root_ / "stdin.bin";
    // The launches below use instance 8, whose directory is there before they start.
    fs::create_directories(launcher_state::instance_dir(root_ / "data", 8));
  }
  // Checks still waiting would keep the service from ending.
  void TearDown() override { companion_->release(); }
  test::TempDir root_;
  test::FakeGameMirror mirror_;
  std::shared_ptr<CompanionDouble> companion_ = std::make_shared<CompanionDouble>();
  // Destroyed before the other members, and after TearDown has released the checks, so its threads
  // can finish while the double still exists.
  test::PlayHarness harness_{root_ / "data", mirror_, companion_};
};

TEST_F(CompanionTest, TheClientGetsThePayloadAsBareBytesAndItsEnvironment) {
  harness_.sessions->warning = "careful";
  ASSERT_TRUE(harness_.service->start_install_or_launch(companion_instance(8), test::play_request(),
                                                        true, harness_.wakes->waker()));
  harness_.run_until_finished();
  EXPECT_EQ(harness_.service->job->status, kNorvaleExitedNormally);
  ASSERT_TRUE(harness_.started_pid);
  // An exact comparison: no newline or length around the JSON, and the input is closed after it,
  // or cat would never end.
  EXPECT_EQ(test::read_file(companion_->record),
            fmt::format(R"({{"name":"Steve","uuid":"0123456789abcdef0123456789abcdef","access_token":"{}"}})",
                        test::kTestLocalToken));
  const std::string env = test::read_file(companion_->record.native() + ".env");
  EXPECT_THAT(env, HasSubstr("NORVALE_API_DISCOVERY=http://127.0.0.1:9/discovery\n"));
  EXPECT_THAT(env, HasSubstr("VANTOR_NORVALE_WSS_BRIDGE=wss://127.0.0.1:7/bridge\n"));
  // The whole log is compared, so a stray line fails too. The client printed the real token, and
  // the log has the placeholder in its place; the session's warning follows the header.
  EXPECT_EQ(test::read_file(launcher_state::instance_log_path(root_ / "data", 8)),
            "[Vantor] Norvale \u00b7 Lumwing player: Steve\n[Vantor] Runtime: /opt/norvale/bin/norvale\n"
            "[Vantor] careful\ntoken [session hidden]\n");
}

TEST_F(CompanionTest, WithoutTheSessionFlagTheClientGetsAnEmptyInput) {
  // The payload goes only to a client whose arguments ask for it. The input must still be closed,
  // because the script's cat reads to the end.
  companion_->session_flag = false;
  ASSERT_TRUE(harness_.service->start_install_or_launch(companion_instance(8), test::play_request(),
                                                        true, harness_.wakes->waker()));
  harness_.run_until_finished();
  EXPECT_EQ(harness_.service->job->status, kNorvaleExitedNormally);
  EXPECT_EQ(test::read_file(companion_->record), "");
}

TEST_F(CompanionTest, HookFailuresAndPanicsBecomeTheJobsFailure) {
  auto request = test::play_request();
  // The hook fails before the client is run, and its exit has to end the job as failed.
  request.preferences.pre_launch = "sh -c 'exit 5'";
  ASSERT_TRUE(harness_.service->start_install_or_launch(companion_instance(8), request, true,
                                                        harness_.wakes->waker()));
  harness_.run_until_finished();
  EXPECT_EQ(harness_.service->job->state, JobState::Failed);
  EXPECT_THAT(harness_.service->job->status, ::testing::Not(HasSubstr("Pre-launch command")));

  companion_->panic = true;
  // An install this time, since a throw must be caught on that path too. The previous job has
  // failed and so does not block this start; the exception's text ends up in the status.
  ASSERT_TRUE(harness_.service->start_install_or_launch(companion_instance(8), test::play_request(),
                                                        false, harness_.wakes->waker()));
  harness_.run_until_finished();
  EXPECT_EQ(harness_.service->job->status, "Installation/launch worker panicked: boom");
}

TEST_F(CompanionTest, ReadinessRunsAtMostTwoChecksEvenAfterTheCacheIsEmptied) {
  GameService& service = *harness_.service;
  const UiWaker waker = harness_.wakes->waker();
  // No answer means not known yet. The second request for instance 1 finds its check running and
  // starts none, so the two checks belong to instances 1 and 2.
  EXPECT_EQ(service.request_readiness_check(companion_instance(1), waker), std::nullopt);
  EXPECT_EQ(service.request_readiness_check(companion_instance(1), waker), std::nullopt);
  EXPECT_EQ(service.request_readiness_check(companion_instance(2), waker), std::nullopt);
  EXPECT_EQ(service.request_readiness_check(companion_instance(3), waker), std::nullopt);
  EXPECT_EQ(service.readiness_generation, 2u) << "a third check was started";
  // The third instance gets an entry although no check runs for it; a later request can start one
  // when a place is free.
  EXPECT_EQ(service.readiness_cache.at(readiness_key(companion_instance(3))).running, 0u);

  // The end of a job empties the cache while both checks still run.
  ASSERT_TRUE(service.events->send(JobFinished{{JobOutcome::Kind::Failed, "x"}}));
  (void)service.poll_game_service();
  EXPECT_TRUE(service.readiness_cache.empty());
  // The limit must count live threads, not cache entries. The cache is empty now, and counting its
  // entries would allow two more checks beside the two still blocked.
  EXPECT_EQ(service.request_readiness_check(companion_instance(3), waker), std::nullopt);
  EXPECT_EQ(service.readiness_generation, 2u);

  companion_->release();
  // Both old checks have to be gone before the next request, which may then start the third check.
  harness_.run_until([&] { return service.readiness_threads_live->load() == 0; });
  EXPECT_EQ(service.request_readiness_check(companion_instance(3), waker), std::nullopt);
  EXPECT_EQ(service.readiness_generation, 3u);
  // The result arrives as an event, so the request is repeated between polls until the cache can
  // answer it.
  harness_.run_until([&] {
    return service.request_readiness_check(companion_instance(3), waker).has_value();
  });
  EXPECT_EQ(service.request_readiness_check(companion_instance(3), waker),
            (InstallationInfo{true, std::nullopt}));
}

TEST_F(CompanionTest, ReadinessResultsOfAnOlderCheckAndPruningOfIdleEntries) {
  GameService& service = *harness_.service;
  const UiWaker waker = harness_.wakes->waker();
  const ReadinessKey key = readiness_key(companion_instance(1));
  // An entry with one running check of generation 7. The event below carries generation 6, as a
  // check started before the cache was emptied would.
  service.readiness_cache[key] = ReadinessEntry{1, 7, std::nullopt, std::nullopt};
  ASSERT_TRUE(service.events->send(ReadinessChecked{key, 6, {true, std::nullopt}}));
  (void)service.poll_game_service();
  EXPECT_EQ(service.readiness_cache.at(key).info, std::nullopt);
  // The late result must not lower the count either, as the check of generation 7 is still out.
  EXPECT_EQ(service.readiness_cache.at(key).running, 1u);

  // Fills the cache to the limit with idle entries that have a result; the one for instance 1
  // counts towards the size.
  for (uint64_t id = 100; service.readiness_cache.size() < kReadinessPruneSize; ++id)
    service.readiness_cache[readiness_key(companion_instance(id))] =
        ReadinessEntry{0, 0, std::chrono::steady_clock::now(), InstallationInfo{}};
  (void)service.request_readiness_check(companion_instance(100), waker);
  EXPECT_EQ(service.readiness_cache.size(), kReadinessPruneSize) << "a known key prunes nothing";
  (void)service.request_readiness_check(companion_instance(99), waker);
  // A new key at the limit removes the idle entries. What stays is the entry with the running
  // check and the new one for instance 99.
  EXPECT_EQ(service.readiness_cache.size(), 2u);
  EXPECT_TRUE(service.readiness_cache.contains(key));
}

TEST_F(GameServiceTest, ListRequestsKeepTheirGuards) {
  // Vanilla has no loader list to fetch, and the other two versions are not plain names. The
  // guards act before an entry is made, so nothing is left looking as if it were loading.
  service().request_loader_catalogue(launcher_state::Loader::Vanilla, "1.21.1", harness_.wakes->waker());
  service().request_loader_catalogue(launcher_state::Loader::Fabric, "..", harness_.wakes->waker());
  service().request_loader_catalogue(launcher_state::Loader::Fabric, "1.21/1", harness_.wakes->waker());
  EXPECT_TRUE(service().loader_catalogues.empty());

  service().request_norvale_builds(harness_.wakes->waker(), false);
  EXPECT_TRUE(service().norvale_builds_loading);
  // A failed fetch also counts as loaded, with its error kept.
  harness_.run_until([&] { return service().norvale_builds_loaded; });
  EXPECT_EQ(service().norvale_builds_error, std::string(OfflineCompanion::kOffline));
  // Without the force flag a finished list is not asked for again, even after a failure; with it,
  // a new fetch starts.
  service().request_norvale_builds(harness_.wakes->waker(), false);
  EXPECT_FALSE(service().norvale_builds_loading);
  service().request_norvale_builds(harness_.wakes->waker(), true);
  EXPECT_TRUE(service().norvale_builds_loading);
  // Waits for the forced fetch, so the test does not end with a request still out.
  harness_.run_until([&] { return !service().norvale_builds_loading; });
}

}  // namespace
}  // namespace vantor::game::service
