// A Modrinth pack import against the bare fetch and unpack of the same pack. The pack has
// 200 mods whose sizes are those of a real pack's index (create-19th, repeated), about
// 450 MB, served from a loopback HTTPS mirror at their CDN paths, and 2,000 small config
// overrides inside the archive. Our side: the archive's validation and the import into a new
// instance (downloads with digests, overrides, receipt, publish). The reference:
// `curl --parallel --parallel-max 6` of the same URLs, then `unzip -q` of the archive, into
// the same file system; a second reading adds `sync -f` to the reference, since the import
// flushes what it writes and curl does not.
//
// usage: pack_import_bench [--mods N] [--overrides N] [--pairs N]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fake_pack.h"
#include "game/download/verified_download.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_validation.h"
#include "loopback_https.h"
#include "paired_runs.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game;

constexpr std::string_view kCdnHost = bench::kPackCdnHost;
using bench::base62_id;
using bench::kRealPackSizes;
using bench::run_shell;
using Mod = bench::PackMod;

// Config files as packs ship them: short key = value lines, mostly a few kilobytes.
std::string config_text(std::mt19937_64& rng, size_t index) {
  std::lognormal_distribution<double> size_dist(7.3, 1.0);
  const size_t target = std::clamp<size_t>(static_cast<size_t>(size_dist(rng)), 64, 256 * 1024);
  std::string text = fmt::format("# Configuration file {}\n\n[general]\n", index);
  static const char* kKeys[] = {"enabled",      "maxDistance",  "renderScale",   "spawnWeight",
                                "tickInterval", "showTooltips", "particleCount", "volume"};
  for (size_t line = 0; text.size() < target; ++line)
    text += fmt::format("\t{}_{} = {}\n", kKeys[rng() % 8], line, rng() % 100000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mods = bench::option(argc, argv, "--mods", 200);
  const size_t override_count = bench::option(argc, argv, "--overrides", 2000);
  const size_t pairs = bench::option(argc, argv, "--pairs", 7);
  const std::string ca_dir = VANTOR_BENCH_CA_DIR;

  const fs::path work =
      fs::temp_directory_path() / ("vantor-pack-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);

  // One random blob; each mod is a slice of it, so every file has bytes of its own.
  std::mt19937_64 rng(19);
  std::vector<size_t> sizes(mods);
  size_t largest = 0, total = 0;
  for (size_t i = 0; i < mods; ++i) {
    sizes[i] = kRealPackSizes[i % std::size(kRealPackSizes)];
    largest = std::max(largest, i * 4099 + sizes[i]);
    total += sizes[i];
  }
  std::string blob(largest, '\0');
  bench::fill_random(blob, rng);
  std::vector<Mod> list;
  std::unordered_map<std::string, size_t> by_path;
  for (size_t i = 0; i < mods; ++i) {
    list.push_back(bench::make_pack_mod(rng, blob, base62_id(rng), i, i * 4099, sizes[i]));
    by_path[list.back().url_path] = i;
  }

  // The archive, made by Debian's zip as packs made elsewhere are: the index and overrides.
  const fs::path source = work / "source";
  fs::create_directories(source);
  std::ofstream(source / "modrinth.index.json") << bench::pack_index_json("1.0.3a", list);
  size_t override_bytes = 0;
  for (size_t i = 0; i < override_count; ++i) {
    const fs::path path = source / "overrides" / "config" / fmt::format("mod{:03}", i % 150) /
                          fmt::format("settings-{:04}.toml", i);
    fs::create_directories(path.parent_path());
    const std::string text = config_text(rng, i);
    override_bytes += text.size();
    std::ofstream(path) << text;
  }
  const fs::path archive = work / "pack.mrpack";
  if (!run_shell(fmt::format("cd '{}' && zip -q -r '{}' modrinth.index.json overrides",
                             source.string(), archive.string()))) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  fs::remove_all(source);

  bench::LoopbackServer server(ca_dir);
  server.serve(R"(/data/.*)", "application/java-archive",
               [&](const httplib::Request& req) -> std::optional<std::string_view> {
                 auto it = by_path.find(req.path);
                 if (it == by_path.end()) return std::nullopt;
                 const Mod& m = list[it->second];
                 return std::string_view(blob).substr(m.offset, m.size);
               });
  const int port = server.start();

  const download::HttpTestOptions test = bench::loopback_options(ca_dir, kCdnHost, port);

  const fs::path curl_out = work / "curl";
  const fs::path unzip_out = work / "unzip";
  const fs::path curl_config = work / "curl.cfg";
  {
    std::ofstream cfg(curl_config);
    for (const Mod& m : list)
      cfg << "url = \"https://" << kCdnHost << m.url_path << "\"\noutput = \""
          << (curl_out / "mods" / m.file_name).string() << "\"\n";
  }
  const std::string fetch = fmt::format(
      "curl --parallel --parallel-max 6 --silent --no-progress-meter --fail --create-dirs --cacert "
      "{}/ca.pem "
      "--connect-to {}:443:127.0.0.1:{} --config '{}' && unzip -q '{}' -d '{}'",
      ca_dir, kCdnHost, port, curl_config.string(), archive.string(), unzip_out.string());
  const std::string flush = fmt::format("sync -f '{}'", work.string());

  const fs::path data = work / "data";
  uint64_t next_id = 1;
  double validate_total = 0;
  // The pack as the launcher holds it after its download: the archive in a prepared-pack
  // directory of its own (made untimed), then validated and imported (timed).
  // With `phases`, the first moment of each stage of the import, in seconds from its start.
  using Phases = std::vector<std::pair<std::string, double>>;
  auto ours = [&](bench::Sample* sample, double* validate_seconds,
                  Phases* phases = nullptr) -> bool {
    auto temp = platform::TempDir::create(work, "vantor-mrpack-");
    if (!temp) return false;
    const fs::path copy = temp->path() / "pack.mrpack";
    fs::copy_file(archive, copy);
    ::sync();
    bench::Stopwatch clock;
    auto prepared = modpack::validate_mrpack_archive(
        std::move(*temp), copy, modpack::RemoteOrigin{"modrinth", "BenchPck", "Version1"}, false,
        make_cancel_flag());
    if (!prepared) {
      std::fprintf(stderr, "validation failed: %s\n", prepared.error().full_text().c_str());
      return false;
    }
    *validate_seconds = clock.read().wall;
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
    const Status imported =
        modpack::run_pack_import(*prepared, data, next_id, {}, make_cancel_flag(), sink, test);
    *sample = clock.read();
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", imported.error().full_text().c_str());
      return false;
    }
    fs::remove_all(data / "instances" / std::to_string(next_id));
    ++next_id;
    return true;
  };
  auto reference = [&](bench::Sample* bare, bench::Sample* flushed) -> bool {
    fs::remove_all(curl_out);
    fs::remove_all(unzip_out);
    ::sync();
    bench::Stopwatch clock;
    if (!run_shell(fetch)) return false;
    *bare = clock.read();
    if (!run_shell(flush)) return false;
    *flushed = clock.read();
    return true;
  };

  std::printf(
      "%zu mods, %.0f MB; %zu overrides, %.1f MB; archive %.1f MB. Served from memory; "
      "each side starts after sync(), its writes land in the page cache\n",
      mods, static_cast<double>(total) / 1e6, override_count,
      static_cast<double>(override_bytes) / 1e6, static_cast<double>(fs::file_size(archive)) / 1e6);
  {
    // A first round of each, untimed, so both meet the same warm caches.
    bench::Sample a, b, c;
    double v = 0;
    Phases phases;
    if (!ours(&a, &v, &phases) || !reference(&b, &c)) return 1;
    std::printf("first import, %.3f s in all:", a.wall);
    for (const auto& [stage, at] : phases) std::printf(" \"%s\" at %.3f s,", stage.c_str(), at);
    std::printf(" done\n");
  }
  bench::PairedRuns bare("pack import vs curl + unzip", "import", "curl+unzip");
  bench::PairedRuns flushed("pack import vs curl + unzip + sync -f", "import", "curl+unzip+sync");
  for (size_t i = 0; i < pairs; ++i) {
    bench::Sample mine, plain, synced;
    double validate_seconds = 0;
    if (!ours(&mine, &validate_seconds)) return 1;
    if (!reference(&plain, &synced)) {
      std::fprintf(stderr, "reference failed\n");
      return 1;
    }
    validate_total += validate_seconds;
    bare.add(mine, plain);
    flushed.add(mine, synced);
  }
  std::printf("validation took %.3f s of each import on average\n",
              validate_total / static_cast<double>(pairs));
  flushed.summary("<= 2.0");
  bare.summary("<= 2.0");
  server.stop();
  fs::remove_all(work);
  return 0;
}
