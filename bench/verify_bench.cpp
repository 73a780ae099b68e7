// Offline verification of an installed release (4,000 and 64,000 asset objects, 60 libraries)
// against `find DIR -type f -printf '%s\n'` listing the sizes of the same tree. Both sides run
// as whole processes (`vantor-probe verify` and find), paired run by run after one warm-up of
// each, which of the two goes first alternating; the ratios are verify / find, per pair. The
// cost per file of both is printed for each tree, so its growth with the tree shows.
//
// usage: verify_bench [--pairs N] [--assets N,N...]
#include <fmt/format.h>
#include <openssl/sha.h>
#include <fts.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

#include "game/minecraft/install_check.h"
#include "game/minecraft/platform_rules.h"

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game::minecraft;

namespace {

constexpr int kLibraries = 60;
// The same id names the directory `build_tree` writes under `instances`, the probe's `--instance`
// argument and the in-process check, so all three must agree.
constexpr uint64_t kInstance = 1;
constexpr const char* kRelease = "1.21.1";

// Returns 40 lower-case hex digits. `{:02x}` keeps a leading zero, so byte 0x0a gives "0a" and not
// "a"; without it digests would vary in length.
std::string sha1_hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes have left its buffer
  // before the next file is written.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lays out what an installation leaves behind, without the network.
void build_tree(const fs::path& data, int asset_objects) {
  // The index text grows beside the objects it lists, so every hash and size in it comes from the
  // very bytes written.
  std::string index = "{\"objects\": {";
  for (int i = 0; i < asset_objects; ++i) {
    // The number makes each content, and so each hash and file, distinct, while the padding varies
    // the size. Object 250 gets 24 characters of text plus 250 % 200 = 50 letters, 74 bytes in
    // all.
    const std::string content =
        fmt::format("asset object number {} {}", i, std::string(i % 200, 'a'));
    const std::string hash = sha1_hex(content);
    // Objects are stored by digest under its first two digits: a hash starting "ab12" lands in
    // `assets/objects/ab/`.
    write(data / "assets/objects" / hash.substr(0, 2) / hash, content);
    index += fmt::format(
        "{}\"minecraft/textures/block/object_{}.png\": {{\"hash\": \"{}\", \"size\": {}}}",
        i ? ", " : "", i, hash, content.size());
  }
  index += "}}";
  write(data / "assets/indexes/17.json", index);

  std::string libraries;
  for (int i = 0; i < kLibraries; ++i) {
    // Letters repeat after 26 libraries but lengths do not: 0 and 26 are both 'a', with 10000 and
    // 12522 bytes, so no two jars share a digest.
    const std::string bytes(10000 + i * 97, static_cast<char>('a' + i % 26));
    const std::string path = fmt::format("com/example/lib{0}/1.{0}/lib{0}-1.{0}.jar", i);
    write(data / "libraries" / path, bytes);
    // Every third library (0, 3, ... 57, so 20 of 60) carries a Linux rule, which makes rule
    // handling part of the measured work. Its jar is written whatever the platform.
    libraries += fmt::format(
        R"({}{{"name": "com.example:lib{}:1.{}", "downloads": {{"artifact": {{"path": "{}", "sha1": "{}", "size": {}, "url": "https://libraries.minecraft.net/{}"}}}}{}}})",
        i ? ",\n    " : "", i, i, path, sha1_hex(bytes), bytes.size(), path,
        i % 3 == 0 ? R"(, "rules": [{"action": "allow", "os": {"name": "linux"}}])" : "");
  }
  const std::string client(200000, 'c');
  write(data / "versions" / kRelease / "client.jar", client);
  const std::string log_config = "<Configuration/>\n";
  write(data / "assets/log_configs/client-1.12.xml", log_config);

  // The version document comes after everything it describes, because it embeds the digests and
  // sizes of the client, index, log configuration and libraries. Changing one of those strings
  // after this point would make the check disagree with the disk. Doubled braces are fmt escapes:
  // `${{path}}` comes out as `${path}`.
  const std::string version = fmt::format(
      R"({{"id": "{}", "type": "release", "javaVersion": {{"majorVersion": 21}},
  "mainClass": "net.minecraft.client.main.Main", "arguments": {{"game": [], "jvm": []}},
  "downloads": {{"client": {{"sha1": "{}", "size": {}, "url": "https://piston-data.mojang.com/client.jar"}}}},
  "assetIndex": {{"id": "17", "sha1": "{}", "size": {}, "url": "https://piston-meta.mojang.com/17.json"}},
  "logging": {{"client": {{"argument": "-Dlog4j.configurationFile=${{path}}", "file": {{"id": "client-1.12.xml", "sha1": "{}", "size": {}, "url": "https://piston-data.mojang.com/c.xml"}}}}}},
  "libraries": [
    {}
  ]}})",
      kRelease, sha1_hex(client), client.size(), sha1_hex(index), index.size(),
      sha1_hex(log_config), log_config.size(), libraries);
  write(data / "versions" / kRelease / "version.json", version);

  const fs::path instance = data / "instances" / std::to_string(kInstance);
  // The digest of the version document names the natives directory and is repeated in the
  // installation record, tying both to these exact bytes.
  const std::string version_sha1 = sha1_hex(version);
  // These directories stay empty, in line with the empty `native_files` list below, and add
  // nothing to the file count.
  for (const char* sub : {"java", "jna", "lwjgl", "netty"}) {
    fs::create_directories(instance / "natives" / version_sha1 / sub);
  }
  fs::create_directories(instance / "game");
  const RunningPlatform& platform = running_platform();
  write(instance / "vanilla-installed.json",
        fmt::format("{{\n  \"schema\": 1,\n  \"version\": \"{}\",\n  \"version_sha1\": \"{}\",\n"
                    "  \"os\": \"{}\",\n  \"arch\": \"{}\",\n  \"native_files\": []\n}}\n",
                    kRelease, version_sha1, platform.os, platform.arch));
}

// What `find DIR -type f -printf '%s\n'` does, in this process: a physical walk, each regular
// file's size printed into a buffer that is then dropped.
size_t list_sizes(const fs::path& root) {
  // `fts_open` takes a null-terminated array of non-const strings, hence the cast and the closing
  // `nullptr`.
  char* roots[] = {const_cast<char*>(root.c_str()), nullptr};
  // Links are not followed, and the working directory of this process, which the check shares,
  // stays as it is.
  FTS* walk = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (!walk) std::abort();
  std::string out;
  size_t files = 0;
  // The loop ends on a null entry, at the end of the walk or on an error. The caller compares the
  // returned count with the expected one, so a walk cut short does not pass as a fast one.
  while (FTSENT* entry = fts_read(walk)) {
    // Directories are reported both before and after their contents; this drops both visits.
    if (entry->fts_info != FTS_F) continue;
    out += std::to_string(entry->fts_statp->st_size);
    out += '\n';
    ++files;
  }
  fts_close(walk);
  return files;
}

size_t count_files(const fs::path& root) {
  size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one pair is recorded, so `--pairs 0` still leaves a median to print.
  const size_t pairs = std::max<size_t>(1, bench::option(argc, argv, "--pairs", 9));
  std::vector<int> sizes;
  {
    std::string list = bench::text_option(argc, argv, "--assets", "4000,64000");
    // For "4000,64000" the first comma is at 4, giving "4000" and `at` = 5; the second search
    // finds none, takes the length 10, gives "64000" and ends the loop with `at` = 11.
    for (size_t at = 0; at < list.size();) {
      size_t comma = list.find(',', at);
      // Without this, `comma + 1` would wrap from `npos` to 0 and the loop would start over
      // forever.
      if (comma == std::string::npos) comma = list.size();
      sizes.push_back(std::stoi(list.substr(at, comma - at)));
      at = comma + 1;
    }
  }
  bench::print_machine();
  std::string templ = (fs::temp_directory_path() / "vantor-verify-bench-XXXXXX").string();
  // `mkdtemp` replaces the X's in place, so `templ` holds the real path only after this call.
  if (!mkdtemp(templ.data())) return 1;
  const fs::path root(templ);
  int rc = 0;
  for (int assets : sizes) {
    const fs::path data = root / std::to_string(assets);
    build_tree(data, assets);
    // With 4000 assets this is 4065: the objects, 60 jars, and the index, client, log
    // configuration, version document and installation record.
    const size_t files = count_files(data);
    const std::vector<std::string> verify{VANTOR_PROBE_PATH, "verify", kRelease, "--data-dir",
                                          data.string(), "--instance",
                                          std::to_string(kInstance)};
    // The backslash and the n reach find as two characters, and find itself turns them into a line
    // feed.
    const std::vector<std::string> find{"find", data.string(), "-type", "f", "-printf", "%s\\n"};
    // An untimed trial shows that the tree verifies before anything is measured. Failure leaves by
    // `break`, so the clean-up at the end still runs.
    if (bench::run_process(verify, true).status != 0) {
      std::fprintf(stderr, "verification failed\n");
      rc = 1;
      break;
    }
    bench::Pairs result;
    // The bound is inclusive because run 0 is not recorded: nine pairs take ten runs.
    for (size_t run = 0; run <= pairs; ++run) {
      // Which side goes first alternates, so neither always meets the other's leftovers.
      bench::ProcessRun ours, reference;
      if (run % 2 == 0) {
        ours = bench::run_process(verify);
        reference = bench::run_process(find);
      } else {
        reference = bench::run_process(find);
        ours = bench::run_process(verify);
      }
      if (ours.status != 0 || reference.status != 0) std::abort();
      if (run > 0) result.add(ours.cost, reference.cost);  // the first pair warms the caches
    }
    result.print(fmt::format("verify, {} asset objects, {} libraries, {} files", assets,
                             kLibraries, files)
                     .c_str(),
                 "verify", "find", 1.3, 0);
    // The factor turns seconds into microseconds: a median of 0.2 s over 4065 files prints as
    // 49.20.
    std::printf("  per file (median wall): verify %.2f us, find %.2f us\n",
                result.ours_wall().median / static_cast<double>(files) * 1e6,
                result.reference_wall().median / static_cast<double>(files) * 1e6);

    // Both in this process: the probe's start-up (loading its libraries) left out.
    bench::Pairs in_process;
    // Here the check goes first in every pair; again run 0 is left out of the result.
    for (size_t run = 0; run <= pairs; ++run) {
      const bench::Cost ours = bench::measure_in_process([&] {
        if (!check_vanilla_installation(data, kInstance, kRelease)) std::abort();
      });
      const bench::Cost reference = bench::measure_in_process([&] {
        if (list_sizes(data) != files) std::abort();
      });
      if (run > 0) in_process.add(ours, reference);
    }
    in_process.print(fmt::format("  the same in process ({} files)", files).c_str(), "verify",
                     "fts walk", 1.5, 0);
    std::printf("  per file (median wall): verify %.2f us, fts walk %.2f us\n",
                in_process.ours_wall().median / static_cast<double>(files) * 1e6,
                in_process.reference_wall().median / static_cast<double>(files) * 1e6);
  }
  // Setting the variable to any value, even an empty one, keeps the trees.
  if (std::getenv("VANTOR_BENCH_KEEP"))
    std::printf("kept %s\n", root.c_str());
  else
    fs::remove_all(root);
  return rc;
}
