#pragma once

// What every benchmark shares: paired runs reported as min/median/max of the per-pair ratio,
// CPU time beside wall time, and child processes timed as whole processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench {

struct Cost {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  double user = 0;  // user seconds alone
};

inline double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline double cpu_seconds(const rusage& u) {
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

inline rusage self_usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u;
}

// Wall and CPU time of work done in this process.
template <class F>
Cost measure_in_process(F&& work) {
  const rusage before = self_usage();
  const auto start = std::chrono::steady_clock::now();
  work();
  Cost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const rusage after = self_usage();
  c.cpu = cpu_seconds(after) - cpu_seconds(before);
  c.user = seconds_of(after.ru_utime) - seconds_of(before.ru_utime);
  return c;
}

struct ProcessRun {
  int status = -1;
  Cost cost;
  long max_rss_kib = 0;
};

// Runs argv[0] with the given arguments, its output to /dev/null unless `keep_output`, and
// times it from spawn to reap.
inline ProcessRun run_process(const std::vector<std::string>& args, bool keep_output = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!keep_output) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ProcessRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  rusage u{};
  int status = 0;
  wait4(pid, &status, 0, &u);
  run.cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cost.cpu = cpu_seconds(u);
  run.cost.user = seconds_of(u.ru_utime);
  run.max_rss_kib = u.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline std::string load_now() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// One line per goal, in the one form bench/run-all gathers into its table:
//   goal: TITLE | METRIC | VALUE | goal <= G | load L | met
// Returns whether the goal was met.
inline bool print_goal(std::string_view title, std::string_view metric, double value,
                       double limit) {
  const bool met = value <= limit;
  std::printf("goal: %.*s | %.*s | %.3f | goal <= %.2f | load %s | %s\n",
              static_cast<int>(title.size()), title.data(), static_cast<int>(metric.size()),
              metric.data(), value, limit, load_now().c_str(), met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

inline Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values.front(), values[values.size() / 2], values.back()};
}

// Ours against the reference, run by run: ours[i] / reference[i].
class Pairs {
 public:
  void add(const Cost& ours, const Cost& reference) {
    ours_.push_back(ours);
    reference_.push_back(reference);
  }
  size_t size() const { return ours_.size(); }
  Spread wall_ratio() const {
    return ratio([](const Cost& c) { return c.wall; });
  }
  Spread cpu_ratio() const {
    return ratio([](const Cost& c) { return c.cpu; });
  }
  Spread user_ratio() const {
    return ratio([](const Cost& c) { return c.user; });
  }
  Spread ours_wall() const {
    return each(ours_, [](const Cost& c) { return c.wall; });
  }
  Spread reference_wall() const {
    return each(reference_, [](const Cost& c) { return c.wall; });
  }
  Spread ours_cpu() const {
    return each(ours_, [](const Cost& c) { return c.cpu; });
  }
  Spread reference_cpu() const {
    return each(reference_, [](const Cost& c) { return c.cpu; });
  }

  // Prints the seconds of both sides and the ratios; `goal_*` <= 0 leaves a goal out.
  void print(const char* title, const char* ours_name, const char* reference_name, double goal_wall,
             double goal_cpu) const {
    const Spread ow = ours_wall(), rw = reference_wall(), oc = ours_cpu(), rc = reference_cpu();
    std::printf("%s (%zu pairs, warm cache)\n", title, size());
    std::printf("  %-10s wall min/median/max %8.3f %8.3f %8.3f s, cpu %8.3f %8.3f %8.3f s\n",
                ours_name, ow.min, ow.median, ow.max, oc.min, oc.median, oc.max);
    std::printf("  %-10s wall min/median/max %8.3f %8.3f %8.3f s, cpu %8.3f %8.3f %8.3f s\n",
                reference_name, rw.min, rw.median, rw.max, rc.min, rc.median, rc.max);
    const Spread w = wall_ratio(), c = cpu_ratio();
    std::printf("  ratio wall min/median/max %.2f %.2f %.2f", w.min, w.median, w.max);
    if (goal_wall > 0) std::printf(" (goal: median <= %.2f)", goal_wall);
    std::printf("\n  ratio cpu  min/median/max %.2f %.2f %.2f", c.min, c.median, c.max);
    if (goal_cpu > 0) std::printf(" (goal: median <= %.2f)", goal_cpu);
    std::printf("\n");
    // Below a tenth of a second the clock ticks of user time say nothing.
    if (reference_cpu().median >= 0.1) {
      const Spread u = user_ratio();
      std::printf("  ratio user min/median/max %.2f %.2f %.2f (user CPU alone)\n", u.min, u.median,
                  u.max);
    }
    if (goal_wall > 0) print_goal(title, "median wall ratio", w.median, goal_wall);
    if (goal_cpu > 0) print_goal(title, "median cpu ratio", c.median, goal_cpu);
  }

 private:
  template <class F>
  Spread ratio(F f) const {
    std::vector<double> r;
    for (size_t i = 0; i < ours_.size(); ++i)
      r.push_back(f(reference_[i]) > 0 ? f(ours_[i]) / f(reference_[i]) : 0);
    return spread(r);
  }
  template <class F>
  static Spread each(const std::vector<Cost>& side, F f) {
    std::vector<double> r;
    for (const auto& c : side) r.push_back(f(c));
    return spread(r);
  }
  std::vector<Cost> ours_;
  std::vector<Cost> reference_;
};

// The machine and its load at the start, for the record of a run.
inline void print_machine() {
  std::string model = "unknown CPU";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("machine: %s, %ld CPUs; load average %.2f %.2f %.2f\n", model.c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
}

inline size_t option(int argc, char** argv, std::string_view name, size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return static_cast<size_t>(std::stoull(argv[i + 1]));
  return fallback;
}

inline std::string text_option(int argc, char** argv, std::string_view name, std::string fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

}  // namespace bench
