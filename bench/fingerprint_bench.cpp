// Fingerprint of an unpacked resource pack of 20,000 files against
// `find DIR -printf '%s %T@\n'` reading the same metadata, paired run by run in one process
// tree. Both sides are whole walks over a warm cache; the reference runs as its own process
// with its output thrown away, ours in process (a listing pays no process start).
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/content_cache/cache.h"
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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_ours(const fs::path& root) {
  const auto start = std::chrono::steady_clock::now();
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
  return seconds_since(start);
}

double run_find(const fs::path& root) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    execlp("find", "find", root.c_str(), "-printf", "%s %T@\n", static_cast<char*>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    fmt::print(stderr, "find failed\n");
    std::exit(1);
  }
  return seconds_since(start);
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

  std::vector<double> ours, reference, ratios;
  for (int i = 0; i < kPairs; ++i) {
    ours.push_back(run_ours(root));
    reference.push_back(run_find(root));
    ratios.push_back(ours.back() / reference.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::sort(ratios.begin(), ratios.end());
  fmt::print("fingerprint of a {}-file pack (warm cache, {} pairs)\n", kFiles, kPairs);
  fmt::print("  ours   median {:.1f} ms\n", median(ours) * 1000);
  fmt::print("  find   median {:.1f} ms\n", median(reference) * 1000);
  fmt::print("  ratio  min {:.2f} median {:.2f} max {:.2f} (goal <= 2.0)\n", ratios.front(),
             ratios[ratios.size() / 2], ratios.back());
  fs::remove_all(templ);
  return 0;
}
