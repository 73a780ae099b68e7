// Play of an installed instance against the bare start of the same game. Our side: the
// install-and-launch job of the game service, from its start to GameStarted and on to the
// game's first line in the session log. The reference: a shell script that starts the very
// command line, environment, working directory and standard input the job gave the game
// (read from /proc in a first launch), timed to the same first line. Both start the machine's
// Java 17 running the game stand-in of the tests, installed from a loopback mirror. Two
// measurements: the job finding Java itself (JAVA_HOME names the machine's Java 17, whose probe
// the launcher caches), then the same Java given as the Java path override, as an instance's
// Java path setting hands it to every Play. The side that goes first alternates.
//
// usage: play_bench [--pairs N]
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game/java_test_support.h"
#include "game/service/play_support.h"
#include "game/service/session_handover.h"
#include "launcher_state/store/paths.h"
#include "paired_runs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;
using namespace std::chrono_literals;

constexpr uint64_t kId = 7;
constexpr std::string_view kRelease = "1.21.1";
constexpr std::string_view kReadyLine = "ready\n";
constexpr auto kReadyDeadline = 60s;

std::vector<std::string> nul_separated(const fs::path& path) {
  const std::string bytes = test::read_file(path);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool file_contains(const fs::path& path, std::string_view needle) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return text.find(needle) != std::string::npos;
}

// The job from its start until the game has printed its first line (the wall time); the
// game is then stopped and the job left to finish (the CPU time, which counts the game once
// it is reaped). `started` gets the time to GameStarted; `on_ready` runs while the game lives.
// `java_path` is the request's override; empty lets the job find a runtime.
bool run_ours(test::PlayHarness& harness, const launcher_state::Instance& instance,
              const std::string& java_path, const fs::path& log, double* started,
              bench::Sample* ready, const std::function<void()>& on_ready = {}) {
  harness.started_pid.reset();
  launcher_state::LaunchRequest request = test::play_request("PLAY_ACTIONS=wait");
  request.java_path = java_path;
  bench::Stopwatch clock;
  const Status begun =
      harness.service->start_install_or_launch(instance, request, true, harness.wakes->waker());
  if (!begun) {
    std::fprintf(stderr, "Play refused: %s\n", begun.error().full_text().c_str());
    return false;
  }
  harness.run_until([&] { return harness.started_pid || !harness.service->job_active(); });
  *started = clock.read().wall;
  if (!harness.started_pid) {
    std::fprintf(stderr, "the game did not start: %s\n", harness.service->job->status.c_str());
    return false;
  }
  // The log's readers write each line as it comes; 1 ms polls cost at most that much.
  while (!file_contains(log, kReadyLine)) {
    if (clock.read().wall > std::chrono::duration<double>(kReadyDeadline).count()) {
      std::fprintf(stderr, "the game never printed its first line\n");
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  ready->wall = clock.read().wall;
  if (on_ready) on_ready();
  harness.service->cancel_game_job();
  harness.run_until_finished();
  ready->cpu = clock.read().cpu;
  return true;
}

// The script from its fork until the game's first line arrives on its output pipe; its
// process group is then ended and reaped.
bool run_script(const fs::path& script, bench::Sample* ready) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  bench::Stopwatch clock;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return false;
  }
  ::setpgid(pid, pid);
  std::string seen;
  char buffer[4096];
  bool found = false;
  while (!found) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
    found = seen.find(kReadyLine) != std::string::npos;
  }
  ready->wall = clock.read().wall;
  ::kill(-pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ready->cpu = clock.read().cpu;
  return found;
}

// One measurement: a first launch tells what the job starts, a script starts exactly that,
// and the two are paired.
bool measure(test::PlayHarness& harness, const launcher_state::Instance& instance,
             const std::string& java_path, const fs::path& log, const fs::path& root,
             const std::string& title, size_t pairs) {
  double started = 0;
  bench::Sample ready;
  std::vector<std::string> command, environment;
  fs::path working_dir;
  if (!run_ours(harness, instance, java_path, log, &started, &ready, [&] {
        const fs::path proc = fs::path("/proc") / std::to_string(*harness.started_pid);
        command = nul_separated(proc / "cmdline");
        environment = nul_separated(proc / "environ");
        working_dir = fs::read_symlink(proc / "cwd");
      }))
    return false;

  const fs::path frame = root / "session.frame";
  {
    const auto length =
        game::service::session_frame_length(static_cast<uint32_t>(test::kTestLocalToken.size()));
    std::ofstream out(frame, std::ios::binary);
    out.write(reinterpret_cast<const char*>(length.data()), length.size());
    out << test::kTestLocalToken;
  }
  const fs::path script = root / "start-game.sh";
  {
    std::ofstream out(script);
    out << "cd " << shell_quoted(working_dir.native()) << " || exit 1\nexec env -i";
    for (const auto& variable : environment) out << " " << shell_quoted(variable);
    for (const auto& arg : command) out << " " << shell_quoted(arg);
    out << " < " << shell_quoted(frame.native()) << "\n";
  }
  std::printf(
      "game command: %zu arguments, %zu environment variables, Java %s; installation, "
      "JVM and jars in the page cache (started once before)\n",
      command.size(), environment.size(), command.empty() ? "" : command[0].c_str());
  bench::Sample warm;
  if (!run_script(script, &warm)) {
    std::fprintf(stderr, "the script's game never printed its first line\n");
    return false;
  }

  bench::PairedRuns runs(title, "job", "script");
  std::vector<double> to_started, added;
  for (size_t i = 0; i < pairs; ++i) {
    bench::Sample ours, reference;
    runs.run(
        [&] {
          if (!run_ours(harness, instance, java_path, log, &started, &ours)) std::exit(1);
          return ours;
        },
        [&] {
          if (!run_script(script, &reference)) std::exit(1);
          return reference;
        });
    to_started.push_back(started);
    added.push_back(ours.wall - reference.wall);
  }
  const bench::Spread s = bench::spread(to_started);
  const bench::Spread a = bench::spread(added);
  const double bare = runs.reference_wall().median;
  std::printf("job start to GameStarted: min %.4f median %.4f max %.4f s\n", s.min, s.median,
              s.max);
  std::printf(
      "added over the bare start: min %.4f median %.4f max %.4f s; allowed %.4f s "
      "(0.25 s or 20 %% of %.4f s, whichever is larger)\n",
      a.min, a.median, a.max, std::max(0.25, 0.2 * bare), bare);
  runs.summary("<= 1.2 or +0.25 s");
  bench::print_goal("play, job start to the game's start", "median added over the bare start, s",
                    a.median, std::max(0.25, 0.2 * bare));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t pairs = bench::option(argc, argv, "--pairs", 9);
  if (!fs::exists(test::kRealJava17)) {
    std::fprintf(stderr, "needs Java 17 at %s\n", test::kRealJava17.data());
    return 1;
  }
  if (test::play_jars().client_jar.empty()) return 1;
  // Where the job looks first when it finds Java itself: the same Java as the override, so
  // the two measurements differ only in how the runtime is chosen.
  const fs::path java_home = fs::path(test::kRealJava17).parent_path().parent_path();
  ::setenv("JAVA_HOME", java_home.c_str(), 1);

  test::FakeGameMirror mirror;
  test::add_test_release(mirror, test::play_release(std::string(kRelease)));

  test::TempDir root;
  const fs::path data = root / "data";
  fs::create_directories(launcher_state::instance_dir(data, kId));
  const fs::path log = launcher_state::instance_log_path(data, kId);
  const launcher_state::Instance instance = test::vanilla_instance(kId, std::string(kRelease));
  test::PlayHarness harness(data, mirror);

  // Installed once from the mirror; every Play after it finds the installation in place.
  if (!harness.service->start_install_or_launch(instance, test::play_request(), false,
                                                harness.wakes->waker())) {
    std::fprintf(stderr, "install refused\n");
    return 1;
  }
  harness.run_until_finished();
  if (harness.service->job->state != game::service::JobState::Succeeded) {
    std::fprintf(stderr, "install failed: %s\n", harness.service->job->status.c_str());
    return 1;
  }

  if (!measure(harness, instance, "", log, root.path(), "play to the game's first line, Java found",
               pairs))
    return 1;
  if (!measure(harness, instance, std::string(test::kRealJava17), log, root.path(),
               "play to the game's first line, Java path override", pairs))
    return 1;
  return 0;
}
