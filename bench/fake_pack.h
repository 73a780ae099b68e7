#pragma once

// The Modrinth pack that the pack benchmarks serve: mods with the file sizes of a real pack's
// index, each a slice of one random blob, listed in an index as packs made elsewhere list them.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_https.h"

namespace bench {

inline constexpr std::string_view kPackCdnHost = "cdn.modrinth.com";
// fileSize of every file of the create-19th 1.0.3a index, in index order.
inline constexpr uint64_t kRealPackSizes[] = {
#include "pack_import_sizes.inc"
};

struct PackMod {
  std::string url_path;  // /data/<project>/versions/<version>/<file>
  std::string file_name;
  size_t offset = 0;
  size_t size = 0;
  std::string sha1, sha512;
};

inline std::string base62_id(std::mt19937_64& rng) {
  static constexpr std::string_view kChars =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string id;
  for (int i = 0; i < 8; ++i) id += kChars[rng() % kChars.size()];
  return id;
}

// Mod number `index` of `project`: `size` bytes of the blob from `offset`, under a new version
// and file name.
inline PackMod make_pack_mod(std::mt19937_64& rng, std::string_view blob,
                             const std::string& project, size_t index, size_t offset, size_t size) {
  namespace download = vantor::game::download;
  PackMod m;
  m.size = size;
  m.offset = offset;
  m.file_name = fmt::format("mod-{:03}-{}.jar", index, base62_id(rng));
  m.url_path = fmt::format("/data/{}/versions/{}/{}", project, base62_id(rng), m.file_name);
  const std::string_view bytes = blob.substr(m.offset, m.size);
  m.sha1 = digest_hex(download::DigestKind::Sha1, bytes);
  m.sha512 = digest_hex(download::DigestKind::Sha512, bytes);
  return m;
}

// modrinth.index.json of a release listing `mods` below mods/.
inline std::string pack_index_json(std::string_view version, const std::vector<PackMod>& mods) {
  std::string index = fmt::format(R"({{"formatVersion":1,"game":"minecraft","versionId":"{}",)"
                                  R"("name":"Bench Pack","summary":"Generated","files":[)",
                                  version);
  for (size_t i = 0; i < mods.size(); ++i) {
    const PackMod& m = mods[i];
    index +=
        fmt::format(R"({}{{"path":"mods/{}","hashes":{{"sha1":"{}","sha512":"{}"}},)"
                    R"("downloads":["https://{}{}"],"fileSize":{}}})",
                    i ? "," : "", m.file_name, m.sha1, m.sha512, kPackCdnHost, m.url_path, m.size);
  }
  index += R"(],"dependencies":{"minecraft":"1.21.1","neoforge":"21.1.216"}})";
  return index;
}

inline bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace bench
