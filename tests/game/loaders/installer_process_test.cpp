/*
 * Checks how an official loader installer is started, watched and judged. Plain tests feed fixed
 * paths, statuses and log texts to the helpers that build the command, word the exit status and
 * read the log. The fixture tests run a real Java process on a fake installer jar whose plan tells
 * it what to print, start or wait for. Its output goes to a log, new last lines reach the sink as
 * labels, and handlers inside the sink trigger cancellation or the time-out. Several runs then
 * read process ids back from that log to prove that no process is left.
 */
#include "game/loaders/forge/installer_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "game/loaders/fake_installer.h"
#include "game/process_exit.h"
#include "platform/faults.h"
#include "support/temp_dir.h"

namespace vantor::game::loaders::forge {
namespace {

namespace fs = std::filesystem;
using test::loaders::fake_installer_jar;
using test::loaders::group_has_live_process;
using test::loaders::logged_pid;
using test::loaders::wait_until_ended;
using ::testing::HasSubstr;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The whole file name must match, ignoring case: JavaW.EXE is replaced, while javaw without an
// extension and javaw.exe.old stay as they are. The directory is kept.
TEST(InstallerCommand, AWindowedJavaIsReplacedByTheConsoleJavaBesideIt) {
  struct Case {
    fs::path java;
    fs::path expected;
  };
  const Case cases[] = {
      {"/opt/jdk/bin/javaw.exe", "/opt/jdk/bin/java.exe"},
      {"/opt/jdk/bin/JavaW.EXE", "/opt/jdk/bin/java.exe"},
      {"/opt/jdk/bin/java", "/opt/jdk/bin/java"},
      {"/opt/jdk/bin/javaw", "/opt/jdk/bin/javaw"},
      {"/opt/jdk/bin/javaw.exe.old", "/opt/jdk/bin/javaw.exe.old"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_installer_command(c.java, "/d/i.jar", "/d").program, c.expected) << c.java;
  }
}

TEST(InstallerExitStatus, NegativeCodesAreWrittenInHexadecimal) {
  EXPECT_EQ(exit_status_text({true, 1}), "exit code: 1");
  // The cast turns 0xC000013A into the negative int -1073741510, so the code is written as its
  // 32-bit pattern in hexadecimal, while 1 stays decimal.
  EXPECT_EQ(exit_status_text({true, static_cast<int>(0xC000013Au)}),
            "exit code: 0xc000013a");
  EXPECT_EQ(exit_status_text({false, 9}), "signal: 9");
}

TEST(InstallerLog, SuccessIsOnlyConfirmedByAWholeLineOrThePhraseNearTheEnd) {
  // One line has 34 bytes, so 2000 of them make 68000, more than the 65536 of the window. With the
  // filler cut to 65000 bytes, the 45 bytes of the success line still fit (65045); with the full
  // filler that line falls outside.
  const std::string filler = repeat("progress line of an installer run\n", 2000);  // > 64 KiB
  struct Case {
    std::string name;
    std::string log;
    bool confirmed;
  };
  const std::vector<Case> cases = {
      {"trimmed line", "step\r\n   Successfully installed client into launcher.  \r\nbye\n", true},
      {"phrase inside a line", "[main] The client installed successfully, enjoy\n", true},
      {"line with more text", "Successfully installed client into launcher. (not really)\n", false},
      {"nothing", "Downloading\nDone\n", false},
      {"empty", "", false},
      {"line just inside the window",
       "Successfully installed client into launcher.\n" + filler.substr(filler.size() - 65000),
       true},
      {"line before the window", "Successfully installed client into launcher.\n" + filler, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path log = dir.write("installer.log", c.log);
    auto confirmed = installer_log_confirms_success(log);
    ASSERT_TRUE(confirmed) << c.name << ": " << confirmed.error().full_text();
    EXPECT_EQ(*confirmed, c.confirmed) << c.name;
  }
}

TEST(InstallerLog, TheLastLineIsTheLastNonBlankOneCutTo400Characters) {
  struct Case {
    std::string name;
    std::string log;
    std::string expected;
  };
  // The limit counts characters, not bytes: each repeated character takes two bytes in UTF-8, so
  // the 400 kept ones are 800 bytes. A byte that is not valid UTF-8 comes back as the replacement
  // character, so the result can go into messages.
  const std::vector<Case> cases = {
      {"blank lines after it", "first\n  second step \r\n\n \t \r\n", "second step"},
      {"no line break at the end", "a\nb", "b"},
      {"empty", "", ""},
      {"only blanks", "\n \n\r\n", ""},
      {"long line", "x\n" + repeat("\xC3\xA9", 500) + "\n", repeat("\xC3\xA9", 400)},
      {"invalid bytes", "ok\nbad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path log = dir.write("installer.log", c.log);
    auto line = last_installer_log_line(log);
    ASSERT_TRUE(line) << c.name << ": " << line.error().full_text();
    EXPECT_EQ(*line, c.expected) << c.name;
  }
  test::TempDir dir;
  // A missing log is an error, unlike an empty one, which gives an empty line and an unconfirmed
  // success.
  EXPECT_FALSE(last_installer_log_line(dir / "missing.log"));
  EXPECT_FALSE(installer_log_confirms_success(dir / "missing.log"));
}

// Runs the fake installer with a plan in a fresh data directory.
class InstallerRun : public ::testing::Test {
 protected:
  // Each call writes the same installer.jar, so a command runs the plan written last. Build the
  // command right before its run.
  fs::path installer(std::string_view plan) {
    return dir_.write("installer.jar", fake_installer_jar(plan));
  }
  ProcessCommand command(std::string_view plan) {
    return build_installer_command(test::loaders::java_executable(), installer(plan), data());
  }
  fs::path data() const { return dir_.path(); }
  fs::path log() const { return dir_ / "installer.log"; }

  // The handler runs while mutex_ is held, so it must not call labels(): the mutex is not
  // recursive and the test would deadlock.
  ProgressSink sink() {
    return [this](ProgressEvent event) {
      std::lock_guard lock(mutex_);
      labels_.push_back(event.label);
      if (on_event_) on_event_(event.label);
    };
  }
  std::vector<std::string> labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }

  // Checks that the installer and the child it started are gone, with no live process left
  // in the installer's process group.
  void expect_tree_gone() {
    // Works only for plans with both "pid" and "child", which put the ids into the log. The
    // installer's own id also serves as the id of its process group.
    auto leader = logged_pid(log(), "pid");
    auto child = logged_pid(log(), "child");
    ASSERT_TRUE(leader && child) << test::read_file(log());
    EXPECT_TRUE(wait_until_ended(*child));
    EXPECT_FALSE(group_has_live_process(*leader));
  }

  test::TempDir dir_;
  download::DownloadClient client_{make_cancel_flag(), nullptr, 1};
  std::mutex mutex_;
  std::vector<std::string> labels_;
  std::function<void(const std::string&)> on_event_;
};

TEST_F(InstallerRun, BothStreamsReachTheLogAndASuccessLineOnStandardErrorCounts) {
  auto result = run_official_installer(client_,
                                       command("out Installing client\n"
                                               "err Extracting libraries\n"
                                               "out   Successfully installed client into "
                                               "launcher.  \n"),
                                       log(), sink());
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(test::read_file(log()),
            "Installing client\nExtracting libraries\n  Successfully installed client into "
            "launcher.  \n");
  // Only the prefix is checked, because a short run may end before some lines, or any at all, are
  // reported.
  for (const std::string& label : labels())
    EXPECT_THAT(label, ::testing::StartsWith("Installer: "));
}

TEST_F(InstallerRun, FailedRunsNameTheirLastLineAndEndWhatTheInstallerStarted) {
  const std::string long_line = repeat("\xC3\xA9", 450);
  struct Case {
    std::string name;
    std::string plan;
    std::string expected;
  };
  // The first plan ends with a blank line, which must be skipped to find the message. The second
  // exits normally but still fails, since a zero exit code alone proves nothing. In all three the
  // installer ends by itself and leaves its child for the run to stop.
  const std::vector<Case> cases = {
      {"error exit", "pid\nchild\nout working\nerr Failed: no network\nout   \nexit 1\n",
       "Official installer exited with exit code: 1: Failed: no network; see "},
      {"exit 0 without a success line", "pid\nchild\nout finished\n",
       "Official installer did not confirm a successful client installation: finished; see "},
      {"long last line", "pid\nchild\nout " + long_line + "\nexit 2\n",
       "Official installer exited with exit code: 2: " + repeat("\xC3\xA9", 400) + "; see "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_official_installer(client_, command(c.plan), log(), sink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.expected + display_path(log()));
    expect_tree_gone();
  }
}

TEST_F(InstallerRun, CancellingMidRunEndsTheInstallerAndItsChildren) {
  // Cancelling from the label guarantees that the installer is already running and has logged both
  // ids. The "hang" step keeps it from exiting first.
  on_event_ = [this](const std::string& label) {
    if (label == "Installer: waiting for the network") client_.cancel->cancel();
  };
  auto result = run_official_installer(
      client_, command("pid\nchild\nout waiting for the network\nhang\n"), log(), sink());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled()) << result.error().full_text();
  expect_tree_gone();
}

// Runs on like the real clock until armed; a few readings later it jumps past the time-out.
class JumpingClock {
 public:
  void arm() { armed_ = true; }
  detail::InstallerClock clock() {
    // The returned function points to this object, which must outlive the run.
    return [this] {
      const auto now = std::chrono::steady_clock::now();
      // Readings are counted down only once armed. Starting at 5, five more readings give the real
      // time and the sixth is ahead by the full time-out; later ones stay ahead.
      if (!armed_ || readings_left_-- > 0) return now;
      return now + kInstallerTimeout;
    };
  }

 private:
  bool armed_ = false;
  int readings_left_ = 5;
};

TEST_F(InstallerRun, ATimedOutRunReportsEachNewLineOnceAndEndsItsTree) {
  const std::string long_line = repeat("\xC3\xA9", 401);
  const std::string reported = "Installer: " + repeat("\xC3\xA9", 400);
  JumpingClock time;
  // The last line stays the same for the polls until the time-out, so it is reported once.
  on_event_ = [&](const std::string& label) {
    // Arming at the first report leaves a few polls that see the same last line again before the
    // time runs out, which is what a repeated report would need.
    if (label == reported) time.arm();
  };
  auto result = detail::run_official_installer_timed(
      client_, command("pid\nchild\nout " + long_line + "\nout " + long_line + "\nhang\n"), log(),
      sink(), time.clock());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Official installer timed out; see " + display_path(log()));
  expect_tree_gone();
  // One copy is kept because each call of labels() returns a new vector, and begin and end must
  // come from the same one.
  const auto seen = labels();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), reported), 1);

  // An installer that prints nothing reports nothing.
  labels_.clear();
  on_event_ = nullptr;
  JumpingClock silent;
  // With no output there is no label to arm the clock, so it is armed beforehand. The real
  // readings that remain let the run take its start time before the jump.
  silent.arm();
  auto quiet = detail::run_official_installer_timed(client_, command("hang\n"), log(), sink(),
                                                    silent.clock());
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().full_text(), "Official installer timed out; see " + display_path(log()));
  EXPECT_TRUE(labels().empty());
}

TEST_F(InstallerRun, NothingStartsWhenTheRunCannotBegin) {
  client_.cancel->cancel();
  auto cancelled = run_official_installer(client_, command("out never\n"), log(), sink());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_FALSE(fs::exists(log()));
  // The flag belongs to the shared client; left set, it would end the next runs as cancelled
  // before they reach their own failure.
  client_.cancel->reset();

  // The parent directory does not exist, so creating the log fails before any process is started.
  const fs::path hidden_log = dir_ / "missing" / "installer.log";
  auto no_log = run_official_installer(client_, command("out never\n"), hidden_log, sink());
  ASSERT_FALSE(no_log);
  EXPECT_THAT(no_log.error().full_text(),
              HasSubstr("Create installer log " + display_path(hidden_log) + ": "));

  ProcessCommand missing = command("out never\n");
  // Here the log can be created and only the program is missing, so the failure comes from
  // starting the process.
  missing.program = dir_ / "no-java";
  auto not_started = run_official_installer(client_, missing, log(), sink());
  ASSERT_FALSE(not_started);
  EXPECT_THAT(not_started.error().full_text(),
              ::testing::StartsWith("Start official loader installer: "));
}

TEST_F(InstallerRun, AnUnreadableLogAfterExitIsAnErrorNotAVerdict) {
  platform::faults::inject(platform::FaultPoint::Read, EIO, 1'000'000);
  auto result = run_official_installer(
      client_, command("pid\nchild\nout Successfully installed client into launcher.\n"), log(),
      sink());
  // Cleared before the first assertion, which could return early and leave the fault active. The
  // tree check below also has to read the log.
  platform::faults::clear_all();
  ASSERT_FALSE(result);
  // The log does hold the success line, yet the read error itself must come back, rather than a
  // message that success was not confirmed.
  EXPECT_EQ(result.error().os_code(), EIO) << result.error().full_text();
  expect_tree_gone();
}

}  // namespace
}  // namespace vantor::game::loaders::forge
