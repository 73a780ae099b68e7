// Installs a plan of 64 mods of 8 MiB each from a loopback HTTPS server standing in for the
// Modrinth CDN (staging, digest checks, commit and index), and fetches the same 64 URLs with
// `curl --parallel`, checks them with `sha512sum -c` against the plan's digests and makes them
// durable with one `sync -f` of the file system they land on (the install verifies and flushes
// what it writes, so curl's side does the same work, in its own time). The two sides run in
// pairs, the side that goes first alternating; the server runs in a process of its own, forked
// before any thread, so its work counts on neither side. The median ratios are printed last.
//
// usage: content_install_bench [--items N] [--item-mb N] [--runs N] [--threads N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "game/content_install/install_execute.h"
#include "game/download/network_settings.h"
#include "game/download/verified_download.h"
#include "loopback_https.h"
#include "paired_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game;

constexpr std::string_view kHost = "cdn.modrinth.com";

// A strict Modrinth id of 8 letters for item i.
std::string id_of(char prefix, size_t i) {
  std::string id(1, prefix);
  for (int k = 0; k < 7; ++k, i /= 26) id += static_cast<char>('a' + i % 26);
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t items = bench::option(argc, argv, "--items", 64);
  const size_t item_bytes = bench::option(argc, argv, "--item-mb", 8) * 1024 * 1024;
  const size_t runs_wanted = bench::option(argc, argv, "--runs", 3);
  const size_t threads = bench::option(argc, argv, "--threads", 6);
  const std::string ca_dir = VANTOR_BENCH_CA_DIR;

  std::vector<std::string> files(items);
  std::mt19937_64 rng(5);
  for (auto& bytes : files) {
    bytes.resize(item_bytes);
    bench::fill_random(bytes, rng);
  }
  content_install::ContentInstallPlan plan;
  plan.instance_id = 1;
  plan.profile.game_version = "1.21.1";
  plan.profile.loader = launcher_state::Loader::Fabric;
  std::map<std::string, size_t> by_path;
  for (size_t i = 0; i < items; ++i) {
    content_install::ContentPlanItem item;
    item.kind = ContentKind::Mod;
    item.project.id = id_of('P', i);
    item.project.title = "Bench mod " + std::to_string(i);
    item.project.project_type = "mod";
    item.project.client_side = "required";
    item.version.id = id_of('V', i);
    item.version.project_id = item.project.id;
    item.version.version_number = "1.0.0";
    item.version.version_type = "release";
    item.version.game_versions = {"1.21.1"};
    item.version.loaders = {"fabric"};
    item.file.filename = "bench-" + std::to_string(i) + ".jar";
    const std::string path =
        "/data/" + item.project.id + "/versions/" + item.version.id + "/" + item.file.filename;
    item.file.url = fmt::format("https://{}{}", kHost, path);
    item.file.size = files[i].size();
    item.file.primary = true;
    item.file.hashes["sha512"] = bench::digest_hex(download::DigestKind::Sha512, files[i]);
    item.file.hashes["sha1"] = bench::digest_hex(download::DigestKind::Sha1, files[i]);
    item.version.files = {item.file};
    by_path[path] = i;
    plan.items.push_back(std::move(item));
  }

  const bench::ServerProcess server(ca_dir, [&](bench::LoopbackServer& s) {
    s.serve(".*", "application/java-archive",
            [&](const httplib::Request& req) -> std::optional<std::string_view> {
              auto it = by_path.find(req.path);
              if (it == by_path.end()) return std::nullopt;
              return files[it->second];
            });
  });
  const int port = server.port();
  if (port == 0) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  std::vector<std::string>().swap(files);

  const fs::path work =
      fs::temp_directory_path() / ("vantor-content-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path curl_config = work / "curl.cfg";
  const fs::path sums = work / "sha512.txt";
  {
    std::ofstream cfg(curl_config);
    std::ofstream digests(sums);
    for (size_t i = 0; i < items; ++i) {
      const fs::path out = work / "curl" / plan.items[i].file.filename;
      cfg << "url = \"" << plan.items[i].file.url << "\"\noutput = \"" << out.string() << "\"\n";
      digests << plan.items[i].file.hashes.at("sha512") << "  " << out.string() << "\n";
    }
  }
  const std::string curl_command = fmt::format(
      "curl --parallel --parallel-max {} --silent --no-progress-meter --fail --create-dirs "
      "--cacert {}/ca.pem --connect-to {}:443:127.0.0.1:{} --config {} && "
      "sha512sum --check --quiet --status {} && sync -f {}",
      threads, ca_dir, kHost, port, curl_config.string(), sums.string(), (work / "curl").string());

  const download::HttpTestOptions test = bench::loopback_options(ca_dir, kHost, port);
  content_install::InstallOptions options;
  options.concurrency = threads;

  const fs::path data_dir = work / "data";
  auto install = [&](const download::DownloadClient& client) {
    auto report = content_install::execute_install_plan(client, data_dir, 1, plan, {}, options);
    if (!report) {
      std::fprintf(stderr, "install failed: %s\n", report.error().full_text().c_str());
      std::exit(1);
    }
  };
  auto fetch = [&] {
    if (std::system(curl_command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
  };
  bench::PairedRuns runs(fmt::format("content install, {} items of {} MiB, {} threads", items,
                                     item_bytes / (1024 * 1024), threads),
                         "install", "curl+sha512sum+sync");
  for (size_t run = 0; run < runs_wanted; ++run) {
    // Both trees go before the pair, so neither side pays for deleting the other's.
    fs::remove_all(data_dir);
    fs::remove_all(work / "curl");
    fs::create_directories(data_dir);
    fs::create_directories(work / "curl");
    auto client = download::shared_http_client(make_cancel_flag(), test);
    if (!client) {
      std::fprintf(stderr, "%s\n", client.error().full_text().c_str());
      return 1;
    }
    runs.run([&] { return bench::timed([&] { install(*client); }); },
             [&] { return bench::timed(fetch); });
  }
  runs.summary("<= 1.2");
  runs.cpu_goal(1.5);
  fs::remove_all(work);
  return 0;
}
