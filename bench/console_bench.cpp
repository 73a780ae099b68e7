// What the console does on each refresh of a big game log: the page's own log worker reads
// the file and cleans it (control sequences, carriage returns), then the shown text is built
// (entries by level, the last 50,000 lines), on the same generated 8 MiB file, against two
// references of equal standing:
//   - in this process, against one `grep -cE` process counting the warning and error tags
//     over the same file (the reference pays one process start, ours none);
//   - our filter as a whole process of its own (this binary run with --filter), against
//     `sed` stripping the same sequences piped into `grep -cE` through `sh` (both pay their
//     process starts).
// Which side goes first alternates from pair to pair.
//
// usage: console_bench [--size-mb N] [--pairs N] [--history N]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string read_whole(const fs::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
  }
  ::close(fd);
  return bytes;
}

constexpr uint64_t kInstance = 1;

// One load and build, as the console does it, over the instance log below `data`; `split` gets
// the wall seconds of the load (read and clean) and of the build.
size_t filter_once(const fs::path& data, uint64_t history, uint8_t level, std::string_view search,
                   double* split = nullptr) {
  static const auto logs = vantor::ui::instance_log_files();
  const vantor::ui::ConsoleLoadRequest request{kInstance, vantor::ui::ConsoleLogChoice::Game,
                                               vantor::ui::console_byte_limit(history), 0};
  bench::Stopwatch clock;
  const vantor::ui::ConsoleLogLoaded loaded =
      vantor::ui::run_console_log_load(*logs, data, request);
  const double load = clock.read().wall;
  const std::string out = vantor::ui::build_console_text(loaded.text, search, level, history);
  if (split) {
    split[0] = load;
    split[1] = clock.read().wall - load;
  }
  return out.size();
}

}  // namespace

int main(int argc, char** argv) {
  // The filter as a whole process: --filter DATA HISTORY LEVEL SEARCH.
  if (argc == 6 && std::string_view(argv[1]) == "--filter") {
    const size_t shown = filter_once(argv[2], std::stoull(argv[3]),
                                     static_cast<uint8_t>(std::stoul(argv[4])), argv[5]);
    std::printf("%zu\n", shown);
    return shown > 0 ? 0 : 1;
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
  const std::string tag_pattern = "\\[([^]]*/)?(WARN|ERROR)\\]";
  const std::string reference =
      fmt::format("sed -E 's/\\x1b\\[[0-?]*[ -/]*[@-~]//g' '{}' | grep -cE '{}' > '{}'",
                  log.string(), tag_pattern, (work / "count.txt").string());
  const std::vector<std::string> grep_alone = {"grep", "-cE", tag_pattern, log.string()};
  std::printf("file %zu bytes, history %llu; the file is in the page cache (read once before)\n",
              size, static_cast<unsigned long long>(history));

  auto ours = [&](uint8_t level, std::string_view search, size_t* shown, double* split = nullptr) {
    *shown = filter_once(data, history, level, search, split);
  };

  size_t shown = 0;
  double split[2] = {0, 0};
  ours(vantor::ui::kConsoleLevelWarnings, "", &shown);  // warms the cache and the patterns
  ours(vantor::ui::kConsoleLevelAll, "", &shown, split);
  std::printf("ours, all lines: read and clean %.1f ms, build %.1f ms\n", split[0] * 1000,
              split[1] * 1000);
  if (std::system(reference.c_str()) != 0) {
    std::fprintf(stderr, "reference pipeline failed\n");
    return 1;
  }
  std::string count = read_whole(work / "count.txt");
  while (!count.empty() && count.back() == '\n') count.pop_back();
  std::printf("reference counts %s warning and error lines\n", count.c_str());

  struct Setting {
    const char* title;
    uint8_t level;
    const char* search;
  };
  // The warnings filter is what the pipeline computes; all lines and a search are the other
  // ways the console is used, timed against the same pipeline.
  const Setting settings[] = {
      {"console, all lines", vantor::ui::kConsoleLevelAll, ""},
      {"console, search \"exception\"", vantor::ui::kConsoleLevelAll, "exception"},
      {"console, warnings and errors", vantor::ui::kConsoleLevelWarnings, ""}};
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto run_or_exit = [](const std::vector<std::string>& args, const char* what) {
    return bench::timed([&] {
      if (bench::run_process(args).status != 0) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
      }
    });
  };
  for (const Setting& setting : settings) {
    bench::PairedRuns in_process(std::string(setting.title) + ", in process, against one grep",
                                 "ours", "grep");
    for (size_t i = 0; i < pairs; ++i)
      in_process.run(
          [&] { return bench::timed([&] { ours(setting.level, setting.search, &shown); }); },
          [&] { return run_or_exit(grep_alone, "grep"); });
    in_process.summary("<= 1.0");
    const std::vector<std::string> filter = {self,
                                             "--filter",
                                             data.string(),
                                             std::to_string(history),
                                             std::to_string(setting.level),
                                             setting.search};
    bench::PairedRuns whole(std::string(setting.title) + ", a process, against sed|grep", "ours",
                            "sed|grep");
    for (size_t i = 0; i < pairs; ++i)
      whole.run([&] { return run_or_exit(filter, "the filter process"); },
                [&] {
                  return run_or_exit({"sh", "-c", reference}, "reference pipeline");
                });
    whole.summary("<= 1.0");
  }
  fs::remove_all(work);
  return 0;
}
