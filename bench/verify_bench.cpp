// Offline verification of an installed release (4,000 asset objects, 60 libraries) against
// `find DIR -type f -printf '%s\n'` listing the sizes of the same tree, in the same run.
#include <fmt/format.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/minecraft/install_check.h"
#include "game/minecraft/platform_rules.h"

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::game::minecraft;

namespace {

constexpr int kAssetObjects = 4000;
constexpr int kLibraries = 60;
constexpr int kRounds = 15;
constexpr uint64_t kInstance = 1;
constexpr const char* kRelease = "1.21.1";

std::string sha1_hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lays out what an installation leaves behind, without the network.
void build_tree(const fs::path& data) {
  std::string index = "{\"objects\": {";
  for (int i = 0; i < kAssetObjects; ++i) {
    const std::string content =
        fmt::format("asset object number {} {}", i, std::string(i % 200, 'a'));
    const std::string hash = sha1_hex(content);
    write(data / "assets/objects" / hash.substr(0, 2) / hash, content);
    index += fmt::format(
        "{}\"minecraft/textures/block/object_{}.png\": {{\"hash\": \"{}\", \"size\": {}}}",
        i ? ", " : "", i, hash, content.size());
  }
  index += "}}";
  write(data / "assets/indexes/17.json", index);

  std::string libraries;
  for (int i = 0; i < kLibraries; ++i) {
    const std::string bytes(10000 + i * 97, static_cast<char>('a' + i % 26));
    const std::string path = fmt::format("com/example/lib{0}/1.{0}/lib{0}-1.{0}.jar", i);
    write(data / "libraries" / path, bytes);
    libraries += fmt::format(
        R"({}{{"name": "com.example:lib{}:1.{}", "downloads": {{"artifact": {{"path": "{}", "sha1": "{}", "size": {}, "url": "https://libraries.minecraft.net/{}"}}}}{}}})",
        i ? ",\n    " : "", i, i, path, sha1_hex(bytes), bytes.size(), path,
        i % 3 == 0 ? R"(, "rules": [{"action": "allow", "os": {"name": "linux"}}])" : "");
  }
  const std::string client(200000, 'c');
  write(data / "versions" / kRelease / "client.jar", client);
  const std::string log_config = "<Configuration/>\n";
  write(data / "assets/log_configs/client-1.12.xml", log_config);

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
  const std::string version_sha1 = sha1_hex(version);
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::string templ = (fs::temp_directory_path() / "vantor-verify-bench-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const fs::path root(templ);
  const fs::path data = root / "data";
  build_tree(data);

  auto first = check_vanilla_installation(data, kInstance, kRelease);
  if (!first) {
    std::fprintf(stderr, "verification failed: %s\n", first.error().full_text().c_str());
    fs::remove_all(root);
    return 1;
  }
  const std::string find_command =
      fmt::format("find '{}' -type f -printf '%s\\n' > /dev/null", data.string());
  if (std::system(find_command.c_str()) != 0) return 1;  // warms the same caches

  std::vector<double> verify_times;
  std::vector<double> find_times;
  for (int round = 0; round < kRounds; ++round) {
    verify_times.push_back(seconds_of([&] {
      if (!check_vanilla_installation(data, kInstance, kRelease)) std::abort();
    }));
    find_times.push_back(seconds_of([&] {
      if (std::system(find_command.c_str()) != 0) std::abort();
    }));
  }
  const double verify = median(verify_times);
  const double listing = median(find_times);
  std::printf("verify: %d asset objects, %d libraries\n", kAssetObjects, kLibraries);
  std::printf("verify  median %.2f ms\n", verify * 1000);
  std::printf("find    median %.2f ms\n", listing * 1000);
  std::printf("ratio verify/find %.2f (goal <= 1.50)\n", verify / listing);
  fs::remove_all(root);
  return 0;
}
