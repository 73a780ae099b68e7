/*
 * Packs a runnable installer JAR from a precompiled class, a plan and extra entries, and lets a
 * test observe the processes that JAR started. A test reads a process id from the installer's log
 * with logged_pid, then passes it to wait_until_ended or, as a group id, to
 * group_has_live_process.
 */
#include "game/loaders/fake_installer.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>

#include "support/process_table.h"
#include "support/temp_dir.h"
#include "ftb_test_paths.h"
#include "fake_installer_paths.h"

namespace vantor::test::loaders {

namespace fs = std::filesystem;

namespace {
constexpr int kEndWaitMilliseconds = 60'000;
constexpr std::string_view kManifest = "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n";
}  // namespace

fs::path java_executable() { return VANTOR_JAVA_EXE; }

std::string fake_installer_jar(std::string_view plan, std::vector<ZipEntry> entries) {
  std::vector<ZipEntry> all;
  all.emplace_back("META-INF/MANIFEST.MF", std::string(kManifest));
  all.emplace_back("FakeInstaller.class", read_file(VANTOR_FAKE_INSTALLER_CLASS), true);
  all.emplace_back("fake-installer/plan.txt", std::string(plan));
  for (auto& entry : entries) all.push_back(std::move(entry));
  return make_zip(all);
}

// The blank belongs to the match, so "pid" does not take a "pids 5" line. Lines without a positive
// number are passed over and the first usable one wins.
std::optional<pid_t> logged_pid(const fs::path& log, std::string_view word) {
  std::istringstream lines(read_file(log));
  const std::string prefix = std::string(word) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(prefix)) continue;
    pid_t pid = 0;
    const char* begin = line.data() + prefix.size();
    auto [end, ec] = std::from_chars(begin, line.data() + line.size(), pid);
    if (ec == std::errc() && pid > 0) return pid;
  }
  return std::nullopt;
}

bool wait_until_ended(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means the process is already gone, which counts as ended.
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready;
  // A signal interrupts poll with EINTR; the wait then restarts with the full timeout.
  do {
    ready = ::poll(&p, 1, kEndWaitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready == 1;
}

bool group_has_live_process(pid_t group) { return !live_group_members(group).empty(); }

}  // namespace vantor::test::loaders
