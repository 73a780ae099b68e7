// Start-up of the launcher as a person meets it: from the fork of the program to the first
// MapNotify of a top-level window whose _NET_WM_PID is the child's, watched on the root window
// of an X server without a window manager (so top-level windows are the root's own children).
// Each start gets a fresh, empty HOME and only DISPLAY and HOME in its environment, and the
// session bus's address where the benchmark itself was given one (a desktop session has a
// bus; run.sh starts one of its own unless told not to). The
// program and a bare Qt window (the floor) are started in turns, which of them goes first
// alternating from pair to pair; after the first three starts of each, the child idles 10 s
// and its VmRSS and PSS (the resident pages, shared ones divided among their users) are read. The
// CPU time printed is the child's, from its start until it was ended (so it includes the idle
// seconds of those starts).
//
// bench/startup/run.sh gives it its X server (Xvfb), a session bus, a network namespace of its
// own and an otherwise empty environment.
//
// usage: startup_bench [--pairs N] [--rss-pairs N] [--idle-seconds N] [PROGRAM [FLOOR]]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../paired_runs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kMapDeadline = std::chrono::seconds(60);
// What a peer Qt 6 launcher measured this way: the goal is both ratios at most 1.0.
constexpr double kPeerStartSeconds = 0.128;
constexpr double kPeerRssMiB = 58.9;

std::vector<std::string> positional(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--")) {
      ++i;
      continue;
    }
    out.push_back(argv[i]);
  }
  return out;
}

std::optional<long> window_pid(Display* display, Window window) {
  static const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) != Success)
    return std::nullopt;
  std::optional<long> pid;
  if (data && type == XA_CARDINAL && format == 32 && items == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// A "Name:   N kB" line of a /proc file, in MiB.
double proc_kib_field_mib(const std::string& file, std::string_view name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name)) return std::stod(line.substr(name.size())) / 1024.0;
  }
  return 0;
}
double vm_rss_mib(pid_t pid) {
  return proc_kib_field_mib("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}
double pss_mib(pid_t pid) {
  return proc_kib_field_mib("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

// A window that goes before its property is set is simply not ours.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct Start {
  double seconds = 0;
  double cpu_seconds = 0;  // the child's, until it was ended
  double rss_mib = 0;
  double pss_mib = 0;
  // At the first MapNotify: the child's minor page faults (all its threads) and the resident
  // KiB of its own executable's mappings. Unlike the times, these hardly move with the load.
  double minor_faults = 0;
  double program_rss_kib = 0;
  // CPU to the first map, split into user and system time (clock ticks, so 10 ms steps for a
  // single start; the medians over many starts still tell where the time goes).
  double user_ms = 0;
  double system_ms = 0;
};

// Field N of /proc/PID/stat (counted after the parenthesised command name, which may hold
// spaces).
double stat_field(pid_t pid, int wanted) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= wanted && fields >> field; ++i) {
  }
  return field.empty() ? 0 : std::stod(field);
}
double minor_faults(pid_t pid) { return stat_field(pid, 10); }
// User and system CPU of all the child's threads so far, in milliseconds.
double user_ms(pid_t pid) { return stat_field(pid, 14) * 1000.0 / ::sysconf(_SC_CLK_TCK); }
double system_ms(pid_t pid) { return stat_field(pid, 15) * 1000.0 / ::sysconf(_SC_CLK_TCK); }

// The Rss of every mapping of `path` in /proc/PID/smaps, in KiB.
double mapped_rss_kib(pid_t pid, const std::string& path) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool ours = false;
  double kib = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      ours = line.ends_with(path);
    } else if (ours && line.starts_with("Rss:")) {
      kib += std::stod(line.substr(4));
    }
  }
  return kib;
}

// One start of `program` with a fresh HOME; the child is ended and reaped before returning.
std::optional<Start> start_once(Display* display, const std::string& program, bool idle,
                                size_t idle_seconds) {
  char home_template[] = "/tmp/vantor-startup-home-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (!home) return std::nullopt;
  const std::string display_name = DisplayString(display);
  const std::string env_display = "DISPLAY=" + display_name;
  const std::string env_home = std::string("HOME=") + home;
  const char* bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string env_bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + (bus ? bus : "");

  XSync(display, True);  // drop the events of earlier starts
  const Clock::time_point begin = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const env[] = {const_cast<char*>(env_display.c_str()),
                         const_cast<char*>(env_home.c_str()),
                         bus ? const_cast<char*>(env_bus.c_str()) : nullptr, nullptr};
    // Qt's notes about the bare environment would drown the results.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::execve(program.c_str(), args, env);
    ::_exit(127);
  }
  if (child < 0) return std::nullopt;

  std::optional<Start> result;
  const int fd = ConnectionNumber(display);
  while (!result && Clock::now() - begin < kMapDeadline) {
    while (XPending(display) && !result) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      const std::optional<long> pid = window_pid(display, event.xmap.window);
      if (pid && *pid == child) {
        result = Start{std::chrono::duration<double>(Clock::now() - begin).count(), 0};
        result->minor_faults = minor_faults(child);
        result->user_ms = user_ms(child);
        result->system_ms = system_ms(child);
        result->program_rss_kib = mapped_rss_kib(child, fs::canonical(program).string());
      }
    }
    if (result) break;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "%s ended before it showed a window\n", program.c_str());
      fs::remove_all(home);
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
  }
  if (result && idle) {
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    result->rss_mib = vm_rss_mib(child);
    result->pss_mib = pss_mib(child);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) result.reset();
  if (result)
    result->cpu_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  fs::remove_all(home);
  if (!result) std::fprintf(stderr, "%s showed no window in time\n", program.c_str());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t pairs = bench::option(argc, argv, "--pairs", 7);
  const size_t rss_pairs = bench::option(argc, argv, "--rss-pairs", 3);
  const size_t idle_seconds = bench::option(argc, argv, "--idle-seconds", 10);
  const std::vector<std::string> programs = positional(argc, argv);
  const std::string program = programs.size() > 0 ? programs[0] : VANTOR_BENCH_LAUNCHER;
  const std::string floor = programs.size() > 1 ? programs[1] : VANTOR_BENCH_BARE_WINDOW;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  std::printf(
      "session bus: %s\n",
      ::getenv("DBUS_SESSION_BUS_ADDRESS")
          ? "given to both programs"
          : "none (a program that wakes the accessibility bridge forks to try to start one)");
  // One start of each, untimed, so both meet warm file caches.
  if (!start_once(display, program, false, 0) || !start_once(display, floor, false, 0)) return 1;

  bench::PairedRuns runs("start-up to the first MapNotify", "vantor", "bare Qt window");
  std::vector<double> ours_rss, floor_rss, ours_pss, floor_pss;
  std::vector<double> ours_faults, floor_faults, ours_exe_kib, floor_exe_kib;
  std::vector<double> ours_user, floor_user, ours_system, floor_system;
  for (size_t i = 0; i < pairs; ++i) {
    const bool idle = i < rss_pairs;
    std::optional<Start> ours, bare;
    if (i % 2 == 0) {
      ours = start_once(display, program, idle, idle_seconds);
      bare = start_once(display, floor, idle, idle_seconds);
    } else {
      bare = start_once(display, floor, idle, idle_seconds);
      ours = start_once(display, program, idle, idle_seconds);
    }
    if (!ours || !bare) return 1;
    runs.add({ours->seconds, ours->cpu_seconds}, {bare->seconds, bare->cpu_seconds});
    ours_faults.push_back(ours->minor_faults);
    floor_faults.push_back(bare->minor_faults);
    ours_exe_kib.push_back(ours->program_rss_kib);
    floor_exe_kib.push_back(bare->program_rss_kib);
    ours_user.push_back(ours->user_ms);
    floor_user.push_back(bare->user_ms);
    ours_system.push_back(ours->system_ms);
    floor_system.push_back(bare->system_ms);
    if (idle) {
      ours_rss.push_back(ours->rss_mib);
      floor_rss.push_back(bare->rss_mib);
      ours_pss.push_back(ours->pss_mib);
      floor_pss.push_back(bare->pss_mib);
      std::printf(
          "  after %zu s: vantor VmRSS %.1f / PSS %.1f MiB, bare Qt window VmRSS %.1f / "
          "PSS %.1f MiB\n",
          idle_seconds, ours->rss_mib, ours->pss_mib, bare->rss_mib, bare->pss_mib);
    }
  }
  const double start = runs.ours_wall().median;
  const double rss = bench::spread(ours_rss).median;
  const double rss_floor = bench::spread(floor_rss).median;
  const double pss = bench::spread(ours_pss).median;
  const double pss_floor = bench::spread(floor_pss).median;
  std::printf(
      "vantor: start median %.1f ms (floor %.1f ms), VmRSS median %.1f MiB (floor %.1f "
      "MiB), PSS median %.1f MiB (floor %.1f MiB)\n",
      start * 1000, runs.reference_wall().median * 1000, rss, rss_floor, pss, pss_floor);
  std::printf(
      "against the floor: start ratio %.2f (goal <= 1.6), PSS %.1f MiB above it (goal "
      "<= 10)\n",
      runs.ratios().median, pss - pss_floor);
  std::printf(
      "against the peer launcher (%.0f ms, %.1f MiB): start ratio %.2f, memory ratio "
      "%.2f (goal both <= 1.0)\n",
      kPeerStartSeconds * 1000, kPeerRssMiB, start / kPeerStartSeconds, rss / kPeerRssMiB);
  std::printf(
      "at the first map, medians: vantor %.0f minor faults, its executable %.0f KiB resident; "
      "bare Qt window %.0f minor faults, %.0f KiB\n",
      bench::spread(ours_faults).median, bench::spread(ours_exe_kib).median,
      bench::spread(floor_faults).median, bench::spread(floor_exe_kib).median);
  auto mean = [](const std::vector<double>& values) {
    double sum = 0;
    for (const double value : values) sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
  };
  std::printf(
      "CPU to the first map, means: vantor user %.1f ms, system %.1f ms; bare Qt window user "
      "%.1f ms, system %.1f ms\n",
      mean(ours_user), mean(ours_system), mean(floor_user), mean(floor_system));
  runs.summary("none; the floor");
  bench::print_goal("start-up to the first map", "median ratio to a bare Qt window",
                    runs.ratios().median, 1.6);
  bench::print_goal("start-up to the first map", "PSS above a bare Qt window, MiB", pss - pss_floor,
                    10);
  bench::print_goal("start-up to the first map", "start ratio to the peer launcher",
                    start / kPeerStartSeconds, 1.0);
  bench::print_goal("start-up to the first map", "memory ratio to the peer launcher",
                    rss / kPeerRssMiB, 1.0);
  XCloseDisplay(display);
  return 0;
}
