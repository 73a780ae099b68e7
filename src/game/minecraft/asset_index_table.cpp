#include "game/minecraft/asset_index_table.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "game/minecraft/json_file.h"
#include "game/minecraft/version_records.h"
#include "platform/file_metadata.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;

namespace {

// The index's "objects" map, one object read after another into the same record, whose hash
// keeps its buffer: `each(name, hash, size)` for each, in the order written; false from it
// stops the reading. The name is copied only where `keep_name` asks for it (the key's text is
// the reader's only until colon()).
template <bool keep_name, class Each>
bool read_asset_objects(records::JsonReader& r, Each&& each) {
  using records::JsonCodec;
  AssetObject scratch;
  std::string name;
  return r.read_object("a map", [&](records::ObjectCursor& c) {
    for (;;) {
      std::string_view key;
      int k = c.next_key(key);
      if (k <= 0) return k == 0;
      if constexpr (keep_name) name.assign(key);
      scratch.hash.clear();
      scratch.size = 0;
      if (!c.colon() || !JsonCodec<AssetObject>::read(r, scratch)) return false;
      if (!each(std::string_view(name), std::string_view(scratch.hash), scratch.size)) return false;
    }
  });
}

// A hex digit as written: 0-9, a-f and A-F are 22 forms, since folder names differ by case.
constexpr size_t kHexDigitForms = 22;
size_t hex_digit_form(char c) {
  if (c >= '0' && c <= '9') return static_cast<size_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<size_t>(10 + c - 'a');
  return static_cast<size_t>(16 + c - 'A');  // 'A'-'F', after check_sha1_text
}

// Objects sit in folders named by their hash's first two digits: each folder is checked and
// opened once, and each object then costs one lookup in its folder, whatever the depth of the
// data directory and the number of objects. The folders are found by their name's two digits
// in a table, so an object costs no allocation and no path; an object listed twice is simply
// looked up again, which costs less than remembering every hash.
class ObjectFolders {
 public:
  ObjectFolders(const fs::path& data, ContainedFolder& assets) : data_(data), assets_(assets) {}

  Status check(std::string_view hash, uint64_t size) {
    VANTOR_TRY_VOID(check_sha1_text(hash));
    Folder& folder = folders_[hex_digit_form(hash[0]) * kHexDigitForms + hex_digit_form(hash[1])];
    if (!folder.opened) {
      // The objects folder's path is made once; each folder's is that and its two digits.
      if (objects_dir_.empty()) {
        VANTOR_TRY(const fs::path first, asset_object_path(data_, hash));
        objects_dir_ = first.parent_path().parent_path();
      }
      const fs::path object_path = objects_dir_ / hash.substr(0, 2) / hash;
      VANTOR_TRY_VOID(assets_.holds(object_path));
      folder.opened = true;
      folder.path = object_path.parent_path();
      if (auto fd = platform::open_directory_for_lookup(folder.path)) folder.fd = std::move(*fd);
    }
    // A folder that cannot be opened: the path's own lookup tells what is wrong.
    if (!folder.fd) return check_installed_file(folder.path / hash, size);
    return check_installed_file_at(folder.fd->get(), folder.path, name_.assign(hash), size);
  }

 private:
  struct Folder {
    bool opened = false;
    fs::path path;
    std::optional<platform::UniqueFd> fd;
  };
  const fs::path& data_;
  ContainedFolder& assets_;
  fs::path objects_dir_;
  std::vector<Folder> folders_ = std::vector<Folder>(kHexDigitForms * kHexDigitForms);
  std::string name_;  // one buffer for every object's entry name
};

// The index read for its objects' checks alone: each object is checked as it is read and none
// is kept.
struct CheckedObjects {
  ObjectFolders* folders = nullptr;
};
struct CheckedIndex {
  CheckedObjects objects;
};

}  // namespace

}  // namespace vantor::game::minecraft

template <>
struct vantor::records::JsonCodec<vantor::game::minecraft::CheckedObjects> {
  static bool read(JsonReader& r, vantor::game::minecraft::CheckedObjects& out) {
    return vantor::game::minecraft::read_asset_objects<false>(
        r, [&](std::string_view, std::string_view hash, uint64_t size) {
          return static_cast<bool>(out.folders->check(hash, size));
        });
  }
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::CheckedIndex> {
  using T = vantor::game::minecraft::CheckedIndex;
  static constexpr std::string_view name = "AssetObjects";
  static constexpr auto fields = std::tuple{required("objects", &T::objects)};
};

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

Status check_asset_objects(const fs::path& data, ContainedFolder& assets,
                           const fs::path& index_path) {
  ObjectFolders folders(data, assets);
  // An installed game passes: every object is checked in the order the index writes it, as it
  // is read, and a document that reads whole with every object in place is what the check in
  // name order would pass too, whatever the order and repeated names. That spares a fresh
  // process the table, its copies and its sort, most of the check's own work.
  {
    auto file = platform::FileReader::open(index_path);
    if (file) {
      FileByteSource source(*file);
      records::JsonReader reader(source);
      CheckedIndex index;
      index.objects.folders = &folders;
      if (records::JsonCodec<CheckedIndex>::read(reader, index) && reader.finish()) return {};
    }
  }
  // Something failed: the objects in name order, of a repeated name the last value, tell
  // which failure is reported, or the document's own error.
  VANTOR_TRY(const AssetIndexForCheck index, read_asset_index_for_check(index_path));
  for (size_t i = 0; i < index.objects.size(); ++i) {
    const AssetIndexTable::Object object = index.objects.at(i);
    VANTOR_TRY_VOID(folders.check(object.hash, object.size));
  }
  return {};
}

}  // namespace vantor::game::minecraft

bool vantor::records::JsonCodec<vantor::game::minecraft::AssetIndexTable>::read(
    JsonReader& r, vantor::game::minecraft::AssetIndexTable& out) {
  const bool read = vantor::game::minecraft::read_asset_objects<true>(
      r, [&](std::string_view name, std::string_view hash, uint64_t size) {
        out.add(name, hash, size);
        return true;
      });
  if (read) out.finish();
  return read;
}
