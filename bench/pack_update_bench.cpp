// An in-place pack update against a fresh import of the same release. Release A has 200 mods
// whose sizes are those of a real pack's index (create-19th, repeated), about 450 MB, and 200
// small config overrides; release B changes 20 of the mods (new files under new URLs) and
// keeps the rest. Both are served from a loopback HTTPS mirror at their CDN paths. Our side:
// `run_modpack_update` of an instance holding A to B (the unchanged mods come from the
// instance, the changed ones over the network, then the plan is published with its journal).
// The reference: `run_pack_import` of B into a new instance, which downloads every mod. Both
// sides get the release validated the same way beforehand (untimed), both flush what they
// write, and the pairs alternate which side goes first. Installing A for the next update is
// untimed.
//
// usage: pack_update_bench [--mods N] [--changed N] [--overrides N] [--pairs N]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "fake_pack.h"
#include "game/download/verified_download.h"
#include "game/modpack/pack_cleanup.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_validation.h"
#include "game/modpack/update/pack_update.h"
#include "loopback_https.h"
#include "paired_runs.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game;

constexpr std::string_view kCdnHost = bench::kPackCdnHost;
constexpr std::string_view kProject = "BenchPck";
using bench::base62_id;
using bench::kRealPackSizes;
using bench::run_shell;
using Mod = bench::PackMod;

// The .mrpack of one release, made by Debian's zip as packs made elsewhere are.
bool write_release(const fs::path& work, const fs::path& archive, const std::string& version,
                   const std::vector<Mod>& mods, const std::vector<std::string>& configs) {
  const fs::path source = work / "source";
  fs::remove_all(source);
  fs::create_directories(source);
  std::ofstream(source / "modrinth.index.json") << bench::pack_index_json(version, mods);
  for (size_t i = 0; i < configs.size(); ++i) {
    const fs::path path = source / "overrides" / "config" / fmt::format("settings-{:04}.toml", i);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << configs[i];
  }
  const bool zipped =
      run_shell(fmt::format("cd '{}' && zip -q -r '{}' modrinth.index.json overrides",
                            source.string(), archive.string()));
  fs::remove_all(source);
  return zipped;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mod_count = bench::option(argc, argv, "--mods", 200);
  const size_t changed = std::min(bench::option(argc, argv, "--changed", 20), mod_count);
  const size_t override_count = bench::option(argc, argv, "--overrides", 200);
  const size_t pairs = bench::option(argc, argv, "--pairs", 5);
  const std::string ca_dir = VANTOR_BENCH_CA_DIR;

  const fs::path work =
      fs::temp_directory_path() / ("vantor-pack-update-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);

  // One random blob; each mod of either release is a slice of it. A changed mod keeps its
  // project and takes a slice one byte further on, so its bytes differ.
  std::mt19937_64 rng(23);
  size_t largest = 0, total = 0;
  std::vector<size_t> sizes(mod_count);
  for (size_t i = 0; i < mod_count; ++i) {
    sizes[i] = kRealPackSizes[i % std::size(kRealPackSizes)];
    largest = std::max(largest, i * 4099 + 1 + sizes[i]);
    total += sizes[i];
  }
  std::string blob(largest, '\0');
  bench::fill_random(blob, rng);
  std::vector<Mod> release_a, release_b;
  size_t changed_bytes = 0;
  const size_t stride = changed ? mod_count / changed : 0;
  for (size_t i = 0; i < mod_count; ++i) {
    const std::string project = base62_id(rng);
    release_a.push_back(bench::make_pack_mod(rng, blob, project, i, i * 4099, sizes[i]));
    const bool changes = changed && i % stride == 0 && i / stride < changed;
    if (changes) changed_bytes += sizes[i];
    release_b.push_back(changes
                            ? bench::make_pack_mod(rng, blob, project, i, i * 4099 + 1, sizes[i])
                            : release_a.back());
  }
  std::unordered_map<std::string, const Mod*> by_path;
  for (const auto* release : {&release_a, &release_b})
    for (const Mod& m : *release) by_path[m.url_path] = &m;

  std::vector<std::string> configs;
  for (size_t i = 0; i < override_count; ++i)
    configs.push_back(fmt::format("# Configuration file {}\n[general]\nvalue = {}\n", i, rng()));
  const fs::path archive_a = work / "a.mrpack", archive_b = work / "b.mrpack";
  if (!write_release(work, archive_a, "Version1", release_a, configs) ||
      !write_release(work, archive_b, "Version2", release_b, configs)) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }

  bench::LoopbackServer server(ca_dir);
  server.serve(R"(/data/.*)", "application/java-archive",
               [&](const httplib::Request& req) -> std::optional<std::string_view> {
                 auto it = by_path.find(req.path);
                 if (it == by_path.end()) return std::nullopt;
                 return std::string_view(blob).substr(it->second->offset, it->second->size);
               });
  const int port = server.start();
  const download::HttpTestOptions test = bench::loopback_options(ca_dir, kCdnHost, port);

  // The release as the launcher holds it after its download: the archive in a prepared-pack
  // directory of its own, validated.
  auto prepare = [&](const fs::path& archive,
                     const std::string& version) -> std::optional<modpack::PreparedPack> {
    auto temp = platform::TempDir::create(work, "vantor-mrpack-");
    if (!temp) return std::nullopt;
    const fs::path copy = temp->path() / "pack.mrpack";
    fs::copy_file(archive, copy);
    auto prepared = modpack::validate_mrpack_archive(
        std::move(*temp), copy, modpack::RemoteOrigin{"modrinth", std::string(kProject), version},
        false, make_cancel_flag());
    if (!prepared) {
      std::fprintf(stderr, "validation failed: %s\n", prepared.error().full_text().c_str());
      return std::nullopt;
    }
    return std::move(*prepared);
  };

  const fs::path data = work / "data";
  uint64_t next_id = 1;
  auto drop = [&](uint64_t id) { fs::remove_all(data / "instances" / std::to_string(id)); };
  // With `phases`, the first moment of each stage of the update, in seconds from its start.
  using Phases = std::vector<std::pair<std::string, double>>;
  auto ours = [&](bench::Sample* sample, Phases* phases = nullptr) -> bool {
    const uint64_t id = next_id++;
    auto a = prepare(archive_a, "Version1");
    if (!a) return false;
    if (Status installed = modpack::run_pack_import(*a, data, id, {}, make_cancel_flag(), {}, test);
        !installed) {
      std::fprintf(stderr, "install of A failed: %s\n", installed.error().full_text().c_str());
      return false;
    }
    auto b = prepare(archive_b, "Version2");
    if (!b) return false;
    ::sync();
    bench::Stopwatch clock;
    std::mutex phase_mutex;
    ProgressSink sink;
    if (phases) {
      sink = [&](ProgressEvent event) {
        // "Publishing mods/a.jar" and the rest are one stage.
        std::string stage = event.label.starts_with("Publishing ") ? "Publishing" : event.label;
        std::lock_guard lock(phase_mutex);
        if (std::none_of(phases->begin(), phases->end(), [&](auto& p) { return p.first == stage; }))
          phases->emplace_back(std::move(stage), clock.read().wall);
      };
    }
    const Status updated = modpack::run_modpack_update(*b, data, id, {}, make_cancel_flag(), sink,
                                                       modpack::PackUpdateOptions{test, {}});
    *sample = clock.read();
    drop(id);
    if (!updated) {
      std::fprintf(stderr, "update failed: %s\n", updated.error().full_text().c_str());
      return false;
    }
    return true;
  };
  auto reference = [&](bench::Sample* sample) -> bool {
    const uint64_t id = next_id++;
    auto b = prepare(archive_b, "Version2");
    if (!b) return false;
    ::sync();
    bench::Stopwatch clock;
    const Status imported =
        modpack::run_pack_import(*b, data, id, {}, make_cancel_flag(), {}, test);
    *sample = clock.read();
    drop(id);
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", imported.error().full_text().c_str());
      return false;
    }
    return true;
  };

  std::printf(
      "%zu mods, %.0f MB; %zu changed, %.1f MB; %zu overrides. Served from memory; "
      "each side starts after sync(), its writes land in the page cache\n",
      mod_count, static_cast<double>(total) / 1e6, changed,
      static_cast<double>(changed_bytes) / 1e6, override_count);
  {
    // A first round of each, untimed, so both meet the same warm caches.
    bench::Sample a, b;
    Phases phases;
    if (!ours(&a, &phases) || !reference(&b)) return 1;
    std::printf("first update, %.3f s in all:", a.wall);
    for (const auto& [stage, at] : phases) std::printf(" \"%s\" at %.3f s,", stage.c_str(), at);
    std::printf(" done\n");
  }
  bench::PairedRuns runs("pack update vs fresh import of the release", "update", "import");
  for (size_t i = 0; i < pairs; ++i) {
    bench::Sample mine, theirs;
    // Alternate which side goes first, so neither always meets the other's leftovers.
    const bool ours_first = i % 2 == 0;
    if (ours_first && !ours(&mine)) return 1;
    if (!reference(&theirs)) return 1;
    if (!ours_first && !ours(&mine)) return 1;
    runs.add(mine, theirs);
  }
  runs.summary("<= 0.5");
  server.stop();
  // Released packs are deleted on a thread of their own; the work folder goes after them.
  modpack::flush_pack_cleanup();
  fs::remove_all(work);
  return 0;
}
