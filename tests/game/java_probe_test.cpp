/*
 * Checks how a java executable is asked for its version and how its answer is judged. Parsing and
 * validity are tested on plain strings; the probe is run mainly on fake runtimes whose scripts
 * print chosen text, exit with an error, hang or leave children behind. Some scripts report back
 * through files in the runtime's home or through a FIFO. A probe has to end with an answer or an
 * error in bounded time and take the processes of its group down with it.
 */
#include "game/java/java_probe.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "game/java/discovery.h"
#include "java_test_support.h"
#include "support/temp_dir.h"

namespace vantor::game::java {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Works for units of several bytes, such as the two-byte letter used below, which the fill
// constructor of std::string cannot repeat.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ParseJavaMajor, ReadsTheFirstVersionLine) {
  struct Case {
    std::string text;
    std::optional<uint32_t> major;
  };
  // A leading 1 is the old numbering, so 1.8.0_402 gives 8, and a bare 1 gives nothing because the
  // second number is missing. 4294967295 is the largest 32-bit value; one more is refused rather
  // than wrapped. Names are matched with their case, and 0 parses although is_valid_java_info
  // refuses it.
  const Case cases[] = {
      {"openjdk version \"17.0.10\" 2024-01-16\nOpenJDK Runtime Environment", 17},
      {"java version \"1.8.0_402\"\nJava(TM) SE Runtime Environment", 8},
      {"Picked up JAVA_TOOL_OPTIONS: -Dx=1\nopenjdk version \"21.0.2\" 2024-01-16", 21},
      {"  openjdk 21.0.1 2023-10-17", 21},
      {"java 0", 0},
      {"OpenJDK version \"17.0.1\"", std::nullopt},
      {"java version \"1\"", std::nullopt},
      {"java version \"4294967296\"", std::nullopt},
      {"java version \"4294967295\"", 4294967295u},
      {"java version \"1.4294967296\"", std::nullopt},
      {"no java here", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_java_major(c.text), c.major) << c.text;
}

TEST(IsValidJavaInfo, AcceptsOnlyConsistentPrintableAnswers) {
  EXPECT_TRUE(is_valid_java_info({17, "openjdk version \"17.0.10\" 2024-01-16"}));
  EXPECT_TRUE(is_valid_java_info({8, "java version \"1.8.0_402\""}));
  EXPECT_FALSE(is_valid_java_info({0, "java version \"0\""}));
  EXPECT_FALSE(is_valid_java_info({1001, "java version \"1001\""}));
  EXPECT_FALSE(is_valid_java_info({17, "openjdk version\t\"17.0.10\""}));
  EXPECT_FALSE(is_valid_java_info({17, "openjdk version \"17.0.10\"\x7f"}));
  // These two bytes are U+0085, a control character outside ASCII, so a check for ASCII control
  // bytes would not be enough.
  EXPECT_FALSE(is_valid_java_info({17, "openjdk version \"17.0.10\" \xc2\x85"}));
  EXPECT_FALSE(is_valid_java_info({17, "openjdk version \"21.0.1\""}));
  EXPECT_FALSE(is_valid_java_info({17, ""}));
  EXPECT_FALSE(is_valid_java_info({17, "java 17 " + std::string(4096, 'x')}));
}

TEST(ProbeJavaVersion, ProbesTheRealJava17) {
  if (!std::filesystem::exists(test::kRealJava17)) GTEST_SKIP() << "no Java 17 on this machine";
  CancelFlag cancel;
  auto info = probe_java_version(cancel, test::kRealJava17, {});
  ASSERT_TRUE(info) << info.error().full_text();
  EXPECT_EQ(info->major, 17u);
  EXPECT_THAT(info->version, StartsWith("openjdk version \"17."));
  EXPECT_TRUE(is_valid_java_info(*info));
}

TEST(ProbeJavaVersion, ReadsScriptedAnswers) {
  test::TempDir dir;
  struct Case {
    std::string output;
    uint32_t major;
    std::string version;
  };
  // Line endings and outer blanks are stripped from the version. In the long case the text up to
  // the blank after the quoted number has 25 characters, which leaves 4096 - 25 = 4071 two-byte
  // letters, or 25 + 8142 = 8167 bytes.
  const Case cases[] = {
      {"openjdk version \"17.0.10\" 2024-01-16\nOpenJDK Runtime Environment\n", 17,
       "openjdk version \"17.0.10\" 2024-01-16"},
      {"java version \"1.8.0_402\"\r\nJava(TM) SE Runtime Environment\r\n", 8,
       "java version \"1.8.0_402\""},
      {"Picked up JAVA_TOOL_OPTIONS: -Xmx1G\n  openjdk version \"21.0.2\" 2024-01-16  \n", 21,
       "openjdk version \"21.0.2\" 2024-01-16"},
      // The major is found across a line break, but no single line states it.
      {"openjdk\n17.0.1\n", 17, ""},
      // At most 4096 characters of the line are kept, however many bytes they take.
      {"openjdk version \"17.0.1\" " + repeat("\xc3\xa9", 5000) + "\n", 17,
       "openjdk version \"17.0.1\" " + repeat("\xc3\xa9", 4096 - 25)},
      // Invalid UTF-8 is replaced, not refused.
      {"openjdk version \"17.0.1\" \xff\n", 17, "openjdk version \"17.0.1\" \xEF\xBF\xBD"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto jvm = test::make_fake_jvm(dir / std::to_string(n++),
                                   test::FakeJvmOptions().with_output(c.output));
    CancelFlag cancel;
    auto info = probe_java_version(cancel, jvm.java(), {});
    ASSERT_TRUE(info) << c.output << ": " << info.error().full_text();
    EXPECT_EQ(info->major, c.major) << c.output;
    EXPECT_EQ(info->version, c.version) << c.output;
  }
}

TEST(ProbeJavaVersion, ReportsFailuresWithTheExecutable) {
  test::TempDir dir;
  struct Case {
    test::FakeJvmOptions options;
    std::string message;  // with {} for the executable
  };
  // The shell replaces $$ with its own process id, so that script ends itself by signal 9 and has
  // no exit code to report.
  const Case cases[] = {
      {test::FakeJvmOptions().with_output("Error: could not create the VM\n"),
       "Cannot parse Java version from {}"},
      {test::FakeJvmOptions().with_output("OpenJDK version \"17.0.1\"\n"),
       "Cannot parse Java version from {}"},
      {test::fake_java(17).with_exit(1), "Java version probe failed for {} (exit code: 1)"},
      {test::fake_java(17).with_before("kill -9 $$"),
       "Java version probe failed for {} (terminated by signal 9)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto jvm = test::make_fake_jvm(dir / std::to_string(n++), c.options);
    CancelFlag cancel;
    auto info = probe_java_version(cancel, jvm.java(), {});
    ASSERT_FALSE(info);
    std::string expected = c.message;
    expected.replace(expected.find("{}"), 2, jvm.java().string());
    EXPECT_EQ(info.error().full_text(), expected);
  }
  CancelFlag cancel;
  auto missing = probe_java_version(cancel, dir / "none" / "java", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().full_text(),
              StartsWith("Starting " + (dir / "none" / "java").string() + " -version: "));
}

TEST(ProbeJavaVersion, ReadsOnlyTheFirst128KiB) {
  test::TempDir dir;
  // A version line beyond the cap is never seen; the same flood after it does no harm.
  auto late = test::make_fake_jvm(
      dir / "late", test::FakeJvmOptions()
                        .with_output("openjdk version \"17.0.1\"\n")
                        .with_before("head -c 140000 /dev/zero | tr '\\0' x >&2; echo >&2"));
  auto early = test::make_fake_jvm(
      dir / "early", test::FakeJvmOptions().with_before("echo 'openjdk version \"17.0.1\"' >&2; "
                                                        "head -c 1000000 /dev/zero | tr '\\0' x"));
  CancelFlag cancel;
  // 128 KiB are 131,072 bytes, and the script writes 140,000 before the version line, so that line
  // falls behind the cap.
  auto late_info = probe_java_version(cancel, late.java(), {});
  ASSERT_FALSE(late_info);
  EXPECT_THAT(late_info.error().full_text(), StartsWith("Cannot parse Java version from "));
  // The version comes first here, followed by 1,000,000 bytes. The script must still be able to
  // finish and exit with success, or the probe would fail.
  auto early_info = probe_java_version(cancel, early.java(), {});
  ASSERT_TRUE(early_info) << early_info.error().full_text();
  EXPECT_EQ(early_info->major, 17u);
}

TEST(ProbeJavaVersion, PassesExtraArgumentsBeforeVersionOption) {
  test::TempDir dir;
  auto jvm = test::make_fake_jvm(
      dir / "j", test::fake_java(21).with_before("echo \"$@\" > \"$(dirname \"$0\")/../args\""));
  CancelFlag cancel;
  // 4096 is the initial heap in MiB and 2 the maximum in GiB. Java refuses to start with an
  // initial heap above the maximum, so 4096 is lowered to 2048; the second call below keeps 512,
  // as it lies under 4 GiB.
  auto major = inspect_java_executable(jvm.home, 4096, 2, {"-Dfoo=bar", "-XX:+UseG1GC"}, cancel);
  ASSERT_TRUE(major) << major.error().full_text();
  EXPECT_EQ(*major, 21u);
  EXPECT_EQ(test::read_file(jvm.home / "args"),
            "-Xms2048M -Xmx2G -Dfoo=bar -XX:+UseG1GC -version\n");

  ASSERT_TRUE(inspect_java_executable(jvm.java(), 512, 4, {}, cancel));
  EXPECT_EQ(test::read_file(jvm.home / "args"), "-Xms512M -Xmx4G -version\n");
}

// Waits for the process to end (an event: its pidfd turns readable); true when it did.
bool wait_process_gone(pid_t pid) {
  // The helper is not a child of this process, so waitpid cannot wait for it, but a pidfd can.
  // ESRCH means that it is already gone.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  // Only a safety net against a hung test; the kill has already been sent.
  const bool ended = ::poll(&p, 1, 30'000) == 1;
  if (!ended) ::kill(pid, SIGKILL);
  ::close(fd);
  return ended;
}

TEST(ProbeJavaVersion, TimesOutAndEndsTheWholeGroup) {
  test::TempDir dir;
  // The helper ignores TERM and outlives the script unless its group is killed.
  auto jvm = test::make_fake_jvm(
      dir / "slow",
      test::FakeJvmOptions().with_before(
          "(trap '' TERM; exec sleep 60) & echo $! > \"$(dirname \"$0\")/../helper\"; "
          "exec sleep 60"));
  CancelFlag cancel;
  // This variant takes the time limit, so the test waits 300 ms; the message names 10 seconds
  // regardless.
  auto info = detail::probe_java_version(cancel, jvm.java(), {}, std::chrono::milliseconds(300));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().full_text(),
            "Java version probe timed out after 10 seconds: " + jvm.java().string());
  // An ignored signal stays ignored across exec, so the helper's sleep ignores TERM too, and exec
  // keeps the process id that the script wrote to this file.
  pid_t helper = std::stoi(test::read_file(jvm.home / "helper"));
  EXPECT_TRUE(wait_process_gone(helper));
}

TEST(ProbeJavaVersion, EndsLeftoverChildrenAfterANormalExit) {
  test::TempDir dir;
  // The helper inherits the script's output, so waiting for the end of that output could take 60
  // seconds. The probe has to go by the script's exit and then end the rest of the group.
  auto jvm = test::make_fake_jvm(
      dir / "j", test::fake_java(17).with_before(
                     "(exec sleep 60) & echo $! > \"$(dirname \"$0\")/../helper\""));
  CancelFlag cancel;
  ASSERT_TRUE(probe_java_version(cancel, jvm.java(), {}));
  pid_t helper = std::stoi(test::read_file(jvm.home / "helper"));
  EXPECT_TRUE(wait_process_gone(helper));
}

TEST(ProbeJavaVersion, HonoursCancellation) {
  test::TempDir dir;
  auto jvm = test::make_fake_jvm(dir / "j", test::fake_java(17));
  CancelFlag cancelled;
  cancelled.cancel();
  auto before = probe_java_version(cancelled, jvm.java(), {});
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().is_cancelled());
  EXPECT_EQ(jvm.runs(), 0);

  // The script tells us through a FIFO that it runs; then the flag is raised.
  const auto fifo = dir / "started";
  // Opening a FIFO blocks until the other side opens it too, so the flag is raised after the
  // script has started, without a guess at timing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto slow = test::make_fake_jvm(
      dir / "slow",
      test::FakeJvmOptions().with_before("echo up > '" + fifo.string() + "'; exec sleep 60"));
  CancelFlag cancel;
  std::thread canceller([&] {
    std::ifstream in(fifo);
    std::string line;
    std::getline(in, line);
    cancel.cancel();
  });
  auto during = probe_java_version(cancel, slow.java(), {});
  // Joined before the asserts, because a failing ASSERT returns and destroying a thread that is
  // still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().full_text(), "Operation cancelled");
}

}  // namespace
}  // namespace vantor::game::java
