/*
 * Runs an operation in forked children that are killed at successive calls of a fault point, and
 * describes directory trees as text so that states can be compared. The parent learns the outcome
 * from the child's wait status alone, while files the child wrote stay on disk for the caller to
 * check. A snapshot maps relative paths to strings, which the difference and leftover searches
 * then walk.
 */
#include "crash_harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vantor::test {
namespace fs = std::filesystem;
namespace faults = platform::faults;

namespace {
// Files up to this size are kept verbatim, so a difference message can show them.
constexpr std::uintmax_t kVerbatimLimit = 4096;
constexpr size_t kShownChars = 80;

// Two independent 64-bit FNV-1a sums: a stand-in for the bytes of a larger file.
std::string digest_of(const std::string& bytes) {
  std::uint64_t a = 14695981039346656037ull, b = 1099511628211ull * 31;
  for (unsigned char c : bytes) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ (c + 0x9e)) * 0x100000001b3ull + 7;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return text;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string shorten(const std::string& text) {
  if (text.size() <= kShownChars) return text;
  return text.substr(0, kShownChars) + "…";
}

// Counts the results recorded so far in the running test. A passing EXPECT records none, so a rise
// across a callback shows that it reported something.
int total_parts() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? info->result()->total_part_count() : 0;
}
}  // namespace

CrashOutcome run_killed_at(platform::FaultPoint point, int skip, const std::function<bool()>& op) {
  // fork copies unflushed stdio buffers, so text still pending here could be printed by both
  // processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: errno " << errno;
    return {};
  }
  if (pid == 0) {
    faults::clear_all();
    faults::kill_at(point, skip);
    bool ok = false;
    // An exception leaving this block would unwind into the child's copy of the test runner, which
    // could then go on running tests.
    try {
      ok = op();
    } catch (...) {
      ok = false;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid failed: errno " << errno;
      return {};
    }
  }
  if (WIFSIGNALED(status)) {
    // Only SIGKILL counts as the planned kill. A segfault, signal 11 on Linux, gives killed false
    // and code 139, which the stepping loop reports as a failure.
    const int sig = WTERMSIG(status);
    return {sig == SIGKILL, 128 + sig};
  }
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Raises skip until the operation outlives it: with three calls to the point, skips 0, 1 and 2 are
// killed, skip 3 finishes and the result is 3. The callback has to restore the starting state
// after each kill; it is not called after the run that finishes.
int kill_at_each_step(platform::FaultPoint point, const std::function<bool()>& op,
                      const std::function<void(int skip)>& reset_and_check, int max_steps) {
  int killed = 0;
  for (int skip = 0; skip < max_steps; ++skip) {
    const CrashOutcome outcome = run_killed_at(point, skip, op);
    if (!outcome.killed) {
      EXPECT_EQ(outcome.exit_code, 0)
          << "the run past the last step (" << skip << " kills) did not succeed";
      return killed;
    }
    ++killed;
    const int parts = total_parts();
    reset_and_check(skip);
    if (total_parts() != parts) {
      ADD_FAILURE() << "after the kill at call " << skip + 1 << " of fault point "
                    << static_cast<int>(point);
      return killed;
    }
  }
  return killed;
}

TreeSnapshot snapshot_tree(const fs::path& root) {
  TreeSnapshot tree;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return tree;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string rel = path.lexically_relative(root).generic_string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      tree.entries[rel] = "link " + fs::read_symlink(path, ec).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree.entries[rel] = std::string("dir ") + mode;
    } else if (S_ISREG(st.st_mode)) {
      std::string bytes = read_all(path);
      // A file holding "hello" with mode 0644 becomes "file 0644 hello"; one of 5000 bytes becomes
      // "file 0644 5000 bytes" and 32 hex digits. Timestamps and owners are left out.
      tree.entries[rel] = std::string("file ") + mode + " " +
                          (bytes.size() <= kVerbatimLimit
                               ? bytes
                               : std::to_string(bytes.size()) + " bytes " + digest_of(bytes));
    } else {
      tree.entries[rel] = "other";
    }
  }
  return tree;
}

// Walks both maps side by side in key order. With x and y in the first and y and z in the second,
// x and z are reported as one-sided and y is compared. Equal snapshots give an empty string.
std::string describe_difference(const TreeSnapshot& a, const TreeSnapshot& b) {
  std::ostringstream out;
  auto ia = a.entries.begin();
  auto ib = b.entries.begin();
  while (ia != a.entries.end() || ib != b.entries.end()) {
    if (ib == b.entries.end() || (ia != a.entries.end() && ia->first < ib->first)) {
      out << "  only in first: " << ia->first << "\n";
      ++ia;
    } else if (ia == a.entries.end() || ib->first < ia->first) {
      out << "  only in second: " << ib->first << "\n";
      ++ib;
    } else {
      if (ia->second != ib->second)
        out << "  differs: " << ia->first << ": [" << shorten(ia->second) << "] vs ["
            << shorten(ib->second) << "]\n";
      ++ia;
      ++ib;
    }
  }
  return out.str();
}

std::vector<std::string> leftovers(const TreeSnapshot& tree,
                                   std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> found;
  for (const auto& [rel, kind] : tree.entries) {
    // Each path component is tested, so a file inside a matching folder is listed too; the break
    // keeps a path from being listed twice.
    for (const auto& part : fs::path(rel)) {
      const std::string name = part.string();
      bool hit = false;
      for (std::string_view prefix : prefixes) hit = hit || name.starts_with(prefix);
      if (hit) {
        found.push_back(rel);
        break;
      }
    }
  }
  return found;
}

}  // namespace vantor::test
