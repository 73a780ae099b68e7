// A Full export of a 1 GB instance (jars, resource packs, half-compressible region files,
// 2,000 configs, screenshots) against `zip -r -1 -n .jar:.zip:.png` of the same tree (the
// export stores what is already compressed, and `-n` has zip store those files too), and the
// inspection of that archive against `unzip -tq` of it, paired run by run in the same process,
// the side that goes first alternating. CPU time is this process's and its reaped children's.
// VANTOR_BENCH_SCALE (default 1) scales every size, for a quick run.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "game/instance_archive/export.h"
#include "game/modpack/pack_cleanup.h"
#include "game/vantor/inspection.h"
#include "paired_runs.h"

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game;

namespace {

constexpr int kRounds = 3;
constexpr uint64_t kMiB = 1024 * 1024;
// What zip stores rather than deflates: the suffixes of the instance's compressed files.
constexpr const char* kStoredSuffixes = ".jar:.zip:.png";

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
  for (int i = 0; i < 10; ++i)
    put(fmt::format("resourcepacks/pack-{}.zip", i), random_bytes(rng, pack));
  const size_t region = static_cast<size_t>(5 * kMiB * s);
  for (int i = 0; i < 60; ++i) {
    std::string bytes = random_bytes(rng, region / 2);
    bytes.append(region - bytes.size(), static_cast<char>(i));
    put(fmt::format("saves/World/region/r.{}.0.mca", i), bytes);
  }
  for (int i = 0; i < 2000; ++i)
    put(fmt::format("config/mod-{}/settings-{}.toml", i / 20, i),
        fmt::format("# settings {}\nenabled = true\nvalue = {}\n", i, i * 7) +
            std::string(400, 'x'));
  const size_t shot = static_cast<size_t>(2 * kMiB * s);
  for (int i = 0; i < 20; ++i)
    put(fmt::format("screenshots/shot-{}.png", i), random_bytes(rng, shot));
  put("options.txt", "fov:70\n");
  return total;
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
  bench::print_machine();
  auto export_ours = [&] {
    const CancelFlag cancel;
    auto r = instance_archive::export_instance_archive(data, instance, profile,
                                                       instance_archive::ArchiveVariant::Full, ours,
                                                       cancel, {}, nullptr, *store);
    if (!r) {
      std::fprintf(stderr, "export failed: %s\n", r.error().full_text().c_str());
      std::abort();
    }
  };
  // zip names its entries relative to the working directory, and adds to an archive that
  // exists, so each run starts without one. Our export flushes its archive and then the folder
  // it was renamed into, so zip's side ends with the same two: `sync FILE DIR` is an fsync of
  // each (not of the whole file system, which would also flush whatever else is dirty).
  auto export_zip = [&] {
    const bench::ProcessRun zip =
        bench::run_process({"sh", "-c",
                            "cd '" + game.string() + "' && zip -r -1 -q -n " + kStoredSuffixes +
                                " '" + theirs.string() + "' . && exec sync '" + theirs.string() +
                                "' '" + theirs.parent_path().string() + "'"});
    if (zip.status != 0) std::exit(1);
  };
  auto inspect_ours = [&] {
    auto pack = instance_archive::inspect_instance_archive(ours, make_cancel_flag(), {});
    if (!pack) {
      std::fprintf(stderr, "inspection failed: %s\n", pack.error().full_text().c_str());
      std::abort();
    }
  };
  auto inspect_unzip = [&] {
    if (bench::run_process({"unzip", "-tq", ours.string()}).status != 0) std::exit(1);
  };
  bench::PairedRuns exports("Full export vs zip -r -1 -n " + std::string(kStoredSuffixes), "export",
                            "zip -r -1 -n");
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(ours);
    fs::remove(theirs);
    exports.run([&] { return bench::timed(export_ours); },
                [&] { return bench::timed(export_zip); });
  }
  bench::PairedRuns inspections("inspection of the archive vs unzip -tq", "inspect", "unzip -tq");
  for (int round = 0; round < kRounds; ++round) {
    inspections.run(
        [&] {
          const bench::Sample s = bench::timed(inspect_ours);
          // The copy's removal is left to the cleanup worker; it is done, untimed, before
          // anything else runs.
          modpack::flush_pack_cleanup();
          return s;
        },
        [&] { return bench::timed(inspect_unzip); });
  }
  std::printf("instance: %.0f MB; archive %.0f MB, zip %.0f MB\n", bytes / 1e6,
              fs::file_size(ours) / 1e6, fs::file_size(theirs) / 1e6);
  inspections.summary("<= 3.0");
  exports.summary("<= 1.0");
  fs::remove_all(root);
  return 0;
}
