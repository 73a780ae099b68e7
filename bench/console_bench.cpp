// What the console does on each refresh of a big game log: the page's own log worker reads
// the file and cleans it (control sequences, carriage returns), then the shown text is built
// (entries by level, the last 50,000 lines), on the same generated 8 MiB file. The reference
// is one `grep` process making the same selection over the same file and writing the lines it
// selects to a file: every line, the lines containing "exception" (without case), the lines
// with a warning or error tag. Ours is timed twice against it:
//   - our filter as a whole process of its own (this binary run with --filter): both pay one
//     process start, both select and produce the selected text (ours writes the shown text's
//     stretches straight from the loaded log, as grep writes its lines from its buffer); this
//     pair carries the goal. The binary starts as the launcher does (OpenSSL, which the filter
//     never calls, opened on first use rather than linked);
//   - in this process (ours pays no process start, grep one): printed for information only.
// Then the floor of the whole-process pairs, for information: a process of ours that only reads
// the log's tail into one buffer (what the console holds), against grep's search. A fresh
// process pays a page fault for each page of that buffer, where grep reads through one small
// buffer it reuses.
// Which side goes first alternates from pair to pair.
//
// usage: console_bench [--size-mb N] [--pairs N] [--history N]
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "launcher_state/store/paths.h"
#include "paired_runs.h"
#include "platform/file_tail.h"
#include "ui/model/console_logs.h"
#include "ui/model/console_text.h"
#include "ui/model/console_view.h"

namespace {

namespace fs = std::filesystem;

// A game log as the console meets it: log4j lines of several threads, mostly INFO, warnings,
// errors with stack traces, coloured lines from a terminal appender, CRLF line ends from a
// Windows-made mod, and the odd very long line (a dumped registry).
std::string generate_log(size_t target) {
  std::mt19937_64 rng(23);
  static const char* kThreads[] = {"Render thread", "Worker-Main-3", "Server thread", "main",
                                   "Netty Client IO #1"};
  static const char* kWords[] = {
      "texture", "minecraft:block/stone", "model",  "chunk",    "sound",
      "atlas",   "resource pack",         "shader", "registry", "entity"};
  std::string out;
  out.reserve(target + 70000);
  size_t n = 0;
  while (out.size() < target) {
    ++n;
    const unsigned roll = static_cast<unsigned>(rng() % 1000);
    const std::string time =
        fmt::format("{:02}:{:02}:{:02}", (n / 3600) % 24, (n / 60) % 60, n % 60);
    const char* thread = kThreads[rng() % 5];
    const char* word = kWords[rng() % 10];
    if (roll < 50) {
      out += fmt::format("[{}] [{}/WARN]: Missing {} {} referenced from {}\n", time, thread, word,
                         n, kWords[rng() % 10]);
    } else if (roll < 65) {
      out += fmt::format("[{}] [{}/ERROR]: Failed to load {} {}\n", time, thread, word, n);
      out += "java.lang.IllegalStateException: Broken " + std::string(word) + "\n";
      const size_t frames = 8 + rng() % 24;
      for (size_t f = 0; f < frames; ++f)
        out += fmt::format("\tat net.minecraft.client.{}.Class{}.method_{}(Class{}.java:{})\n",
                           word[0], f, rng() % 9000, f, rng() % 900);
    } else if (roll < 115) {
      out += fmt::format("\x1b[32m[{}] [{}/INFO]\x1b[0m: \x1b[1;33m{}\x1b[0m ready in {} ms\n",
                         time, thread, word, rng() % 500);
    } else if (roll < 135) {
      out += fmt::format("[{}] [{}/INFO]: Reloading {} {}\r\n", time, thread, word, n);
    } else if (roll < 136) {
      out += fmt::format("[{}] [{}/DEBUG]: Registry dump: ", time, thread);
      for (size_t i = 0; i < 2000; ++i) out += fmt::format("{}#{} ", word, i);
      out += "\n";
    } else {
      out += fmt::format("[{}] [{}/INFO]: Loaded {} {} ({} of {})\n", time, thread, word, n,
                         rng() % 4000, 4000);
    }
  }
  out.resize(target);
  out.back() = '\n';
  return out;
}

// Runs `args` with its output written to `output` (grep stops at its first match when its
// output is /dev/null, so the selected lines must go somewhere real), timed from spawn to reap.
bench::Sample run_to_file(const std::vector<std::string>& args, const fs::path& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bench::Stopwatch clock;
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  // grep answers 1 when it selects nothing, which no setting here allows.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return clock.read();
}

constexpr uint64_t kInstance = 1;

// The shown text's stretches joined by "\n", written with as few system calls as the
// kernel's vector limit allows.
bool write_runs(int fd, const std::vector<std::string_view>& runs) {
  static char newline = '\n';
  std::vector<iovec> pieces;
  pieces.reserve(runs.size() * 2);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i != 0) pieces.push_back({&newline, 1});
    pieces.push_back({const_cast<char*>(runs[i].data()), runs[i].size()});
  }
  size_t at = 0;
  while (at < pieces.size()) {
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - at, IOV_MAX));
    ssize_t written = ::writev(fd, pieces.data() + at, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Past the pieces written whole, into the one written in part.
    while (at < pieces.size() && static_cast<size_t>(written) >= pieces[at].iov_len) {
      written -= static_cast<ssize_t>(pieces[at].iov_len);
      ++at;
    }
    if (written > 0) {
      pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + written;
      pieces[at].iov_len -= static_cast<size_t>(written);
    }
  }
  return true;
}

// The console log worker's load of the instance log below `data`.
vantor::ui::ConsoleLogLoaded load_once(const fs::path& data, uint64_t history) {
  static const auto logs = vantor::ui::instance_log_files();
  const vantor::ui::ConsoleLoadRequest request{kInstance, vantor::ui::ConsoleLogChoice::Game,
                                               vantor::ui::console_byte_limit(history), 0};
  return vantor::ui::run_console_log_load(*logs, data, request);
}

// One load and build, as the console does it, over the instance log below `data`; `split` gets
// the wall seconds of the load (read and clean) and of the build.
std::string filter_once(const fs::path& data, uint64_t history, uint8_t level,
                        std::string_view search, double* split = nullptr) {
  bench::Stopwatch clock;
  const vantor::ui::ConsoleLogLoaded loaded = load_once(data, history);
  const double load = clock.read().wall;
  std::string out = vantor::ui::build_console_text(loaded.text, search, level, history);
  if (split) {
    split[0] = load;
    split[1] = clock.read().wall - load;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The filter as a whole process: --filter DATA HISTORY LEVEL SEARCH; the shown text goes to
  // the output, as grep's selected lines go to its, written from the loaded log itself.
  if (argc == 6 && std::string_view(argv[1]) == "--filter") {
    const uint64_t history = std::stoull(argv[3]);
    const vantor::ui::ConsoleLogLoaded loaded = load_once(argv[2], history);
    const auto runs = vantor::ui::build_console_runs(
        loaded.text, argv[5], static_cast<uint8_t>(std::stoul(argv[4])), history);
    return !runs.empty() && write_runs(STDOUT_FILENO, runs) ? 0 : 1;
  }
  // The read alone: --read DATA HISTORY.
  if (argc == 4 && std::string_view(argv[1]) == "--read") {
    const fs::path log = vantor::launcher_state::instance_dir(argv[2], kInstance) / "launcher.log";
    const auto text =
        vantor::platform::read_file_tail(log, vantor::ui::console_byte_limit(std::stoull(argv[3])));
    return text && !text->empty() ? 0 : 1;
  }
  const size_t size = bench::option(argc, argv, "--size-mb", 8) * 1024 * 1024;
  const size_t pairs = bench::option(argc, argv, "--pairs", 9);
  const uint64_t history = bench::option(argc, argv, "--history", 50000);

  const fs::path work =
      fs::temp_directory_path() / ("vantor-console-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path data = work / "data";
  fs::create_directories(vantor::launcher_state::instance_dir(data, kInstance));
  const fs::path log = vantor::launcher_state::instance_dir(data, kInstance) / "launcher.log";
  {
    std::ofstream out(log, std::ios::binary);
    out << generate_log(size);
  }
  // Byte-wise locale: the fastest the tools go, so the strongest reference.
  ::setenv("LC_ALL", "C", 1);
  std::printf("file %zu bytes, history %llu; the file is in the page cache (read once before)\n",
              size, static_cast<unsigned long long>(history));

  double split[2] = {0, 0};
  filter_once(data, history, vantor::ui::kConsoleLevelWarnings, "");  // warms the cache
  filter_once(data, history, vantor::ui::kConsoleLevelAll, "", split);
  std::printf("ours, all lines: read and clean %.1f ms, build %.1f ms\n", split[0] * 1000,
              split[1] * 1000);

  struct Setting {
    const char* title;
    uint8_t level;
    const char* search;
    // grep's options and pattern for the same selection, line by line (ours keeps whole
    // entries: a stack trace goes with the error line that starts it).
    std::vector<std::string> grep;
  };
  const Setting settings[] = {{"console, all lines", vantor::ui::kConsoleLevelAll, "", {"-e", ""}},
                              {"console, search \"exception\"",
                               vantor::ui::kConsoleLevelAll,
                               "exception",
                               {"-F", "-i", "-e", "exception"}},
                              {"console, warnings and errors",
                               vantor::ui::kConsoleLevelWarnings,
                               "",
                               {"-E", "-e", "\\[([^]]*/)?(WARN|ERROR)\\]"}}};
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path ours_output = work / "ours.txt", grep_output = work / "grep.txt";
  for (const Setting& setting : settings) {
    std::vector<std::string> grep = {"grep"};
    grep.insert(grep.end(), setting.grep.begin(), setting.grep.end());
    grep.push_back(log.string());
    const std::vector<std::string> filter = {self,
                                             "--filter",
                                             data.string(),
                                             std::to_string(history),
                                             std::to_string(setting.level),
                                             setting.search};
    bench::PairedRuns whole(std::string(setting.title) + ", a process, against one grep", "ours",
                            "grep");
    for (size_t i = 0; i < pairs; ++i)
      whole.run([&] { return run_to_file(filter, ours_output); },
                [&] { return run_to_file(grep, grep_output); });
    whole.summary("<= 1.0");
    // Ours without its process start against grep with its: information, no goal.
    bench::PairedRuns in_process(std::string(setting.title) + ", in process, against one grep",
                                 "ours", "grep");
    for (size_t i = 0; i < pairs; ++i)
      in_process.run(
          [&] {
            return bench::timed([&] { filter_once(data, history, setting.level, setting.search); });
          },
          [&] { return run_to_file(grep, grep_output); });
    in_process.summary("none: ours pays no process start, grep one");
  }
  {
    const std::vector<std::string> read = {self, "--read", data.string(), std::to_string(history)};
    const std::vector<std::string> grep = {"grep", "-F", "-i", "-e", "exception", log.string()};
    bench::PairedRuns floor("the log's tail read into one buffer, a process, against grep's search",
                            "read", "grep");
    for (size_t i = 0; i < pairs; ++i)
      floor.run([&] { return run_to_file(read, ours_output); },
                [&] { return run_to_file(grep, grep_output); });
    floor.summary("none: the floor of the whole-process pairs");
  }
  fs::remove_all(work);
  return 0;
}
