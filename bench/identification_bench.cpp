// Identification of an instance's content (collect_installed_identities) over generated jars
// of 64 KiB to 2 MiB, against a loopback fake of Modrinth, paired run by run with
// `sha512sum` and, in pairs of their own, `openssl dgst -sha512` over the same files (cold: no
// metadata or identity cache) and with `find DIR -printf '%s\n'` (warm: both caches filled,
// no request); the side that goes first alternates from pair to pair. The spacing the Modrinth
// client keeps between requests (200 ms, counted from the fake's log) is taken off the cold
// times. CPU time is the calling thread's for ours (the fake serves from threads of this
// process) and the children's for the references.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "game/content_discovery/discovery.h"
#include "game/content_install/storage.h"
#include "paired_runs.h"
#include "support/fake_modrinth.h"
#include "support/test_zip.h"

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game;

namespace {

constexpr size_t kDefaultFiles = 1000;
constexpr uint64_t kMinBytes = 64 * 1024;
constexpr uint64_t kMaxBytes = 2 * 1024 * 1024;
constexpr int kColdRounds = 3;
constexpr int kWarmRounds = 11;
constexpr uint64_t kInstance = 1;
constexpr double kSpacingSeconds = 0.2;

using bench::Sample;

uint64_t next_random(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double children_cpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

Sample run_command(const std::string& command) {
  const double cpu = children_cpu(), start = now();
  if (std::system(command.c_str()) != 0) std::abort();
  return {now() - start, children_cpu() - cpu};
}

// Writes the jars and registers each as one version of one project in the fake.
void build_instance(const fs::path& mods, size_t files, test::FakeModrinth& fake) {
  fs::create_directories(mods);
  fake.add_project(R"({"id":"benchproj","slug":"benchproj","title":"Bench","project_type":"mod"})");
  uint64_t state = 0x9e3779b97f4a7c15ull;
  std::string versions = "[";
  for (size_t i = 0; i < files; ++i) {
    const uint64_t size = kMinBytes + next_random(state) % (kMaxBytes - kMinBytes);
    std::string data(size, '\0');
    for (size_t at = 0; at + 8 <= data.size(); at += 8) {
      uint64_t r = next_random(state);
      std::memcpy(data.data() + at, &r, 8);
    }
    const std::string name = fmt::format("mod{}.jar", i);
    const std::string zip = test::make_zip(
        {{"fabric.mod.json", fmt::format(R"({{"name":"Mod {}","version":"1.0"}})", i)}, {"data.bin", data}});
    std::ofstream(mods / name, std::ios::binary) << zip;
    const std::string sha512 = *content_install::hash_managed_file(mods / name);
    versions += fmt::format(
        R"({}{{"id":"v{}","project_id":"benchproj","version_number":"1.{}","files":[{{"filename":"{}",)"
        R"("url":"https://cdn.modrinth.com/data/benchproj/versions/v{}/{}","size":{},"primary":true,)"
        R"("hashes":{{"sha512":"{}"}}}}]}})",
        i ? "," : "", i, i, name, i, name, zip.size(), sha512);
  }
  fake.add_versions("benchproj", versions + "]");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultFiles;
  std::string templ = (fs::temp_directory_path() / "vantor-identification-bench-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const fs::path data(templ);
  const fs::path mods = data / "instances" / std::to_string(kInstance) / "game/mods";
  test::FakeModrinth fake;
  build_instance(mods, files, fake);

  auto identify = [&](bool cold) -> Sample {
    if (cold) {
      fs::remove_all(data / "metadata");
      fs::remove_all(mods / ".index");
    }
    // A fresh request state: the shared answer cache must not serve a cold run.
    auto state = std::make_shared<modrinth::ModrinthRequestState>(std::chrono::steady_clock::now());
    auto client = modrinth::create_modrinth_client(make_cancel_flag(), fake.options(state));
    if (!client) std::abort();
    const size_t before = fake.log().size();
    const double cpu = thread_cpu(), start = now();
    auto found = content_discovery::collect_installed_identities(*client, data, kInstance);
    Sample s{now() - start, thread_cpu() - cpu};
    if (!found || found->identities.size() != files || found->unidentified != 0) {
      std::fprintf(stderr, "identification failed: %s\n", found ? "wrong count" : found.error().full_text().c_str());
      std::abort();
    }
    const size_t requests = fake.log().size() - before;
    if (!cold && requests != 0) {
      std::fprintf(stderr, "a warm run made %zu requests\n", requests);
      std::abort();
    }
    if (requests > 1) s.wall = std::max(0.0, s.wall - kSpacingSeconds * static_cast<double>(requests - 1));
    return s;
  };

  auto hash_all = [&](std::string_view command) {
    return fmt::format("find '{}' -name '*.jar' -print0 | xargs -0 {} > /dev/null", mods.string(),
                       command);
  };
  const std::string sha512sum = hash_all("sha512sum");
  const std::string openssl = hash_all("openssl dgst -sha512");
  const std::string list_all = fmt::format("find '{}' -printf '%s\\n' > /dev/null", mods.string());
  run_command(sha512sum);  // warms the page cache for every side
  run_command(openssl);

  std::printf("identification: %zu jars of 64 KiB to 2 MiB\n", files);
  bench::PairedRuns cold("identification, cold, against sha512sum", "ours", "sha512sum");
  for (int round = 0; round < kColdRounds; ++round)
    cold.run([&] { return identify(true); }, [&] { return run_command(sha512sum); });
  bench::PairedRuns cold_openssl("identification, cold, against openssl dgst -sha512", "ours",
                                 "openssl");
  for (int round = 0; round < kColdRounds; ++round)
    cold_openssl.run([&] { return identify(true); }, [&] { return run_command(openssl); });
  bench::PairedRuns warm("identification, warm, against find", "ours", "find");
  for (int round = 0; round < kWarmRounds; ++round)
    warm.run([&] { return identify(false); }, [&] { return run_command(list_all); });
  std::printf("median cpu ratios: warm/find %.2f, cold/openssl %.2f, cold/sha512sum %.2f\n",
              warm.cpu_ratios().median, cold_openssl.cpu_ratios().median,
              cold.cpu_ratios().median);
  warm.summary("<= 4.00");
  cold_openssl.summary("none; a second reference");
  cold.summary("<= 1.50");
  fs::remove_all(data);
  return 0;
}
