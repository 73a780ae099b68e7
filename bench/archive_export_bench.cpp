// A Full export of a 1 GB instance (jars, resource packs, half-compressible region files,
// 2,000 configs, screenshots) against `zip -r -1 -q` of the same tree, and the inspection of
// that archive against `unzip -tq` of it, paired run by run in the same process.
// VANTOR_BENCH_SCALE (default 1) scales every size, for a quick run.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "game/instance_archive/export.h"
#include "game/modpack/pack_cleanup.h"
#include "game/vantor/inspection.h"

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game;

namespace {

constexpr int kRounds = 3;
constexpr uint64_t kMiB = 1024 * 1024;

double scale() {
  const char* text = std::getenv("VANTOR_BENCH_SCALE");
  const double value = text ? std::atof(text) : 1.0;
  return value > 0 ? value : 1.0;
}

std::string random_bytes(std::mt19937_64& rng, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the total bytes written below `game`.
uint64_t build_instance(const fs::path& game) {
  std::mt19937_64 rng(42);
  const double s = scale();
  uint64_t total = 0;
  auto put = [&](const fs::path& rel, const std::string& bytes) {
    write(game / rel, bytes);
    total += bytes.size();
  };
  const size_t jar = static_cast<size_t>(3 * kMiB * s);
  for (int i = 0; i < 150; ++i) put(fmt::format("mods/mod-{}.jar", i), random_bytes(rng, jar));
  const size_t pack = static_cast<size_t>(15 * kMiB * s);
  for (int i = 0; i < 10; ++i) put(fmt::format("resourcepacks/pack-{}.zip", i), random_bytes(rng, pack));
  const size_t region = static_cast<size_t>(5 * kMiB * s);
  for (int i = 0; i < 60; ++i) {
    std::string bytes = random_bytes(rng, region / 2);
    bytes.append(region - bytes.size(), static_cast<char>(i));
    put(fmt::format("saves/World/region/r.{}.0.mca", i), bytes);
  }
  for (int i = 0; i < 2000; ++i)
    put(fmt::format("config/mod-{}/settings-{}.toml", i / 20, i),
        fmt::format("# settings {}\nenabled = true\nvalue = {}\n", i, i * 7) + std::string(400, 'x'));
  const size_t shot = static_cast<size_t>(2 * kMiB * s);
  for (int i = 0; i < 20; ++i) put(fmt::format("screenshots/shot-{}.png", i), random_bytes(rng, shot));
  put("options.txt", "fov:70\n");
  return total;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

template <class F>
Timing measure(int who, F&& f) {
  const double cpu0 = cpu_seconds(who);
  const auto start = std::chrono::steady_clock::now();
  f();
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = cpu_seconds(who) - cpu0;
  return t;
}

void run_or_abort(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::string templ = (fs::temp_directory_path() / "vantor-archive-bench-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const fs::path root(templ);
  const fs::path data = root / "data";
  const fs::path game = data / "instances/1/game";
  const uint64_t bytes = build_instance(game);
  fs::create_directories(root / "out");
  ::setenv("TMPDIR", root.c_str(), 1);

  launcher_state::Instance instance;
  instance.id = 1;
  instance.name = "Bench";
  instance.version = "1.20.1";
  instance_archive::Profile profile;
  profile.name = "Bench";
  const auto store = instance_archive::default_content_store();
  const fs::path ours = root / "out/ours.vantor";
  const fs::path theirs = root / "out/theirs.zip";
  const std::string zip_command =
      fmt::format("cd '{}' && zip -r -1 -q '{}' .", game.string(), theirs.string());
  const std::string unzip_command = fmt::format("unzip -tq '{}' > /dev/null", ours.string());

  std::vector<double> export_ratios, export_cpu_ratios, inspect_ratios, inspect_cpu_ratios;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(ours);
    fs::remove(theirs);
    const CancelFlag cancel;
    const Timing mine = measure(RUSAGE_SELF, [&] {
      auto r = instance_archive::export_instance_archive(data, instance, profile, instance_archive::ArchiveVariant::Full,
                                                         ours, cancel, {}, nullptr, *store);
      if (!r) {
        std::fprintf(stderr, "export failed: %s\n", r.error().full_text().c_str());
        std::abort();
      }
    });
    const Timing zip = measure(RUSAGE_CHILDREN, [&] { run_or_abort(zip_command); });
    const Timing inspect = measure(RUSAGE_SELF, [&] {
      auto pack = instance_archive::inspect_instance_archive(ours, make_cancel_flag(), {});
      if (!pack) {
        std::fprintf(stderr, "inspection failed: %s\n", pack.error().full_text().c_str());
        std::abort();
      }
    });
    modpack::flush_pack_cleanup();
    const Timing unzip = measure(RUSAGE_CHILDREN, [&] { run_or_abort(unzip_command); });
    std::printf("round %d: export %.2f s (cpu %.2f) zip %.2f s (cpu %.2f); inspect %.2f s (cpu %.2f) unzip %.2f s "
                "(cpu %.2f)\n",
                round + 1, mine.wall, mine.cpu, zip.wall, zip.cpu, inspect.wall, inspect.cpu, unzip.wall, unzip.cpu);
    export_ratios.push_back(mine.wall / zip.wall);
    export_cpu_ratios.push_back(mine.cpu / std::max(zip.cpu, 1e-9));
    inspect_ratios.push_back(inspect.wall / unzip.wall);
    inspect_cpu_ratios.push_back(inspect.cpu / std::max(unzip.cpu, 1e-9));
  }
  std::printf("instance: %.0f MB in %d rounds; archive %.0f MB, zip %.0f MB\n", bytes / 1e6, kRounds,
              fs::file_size(ours) / 1e6, fs::file_size(theirs) / 1e6);
  std::printf("ratio inspect/unzip-t median %.2f (cpu %.2f) (goal <= 3.00)\n", median(inspect_ratios),
              median(inspect_cpu_ratios));
  std::printf("ratio export/zip-1 median %.2f (cpu %.2f) (goal <= 1.00)\n", median(export_ratios),
              median(export_cpu_ratios));
  fs::remove_all(root);
  return 0;
}
