#pragma once

// Crash tests: an operation runs in a forked child that is SIGKILLed at one of its file steps,
// then the test process runs the next operation and checks what the kill left.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/faults.h"

namespace vantor::test {

struct CrashOutcome {
  bool killed = false;  // ended by SIGKILL (the planted kill)
  int exit_code = -1;   // 0: op returned true, 1: false; 128+signal for any other signal
};

// Forks; in the child: faults::kill_at(point, skip), runs op, _exit(0) if op returned true,
// _exit(1) if false. The parent waits (no time limit shorter than the test's own) and reports.
CrashOutcome run_killed_at(platform::FaultPoint point, int skip, const std::function<bool()>& op);

// Runs op killed at every call of `point` in turn (skip = 0, 1, 2 …) until one run completes
// without being killed (bounded by max_steps); after each killed run calls
// reset_and_check(skip), which runs the "next operation" in the test process and asserts the
// recovered state (and puts back the starting state for the next kill). The loop stops at the
// first step whose check fails, and a completing run must have returned true.
// Returns the number of killed runs.
int kill_at_each_step(platform::FaultPoint point, const std::function<bool()>& op,
                      const std::function<void(int skip)>& reset_and_check, int max_steps = 400);

// A tree as relative path -> kind and content ("file <mode> <bytes or digest>",
// "dir <mode>", "link <target>"), to compare before/after states byte for byte.
struct TreeSnapshot {
  std::map<std::string, std::string> entries;
  bool operator==(const TreeSnapshot&) const = default;
};
TreeSnapshot snapshot_tree(const std::filesystem::path& root);
// The paths that differ, each with what either side holds (short), for failure messages.
std::string describe_difference(const TreeSnapshot& a, const TreeSnapshot& b);
// Paths in the snapshot any of whose components starts with one of `prefixes`.
std::vector<std::string> leftovers(const TreeSnapshot& tree,
                                   std::initializer_list<std::string_view> prefixes);

}  // namespace vantor::test
