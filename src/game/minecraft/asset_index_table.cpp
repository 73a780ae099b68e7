#include "game/minecraft/asset_index_table.h"

#include <algorithm>

#include "game/minecraft/json_file.h"
#include "game/minecraft/version_records.h"

namespace vantor::game::minecraft {

void AssetIndexTable::add(std::string_view name, std::string_view hash, uint64_t size) {
  if (!entries_.empty()) {
    const std::string_view last = name_of(entries_.back());
    if (name == last) {
      // Like a map's repeated key: the later value replaces the earlier one in its place.
      entries_.pop_back();
      names_.resize(names_.size() - name.size());
    } else if (name < last) {
      ordered_ = false;
    }
  }
  Entry e;
  e.name_at = names_.size();
  e.name_size = name.size();
  names_.append(name);
  e.hash_at = hashes_.size();
  e.hash_size = hash.size();
  hashes_.append(hash);
  e.size = size;
  entries_.push_back(e);
}

void AssetIndexTable::finish() {
  if (ordered_) return;
  // Stable, so that of each repeated name the one added last is the last of its run.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [&](const Entry& a, const Entry& b) { return name_of(a) < name_of(b); });
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && name_of(entries_[i]) == name_of(entries_[i + 1])) continue;
    kept.push_back(entries_[i]);
  }
  entries_ = std::move(kept);
  ordered_ = true;
}

Result<AssetIndexForCheck> read_asset_index_for_check(const std::filesystem::path& path) {
  return read_json_file<AssetIndexForCheck>(path);
}

}  // namespace vantor::game::minecraft

bool vantor::records::JsonCodec<vantor::game::minecraft::AssetIndexTable>::read(
    JsonReader& r, vantor::game::minecraft::AssetIndexTable& out) {
  using vantor::game::minecraft::AssetObject;
  // One object read after another into the same record, whose hash keeps its buffer.
  AssetObject scratch;
  std::string name;
  const bool read = r.read_object("a map", [&](ObjectCursor& c) {
    for (;;) {
      std::string_view key;
      int k = c.next_key(key);
      if (k <= 0) return k == 0;
      name.assign(key);  // the key's text is the reader's until colon()
      scratch.hash.clear();
      scratch.size = 0;
      if (!c.colon() || !JsonCodec<AssetObject>::read(r, scratch)) return false;
      out.add(name, scratch.hash, scratch.size);
    }
  });
  if (read) out.finish();
  return read;
}
