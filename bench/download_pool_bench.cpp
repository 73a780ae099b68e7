// The download pool against curl as a user meets them: two whole processes, both fetching from
// one loopback HTTPS server that runs in a process of its own (so neither side's kept-alive
// connections hold up the other):
//   - many files: 500, 2,000 and 8,000 files sized like the game's assets (about 250 MB in
//     all at each count) through `vantor-probe pool` (the pool with SHA-1 verification), and the
//     same list with `curl --parallel --parallel-max 6`;
//   - one large file (256 MiB) through the same probe, and with one curl.
// Both sides trust the same certificates (the system's and the benchmark CA) and make their
// files equally durable: every file the probe names is on stable storage when it exits, so
// curl is followed by `sync -f` on the same file system. Each scenario runs on disk and on
// tmpfs. Runs are paired after one warm-up pair, and which side goes first alternates from
// pair to pair; the ratios are pool / curl, per pair. Two more references add to curl's side
// the SHA-1 the pool computes and curl does not, over every file curl fetched (run after the
// flush, from the page cache): `openssl dgst -sha1`, the same library's SHA-1 as the pool's,
// and coreutils' `sha1sum`, which has SHA-1 of its own and is slower.
//
// usage: download_pool_bench [--files N,N...] [--total-mb N] [--large-mb N] [--pairs N]
//                            [--threads N] [--disk DIR] [--tmpfs DIR] [--only many|large]
//                            [--probe PATH]
// An empty DIR leaves that place out. --probe times another build's vantor-probe (with its
// vantor-probe-net beside it) against the same curl, to pair two builds run after run.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "game/download/network_settings.h"
#include "game/download/pool.h"
#include "game/download/verified_download.h"
#include "game/transfers.h"
#include "loopback_https.h"
#include "paired_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::download;

constexpr std::string_view kHost = "resources.download.minecraft.net";

struct Served {
  std::string hash;  // SHA-1 hex; also the file's name
  size_t offset = 0;
  size_t size = 0;
};

// Mostly small files with a long tail, as in an asset index, scaled to the wanted total.
std::vector<size_t> draw_sizes(size_t files, size_t total) {
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> dist(9.0, 1.6);
  std::vector<double> raw(files);
  double sum = 0;
  for (auto& r : raw) sum += (r = dist(rng));
  std::vector<size_t> sizes(files);
  for (size_t i = 0; i < files; ++i)
    sizes[i] = std::max<size_t>(1, static_cast<size_t>(raw[i] / sum * static_cast<double>(total)));
  return sizes;
}

struct Scenario {
  std::string name;
  std::vector<const Served*> files;
  size_t threads = 6;
};

// The probe's list of the scenario's files, written once per scenario beside the trees.
fs::path write_pool_list(const Scenario& s, const fs::path& dir) {
  const fs::path list = dir / (fmt::format("{}-files.json", s.files.size()));
  std::ofstream out(list);
  out << "[";
  for (size_t i = 0; i < s.files.size(); ++i) {
    const Served* f = s.files[i];
    out << (i ? ",\n" : "\n") << "{\"url\":\"https://" << kHost << "/" << f->hash.substr(0, 2)
        << "/" << f->hash << "\",\"path\":\"" << f->hash.substr(0, 2) << "/" << f->hash
        << "\",\"size\":" << f->size << ",\"sha1\":\"" << f->hash << "\"}";
  }
  out << "\n]\n";
  return list;
}

// `vantor-probe pool` fetching every file of the list below `root`, as a process of its own.
bench::Cost run_pool(const std::string& probe, const Scenario& s, const fs::path& list,
                     const fs::path& root, const HttpTestOptions& test) {
  bench::ProcessRun pool = bench::run_process(
      {probe, "pool", list.string(), root.string(), "--threads", std::to_string(s.threads), "--ca",
       test.extra_ca_file->string(), "--connect-to", test.connect_to.front()});
  if (pool.status != 0) {
    std::fprintf(stderr, "vantor-probe pool failed (%d)\n", pool.status);
    std::exit(1);
  }
  return pool.cost;
}

struct Digests {
  bench::Cost openssl, sha1sum;
};

// curl and its flush; `digests` gets the cost of one SHA-1 process over the files it fetched.
bench::Cost run_curl(const Scenario& s, const fs::path& root, const std::string& bundle, int port,
                     Digests& digests) {
  const fs::path config = root.parent_path() / (s.name + "-curl.cfg");
  {
    std::ofstream cfg(config);
    for (const Served* f : s.files)
      cfg << "url = \"https://" << kHost << "/" << f->hash.substr(0, 2) << "/" << f->hash
          << "\"\noutput = \"" << (root / f->hash.substr(0, 2) / f->hash).string() << "\"\n";
  }
  std::vector<std::string> args{
      "curl",     "--silent",      "--no-progress-meter",
      "--fail",   "--create-dirs", "--cacert",
      bundle,     "--connect-to",  fmt::format("{}:443:127.0.0.1:{}", kHost, port),
      "--config", config.string()};
  if (s.files.size() > 1) {
    args.insert(args.begin() + 1, {"--parallel", "--parallel-max", std::to_string(s.threads)});
  }
  bench::ProcessRun curl = bench::run_process(args);
  if (curl.status != 0) {
    std::fprintf(stderr, "curl failed (%d)\n", curl.status);
    std::exit(1);
  }
  // The pool has flushed every file when it returns; curl's files get the same.
  bench::ProcessRun sync = bench::run_process({"sync", "-f", root.string()});
  if (sync.status != 0) {
    std::fprintf(stderr, "sync failed\n");
    std::exit(1);
  }
  std::vector<std::string> files;
  for (const Served* f : s.files) files.push_back((root / f->hash.substr(0, 2) / f->hash).string());
  auto digest = [&](std::vector<std::string> args) {
    args.insert(args.end(), files.begin(), files.end());
    const bench::ProcessRun sum = bench::run_process(args);
    if (sum.status != 0) {
      std::fprintf(stderr, "%s failed\n", args[0].c_str());
      std::exit(1);
    }
    return sum.cost;
  };
  digests.openssl = digest({"openssl", "dgst", "-sha1"});
  digests.sha1sum = digest({"sha1sum", "--"});
  return {curl.cost.wall + sync.cost.wall, curl.cost.cpu + sync.cost.cpu,
          curl.cost.user + sync.cost.user};
}

// On ext4 without a journal, creating a file skips, one by one, the free inodes of its group
// that were deleted in the last minute, so a tree written just after another was deleted
// costs whichever side comes next about half a second of CPU. The top-directory flag makes the
// allocator place each tree below `dir` in a group of its own (chosen by the tree's name).
// Elsewhere the flag does not exist and nothing changes.
void spread_subdirectories(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_TOPDIR_FL;
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> counts;
  {
    const std::string list = bench::text_option(argc, argv, "--files", "500,2000,8000");
    for (size_t at = 0; at < list.size();) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      counts.push_back(std::stoul(list.substr(at, comma - at)));
      at = comma + 1;
    }
  }
  const size_t most = *std::max_element(counts.begin(), counts.end());
  const size_t total = bench::option(argc, argv, "--total-mb", 250) * 1024 * 1024;
  const size_t large = bench::option(argc, argv, "--large-mb", 256) * 1024 * 1024;
  const size_t pairs = std::max<size_t>(1, bench::option(argc, argv, "--pairs", 7));
  const size_t threads = bench::option(argc, argv, "--threads", 6);
  const std::string only = bench::text_option(argc, argv, "--only", "");
  const std::string probe = bench::text_option(argc, argv, "--probe", VANTOR_PROBE_PATH);
  const std::vector<std::pair<std::string, fs::path>> places{
      {"disk", bench::text_option(argc, argv, "--disk", fs::temp_directory_path().string())},
      {"tmpfs", bench::text_option(argc, argv, "--tmpfs", "/dev/shm")}};
  const std::string ca_dir = VANTOR_BENCH_CA_DIR;

  // One random blob; each small file is a slice of it, the large file its start. Every count
  // of files shares the same total.
  std::vector<std::vector<size_t>> sizes;
  size_t largest = 0;
  for (size_t count : counts) {
    sizes.push_back(draw_sizes(count, total));
    largest = std::max(largest, *std::max_element(sizes.back().begin(), sizes.back().end()));
  }
  std::string blob(std::max(largest + most, large), '\0');
  std::mt19937_64 rng(11);
  bench::fill_random(blob, rng);
  std::vector<Served> served;
  // The first file of each count's list in `served`, then the large file.
  std::vector<size_t> firsts;
  for (const auto& list : sizes) {
    firsts.push_back(served.size());
    for (size_t i = 0; i < list.size(); ++i)
      served.push_back(
          Served{bench::digest_hex(DigestKind::Sha1, std::string_view(blob).substr(i, list[i])), i,
                 list[i]});
  }
  const size_t large_index = served.size();
  served.push_back(Served{
      bench::digest_hex(DigestKind::Sha1, std::string_view(blob).substr(0, large)), 0, large});

  std::unordered_map<std::string, size_t> by_hash;
  for (size_t i = 0; i < served.size(); ++i) by_hash[served[i].hash] = i;
  const bench::ServerProcess server(ca_dir, [&](bench::LoopbackServer& s) {
    s.serve(R"(/(\w\w)/(\w+))", "application/octet-stream",
            [&](const httplib::Request& req) -> std::optional<std::string_view> {
              auto it = by_hash.find(req.matches[2]);
              if (it == by_hash.end()) return std::nullopt;
              const Served& f = served[it->second];
              return std::string_view(blob).substr(f.offset, f.size);
            });
  });
  const int port = server.port();
  if (port == 0) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  std::string().swap(blob);

  bench::print_machine();
  std::printf("server: its own process; pool threads %zu, curl --parallel-max %zu\n", threads,
              threads);

  // The same trust for both: the system's certificates and the benchmark CA.
  const fs::path bundle =
      fs::temp_directory_path() / ("vantor-pool-bench-ca-" + std::to_string(::getpid()) + ".pem");
  {
    std::ofstream out(bundle);
    std::ifstream system_store("/etc/ssl/certs/ca-certificates.crt");
    std::ifstream test_ca(ca_dir + "/ca.pem");
    out << system_store.rdbuf() << test_ca.rdbuf();
  }
  const HttpTestOptions test = bench::loopback_options(ca_dir, kHost, port);

  std::vector<Scenario> scenarios;
  if (only.empty() || only == "many") {
    for (size_t c = 0; c < counts.size(); ++c) {
      Scenario many{
          fmt::format("{} files, {:.0f} MB", counts[c], static_cast<double>(total) / (1024 * 1024)),
          {},
          threads};
      for (size_t i = 0; i < counts[c]; ++i) many.files.push_back(&served[firsts[c] + i]);
      scenarios.push_back(std::move(many));
    }
  }
  if (only.empty() || only == "large") {
    scenarios.push_back(
        Scenario{fmt::format("one file of {} MiB", large >> 20), {&served[large_index]}, 1});
  }

  for (const auto& [place, dir] : places) {
    if (dir.empty()) continue;  // --disk '' or --tmpfs '' leaves that place out
    const fs::path work = dir / ("vantor-pool-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    spread_subdirectories(work);
    for (const Scenario& s : scenarios) {
      bench::Pairs result, with_openssl, with_sha1sum;
      const fs::path list = write_pool_list(s, work);
      for (size_t run = 0; run <= pairs; ++run) {
        // A name of its own for every tree, so that each lands away from the ones just deleted.
        const std::string tag = fmt::format("{}-{}", ::getpid(), run);
        bench::Cost pool, curl;
        Digests sha1;
        // Whichever side goes second finds the other's writeback still under way.
        if (run % 2 == 0) {
          pool = run_pool(probe, s, list, work / ("pool-" + tag), test);
          curl = run_curl(s, work / ("curl-" + tag), bundle.string(), port, sha1);
        } else {
          curl = run_curl(s, work / ("curl-" + tag), bundle.string(), port, sha1);
          pool = run_pool(probe, s, list, work / ("pool-" + tag), test);
        }
        if (run > 0) {  // the first pair warms the caches
          result.add(pool, curl);
          auto plus = [&](const bench::Cost& c) {
            return bench::Cost{curl.wall + c.wall, curl.cpu + c.cpu, curl.user + c.user};
          };
          with_openssl.add(pool, plus(sha1.openssl));
          with_sha1sum.add(pool, plus(sha1.sha1sum));
        }
      }
      std::printf("load average after: %s\n", bench::load_average().c_str());
      const bool many = s.files.size() > 1;
      const bool on_tmpfs = place == "tmpfs";
      result.print(fmt::format("{} on {} ({})", s.name, place, dir.string()).c_str(), "pool",
                   many ? "curl -Z" : "curl",
                   many ? (on_tmpfs ? 1.0 : 0.8) : (on_tmpfs ? 1.1 : 1.3),
                   many ? (on_tmpfs ? 1.2 : 1.0) : 0);
      with_openssl.print(
          fmt::format("{} on {}, curl with openssl dgst -sha1", s.name, place).c_str(), "pool",
          "curl+openssl", 0, many && !on_tmpfs ? 0.9 : 0);
      with_sha1sum.print(fmt::format("{} on {}, curl with sha1sum", s.name, place).c_str(), "pool",
                         "curl+sha1sum", 0, 0);
      fs::remove(list);
      for (size_t run = 0; run <= pairs; ++run) {
        const std::string tag = fmt::format("{}-{}", ::getpid(), run);
        fs::remove_all(work / ("pool-" + tag));
        fs::remove_all(work / ("curl-" + tag));
      }
    }
    fs::remove_all(work);
  }
  fs::remove(bundle);
  return 0;
}
