// How a game session ended: the exit sentence, the graphics diagnosis and the log tail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/service/exit_report.h"
#include "support/temp_dir.h"

namespace vantor::game::service {
namespace {

namespace fs = std::filesystem;

// Copies as std::string, so that the tables below can join the signatures with +.
const std::string kBackend(kBackendFailureSignature);
const std::string kDisplay(kDisplayFailureSignature);
const std::string kVulkan(kVulkanRefusalSignature);

// Both output streams are discarded, so the log holds just what a test writes to it. The spawn is
// checked with EXPECT because ASSERT cannot be used in a function that returns a value.
platform::Child start_shell(const std::string& script) {
  platform::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.stdout_mode = platform::StreamMode::Null;
  options.stderr_mode = platform::StreamMode::Null;
  auto child = platform::spawn_process(options);
  EXPECT_TRUE(child) << child.error().full_text();
  return std::move(*child);
}

TEST(GraphicsDiagnosis, TheBackendFailureDecidesAndTheOtherSignsNameTheCause) {
  struct Case {
    std::string tail;
    std::optional<std::string_view> diagnosis;
  };
  // Without the backend failure the other two signs mean nothing, as the last row shows. With it,
  // the Vulkan refusal wins over the display failure, whatever their order in the text.
  const Case cases[] = {
      {"all fine", std::nullopt},
      {kBackend, kNoGraphicsBackend},
      {kDisplay + "\n" + kBackend, kEglDisplayFailed},
      {kVulkan + kBackend + kDisplay, kVoxyBlocksVulkan},
      {kDisplay + kVulkan, std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = diagnose_graphics_failure(c.tail);
    EXPECT_EQ(found, c.diagnosis ? std::optional<std::string>(*c.diagnosis) : std::nullopt)
        << c.tail;
  }
}

TEST(LogTail, TakesTheLastBytesAndReplacesACutCharacter) {
  test::TempDir dir;
  struct Case {
    std::string content;
    std::string tail;
  };
  // The third content is 1 + 2 + 65535 = 65538 bytes, so the last 65536 begin at offset 2, in the
  // middle of the two-byte character. The lone byte a9 becomes the three-byte replacement
  // character, which makes the result longer than the limit.
  const Case cases[] = {
      {std::string(70000, 'a') + std::string(65536, 'b'), std::string(65536, 'b')},
      {std::string(100, 'c'), std::string(100, 'c')},
      {"a\xc3\xa9" + std::string(65535, 'x'), "\xef\xbf\xbd" + std::string(65535, 'x')},
  };
  for (const Case& c : cases) {
    const fs::path log = dir.write("launcher.log", c.content);
    EXPECT_EQ(read_log_tail(log, kExitTailBytes), c.tail) << c.content.size();
  }
  // A missing log is told apart from an empty one.
  EXPECT_EQ(read_log_tail(dir / "missing.log", kExitTailBytes), std::nullopt);
}

TEST(GameExitReport, TheEndOfTheProcessAndTheLogTailGiveTheSentence) {
  test::TempDir dir;
  struct Case {
    std::string script;
    std::string log;
    Result<std::string> expected;
  };
  auto game_failure = [](std::string text) {
    return Result<std::string>(std::unexpected(ErrorChain(std::move(text), ErrorKind::GameFailure)));
  };
  // The graphics signs outrank the exit code: they turn an exit of 0 into a failure and replace
  // the sentence for code 3. In the last row 70000 dots push the signature out of the 65536 bytes
  // that are read.
  const Case cases[] = {
      {"exit 0", "", std::string(kExitedNormally)},
      {"exit 1", "", game_failure("Minecraft exited with exit code: 1. Open Console for details.")},
      {"exit 255", "", game_failure("Minecraft exited with exit code: 255. Open Console for details.")},
      {"kill -9 $$", "", game_failure("Minecraft exited with signal: 9. Open Console for details.")},
      {"exit 0", kBackend + "\n" + kDisplay + "\n", game_failure(std::string(kEglDisplayFailed))},
      {"exit 3", kBackend + "\n", game_failure(std::string(kNoGraphicsBackend))},
      // Beyond the last 64 KiB the signs are not looked for.
      {"exit 0", kBackend + std::string(70000, '.'), std::string(kExitedNormally)},
  };
  for (const Case& c : cases) {
    const fs::path log = dir.write("launcher.log", c.log);
    platform::Child game = start_shell(c.script);
    int grew = 0;
    auto report = report_game_exit(game, log, make_cancel_flag(), [&] { ++grew; });
    EXPECT_EQ(report, c.expected) << c.script;
    // The log does not change while the shell runs, yet a log with text is reported once: its size
    // is compared with zero at first. An empty log gives no report.
    EXPECT_EQ(grew, c.log.empty() ? 0 : 1) << c.script;
  }
}

TEST(GameExitReport, EachChangeOfTheLogSizeIsReported) {
  test::TempDir dir;
  const fs::path log = dir.write("launcher.log", "");
  // The script appends to the file itself because its standard output is discarded. It may end at
  // once, so the growth must be noticed even when the process is already gone.
  platform::Child game = start_shell("printf 'x' >> '" + log.native() + "'");
  int grew = 0;
  EXPECT_EQ(report_game_exit(game, log, make_cancel_flag(), [&] { ++grew; }),
            std::string(kExitedNormally));
  EXPECT_EQ(grew, 1);
}

TEST(GameExitReport, AStopEndsTheGameUnlessItHadAlreadyFailed) {
  test::TempDir dir;
  const fs::path log = dir.write("launcher.log", "started\n");
  auto cancel = make_cancel_flag();
  cancel->cancel();
  // exec replaces the shell with sleep, so stopping the child hits the sleeping process itself and
  // leaves no orphan.
  platform::Child game = start_shell("exec sleep 600");
  auto report = report_game_exit(game, log, cancel, [] {});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(), kGameStopped);
  // The kind matters to job_outcome, which keeps a GameFailure as failed even after a cancel; a
  // plain stop has to come out as cancelled.
  EXPECT_NE(report.error().kind(), ErrorKind::GameFailure);
  auto ended = game.try_wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->has_value()) << "the stopped game was not reaped";

  // The flag is still set from above. This time the log already shows the failure, so the
  // diagnosis is reported and not the stop.
  dir.write("launcher.log", kBackend + "\n");
  platform::Child broken = start_shell("exec sleep 600");
  report = report_game_exit(broken, log, cancel, [] {});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ErrorKind::GameFailure);
  EXPECT_EQ(report.error().full_text(), kNoGraphicsBackend);
}

TEST(GameExitReport, ALogThatCannotBeWatchedStillLeavesTheGameWatched) {
  test::TempDir dir;
  platform::Child game = start_shell("exit 2");
  int grew = 0;
  // The file never exists: the callback stays silent, but the exit code still gives its usual
  // sentence.
  auto report = report_game_exit(game, dir / "missing.log", make_cancel_flag(), [&] { ++grew; });
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(), "Minecraft exited with exit code: 2. Open Console for details.");
  EXPECT_EQ(grew, 0);
}

}  // namespace
}  // namespace vantor::game::service
