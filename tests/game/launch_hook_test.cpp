/*
 * Runs user-defined hook commands through run_custom_command with real shell scripts and checks
 * their output, environment, exit status and cleanup. HookTest prepares a data directory for
 * instance 7, an open log and a cancel flag; script() writes a hook and returns the command text
 * for it, and run() starts it with these shared members. The deadline and cancellation tests
 * replace the log with a pipe, whose end of file shows that no process of the hook is left holding
 * it.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "game/launch_settings.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vantor::game {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A safety cap for waits on events that must come; never a measure of speed.
constexpr int kEventCapMs = 30'000;

class HookTest : public ::testing::Test {
 protected:
  HookTest() {
    // The hook is started in the game directory and cannot start without it.
    fs::create_directories(game_dir());
    // Append mode places each write at the current end of the file, so text written here after a
    // hook has run follows the hook's output and does not overwrite it.
    auto log = platform::open_nofollow(log_path(), O_WRONLY | O_CREAT | O_APPEND);
    EXPECT_TRUE(log);
    log_ = std::move(*log);
  }

  fs::path data_dir() const { return dir_ / "data"; }
  // The 7 must match the id in instance_, because run() passes the id and the data directory but
  // not this path.
  fs::path game_dir() const { return data_dir() / "instances" / "7" / "game"; }
  fs::path log_path() const { return dir_ / "launcher.log"; }
  std::string log_text() const { return test::read_file(log_path()); }

  // A hook script; the command text quotes its path.
  std::string script(std::string_view name, std::string_view body) {
    // Naming /bin/sh means the script file needs no execute permission. The single quotes keep a
    // path with spaces in one word; a path containing a single quote would break them.
    return "/bin/sh '" + dir_.write(name, body).native() + "'";
  }

  // A negative log_fd selects the fixture's log file; a test that wants to watch the output itself
  // passes the write end of a pipe.
  Status run(std::string_view command, const LaunchSettings& settings = {},
             std::chrono::milliseconds deadline = kHookDeadline, int log_fd = -1) {
    return run_custom_command(command, settings, instance_, data_dir(), "/opt/jdk/bin/java",
                              log_fd >= 0 ? log_fd : log_.get(), cancel_, deadline);
  }

  test::TempDir dir_;
  platform::UniqueFd log_;
  HookInstance instance_{.id = 7, .name = "My Pack", .companion_runtime = false};
  CancelFlag cancel_;
};

// Reads until every writer of the pipe is gone. Only the death of the hook's children closes
// their copies, so reaching the end proves none of them survived.
std::string read_until_all_writers_end(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    // When the last writer closes, poll reports a hang-up even though just POLLIN is requested,
    // and read then returns 0. The caller must have closed its own write end first, or that point
    // is never reached.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kEventCapMs) != 1) {
      ADD_FAILURE() << "a child of the hook is still running";
      return out;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

struct Pipe {
  platform::UniqueFd read_end, write_end;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps a started program from inheriting these two descriptors by accident.
    // EXPECT is used because the fatal ASSERT macros contain a return that does not compile in a
    // constructor.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = platform::UniqueFd(fds[0]);
    write_end = platform::UniqueFd(fds[1]);
  }
};

TEST_F(HookTest, EmptyCommandStartsNothing) {
  // With the directory gone a real start must fail, so success for the empty and the blank command
  // shows that nothing was started.
  fs::remove_all(data_dir());
  EXPECT_TRUE(run(""));
  EXPECT_TRUE(run("  \t "));
  // The same instance with a real command fails to start: its game directory is gone.
  auto started = run("/bin/true");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().short_text(), "Start custom command");
}

TEST_F(HookTest, OutputLandsInTheLogAndExitCodeIsReported) {
  ASSERT_TRUE(platform::write_fd_all(log_.get(), "header\n"));
  auto result = run(script("fail.sh", "echo out; echo err >&2; exit 1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Custom command exited with exit code: 1");
  EXPECT_EQ(log_text(), "header\nout\nerr\n");
  ASSERT_TRUE(platform::write_fd_all(log_.get(), "after\n"));
  EXPECT_EQ(log_text(), "header\nout\nerr\nafter\n");

  EXPECT_TRUE(run(script("ok.sh", "exit 0")));
  // $$ is the shell's own process id. Signal 9 cannot be caught, so the script ends by signal and
  // has no exit code to report.
  auto killed = run(script("signal.sh", "kill -9 $$"));
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().full_text(), "Custom command exited with signal: 9");
}

TEST_F(HookTest, RunsInTheGameDirectoryWithWordsAndInstanceVariables) {
  // Puts a value into the test's own environment, which the hook would inherit if the instance's
  // value did not replace it.
  test::ScopedEnv inherited("INST_JAVA", "/inherited/java");
  // The shell's printf repeats its format for each argument, so each word gets its own brackets
  // and an empty word shows as "[]".
  std::string body = "pwd; printf '[%s]\\n' \"$@\"\n";
  for (std::string_view name :
       {"INST_NAME", "INST_ID", "INST_DIR", "INST_MC_DIR", "INST_JAVA", "INST_RUNTIME", "MY_VAR"}) {
    // For INST_ID this yields "${INST_ID-unset}", which prints "unset" if the variable does not
    // exist but nothing if it exists and is empty.
    body += fmt::format("printf '%s=%s\\n' {0} \"${{{0}-unset}}\"\n", name);
  }
  const std::string command = script("env.sh", body) + " 'two words' \"\" plain";
  // The instance's own INST_ID and INST_NAME win over the values set here. The carriage return
  // before the line break is dropped, while the space in front of it belongs to the value and
  // stays.
  LaunchSettings settings{.environment = "INST_ID=999\nMY_VAR=hello world \r\nINST_NAME=fake"};
  ASSERT_TRUE(run(command, settings));
  const std::string instance_dir = (data_dir() / "instances" / "7").native();
  EXPECT_EQ(log_text(), game_dir().native() + "\n" +
                            "[two words]\n[]\n[plain]\n"
                            "INST_NAME=My Pack\n"
                            "INST_ID=7\n"
                            "INST_DIR=" +
                            instance_dir +
                            "\n"
                            "INST_MC_DIR=" +
                            game_dir().native() +
                            "\n"
                            "INST_JAVA=/opt/jdk/bin/java\n"
                            "INST_RUNTIME=/opt/jdk/bin/java\n"
                            "MY_VAR=hello world \n");
}

TEST_F(HookTest, CompanionRuntimeHidesEvenTheInheritedJavaVariable) {
  test::ScopedEnv inherited("INST_JAVA", "/inherited/java");
  // For such an instance INST_JAVA must be removed, not merely left alone, since the value set
  // above would otherwise reach the hook. INST_RUNTIME still carries the Java path.
  instance_.companion_runtime = true;
  ASSERT_TRUE(run(script("env.sh", "echo \"${INST_JAVA-unset} $INST_RUNTIME\"")));
  EXPECT_EQ(log_text(), "unset /opt/jdk/bin/java\n");
}

TEST_F(HookTest, BadSettingsStartNothing) {
  // The script would create this file, so its absence after both calls shows that the settings and
  // the quoting were checked before the start.
  const fs::path marker = dir_ / "started";
  const std::string command = script("mark.sh", "touch '" + marker.native() + "'");
  auto env = run(command, {.environment = "no equals sign"});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().full_text(), "Environment entry must be KEY=VALUE");
  auto split = run(command + " 'unclosed");
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().full_text(), "Unclosed quote in arguments");
  EXPECT_FALSE(fs::exists(marker));

  auto missing = run("/nonexistent/hook --flag");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().short_text(), "Start custom command");
  // The system's error code is kept, so a missing program can be told from other start failures.
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

TEST_F(HookTest, DeadlineEndsTheHookAndEveryChildOfIt) {
  Pipe log;
  // The grandchild ignores TERM and outlives its parent's shell unless the group is killed.
  const std::string command =
      script("sleepy.sh", "(trap '' TERM; echo started; exec sleep 1000) & wait");
  auto result = run(command, {}, 1000ms, log.write_end.get());
  // This process holds a write end too; left open, it would keep the read below from ever reaching
  // the end of the pipe.
  log.write_end.reset();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Custom command cancelled or timed out");
  EXPECT_EQ(read_until_all_writers_end(log.read_end.get()), "started\n");
}

TEST_F(HookTest, CancellationEndsTheHookAndEveryChildOfIt) {
  Pipe log;
  const std::string command = script("sleepy.sh", "(echo started; exec sleep 1000) & wait");
  Status result;
  // The hook runs on a second thread because run() blocks until it ends. `result` is written there
  // and may be read here only after the join.
  std::thread runner([&] { result = run(command, {}, kHookDeadline, log.write_end.get()); });
  // Joined on every way out, a failed assertion included.
  struct JoinOnExit {
    CancelFlag& cancel;
    std::thread& thread;
    ~JoinOnExit() {
      // Cancelling first keeps the join from waiting for the hook's full deadline. On the normal
      // path the thread is already joined, hence the joinable() check; destroying a thread that is
      // still joinable would end the whole program.
      cancel.cancel();
      if (thread.joinable()) thread.join();
    }
  } join_on_exit{cancel_, runner};
  // Cancel once the grandchild is known to run.
  char buffer[16] = {};
  pollfd p{log.read_end.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kEventCapMs), 1);
  // Reading at most 15 of the 16 zeroed bytes leaves a terminating zero for the string comparison.
  ASSERT_GT(::read(log.read_end.get(), buffer, sizeof buffer - 1), 0);
  EXPECT_STREQ(buffer, "started\n");
  cancel_.cancel();
  runner.join();
  log.write_end.reset();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Custom command cancelled or timed out");
  // "started" was already taken out of the pipe above, so nothing but the end of file may follow.
  EXPECT_EQ(read_until_all_writers_end(log.read_end.get()), "");
}

}  // namespace
}  // namespace vantor::game
