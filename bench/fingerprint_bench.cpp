// Fingerprint of an unpacked resource pack of 20,000 files against
// `find DIR -printf '%s %T@\n'` reading the same metadata, paired run by run in one process
// tree, the side that goes first alternating. Both sides are whole walks over a warm cache; the
// reference runs as its own process with its output thrown away, ours in process (a listing
// pays no process start). CPU time is this process's and its reaped children's.
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/content_cache/cache.h"
#include "paired_runs.h"
#include "platform/file_info.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

constexpr int kFiles = 20000;
constexpr int kPairs = 9;

void build_pack(const fs::path& root) {
  fs::create_directories(root);
  std::ofstream(root / "pack.mcmeta") << R"({"pack":{"pack_format":34,"description":"bench"}})";
  for (int i = 0; i < kFiles; ++i) {
    // A pack's shape: a few namespaces, folders of a few dozen textures each.
    const fs::path dir = root / "assets" / fmt::format("ns{}", i % 4) / "textures" /
                         fmt::format("block{}", (i / 4) % 200);
    fs::create_directories(dir);
    std::ofstream(dir / fmt::format("t{}.png", i), std::ios::binary) << std::string(64 + i % 512, 'x');
  }
}

void run_ours(const fs::path& root) {
  auto status = platform::file_status(root, false);
  if (!status) {
    fmt::print(stderr, "status: {}\n", status.error().full_text());
    std::exit(1);
  }
  auto fp = game::content_cache::fingerprint_content_item(root, *status);
  if (!fp || !fp->fingerprint.tree) {
    fmt::print(stderr, "fingerprint failed\n");
    std::exit(1);
  }
}

void run_find(const fs::path& root) {
  if (bench::run_process({"find", root.string(), "-printf", "%s %T@\n"}).status != 0) {
    fmt::print(stderr, "find failed\n");
    std::exit(1);
  }
}

}  // namespace

int main() {
  char templ[] = "/tmp/vantor-fingerprint-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = fs::path(templ) / "pack";
  build_pack(root);
  // Warm both sides' caches once before pairing.
  run_ours(root);
  run_find(root);

  bench::PairedRuns runs(fmt::format("fingerprint of a {}-file pack (warm cache)", kFiles), "ours",
                         "find");
  for (int i = 0; i < kPairs; ++i)
    runs.run([&] { return bench::timed([&] { run_ours(root); }); },
             [&] { return bench::timed([&] { run_find(root); }); });
  runs.summary("<= 2.0");
  fs::remove_all(templ);
  return 0;
}
