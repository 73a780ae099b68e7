#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "platform/faults.h"

extern char** environ;

namespace vantor::platform {

namespace {
constexpr auto kPollSlice = std::chrono::milliseconds(20);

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
  // Given descriptors are duplicated first, before a /dev/null or pipe end can take their slot.
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != StreamMode::Descriptor) continue;
    if (descriptors[i] < 0) return fail_os(EBADF);
    posix_spawn_file_actions_adddup2(&fa.actions, descriptors[i], i);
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
    } else if (modes[i] == StreamMode::Null) {
      posix_spawn_file_actions_addopen(&fa.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY,
                                       0);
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
  const bool search = options.program.native().find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), envp.data());
  for (int i = 0; i < 3; ++i) {
    if (child_ends[i] >= 0) ::close(child_ends[i]);
    child_ends[i] = -1;
  }
  if (rc != 0) {
    close_all();
    return fail_os(rc);
  }
  child.pid_ = pid;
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
      reaped_(o.reaped_) {
  o.pid_ = -1;
  o.reaped_ = true;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0 && !reaped_) terminate_group(std::chrono::milliseconds(0));
    pid_ = o.pid_;
    pidfd_ = std::move(o.pidfd_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    status_ = o.status_;
    reaped_ = o.reaped_;
    o.pid_ = -1;
    o.reaped_ = true;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) terminate_group(std::chrono::milliseconds(0));
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (reaped_ || pid_ <= 0) return fail("The process was already waited for");
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail_errno();
  if (r == 0) return std::optional<ExitStatus>();
  status_ = decode(raw);
  reaped_ = true;
  return status_;
}

Result<std::optional<ExitStatus>> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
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
  if (status_ && reaped_) {
    // The leader is gone, but children of it may still run in its group.
    signal_process_group(pid_, SIGKILL);
    return *status_;
  }
  if (grace.count() > 0) {
    signal_process_group(pid_, SIGTERM);
    auto r = wait_until(std::chrono::steady_clock::now() + grace);
    if (r && *r) {
      signal_process_group(pid_, SIGKILL);
      return **r;
    }
  }
  signal_process_group(pid_, SIGKILL);
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  status_ = r == pid_ ? decode(raw) : ExitStatus{false, SIGKILL};
  return *status_;
}

}  // namespace vantor::platform
