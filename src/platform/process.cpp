#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/faults.h"

extern char** environ;

namespace vantor::platform {

namespace {
constexpr auto kPollSlice = std::chrono::milliseconds(20);
// How often a waiter of a released child looks whether the launcher is exiting.
constexpr auto kReaperPoll = std::chrono::milliseconds(100);
// How long a keeper may take to end its tree before its group is killed instead.
constexpr auto kKeeperLimit = std::chrono::seconds(10);

ExitStatus decode(int raw) {
  if (WIFEXITED(raw)) return {true, WEXITSTATUS(raw)};
  if (WIFSIGNALED(raw)) return {false, WTERMSIG(raw)};
  return {false, 0};
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};
}  // namespace

std::string ExitStatus::describe() const {
  return exited ? fmt::format("exit status: {}", code) : fmt::format("signal: {}", code);
}

void signal_process_group(pid_t group, int signal) {
  if (group > 0) ::kill(-group, signal);
}

namespace {

// The program as posix_spawnp would find it: a name without a slash is looked up on PATH.
std::string resolve_program(const fs::path& program) {
  const std::string& name = program.native();
  if (name.find('/') != std::string::npos) return name;
  const char* path = ::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

// What the forked child puts on one standard stream.
struct ChildStream {
  int fd = -1;         // duplicated onto the stream when >= 0
  bool null = false;   // the null device
  bool given = false;  // a launcher descriptor (StreamMode::Descriptor)
};

// ---- The keeper of a whole tree. It runs in a forked copy of the launcher, so it makes
// only async-signal-safe calls and allocates nothing.

// The parent's pid from a /proc/<pid>/stat text: the field after the state, which follows the
// last ')' (the command name may hold any byte).
pid_t parent_in_stat(const char* text, ssize_t size) {
  ssize_t close = -1;
  for (ssize_t i = 0; i < size; ++i)
    if (text[i] == ')') close = i;
  ssize_t i = close + 4;  // past ") S "
  if (close < 0 || i >= size) return -1;
  pid_t parent = 0;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) parent = parent * 10 + (text[i] - '0');
  return parent;
}

// Sends KILL to every child of the keeper. A pid read here belongs to a child that has not
// been reaped, so it cannot have passed to another process.
void kill_keeper_children(int proc_fd, pid_t self) {
  ::lseek(proc_fd, 0, SEEK_SET);
  alignas(8) char entries[8192];
  while (true) {
    const long n = ::syscall(SYS_getdents64, proc_fd, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      pid_t pid = 0;
      const char* c = entry->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || pid == self) continue;
      char path[32] = "/proc/";
      size_t len = 6;
      for (const char* d = entry->d_name; *d && len < sizeof path - 6; ++d) path[len++] = *d;
      for (const char* d = "/stat"; *d; ++d) path[len++] = *d;
      path[len] = '\0';
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      const ssize_t got = ::read(fd, stat, sizeof stat);
      ::close(fd);
      if (got <= 0 || parent_in_stat(stat, got) != self) continue;
      ::kill(pid, SIGKILL);
    }
  }
}

// Reaps every child that has ended; false once the keeper has no child left.
bool reap_keeper_children(pid_t program, int& program_raw, bool& program_ended) {
  while (true) {
    int raw = 0;
    const pid_t pid = ::waitpid(-1, &raw, WNOHANG);
    if (pid > 0) {
      if (pid == program) {
        program_raw = raw;
        program_ended = true;
      }
      continue;
    }
    if (pid == 0) return true;
    if (errno == EINTR) continue;
    return false;  // ECHILD
  }
}

[[noreturn]] void run_keeper(pid_t program, const sigset_t& waited) {
  const pid_t self = ::getpid();
  int program_raw = 0;
  bool program_ended = false;
  // Until the program ends or the launcher asks, the keeper only reaps what ends: adopted
  // orphans included, so none stays a zombie.
  while (!program_ended) {
    siginfo_t info;
    const timespec slice{1, 0};
    if (::sigtimedwait(&waited, &info, &slice) == SIGTERM) break;
    if (!reap_keeper_children(program, program_raw, program_ended)) break;
  }
  const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (true) {
    // Each pass ends the keeper's children; their own children come to the keeper as they
    // are orphaned and are ended by the next pass.
    if (proc_fd >= 0) kill_keeper_children(proc_fd, self);
    if (!reap_keeper_children(program, program_raw, program_ended)) break;
    siginfo_t info;
    const timespec pause{0, 10'000'000};
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    ::sigtimedwait(&child_ended, &info, &pause);
  }
  if (!program_ended) ::_exit(127);
  if (WIFEXITED(program_raw)) ::_exit(WEXITSTATUS(program_raw));
  // Ended by a signal: the keeper ends by the same one, so the launcher sees what it would
  // have seen of the program itself.
  const int ended_by = WTERMSIG(program_raw);
  ::signal(ended_by, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, ended_by);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(self, ended_by);
  ::_exit(128 + ended_by);
}

// fork + exec, for what posix_spawn cannot set up (resource limits, a keeper). Between fork and
// exec the child makes only async-signal-safe calls; an exec failure comes back through a pipe.
Result<pid_t> fork_and_exec(const SpawnOptions& options, const ChildStream (&streams)[3],
                            char** argv, char** envp) {
  std::string program = resolve_program(options.program);
  if (program.empty()) return fail_os(ENOENT);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail_errno();
  const std::optional<uint64_t> limit = options.file_size_limit;
  const bool keeper = options.end_whole_tree;
  const char* dir = options.working_dir ? options.working_dir->c_str() : nullptr;
  pid_t pid = ::fork();
  if (pid < 0) {
    auto err = ErrorChain::last_os_error();
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::move(err));
  }
  if (pid == 0) {
    auto die = [&](int code) {
      ssize_t ignored = ::write(report[1], &code, sizeof code);
      (void)ignored;
      ::_exit(127);
    };
    ::setpgid(0, 0);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT}) ::signal(sig, SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    // Given descriptors first, as in the posix_spawn path, then pipe ends and /dev/null.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < 3; ++i) {
        if ((pass == 0) != streams[i].given) continue;
        int from = streams[i].fd;
        if (streams[i].null) {
          from = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
          if (from < 0) die(errno);
        }
        if (from < 0) continue;
        if (from == i) {
          ::fcntl(i, F_SETFD, 0);
        } else if (::dup2(from, i) < 0) {
          die(errno);
        }
      }
    }
    if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    if (dir && ::chdir(dir) != 0) die(errno);
    if (limit) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(*limit);
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) die(errno);
    }
    if (keeper) {
      // Orphans of the program's tree come to the keeper rather than to init. The signals it
      // waits for are blocked before the program starts, so none is missed.
      if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) die(errno);
      ::signal(SIGCHLD, SIG_DFL);
      sigset_t waited;
      sigemptyset(&waited);
      sigaddset(&waited, SIGTERM);
      sigaddset(&waited, SIGCHLD);
      ::sigprocmask(SIG_BLOCK, &waited, nullptr);
      // vfork: a second copy of a large launcher's page tables would cost more than the program's
      // whole start. Before its exec the program's side only sets its mask (or reports a failed
      // exec and exits).
      const pid_t started = ::vfork();
      if (started < 0) die(errno);
      if (started == 0) {
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        ::execve(program.c_str(), argv, envp);
        die(errno);
      }
      // The program's copy of the pipe alone reports its exec.
      ::close(report[1]);
      run_keeper(started, waited);
    }
    ::execve(program.c_str(), argv, envp);
    die(errno);
  }
  ::close(report[1]);
  int code = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof code)) {
    int raw;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return fail_os(code);
  }
  return pid;
}

}  // namespace

Result<Child> spawn_process(const SpawnOptions& options) {
  if (int code = faults::take(FaultPoint::Spawn)) return fail_os(code);

  Child child;
  FileActions fa;
  int parent_ends[3] = {-1, -1, -1};
  int child_ends[3] = {-1, -1, -1};
  auto close_all = [&] {
    for (int i = 0; i < 3; ++i) {
      if (parent_ends[i] >= 0) ::close(parent_ends[i]);
      if (child_ends[i] >= 0) ::close(child_ends[i]);
    }
  };
  const StreamMode modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  const int descriptors[3] = {-1, options.stdout_descriptor, options.stderr_descriptor};
  ChildStream streams[3];
  // Given descriptors are duplicated first, before a /dev/null or pipe end can take their slot.
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != StreamMode::Descriptor) continue;
    if (descriptors[i] < 0) return fail_os(EBADF);
    posix_spawn_file_actions_adddup2(&fa.actions, descriptors[i], i);
    streams[i].fd = descriptors[i];
    streams[i].given = true;
  }
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StreamMode::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        auto err = ErrorChain::last_os_error();
        close_all();
        return fail(std::move(err));
      }
      // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
      child_ends[i] = i == 0 ? fds[0] : fds[1];
      parent_ends[i] = i == 0 ? fds[1] : fds[0];
      posix_spawn_file_actions_adddup2(&fa.actions, child_ends[i], i);
      streams[i].fd = child_ends[i];
    } else if (modes[i] == StreamMode::Null) {
      posix_spawn_file_actions_addopen(&fa.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY,
                                       0);
      streams[i].null = true;
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (options.working_dir)
    posix_spawn_file_actions_addchdir_np(&fa.actions, options.working_dir->c_str());

  SpawnAttr sa;
  posix_spawnattr_setpgroup(&sa.attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&sa.attr, &empty);
  posix_spawnattr_setflags(&sa.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_store;
  argv_store.push_back(options.program.string());
  for (const auto& a : options.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env;
  if (options.environment) {
    for (const auto& [k, v] : *options.environment) env[k] = v;
  } else {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
  }
  for (const auto& [k, v] : options.extra_environment) env[k] = v;
  for (const auto& k : options.removed_environment) env.erase(k);
  std::vector<std::string> env_store;
  env_store.reserve(env.size());
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = 0;
  if (options.file_size_limit || options.end_whole_tree) {
    auto forked = fork_and_exec(options, streams, argv.data(), envp.data());
    if (forked) {
      pid = *forked;
    } else {
      rc = forked.error().os_code() ? forked.error().os_code() : EAGAIN;
    }
  } else {
    const bool search = options.program.native().find('/') == std::string::npos;
    rc = search ? ::posix_spawnp(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), envp.data())
                : ::posix_spawn(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), envp.data());
  }
  for (int i = 0; i < 3; ++i) {
    if (child_ends[i] >= 0) ::close(child_ends[i]);
    child_ends[i] = -1;
  }
  if (rc != 0) {
    close_all();
    return fail_os(rc);
  }
  child.pid_ = pid;
  child.keeper_ = options.end_whole_tree;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    child.pidfd_ = UniqueFd(pidfd);
  }
  child.stdin_ = UniqueFd(parent_ends[0]);
  child.stdout_ = UniqueFd(parent_ends[1]);
  child.stderr_ = UniqueFd(parent_ends[2]);
  return child;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      status_(o.status_),
      reaped_(o.reaped_),
      keeper_(o.keeper_) {
  o.pid_ = -1;
  o.reaped_ = true;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = o.pid_;
    pidfd_ = std::move(o.pidfd_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    status_ = o.status_;
    reaped_ = o.reaped_;
    keeper_ = o.keeper_;
    o.pid_ = -1;
    o.reaped_ = true;
  }
  return *this;
}

Child::~Child() { release(); }

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (reaped_ || pid_ <= 0) return fail("The process was already waited for");
  // The exit is only observed: the child stays a zombie, so its id (and with it the id of its
  // process group) cannot be handed to another process before the group has been ended.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail_errno();
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  status_ = info.si_code == CLD_EXITED ? ExitStatus{true, info.si_status}
                                       : ExitStatus{false, info.si_status};
  return status_;
}

void Child::reap() {
  if (reaped_ || pid_ <= 0) return;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (!status_) status_ = r == pid_ ? decode(raw) : ExitStatus{false, SIGKILL};
}

void Child::release() {
  if (pid_ <= 0 || reaped_) return;
  // A child whose end was observed is only reaped: what it left in its group is the caller's
  // to end (terminate_group), as before the exit was seen.
  if (status_) {
    reap();
    return;
  }
  terminate_group(std::chrono::milliseconds(0));
}

Result<std::optional<ExitStatus>> Child::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  while (true) {
    VANTOR_TRY(auto status, try_wait());
    if (status) return status;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<ExitStatus>();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (pidfd_.valid()) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      int ms = static_cast<int>(std::min<long long>(left.count() + 1, 1000));
      ::poll(&p, 1, ms);
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, kPollSlice));
    }
  }
}

Result<ExitStatus> Child::wait() {
  VANTOR_TRY(auto status, wait_until(std::chrono::steady_clock::time_point::max()));
  return *status;
}

ExitStatus Child::terminate_group(std::chrono::milliseconds grace) {
  if (reaped_) {
    // Once reaped, the id may belong to someone else: nothing is signalled.
    return status_.value_or(ExitStatus{false, SIGKILL});
  }
  if (!status_ && keeper_) {
    // The keeper ends the tree; the group is killed only should it not manage in time.
    ::kill(pid_, SIGTERM);
    (void)wait_until(std::chrono::steady_clock::now() + kKeeperLimit);
  } else if (!status_ && grace.count() > 0) {
    signal_process_group(pid_, SIGTERM);
    (void)wait_until(std::chrono::steady_clock::now() + grace);
  }
  // The leader is not reaped yet (at most a zombie), so the group id is still this group's.
  signal_process_group(pid_, SIGKILL);
  reap();
  return *status_;
}

namespace {

// The waiters of released children. Each waiter is owned and joined; at exit it stops
// watching and leaves its child running.
class Reapers {
 public:
  void add(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    waiters_.remove_if([](const Waiter& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    waiters_.push_back(
        Waiter{done, std::jthread([body = std::move(body), done](std::stop_token stop) {
                 body(stop);
                 done->store(true);
               })});
  }

 private:
  struct Waiter {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::list<Waiter> waiters_;
};

Reapers& reapers() {
  static Reapers instance;
  return instance;
}

}  // namespace

void reap_when_ended(Child child) {
  auto owned = std::make_shared<Child>(std::move(child));
  reapers().add([owned](std::stop_token stop) {
    bool ended = false;
    while (!ended && !stop.stop_requested()) {
      auto status = owned->wait_until(std::chrono::steady_clock::now() + kReaperPoll);
      if (!status) break;
      ended = status->has_value();
    }
    // Reaping alone leaves the child's group untouched.
    if (ended)
      owned->reap();
    else
      owned->detach();
  });
}

pid_t current_process_id() { return ::getpid(); }

}  // namespace vantor::platform
