#include "support/process_table.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace vantor::test {

std::optional<std::string> read_open_proc_file(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      // ESRCH: the process ended after its entry was opened.
      return std::nullopt;
    }
  }
}

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = read_open_proc_file(fd);
  ::close(fd);
  if (!text) return std::nullopt;
  // pid (comm) state ppid pgrp …; the command name may hold spaces and parentheses.
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  ProcessStat stat;
  if (!(fields >> stat.state >> stat.parent >> stat.group)) return std::nullopt;
  return stat;
}

std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().native();
    pid_t pid = 0;
    const auto [last, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || last != name.data() + name.size()) continue;
    const std::optional<ProcessStat> stat = read_process_stat(pid);
    if (stat && stat->group == group && stat->state != 'Z' && stat->state != 'X')
      out.push_back(pid);
  }
  return out;
}

std::string read_fifo(const std::filesystem::path& fifo) {
  std::string text;
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

namespace {

// Waits on the process's pidfd for its end (a zombie counts); a process already gone has
// ended. False when it still runs after a generous bound.
bool wait_for_end(pid_t pid, bool no_pidfd_means_ended) {
  constexpr int kEndWaitMilliseconds = 60'000;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH || no_pidfd_means_ended;
  pollfd ended{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&ended, 1, kEndWaitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready == 1;
}

}  // namespace

bool wait_until_reaped(pid_t child) {
  constexpr auto kReapBound = std::chrono::seconds(30);
  // The end is an event to wait on; being reaped is not, so that is looked at in short steps.
  // Without a pidfd the steps below do the waiting alone.
  if (!wait_for_end(child, /*no_pidfd_means_ended=*/true)) return false;
  const auto deadline = std::chrono::steady_clock::now() + kReapBound;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return errno == ECHILD;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(10'000);
  }
}

bool wait_until_ended(pid_t pid) { return wait_for_end(pid, /*no_pidfd_means_ended=*/false); }

}  // namespace vantor::test
