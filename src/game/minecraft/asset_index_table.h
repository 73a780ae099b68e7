#pragma once

// game/minecraft/: game versions: manifests, installation, its checks and the game's command line.

// The asset index as the installation check reads it before every launch: the same document
// rules and the same objects as AssetObjects (name order, the last value of a repeated name),
// but held in two shared buffers and one list instead of a map node, a name and a hash string
// per object. A fresh process reads tens of thousands of objects this way, and three
// allocations each, every page touched for the first time, were most of its check.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/minecraft/game_paths.h"
#include "records/json_mapping.h"

namespace vantor::game::minecraft {

class AssetIndexTable {
 public:
  struct Object {
    std::string_view hash;  // as written
    uint64_t size = 0;
  };

  // The objects in name order.
  size_t size() const { return entries_.size(); }
  Object at(size_t index) const {
    const Entry& e = entries_[index];
    return Object{std::string_view(hashes_).substr(e.hash_at, e.hash_size), e.size};
  }

  // For the reader: `name` after every earlier name is appended; a repeated name keeps the
  // later value; a name out of order is put in its place by finish().
  void add(std::string_view name, std::string_view hash, uint64_t size);
  void finish();

 private:
  struct Entry {
    size_t name_at = 0;
    size_t name_size = 0;
    size_t hash_at = 0;
    size_t hash_size = 0;
    uint64_t size = 0;
  };
  std::string_view name_of(const Entry& e) const {
    return std::string_view(names_).substr(e.name_at, e.name_size);
  }

  std::string names_;
  std::string hashes_;
  std::vector<Entry> entries_;
  bool ordered_ = true;
};

struct AssetIndexForCheck {
  AssetIndexTable objects;
};

// The asset index file, read as read_asset_index reads it (same errors and contexts).
Result<AssetIndexForCheck> read_asset_index_for_check(const std::filesystem::path& path);

// Every object of the asset index at `index_path` is installed: a regular file of its size,
// not a link, under `data`'s objects folder, its folder inside `assets`. Fails with the
// index's own error, else with the first object that fails in name order (of a repeated name,
// its last value).
Status check_asset_objects(const std::filesystem::path& data, ContainedFolder& assets,
                           const std::filesystem::path& index_path);

}  // namespace vantor::game::minecraft

template <>
struct vantor::records::JsonCodec<vantor::game::minecraft::AssetIndexTable> {
  static bool read(JsonReader& r, vantor::game::minecraft::AssetIndexTable& out);
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::AssetIndexForCheck> {
  using T = vantor::game::minecraft::AssetIndexForCheck;
  // The name of the record it stands for, so every message reads the same.
  static constexpr std::string_view name = "AssetObjects";
  static constexpr auto fields = std::tuple{required("objects", &T::objects)};
};
