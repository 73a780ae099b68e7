// vantor-probe play and console from a saved workspace, the game installed from the mirror.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "game/java_test_support.h"
#include "game/service/play_support.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workspace_file.h"
#include "launcher_state/workspace_model.h"
#include "platform/credential_store.h"
#include "support/fake_https_server.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::game::service {
namespace {

using ::testing::HasSubstr;

using vantor::test::ProbeRun;
using vantor::test::run_probe;

// Runs the probe four times over one data directory, and the order matters: a play refused for
// want of an account, an install, a play, and a console that shows what the play left behind.
TEST(PlayProbe, InstallsPlaysAndShowsTheConsoleOfASavedInstance) {
  ASSERT_FALSE(test::play_jars().client_jar.empty());
  test::FakeGameMirror mirror;
  test::add_test_release(mirror, test::play_release());

  test::TempDir root;
  const fs::path data = root / "data";
  launcher_state::InstanceId id = 0;
  fs::create_directories(data);
  {
    // The workspace setup in this block finds the directory through the variable; the probe runs
    // below name it with --data-dir.
    test::ScopedEnv env(launcher_state::kDataDirVariable, data.c_str());
    auto file = launcher_state::resolve_workspace_file(
        std::make_shared<platform::MemoryCredentialStore>());
    ASSERT_TRUE(file);
    // A workspace is only written over one that was read.
    auto loaded = launcher_state::load_workspace(*file);
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    launcher_state::Workspace workspace = std::move(loaded->workspace);
    auto added = launcher_state::insert_instance_record(workspace, "Probe", launcher_state::Loader::Vanilla,
                                                        "1.21.1");
    ASSERT_TRUE(added);
    // Copied out because added ends with this block, while the command lines below need the id.
    id = *added;
    workspace.java_path = std::string(test::kRealJava17);
    workspace.preferences.download_java = false;
    workspace.preferences.environment = "PLAY_ACTIONS=echo";
    Status saved = launcher_state::save_workspace(*file, workspace);
    ASSERT_TRUE(saved) << saved.error().full_text();
  }
  fs::create_directories(launcher_state::instance_dir(data, id));

  std::string network = "--ca " + test::test_ca_file();
  for (const std::string& target : mirror.connect_to()) network += " --connect-to " + target;
  // Ends in a space so that further options can be appended directly, as --install-only and the
  // network options are.
  const std::string instance = fmt::format("--data-dir {} --instance {} ", data.native(), id);

  // No account is given, so this run must fail. The same command with --install-only then
  // succeeds, which shows that installing needs no account.
  const ProbeRun signed_out = run_probe("play " + instance + network);
  EXPECT_NE(signed_out.status, 0);
  EXPECT_THAT(signed_out.out, HasSubstr("Sign in to Lumwing before playing"));

  const ProbeRun installed = run_probe("play " + instance + "--install-only " + network);
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_THAT(installed.out, HasSubstr("progress Finding Java 17…\n"));
  EXPECT_THAT(installed.out,
              HasSubstr("outcome succeeded Minecraft 1.21.1 \u00b7 Vanilla  installed \u00b7 Java 17 ready\n"));

  // Only the run that starts the game gets these two variables; the install and console runs do
  // without them.
  const std::string jars = fmt::format("VANTOR_PROBE_AGENT_JAR={} VANTOR_PROBE_BOOTSTRAP_JAR={}",
                                       test::play_jars().agent_jar.native(),
                                       test::play_jars().bootstrap_jar.native());
  const ProbeRun played = run_probe("play " + instance + "--offline-account Alex " + network, jars);
  ASSERT_EQ(played.status, 0) << played.out;
  EXPECT_THAT(played.out, HasSubstr("progress Starting Minecraft…\n"));
  EXPECT_THAT(played.out, HasSubstr("outcome succeeded Minecraft exited normally\n"));

  const ProbeRun console = run_probe("console " + instance);
  ASSERT_EQ(console.status, 0) << console.out;
  EXPECT_THAT(console.out, ::testing::StartsWith("[Vantor] Minecraft 1.21.1 \u00b7 Java 17\n"
                                                    "[Vantor] Lumwing player: Alex\n"));
  // The marker shows that the line was printed with the session hidden. The next check alone would
  // also pass on an empty console, and the marker alone would miss a token on another line.
  EXPECT_THAT(console.out, HasSubstr("whole [session hidden] end\n"));
  EXPECT_THAT(console.out, ::testing::Not(HasSubstr("vantor_local_")));
}

}  // namespace
}  // namespace vantor::game::service
