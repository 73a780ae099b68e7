/*
 * Checks when request_play refuses to start an install or launch, what reaches the game service
 * when it agrees, and how build_launch_request combines workspace values with an instance's own
 * settings. The tests put blockers straight into the state's fields and the account double, then
 * read the error text or the calls recorded by FakeGameService. The request cases are a table run
 * by one parameterised test.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "launcher_state/launcher_state.h"
#include "launcher_state_doubles.h"

namespace vantor::launcher_state::testing {
namespace {

// The id 5 is used throughout these tests, also as the key of the instance settings.
Workspace one_instance_workspace() {
  Workspace w = default_workspace();
  w.instances = {make_instance(5, "Five")};
  w.selected = 5;
  return w;
}

TEST(LauncherStatePlay, ReadOnlyIsRefusedFirst) {
  Harness h;
  // An unfinished JSON object cannot be loaded, so the state starts read-only. The two blockers
  // set below would give other texts if they were checked first.
  h.write_workspace_bytes("{");
  auto state = h.start();
  state->creation_cancel = make_cancel_flag();
  state->file_operation_active = true;
  EXPECT_EQ(request_play(*state, 5, true).error().full_text(),
            "The workspace is read-only; resolve the startup error first");
}

// Every precondition fails at first; lifting them one by one shows each refusal in its turn.
TEST(LauncherStatePlay, RefusalsComeInTheirOrder) {
  Harness h;
  h.write_workspace(one_instance_workspace());
  auto state = h.start();
  FakeGameService* service = h.service;
  // Leaves the state without a service while keeping the object alive, so the raw `service`
  // pointer stays valid until it is put back.
  auto parked_service = std::move(state->game_service);
  state->creation_cancel = make_cancel_flag();
  state->file_operation_active = true;
  h.account->task = true;
  h.account->signed_in = std::make_shared<FakeSession>();

  auto refusal = [&](InstanceId id, bool launch) {
    Status result = request_play(*state, id, launch);
    // A refusal must show the same text in the notice and the operation error; a start must leave
    // no notice.
    EXPECT_EQ(state->notice, result ? std::optional<std::string>() : state->operation_error);
    return result ? std::string("started") : result.error().full_text();
  };
  // Instance 9 does not exist. Its own refusal stays hidden until the earlier checks pass, which
  // proves their order.
  EXPECT_EQ(refusal(9, true), "Wait for instance creation to finish");
  state->creation_cancel.reset();
  EXPECT_EQ(refusal(9, true), "Wait for instance file operations to finish");
  state->file_operation_active = false;
  // A session is present here, but the running account task is enough to refuse. Once both are
  // gone, the missing session gives the same text.
  EXPECT_EQ(refusal(9, true), "Sign in to Lumwing before playing");
  h.account->task = false;
  h.account->signed_in.reset();
  EXPECT_EQ(refusal(9, true), "Sign in to Lumwing before playing");
  // Installing needs no sign-in.
  EXPECT_EQ(refusal(9, false), "This instance no longer exists");
  EXPECT_EQ(refusal(5, false), "The installation backend is unavailable");
  state->game_service = std::move(parked_service);
  service->play_refusal =
      "Another installation or game session is active. Cancel or stop it first.";
  EXPECT_EQ(refusal(5, false),
            "Another installation or game session is active. Cancel or stop it first.");
  service->play_refusal.reset();
  EXPECT_EQ(refusal(5, false), "started");
  h.account->signed_in = std::make_shared<FakeSession>();
  EXPECT_EQ(refusal(5, true), "started");

  // The refused request, the install and the launch, in that order; the earlier refusals never got
  // as far as the service.
  ASSERT_EQ(service->plays.size(), 3u);
  EXPECT_FALSE(service->plays[1].launch);
  EXPECT_TRUE(service->plays[2].launch);
  EXPECT_EQ(service->plays[2].instance, state->workspace.instances.front());
  EXPECT_EQ(service->plays[2].request.account_session, h.account->signed_in);
}

TEST(LauncherStatePlay, RunningOperationAlsoBlocksPlay) {
  Harness h;
  h.write_workspace(one_instance_workspace());
  auto state = h.start();
  // An occupied worker slot blocks play by itself; this test leaves `file_operation_active` alone.
  state->operation_worker =
      OperationWorker{std::nullopt, std::make_shared<Channel<OperationEvent>>(), make_cancel_flag(),
                      std::make_shared<ProgressSlot>(), true};
  EXPECT_EQ(request_play(*state, 5, false).error().full_text(),
            "Wait for instance file operations to finish");
  // No thread stands behind this worker and nothing closes its channel, so it is taken out before
  // the state is destroyed.
  state->operation_worker.reset();
}

struct RequestCase {
  const char* name;
  std::optional<InstanceSettings> settings;
  uint32_t workspace_memory_gb;
  // In megabytes, while the maximum is in gigabytes, so the limit is the maximum times 1024.
  uint32_t min_memory_mb;
  uint32_t expected_memory_gb;
  uint32_t expected_min_memory_mb;
  std::string expected_java_path;
};

// The test log names a case rather than dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class LauncherStateLaunchRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(LauncherStateLaunchRequest, CarriesTheInstanceOverridesInRange) {
  const RequestCase& c = GetParam();
  Harness h;
  Workspace w = one_instance_workspace();
  w.memory_gb = c.workspace_memory_gb;
  w.java_path = "/usr/lib/jvm/java-17/bin/java";
  w.player_name = "Alex";
  w.preferences.min_memory_mb = c.min_memory_mb;
  // Without settings the instance gets no entry at all, unlike an entry whose fields are empty.
  if (c.settings) w.instance_settings[5] = *c.settings;
  h.write_workspace(w);
  auto state = h.start();

  LaunchRequest request = build_launch_request(*state, state->workspace.instances.front());
  EXPECT_EQ(request.memory_gb, c.expected_memory_gb);
  EXPECT_EQ(request.preferences.min_memory_mb, c.expected_min_memory_mb);
  EXPECT_EQ(request.java_path, c.expected_java_path);
  EXPECT_EQ(request.player_name, "Alex");
  // The workspace keeps its own value.
  EXPECT_EQ(state->workspace.preferences.min_memory_mb, c.min_memory_mb);
}

InstanceSettings settings(std::optional<uint32_t> memory, std::optional<std::string> java) {
  InstanceSettings s;
  s.memory_gb = memory;
  s.java_path = std::move(java);
  return s;
}

// An override of 0 GB is raised to 1 and one of 300 is lowered to 256. With a 2 GB override the
// 4096 MB minimum drops to 2 * 1024 = 2048, even though the workspace allows 8 GB. A Java path of
// spaces trims to an empty one and is sent like that, without falling back to the workspace path.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStateLaunchRequest,
    ::testing::Values(RequestCase{"WorkspaceValues", std::nullopt, 4, 512, 4, 512,
                                  "/usr/lib/jvm/java-17/bin/java"},
                      RequestCase{"ZeroOverrideBecomesOne", settings(0, std::nullopt), 4, 512, 1,
                                  512, "/usr/lib/jvm/java-17/bin/java"},
                      RequestCase{"HugeOverrideBecomes256", settings(300, std::nullopt), 4, 512,
                                  256, 512, "/usr/lib/jvm/java-17/bin/java"},
                      RequestCase{"MinimumClampedToTheInstanceMaximum", settings(2, std::nullopt),
                                  8, 4096, 2, 2048, "/usr/lib/jvm/java-17/bin/java"},
                      RequestCase{"SpacesOnlyJavaPathIsSentEmpty", settings(std::nullopt, "   "), 4,
                                  512, 4, 512, ""},
                      RequestCase{"InstanceJavaPathTrimmed",
                                  settings(std::nullopt, " /opt/j/bin/java "), 4, 512, 4, 512,
                                  "/opt/j/bin/java"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherStatePlay, CancelGameJobSetsTheServiceFlag) {
  Harness h;
  auto state = h.start();
  cancel_game_job(*state);
  EXPECT_TRUE(h.service->job_cancel->is_cancelled());
  state->game_service.reset();
  // Cancelling without a service must simply do nothing.
  cancel_game_job(*state);
}

}  // namespace
}  // namespace vantor::launcher_state::testing
