/*
 * Runs real shells and sleepers through spawn_process and checks how their output, exit status and
 * descendants come back. A test often learns a descendant's pid from what the shell prints or
 * writes to a file, ends the child through wait, terminate_group or reap_when_ended, and then asks
 * the process table about that pid. The order of these calls matters, because a pid keeps naming
 * the same process only until it is reaped. Two further tests cover thread names and the parsing
 * of OS versions.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/system_info.h"
#include "platform/thread.h"
#include "support/process_table.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

// Returns at end of file or at a read error. End of file comes only when every process holding the
// write end has closed it, so a surviving descendant with an inherited stdout would keep this
// waiting.
std::string read_all(UniqueFd& fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(Process, PipesStreamsAndReportsExitCode) {
  // Only stdin is asked for as a pipe; stdout and stderr are pipes by default, which the other
  // tests rely on or override with StreamMode::Null.
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "read line; echo \"got $line\"; echo err >&2; exit 3"};
  o.stdin_mode = StreamMode::Pipe;
  auto child = spawn_process(o);
  ASSERT_TRUE(child) << child.error().full_text();
  ASSERT_TRUE(write_fd_all(child->stdin_pipe().get(), "hello\n"));
  // Closing the write end gives the child end of file; a child that reads its input to the end
  // would otherwise never finish.
  child->stdin_pipe().reset();
  EXPECT_EQ(read_all(child->stdout_pipe()), "got hello\n");
  EXPECT_EQ(read_all(child->stderr_pipe()), "err\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
}

TEST(Process, ChildInheritsNoLauncherDescriptors) {
  test::TempDir dir;
  // A descriptor opened without close-on-exec must still not reach the child.
  int leaked = ::open(dir.write("f", "x").c_str(), O_RDONLY);
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "ls /proc/self/fd"};
  auto child = spawn_process(o);
  ASSERT_TRUE(child);
  std::string fds = read_all(child->stdout_pipe());
  ::close(leaked);
  ASSERT_TRUE(child->wait());
  // 0, 1, 2 and the descriptor ls itself opens to read the directory.
  EXPECT_EQ(fds.find(std::to_string(leaked) + "\n") == std::string::npos || leaked <= 3, true)
      << fds;
}

TEST(Process, DeadlineThenGroupTerminationEndsGrandchildren) {
  SpawnOptions o;
  o.program = "/bin/sh";
  // The grandchild ignores TERM, so only the group KILL ends it.
  o.args = {"-c", "trap '' TERM; (trap '' TERM; sleep 30) & echo $!; wait"};
  auto child = spawn_process(o);
  ASSERT_TRUE(child);
  // The read blocks until the shell has printed `$!`. The zeroed buffer and the spared last byte
  // keep the text terminated for std::stoi, which stops at the newline.
  char buf[32] = {};
  ssize_t n = ::read(child->stdout_pipe().get(), buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  pid_t grandchild = std::stoi(buf);
  // A passed deadline is not an error: the result succeeds and holds an empty optional while the
  // child runs on.
  auto early = child->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  auto status = child->terminate_group(std::chrono::milliseconds(100));
  // The leader ignores TERM as well, so it too ends by a signal after the 100 ms of grace, not by
  // an exit.
  EXPECT_FALSE(status.exited);
  // The grandchild is gone (or a zombie reparented to init, which kill(0) also reports).
  for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0; ++i) ::usleep(10000);
  // The loop above waits at most 100 times 10 ms. The failure message may read left->state, since
  // the expectation can fail only when left holds a value.
  const std::optional<test::ProcessStat> left = test::read_process_stat(grandchild);
  EXPECT_TRUE(!left || left->state == 'Z') << left->state;
}

TEST(Process, SpawnFailuresAreErrors) {
  faults::Scope scope;
  faults::inject(FaultPoint::Spawn, EAGAIN);
  SpawnOptions o;
  o.program = "/bin/true";
  auto r = spawn_process(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EAGAIN);
  // The fault scope is still open, so ENOENT shows that the injected EAGAIN was used up by the
  // first spawn. It also shows that a failed exec comes back from spawn_process, not as an exit
  // status of the child.
  o.program = "/nonexistent/program";
  auto missing = spawn_process(o);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

TEST(Process, AKeptTreeEndsWithItsProgramAndGivesItsStatus) {
  struct Case {
    const char* what;
    std::string then;  // after the program has started its escaping descendant
    bool terminate;
    // `code` holds the exit code when `exited` is true and the signal number when it is false.
    ExitStatus status;
  };
  const Case cases[] = {
      {"an exit code", "exit 3", false, {true, 3}},
      {"a signal", "kill -TERM $$", false, {false, SIGTERM}},
      {"terminated", "sleep 600", true, {false, SIGKILL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnOptions o;
    o.program = "/bin/sh";
    // The sleeper leaves the session and is orphaned before the program goes on.
    o.args = {"-c", "(setsid sleep 600 & echo $!); " + c.then};
    // Ending the group alone would miss the sleeper, because setsid gives it a session and a group
    // of its own.
    o.end_whole_tree = true;
    auto child = spawn_process(o);
    ASSERT_TRUE(child) << child.error().full_text();
    char buf[32] = {};
    ASSERT_GT(::read(child->stdout_pipe().get(), buf, sizeof buf - 1), 0);
    // `$!` is the sleeper's own pid: without job control the background process leads no group, so
    // setsid need not fork and becomes sleep under the same pid.
    const pid_t escaped = std::stoi(buf);
    const ExitStatus status =
        c.terminate ? child->terminate_group(std::chrono::milliseconds(0)) : *child->wait();
    EXPECT_EQ(status.exited, c.status.exited);
    EXPECT_EQ(status.code, c.status.code);
    EXPECT_TRUE(test::wait_until_ended(escaped)) << "the escaped sleeper still runs";
  }
  // With the whole tree kept, a failed exec must still be reported by the spawn itself.
  SpawnOptions missing;
  missing.program = "/nonexistent/program";
  missing.end_whole_tree = true;
  auto refused = spawn_process(missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), ENOENT);
}

TEST(Thread, OsSeesFifteenBytesDiagnosticsKeepAll) {
  std::string os_name, full;
  // The thread writes both strings and the test reads them only after join, so no lock is needed.
  // In the last check below, a cut at 15 bytes would fall inside the two-byte character, so only
  // the 14 bytes before it stay.
  auto t = start_named_thread("vantor-instance-operation", [&](std::stop_token) {
    os_name = os_thread_name();
    full = current_thread_name();
  });
  t.join();
  EXPECT_EQ(os_name, "vantor-instance");
  EXPECT_EQ(full, "vantor-instance-operation");
  // Never split a multi-byte character.
  EXPECT_EQ(os_form_of_thread_name("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");
}

TEST(SystemInfo, TheOsVersionIsTheFirstDottedVersion) {
  // `10.0.22631.4460.7` stops after four numbers, `rc1-4.19.0` passes over the lone 1, and `v2.6`
  // gives an empty result.
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-28-amd64", "6.1.0"},
      {"5.15.167.4-microsoft-standard-WSL2", "5.15.167.4"},
      {"10.0.22631.4460.7", "10.0.22631.4460"},
      {"v2.6", ""},
      {"rc1-4.19.0", "4.19.0"},
      {"", ""},
  };
  for (const auto& [release, version] : cases)
    EXPECT_EQ(first_dotted_version(release), version) << release;
  // Parsing a version that is already parsed must change nothing, so this holds on any machine,
  // whatever its release text.
  EXPECT_EQ(system_info().os_version, first_dotted_version(system_info().os_version));
}

TEST(Process, TheGroupIsEndedBeforeTheLeaderIsReaped) {
  test::TempDir dir;
  const auto pid_file = dir / "grandchild";
  SpawnOptions o;
  o.program = "/bin/sh";
  // The leader leaves a child of its own in its group and exits at once.
  o.args = {"-c", "sleep 300 & echo $! > \"$0\"; exit 0", pid_file.string()};
  o.stdout_mode = StreamMode::Null;
  o.stderr_mode = StreamMode::Null;
  auto child = spawn_process(o);
  ASSERT_TRUE(child) << child.error().full_text();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  // Observed, not reaped: the id still names this child (a zombie), so the group is ours.
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place for terminate_group. With WNOHANG, waitid also returns 0
  // when nothing has ended, so only si_pid tells the two apart.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOHANG | WNOWAIT),
            0);
  EXPECT_EQ(info.si_pid, child->pid());
  const pid_t grandchild = std::stoi(test::read_file(pid_file));
  // A pidfd stays bound to this one process, so the poll below cannot be misled by a reused pid.
  // It becomes readable when the process ends.
  UniqueFd sleeper(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
  ASSERT_TRUE(sleeper.valid());
  // The result is the leader's own exit code, 0, although the rest of its group had to be killed.
  EXPECT_EQ(child->terminate_group().code, 0);
  // Reaped now, and the sleeper ended with the group.
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOHANG), -1);
  pollfd ended{sleeper.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 60000), 1);
}

TEST(Process, AReleasedChildIsReapedWhenItEndsAndItsGroupLivesOn) {
  test::TempDir dir;
  const auto pid_file = dir / "grandchild";
  SpawnOptions o;
  o.program = "/bin/sh";
  // What the child starts must outlive it, as a file manager started by an opener does.
  o.args = {"-c", "sleep 300 & echo $! > \"$0\"; exit 0", pid_file.string()};
  o.stdout_mode = StreamMode::Null;
  o.stderr_mode = StreamMode::Null;
  auto child = spawn_process(o);
  ASSERT_TRUE(child) << child.error().full_text();
  // Taken now, because the child object is moved away in the next step.
  const pid_t pid = child->pid();
  reap_when_ended(std::move(*child));
  EXPECT_TRUE(test::wait_until_reaped(pid)) << "the ended child was left a zombie";
  const pid_t grandchild = std::stoi(test::read_file(pid_file));
  // The group keeps the id of its reaped leader for as long as a member lives, so the sleeper can
  // still be found under it.
  EXPECT_EQ(test::live_group_members(pid), std::vector<pid_t>{grandchild});
  ::kill(grandchild, SIGKILL);
}

TEST(ProcessTable, AProcessThatEndsWhileItsEntryIsReadCountsAsGone) {
  SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"300"};
  o.stdout_mode = StreamMode::Null;
  o.stderr_mode = StreamMode::Null;
  auto child = spawn_process(o);
  ASSERT_TRUE(child) << child.error().full_text();
  const pid_t pid = child->pid();
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd entry(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(entry.valid());
  const std::optional<test::ProcessStat> running = test::read_process_stat(pid);
  ASSERT_TRUE(running);
  // The child leads a group of its own, whose id is therefore its pid.
  EXPECT_EQ(running->group, pid);
  EXPECT_EQ(test::live_group_members(pid), std::vector<pid_t>{pid});

  child->terminate_group(std::chrono::milliseconds(0));
  // Opened before the end, read after it: the kernel answers "No such process".
  EXPECT_EQ(test::read_open_proc_file(entry.get()), std::nullopt);
  EXPECT_EQ(test::read_process_stat(pid), std::nullopt);
  EXPECT_TRUE(test::live_group_members(pid).empty());
}

}  // namespace
}  // namespace vantor::platform
