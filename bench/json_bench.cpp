// Reads a generated 5 MB asset index (the game's {"objects": {name: {hash, size}}} shape)
// into records and compares the time with Python's json.load on the same file.
//
// usage: json_bench [--size-mb N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "platform/files.h"
#include "records/json.h"

namespace {

struct Asset {
  std::string hash;
  uint64_t size = 0;
};
struct AssetIndex {
  std::map<std::string, Asset> objects;
  bool map_to_resources = false;
  bool is_virtual = false;
};

}  // namespace

template <>
struct vantor::records::JsonRecord<Asset> {
  static constexpr std::string_view name = "Asset";
  static constexpr auto fields =
      std::tuple{required("hash", &Asset::hash), required("size", &Asset::size)};
};
template <>
struct vantor::records::JsonRecord<AssetIndex> {
  static constexpr std::string_view name = "AssetIndex";
  static constexpr auto fields =
      std::tuple{required("objects", &AssetIndex::objects),
                 defaulted("map_to_resources", &AssetIndex::map_to_resources),
                 defaulted("virtual", &AssetIndex::is_virtual)};
};

namespace {

constexpr uint64_t kReadCap = 256ull * 1024 * 1024;

std::string generate(size_t target_bytes) {
  static const char* kDirs[] = {
      "minecraft/sounds/ambient/cave", "minecraft/sounds/mob/zombie", "minecraft/lang", "icons",
      "minecraft/textures/block",      "realms/textures/gui"};
  std::mt19937_64 rng(42);
  std::map<std::string, std::pair<std::string, uint64_t>> entries;
  size_t approx = 16;
  for (size_t i = 0; approx < target_bytes; ++i) {
    std::string name = std::string(kDirs[i % 6]) + "/file_" + std::to_string(i) + ".ogg";
    char hash[41];
    for (int k = 0; k < 40; ++k) hash[k] = "0123456789abcdef"[rng() % 16];
    hash[40] = 0;
    uint64_t size = rng() % 5000000;
    approx += name.size() + 40 + 40;
    entries.emplace(std::move(name), std::make_pair(std::string(hash), size));
  }
  std::string out = "{\"objects\": {";
  bool first = true;
  for (const auto& [name, v] : entries) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + name + "\": {\"hash\": \"" + v.first +
           "\", \"size\": " + std::to_string(v.second) + "}";
  }
  out += "}}";
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t size_mb = 5;
  int runs = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size-mb") size_mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  auto dir =
      std::filesystem::temp_directory_path() / ("vantor-json-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "asset-index.json";
  {
    std::string doc = generate(size_mb * 1024 * 1024);
    std::ofstream(path, std::ios::binary)
        .write(doc.data(), static_cast<std::streamsize>(doc.size()));
  }
  uintmax_t bytes = std::filesystem::file_size(path);

  double best = 1e9;
  size_t count = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto read = vantor::platform::read_file_capped(path, kReadCap);
    if (!read) {
      std::fprintf(stderr, "read failed: %s\n", read.error().full_text().c_str());
      return 1;
    }
    auto index = vantor::records::read_json_document<AssetIndex>(read->bytes);
    double t = seconds_since(start);
    if (!index) {
      std::fprintf(stderr, "parse failed: %s\n", index.error().full_text().c_str());
      return 1;
    }
    count = index->objects.size();
    best = std::min(best, t);
  }

  // Python's json.load, timed inside the interpreter (start-up excluded), best of the runs.
  std::string script =
      "import json,time,sys\n"
      "best=1e9\n"
      "for _ in range(" +
      std::to_string(runs) +
      "):\n"
      "  t=time.perf_counter()\n"
      "  json.load(open(sys.argv[1]))\n"
      "  best=min(best,time.perf_counter()-t)\n"
      "print(best)\n";
  auto script_path = dir / "load.py";
  std::ofstream(script_path) << script;
  std::string command = "python3 '" + script_path.string() + "' '" + path.string() + "'";
  double python = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &python) != 1) python = -1;
    pclose(p);
  }
  std::filesystem::remove_all(dir);

  std::printf("asset index: %.1f MB, %zu objects\n", static_cast<double>(bytes) / (1024 * 1024),
              count);
  std::printf("vantor read_json_document: %.2f ms (best of %d)\n", best * 1000, runs);
  if (python <= 0) {
    std::printf("python3 json.load: unavailable\n");
    return 1;
  }
  std::printf("python3 json.load:         %.2f ms (best of %d)\n", python * 1000, runs);
  std::printf("ratio (python / vantor):   %.2fx (goal: at least 3x)\n", python / best);
  return 0;
}
