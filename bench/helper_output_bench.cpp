// The companion helper runner with a chatty helper, against a shell pipeline that copies the
// same output into a file. Ours: `run_norvale_helper` over `sh -c PRODUCER`, whose 33,554,431
// bytes (one below the output limit) the polling loop reads from the capture file, cuts into
// lines and copies into the log. The reference: `sh -c 'PRODUCER | cat > FILE'`. Two outputs:
// zeros (one line that never ends) and two-byte lines (`yes`). CPU time counts this process
// and every child it reaped, so the producer is on both sides (goal: median CPU ratio <= 3).
//
// usage: helper_output_bench [--pairs N]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "game/norvale/helper.h"
#include "paired_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;

constexpr uint64_t kOutputBytes = game::norvale::kHelperOutputLimit - 1;

bool run_ours(const std::string& producer, const fs::path& dir, bench::Sample* sample) {
  game::ProcessCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", producer};
  const fs::path log = dir / "helper" / "installer.log";
  bench::Stopwatch clock;
  auto outcome = game::norvale::run_norvale_helper(command, make_cancel_flag(), {}, log,
                                                   std::chrono::seconds(600));
  *sample = clock.read();
  std::error_code ignored;
  const bool whole = outcome && outcome->success && outcome->output.size() == kOutputBytes &&
                     fs::file_size(log, ignored) == kOutputBytes;
  if (!whole)
    std::fprintf(stderr, "helper run failed: %s\n",
                 outcome ? "short output" : outcome.error().full_text().c_str());
  fs::remove_all(dir / "helper", ignored);
  return whole;
}

bool run_reference(const std::string& producer, const fs::path& dir, bench::Sample* sample) {
  const std::string pipeline = producer + " | cat > '" + (dir / "copy").native() + "'";
  bench::Stopwatch clock;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", pipeline.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  *sample = clock.read();
  std::error_code ignored;
  const bool whole = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                     fs::file_size(dir / "copy", ignored) == kOutputBytes;
  fs::remove(dir / "copy", ignored);
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t pairs = bench::option(argc, argv, "--pairs", 9);
  const fs::path dir =
      fs::temp_directory_path() / ("helper-output-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const struct {
    const char* title;
    std::string producer;
  } outputs[] = {
      {"32 MiB of zeros", "head -c " + std::to_string(kOutputBytes) + " /dev/zero"},
      {"32 MiB of two-byte lines", "yes | head -c " + std::to_string(kOutputBytes)},
  };
  int failed = 0;
  for (const auto& output : outputs) {
    bench::PairedRuns runs(std::string("helper output: ") + output.title, "helper", "cat");
    bench::Sample warm_ours, warm_reference;
    if (!run_ours(output.producer, dir, &warm_ours) ||
        !run_reference(output.producer, dir, &warm_reference)) {
      failed = 1;
      continue;
    }
    for (size_t i = 0; i < pairs; ++i) {
      bool ok = true;
      runs.run(
          [&] {
            bench::Sample s;
            ok = run_ours(output.producer, dir, &s) && ok;
            return s;
          },
          [&] {
            bench::Sample s;
            ok = run_reference(output.producer, dir, &s) && ok;
            return s;
          });
      if (!ok) failed = 1;
    }
    runs.summary("none; the goal is on CPU time");
    const bench::Spread cpu = runs.cpu_ratios();
    std::printf("%s: CPU ratio min %.3f max %.3f (goal <= 3) median %.3f\n", output.title, cpu.min,
                cpu.max, cpu.median);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failed;
}
