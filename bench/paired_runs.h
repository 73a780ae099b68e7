#pragma once

// Paired timing printed pair by pair, for benchmarks whose sides are several steps (a job
// and a game, a fetch and an unpack): each pair runs our side, then the reference, back to
// back, so a load spike on this shared machine hits both sides of a pair rather than one side
// of the whole run. The summary is the spread of per-pair ratios (bench_support.h).

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"

namespace bench {

// Wall and CPU seconds of one side of one pair. CPU time counts this process and every child
// it waited for, so a shell pipeline's time is counted like our own threads'.
struct Sample {
  double wall = 0;
  double cpu = 0;
};

inline double cpu_seconds_now() {
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
         seconds(children.ru_stime);
}

class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_seconds_now()) {}
  Sample read() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            cpu_seconds_now() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The wall and CPU time of `work` run in this process (its children counted once reaped).
template <class F>
Sample timed(F&& work) {
  Stopwatch clock;
  work();
  return clock.read();
}

// The pairs of one measurement, printed as they come and summed up at the end.
class PairedRuns {
 public:
  PairedRuns(std::string title, std::string ours, std::string reference)
      : title_(std::move(title)), ours_(std::move(ours)), reference_(std::move(reference)) {
    std::printf("== %s (load %s)\n", title_.c_str(), load_average().c_str());
  }

  void add(Sample ours, Sample reference) {
    pairs_.push_back({ours, reference});
    std::printf("pair %zu: %s %.4f s (cpu %.4f), %s %.4f s (cpu %.4f), ratio %.3f\n", pairs_.size(),
                ours_.c_str(), ours.wall, ours.cpu, reference_.c_str(), reference.wall,
                reference.cpu, ours.wall / reference.wall);
    std::fflush(stdout);
  }

  // Runs one pair, each side a callable returning its Sample. Which side goes first alternates
  // from pair to pair, so neither always meets what the other leaves behind (dirty pages under
  // writeback, a cache the other just filled or evicted).
  template <class Ours, class Reference>
  void run(Ours&& ours, Reference&& reference) {
    Sample o, r;
    if (pairs_.size() % 2 == 0) {
      o = ours();
      r = reference();
    } else {
      r = reference();
      o = ours();
    }
    add(o, r);
  }

  Spread ratios() const {
    std::vector<double> r;
    for (const auto& [o, ref] : pairs_) r.push_back(o.wall / ref.wall);
    return spread(r);
  }
  // Per-pair ratios of CPU time; a pair whose reference shows no CPU time counts as 0.
  Spread cpu_ratios() const {
    std::vector<double> r;
    for (const auto& [o, ref] : pairs_) r.push_back(ref.cpu > 0 ? o.cpu / ref.cpu : 0);
    return spread(r);
  }
  Spread ours_wall() const { return side(&Pair::ours, &Sample::wall); }
  Spread reference_wall() const { return side(&Pair::reference, &Sample::wall); }

  // The medians of each side, then the per-pair ratios; the median ratio is the last number.
  // A goal of the form "<= X" on the wall ratio is also printed as a goal line for
  // bench/run-all; any other text is only shown.
  void summary(std::string_view goal) const {
    const Spread ow = side(&Pair::ours, &Sample::wall), oc = side(&Pair::ours, &Sample::cpu);
    const Spread rw = side(&Pair::reference, &Sample::wall),
                 rc = side(&Pair::reference, &Sample::cpu);
    const Spread r = ratios();
    std::printf(
        "%s: %zu pairs (load %s); %s median %.4f s (cpu %.4f), %s median %.4f s (cpu %.4f); "
        "ratio min %.3f max %.3f (goal %.*s) median %.3f\n",
        title_.c_str(), pairs_.size(), load_average().c_str(), ours_.c_str(), ow.median, oc.median,
        reference_.c_str(), rw.median, rc.median, r.min, r.max, static_cast<int>(goal.size()),
        goal.data(), r.median);
    std::fflush(stdout);
    if (goal.starts_with("<=")) {
      char* end = nullptr;
      const std::string limit(goal.substr(2));
      const double value = std::strtod(limit.c_str(), &end);
      if (end != limit.c_str() &&
          std::string_view(end).find_first_not_of(' ') == std::string_view::npos)
        print_goal(title_, "median wall ratio", r.median, value);
    }
  }

  // The median of the per-pair CPU ratios against `limit`, as a goal line.
  void cpu_goal(double limit) const {
    const Spread c = cpu_ratios();
    std::printf("%s: cpu ratio min %.3f max %.3f median %.3f\n", title_.c_str(), c.min, c.max,
                c.median);
    print_goal(title_, "median cpu ratio", c.median, limit);
  }

 private:
  struct Pair {
    Sample ours, reference;
  };
  Spread side(Sample Pair::*which, double Sample::*field) const {
    std::vector<double> v;
    for (const Pair& p : pairs_) v.push_back(p.*which.*field);
    return spread(v);
  }

  std::string title_, ours_, reference_;
  std::vector<Pair> pairs_;
};

}  // namespace bench
