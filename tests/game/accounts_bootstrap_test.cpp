// The built-in bootstrap.jar run by the machine's Java, as a game launch runs it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "game/accounts/bootstrap_jar.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "ftb_test_paths.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

// The program that the bootstrap starts. It prints its arguments in brackets, one to a line, and
// gives only the length of one longer than 100 characters, so a session of 65536 bytes does not
// flood the output. A first argument of "boom" makes it throw once the printing is done.
constexpr std::string_view kGame = R"(public class Game {
  public static void main(String[] args) {
    for (String a : args) System.out.println("[" + (a.length() > 100 ? a.length() + " chars" : a) + "]");
    if (args.length > 0 && args[0].equals("boom")) throw new IllegalStateException("boom!");
  }
})";

// Puts a four-byte big-endian length before the bytes: 7 becomes 00 00 00 07 and -1 becomes FF FF
// FF FF. The length is taken as given and not counted from the bytes, so a test can announce more
// than it sends.
std::string frame(int32_t length, std::string_view bytes) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((static_cast<uint32_t>(length) >> shift) & 0xFF);
  out += bytes;
  return out;
}

class BootstrapJarTest : public ::testing::Test {
 protected:
  // The jar and the compiled game are the same for both tests, so they are made once for the suite
  // and shared through the static directory.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto jar = game::accounts::built_in_bootstrap_jar();
    dir_->write("bootstrap.jar",
                std::string_view(reinterpret_cast<const char*>(jar.data()), jar.size()));
    fs::path source = dir_->write("Game.java", kGame);
    std::string command = fmt::format("'{}' -d '{}' '{}'", VANTOR_JAVAC_EXE,
                                      (dir_->path() / "classes").string(), source.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  struct Run {
    std::string out;
    std::string err;
  };
  // Runs the bootstrap with `input` on standard input and the given arguments.
  Run run(std::string_view input, const std::vector<std::string>& args) {
    dir_->write("stdin", input);
    std::string command = fmt::format("'{}' -cp '{}:{}' org.lumwingteam.launcher.LumwingBootstrap",
                                      VANTOR_JAVA_EXE, (dir_->path() / "bootstrap.jar").string(),
                                      (dir_->path() / "classes").string());
    // The shell sees each argument between single quotes, so an argument must not contain one
    // itself.
    for (const auto& a : args) command += " '" + a + "'";
    command += fmt::format(" < '{0}/stdin' > '{0}/out' 2> '{0}/err'", dir_->path().string());
    (void)std::system(command.c_str());
    // The exit status is ignored; tests judge a run by its two streams. They are copied into
    // strings here because the next run writes to the same files.
    return {platform::read_file_capped(dir_->path() / "out", 1 << 20)->bytes,
            platform::read_file_capped(dir_->path() / "err", 1 << 20)->bytes};
  }

  static TempDir* dir_;
};
TempDir* BootstrapJarTest::dir_ = nullptr;

TEST_F(BootstrapJarTest, FillsEveryPlaceholderAndStartsTheGame) {
  Run r = run(frame(7, "S-E-S-S"), {"Game", "plain", "__VANTOR_LUMWING_SESSION__",
                                    "a__VANTOR_LUMWING_SESSION__b__VANTOR_LUMWING_SESSION__"});
  EXPECT_EQ(r.out, "[plain]\n[S-E-S-S]\n[aS-E-S-SbS-E-S-S]\n") << r.err;
  // 65536 bytes is the largest session accepted; the test below sends 65537 and is refused.
  Run largest = run(frame(65536, std::string(65536, 'x')), {"Game", "__VANTOR_LUMWING_SESSION__"});
  EXPECT_EQ(largest.out, "[65536 chars]\n") << largest.err;
}

TEST_F(BootstrapJarTest, RefusesBadFramesAndRethrowsTheGamesOwnException) {
  struct Case {
    std::string input;
    std::vector<std::string> args;
    std::string error;
  };
  // The first three lengths are refused for their value alone, with no bytes behind them. The
  // frame that announces 5 bytes and carries 1 runs into the end of the input instead.
  const Case cases[] = {
      {frame(0, ""), {"Game"}, "java.lang.IllegalArgumentException: Invalid Lumwing session"},
      {frame(-1, ""), {"Game"}, "java.lang.IllegalArgumentException: Invalid Lumwing session"},
      {frame(65537, ""), {"Game"}, "java.lang.IllegalArgumentException: Invalid Lumwing session"},
      {frame(1, "S"), {}, "java.lang.IllegalArgumentException: Missing game entry point"},
      {frame(5, "S"), {"Game"}, "java.io.EOFException"},
      {frame(1, "S"), {"Game", "boom"}, "java.lang.IllegalStateException: boom!"},
  };
  for (const auto& c : cases) {
    Run r = run(c.input, c.args);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.error << "\n" << r.err;
    // Java reflection wraps whatever the called method throws in this exception. The game's own
    // exception has to come out without that wrapping.
    EXPECT_EQ(r.err.find("InvocationTargetException"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vantor::test
