#include "support/play_stand_in.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/java_test_support.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vantor::test {

namespace fs = std::filesystem;

Status run_tool(const fs::path& program, std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.stdout_mode = platform::StreamMode::Inherit;
  options.stderr_mode = platform::StreamMode::Inherit;
  VANTOR_TRY(auto child, platform::spawn_process(options));
  VANTOR_TRY(auto status, child.wait());
  if (!status.success()) return fail(program.native() + " failed: " + status.describe());
  return {};
}

namespace {

PlayJars build_play_jars() {
  const fs::path bin = fs::path(kRealJava17).parent_path();
  // Static because the returned paths point into this directory and are used long after the call.
  static TempDir dir;
  const fs::path classes = dir / "classes";
  const fs::path play = fixture_path("play/java");
  const fs::path launch = fixture_path("launch/java");
  PlayJars jars{dir / "client.jar", dir / "bootstrap.jar", dir / "agent.jar"};
  Status built = run_tool(bin / "javac",
                          {"-d", classes.native(), "--release", "17",
                           (play / "org/lumwingteam/launcher/LumwingBootstrap.java").native(),
                           (play / "fake/play/Game.java").native(),
                           (launch / "fake/agent/Agent.java").native()});
  // All classes share one output tree, and each jar takes its own package directory from it. A
  // step runs only if the ones before it succeeded, so the first error is the one reported.
  if (built) built = run_tool(bin / "jar", {"cf", jars.client_jar.native(), "-C", classes.native(), "fake/play"});
  if (built) built = run_tool(bin / "jar", {"cf", jars.bootstrap_jar.native(), "-C", classes.native(), "org"});
  if (built)
    built = run_tool(bin / "jar", {"cfm", jars.agent_jar.native(),
                                   (launch / "agent-manifest.txt").native(), "-C", classes.native(),
                                   "fake/agent"});
  if (!built) {
    ADD_FAILURE() << built.error().full_text();
    return {};
  }
  return jars;
}

}  // namespace

const PlayJars& play_jars() {
  // A failed build is kept too: it is not tried again, and later callers get the empty paths
  // without a new test failure.
  static const PlayJars jars = build_play_jars();
  return jars;
}

TestReleaseOptions play_release(std::string id) {
  TestReleaseOptions release;
  release.id = std::move(id);
  release.client_jar = read_file(play_jars().client_jar);
  release.main_class = "fake.play.Game";
  release.java_major = 17;
  // The inner quotes belong to the values, which are JSON string literals.
  release.extra_game_arguments = {R"("--accessToken")", R"("${auth_access_token}")"};
  return release;
}

}  // namespace vantor::test
