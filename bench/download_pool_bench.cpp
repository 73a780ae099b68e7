// Fetches 2,000 files (sizes drawn like the game's assets, about 250 MB in all) from a
// loopback HTTPS server to disk through the download pool with SHA-1 verification, and the
// same list with `curl --parallel --parallel-max 6`; prints the pool's time as a ratio to curl's.
//
// usage: download_pool_bench [--files N] [--total-mb N] [--runs N] [--threads N]
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_THREAD_POOL_COUNT 32
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/download/network_settings.h"
#include "game/download/pool.h"
#include "game/download/verified_download.h"
#include "game/transfers.h"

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

std::string sha1_hex(std::string_view bytes) {
  RunningDigest digest = RunningDigest::start(DigestKind::Sha1);
  update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return finish_digest_hex(digest);
}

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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t option(int argc, char** argv, std::string_view name, size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return static_cast<size_t>(std::stoull(argv[i + 1]));
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = option(argc, argv, "--files", 2000);
  const size_t total = option(argc, argv, "--total-mb", 250) * 1024 * 1024;
  const size_t runs = option(argc, argv, "--runs", 3);
  const size_t threads = option(argc, argv, "--threads", 6);
  const std::string ca_dir = VANTOR_BENCH_CA_DIR;

  // One random blob; each file is a slice of it.
  const auto sizes = draw_sizes(files, total);
  const size_t largest = *std::max_element(sizes.begin(), sizes.end());
  std::string blob(largest + files, '\0');
  std::mt19937_64 rng(11);
  for (size_t i = 0; i < blob.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(blob.data() + i, &v, std::min<size_t>(8, blob.size() - i));
  }
  std::vector<Served> served(files);
  std::unordered_map<std::string, size_t> by_hash;
  for (size_t i = 0; i < files; ++i) {
    served[i].offset = i;
    served[i].size = sizes[i];
    served[i].hash = sha1_hex(std::string_view(blob).substr(i, sizes[i]));
    by_hash[served[i].hash] = i;
  }

  httplib::SSLServer server((ca_dir + "/server.pem").c_str(), (ca_dir + "/server.key").c_str());
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);
  server.Get(R"(/(\w\w)/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto it = by_hash.find(req.matches[2]);
    if (it == by_hash.end()) {
      res.status = 404;
      return;
    }
    const Served& f = served[it->second];
    res.set_content_provider(f.size, "application/octet-stream",
                             [&blob, f](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(blob.data() + f.offset + offset, length);
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const fs::path work =
      fs::temp_directory_path() / ("vantor-pool-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  auto url_of = [](const Served& f) {
    return fmt::format("https://{}/{}/{}", kHost, f.hash.substr(0, 2), f.hash);
  };

  // curl's list: one url/output pair per file.
  const fs::path curl_config = work / "curl.cfg";
  {
    std::ofstream cfg(curl_config);
    for (const auto& f : served)
      cfg << "url = \"" << url_of(f) << "\"\noutput = \""
          << (work / "curl" / f.hash.substr(0, 2) / f.hash).string() << "\"\n";
  }
  const std::string curl_command = fmt::format(
      "curl --parallel --parallel-max 6 --silent --no-progress-meter --fail --create-dirs --cacert "
      "{}/ca.pem "
      "--connect-to {}:443:127.0.0.1:{} --config {}",
      ca_dir, kHost, port, curl_config.string());

  std::vector<RuntimeFile> list;
  for (const auto& f : served)
    list.push_back(RuntimeFile{f.hash, work / "pool" / f.hash.substr(0, 2) / f.hash, url_of(f),
                               f.hash, f.size});
  HttpTestOptions test;
  test.extra_ca_file = ca_dir + "/ca.pem";
  test.connect_to = {fmt::format("{}=127.0.0.1:{}", kHost, port)};

  double best_pool = 1e9, best_curl = 1e9;
  for (size_t run = 0; run < runs; ++run) {
    fs::remove_all(work / "pool");
    auto client = shared_http_client(make_cancel_flag(), test);
    if (!client) {
      std::fprintf(stderr, "%s\n", client.error().full_text().c_str());
      return 1;
    }
    auto group = begin_transfer_group("bench", runtime_file_entries(list), [](ProgressEvent) {});
    auto start = std::chrono::steady_clock::now();
    auto result = download_runtime_files(list, threads, group, *client);
    double pool_time = seconds_since(start);
    if (!result) {
      std::fprintf(stderr, "pool failed: %s\n", result.error().full_text().c_str());
      return 1;
    }
    best_pool = std::min(best_pool, pool_time);

    fs::remove_all(work / "curl");
    start = std::chrono::steady_clock::now();
    if (std::system(curl_command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    double curl_time = seconds_since(start);
    best_curl = std::min(best_curl, curl_time);
    std::printf("run %zu: pool %.2f s, curl %.2f s\n", run + 1, pool_time, curl_time);
  }
  std::printf(
      "%zu files, %.0f MB, %zu threads: pool %.2f s, curl %.2f s, ratio %.2f (goal <= 1.10)\n",
      files, static_cast<double>(total) / (1024 * 1024), threads, best_pool, best_curl,
      best_pool / best_curl);
  server.stop();
  listener.join();
  fs::remove_all(work);
  return 0;
}
