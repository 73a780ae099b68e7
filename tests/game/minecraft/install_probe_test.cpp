#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "support/fake_game_mirror.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

ProbeRun run_probe(const std::string& arguments) {
  ProbeRun run;
  const std::string command = std::string(VANTOR_PROBE_EXE) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  run.status = pclose(pipe);
  return run;
}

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
  EXPECT_NE(not_yet.output.find("Minecraft installation is incomplete; install it first"),
            std::string::npos)
      << not_yet.output;

  const ProbeRun installed = run_probe("install 1.21.1 --data-dir " + data + " " + network);
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_NE(installed.output.find("progress 2/2 Minecraft assets verified"), std::string::npos)
      << installed.output;
  EXPECT_NE(installed.output.find("installed 1.21.1\njava 21\n"), std::string::npos)
      << installed.output;

  const ProbeRun verified = run_probe("verify 1.21.1 --data-dir " + data);
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.output, "ready\n");

  const ProbeRun command = run_probe("launch-command --data-dir " + data +
                                     " --instance 1 --version 1.21.1 --java /bin/sh");
  ASSERT_EQ(command.status, 0) << command.output;
  const std::vector<std::string> words = lines_of(command.output);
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

}  // namespace
}  // namespace vantor::game::minecraft
