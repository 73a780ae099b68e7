#include <gtest/gtest.h>

#include <memory>

#include "game/minecraft/test_fabric.h"
#include "support/fake_game_mirror.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

using vantor::test::ProbeRun;
using vantor::test::run_probe;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(InstallProbe, InstallsVerifiesAndPrintsTheCommandLine) {
  test::FakeGameMirror mirror;
  const test::TestRelease release = test::add_test_release(mirror);
  test::TempDir dir;
  const std::string data = (dir / "data").string();
  std::string network = "--ca " + test::test_ca_file();
  for (const std::string& target : mirror.connect_to()) network += " --connect-to " + target;

  const ProbeRun not_yet = run_probe("verify 1.21.1 --data-dir " + data);
  EXPECT_NE(not_yet.status, 0);
  EXPECT_NE(not_yet.out.find("Minecraft installation is incomplete; install it first"),
            std::string::npos)
      << not_yet.out;

  const ProbeRun installed = run_probe("install 1.21.1 --data-dir " + data + " " + network);
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_NE(installed.out.find("progress 2/2 Minecraft assets verified"), std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("installed 1.21.1\njava 21\n"), std::string::npos)
      << installed.out;

  const ProbeRun verified = run_probe("verify 1.21.1 --data-dir " + data);
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out, "ready\n");

  const ProbeRun command = run_probe("launch-command --data-dir " + data +
                                     " --instance 1 --version 1.21.1 --java /bin/sh");
  ASSERT_EQ(command.status, 0) << command.out;
  const std::vector<std::string> words = lines_of(command.out);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0], "/bin/sh");
  const std::string natives = data + "/instances/1/natives/" + release.release.sha1;
  EXPECT_NE(std::find(words.begin(), words.end(), "-Djava.library.path=" + natives), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "net.minecraft.client.main.Main"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(),
                      "-Dlog4j.configurationFile=" + data + "/assets/log_configs/client-1.12.xml"),
            words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "-XstartOnFirstThread"), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "--demo"), words.end());
  const auto cp = std::find(words.begin(), words.end(), "-cp");
  ASSERT_NE(cp, words.end());
  ASSERT_NE(cp + 1, words.end());
  EXPECT_TRUE(cp[1].ends_with(":" + data + "/versions/1.21.1/client.jar")) << cp[1];
  EXPECT_EQ(cp[1].find("mac-1.0.jar"), std::string::npos);
}

TEST(InstallProbe, InstallsAndVerifiesAFabricInstance) {
  test::FakeGameMirror mirror;
  test::answer_as_loader_hosts(mirror);
  test::add_test_release(mirror);
  test::publish_test_fabric(mirror);
  test::TempDir dir;
  const std::string data = (dir / "data").string();
  std::string network = "--ca " + test::test_ca_file();
  for (const std::string& target : mirror.connect_to()) network += " --connect-to " + target;
  const std::string fabric = " --instance 3 --loader fabric --loader-version 0.16.10";

  const ProbeRun installed = run_probe("install 1.21.1 --data-dir " + data + fabric + " " + network);
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_NE(installed.out.find("Installing Fabric 0.16.10"), std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("main-class net.fabricmc.loader.impl.launch.knot.KnotClient"),
            std::string::npos)
      << installed.out;

  EXPECT_EQ(run_probe("verify 1.21.1 --data-dir " + data + fabric).out, "ready\n");
  const ProbeRun command =
      run_probe("launch-command --data-dir " + data + " --version 1.21.1 --java /bin/sh" + fabric);
  ASSERT_EQ(command.status, 0) << command.out;
  const std::vector<std::string> words = lines_of(command.out);
  EXPECT_NE(std::find(words.begin(), words.end(),
                      "net.fabricmc.loader.impl.launch.knot.KnotClient"),
            words.end())
      << command.out;
  EXPECT_NE(command.out.find("fabric-loader-0.16.10.jar"), std::string::npos);
  // The same instance checked as vanilla is ready too; as another build it is not.
  EXPECT_EQ(run_probe("verify 1.21.1 --data-dir " + data + " --instance 3").out, "ready\n");
  const ProbeRun other =
      run_probe("verify 1.21.1 --data-dir " + data + " --instance 3 --loader fabric "
                "--loader-version 0.16.9");
  EXPECT_NE(other.status, 0);
  EXPECT_EQ(other.out.rfind("error: ", 0), 0u) << other.out;
  const ProbeRun unnamed = run_probe("verify 1.21.1 --data-dir " + data + " --loader fabric");
  EXPECT_EQ(unnamed.out, "error: --loader needs --loader-version\n");
}

}  // namespace
}  // namespace vantor::game::minecraft
