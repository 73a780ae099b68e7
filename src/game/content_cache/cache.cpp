/*
 * Keeps a JSON index per content folder with the metadata of items already read, so that unchanged
 * items can be served from it. A caller loads the index, fingerprints an item and looks it up by
 * key, then puts new payloads, prunes dead keys and writes the index back. Changes gather in
 * memory and set `dirty`, without which the write does nothing. An index that fails a check loads
 * as empty, and a failed write is silent and leaves `dirty` set. The mutex from
 * shared_directory_handle is not locked by the other functions here, so callers have to hold it
 * themselves.
 */
#include "game/content_cache/cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "core/ascii.h"
#include "game/download/verified_download.h"
#include "platform/files.h"
#include "records/json.h"

namespace vantor::game::content_cache {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActive = "active:";
constexpr std::string_view kDisabled = "disabled:";
constexpr std::string_view kDisabledSuffix = ".disabled";
constexpr std::string_view kTempPrefix = ".metadata-";

bool is_real_directory(const fs::path& path) {
  auto status = platform::file_status(path, false);
  return status && status->kind == platform::FileKind::Directory;
}

ContentMetadataIndex empty_index(const fs::path& folder, ContentKind kind) {
  ContentMetadataIndex index;
  index.path = folder / kIndexFolder / kDocumentName;
  index.kind = std::string(content_kind_folder(kind));
  return index;
}

// Shifts fix the byte order as lowest first, whatever the machine, so 258 is fed as 02 01 and six
// zero bytes.
void feed_u64(download::RunningDigest& digest, uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  download::update_digest(digest, bytes);
}

void feed_u32(download::RunningDigest& digest, uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  download::update_digest(digest, bytes);
}

void feed_byte(download::RunningDigest& digest, uint8_t value) {
  char byte = static_cast<char>(value);
  download::update_digest(digest, std::span<const char>(&byte, 1));
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Times before 1970 have no unsigned form and give none, which makes the item's fingerprint
// unreliable.
std::optional<std::pair<uint64_t, uint32_t>> unix_time(const platform::FileStatus& status) {
  if (status.modified_seconds < 0) return std::nullopt;
  return std::pair<uint64_t, uint32_t>{static_cast<uint64_t>(status.modified_seconds),
                                       status.modified_nanoseconds};
}

// One scan is shared by the whole recursion, so the entry limit covers the complete tree and a
// single entry without a usable time makes all of it unreliable.
struct TreeScan {
  download::RunningDigest digest = download::RunningDigest::start(download::DigestKind::Sha256);
  size_t entries = 0;
  bool reliable = true;
};

// Digests names, kinds, sizes and times but no file contents, so an edit that keeps both size and
// time goes unnoticed. Returns the summed size of the files below `dir`.
Result<uint64_t> scan_pack_directory(const fs::path& dir, size_t depth, TreeScan& scan) {
  if (depth >= kMaxTreeDepth) return fail("Pack directory is nested too deeply");
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ErrorChain::os(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Checked before a name is stored, so a huge directory cannot grow the list past the limit.
    if (scan.entries + names.size() + 1 > kMaxTreeEntries)
      return fail("Pack directory has too many entries");
    names.push_back(it->path().filename().native());
  }
  // A failed increment also turns the iterator into the end iterator, so the loop's end alone does
  // not prove a complete listing.
  if (ec) return fail(ErrorChain::os(ec.value()));
  // Directory order is unspecified; without sorting, an unchanged tree could give a different
  // digest.
  std::sort(names.begin(), names.end());
  uint64_t total = 0;
  for (const auto& name : names) {
    // Needed besides the check while listing, because subdirectories use up entries in between.
    // Were the limit 10, a folder of 6 names whose first child holds 9 would pass both listings,
    // yet its second name is entry 11.
    if (++scan.entries > kMaxTreeEntries) return fail("Pack directory has too many entries");
    const fs::path child = dir / name;
    VANTOR_TRY(platform::FileStatus status, platform::file_status(child, false));
    if (status.kind == platform::FileKind::Symlink)
      return fail("Pack directories cannot contain symbolic links");
    const bool is_dir = status.kind == platform::FileKind::Directory;
    // The length goes before the name so that name bytes cannot be confused with the fields that
    // follow.
    feed_u64(scan.digest, name.size());
    download::update_digest(scan.digest, std::span<const char>(name.data(), name.size()));
    feed_byte(scan.digest, is_dir ? 1 : 0);
    feed_u64(scan.digest, status.size);
    if (auto time = unix_time(status)) {
      feed_byte(scan.digest, 1);
      feed_u64(scan.digest, time->first);
      feed_u32(scan.digest, time->second);
    } else {
      feed_byte(scan.digest, 0);
      scan.reliable = false;
    }
    uint64_t size = status.size;
    if (is_dir) {
      VANTOR_TRY(size, scan_pack_directory(child, depth + 1, scan));
    }
    // Closes the entry after its children. Without it, folder a holding b and c would feed the
    // same sequence as folder a holding b with c beside it.
    feed_byte(scan.digest, 0xFF);
    total = saturating_add(total, size);
  }
  return total;
}

// Holds weak pointers, so a folder's mutex lives only as long as some caller keeps its handle;
// `mutex` guards the map.
struct Registry {
  std::mutex mutex;
  std::map<fs::path, std::weak_ptr<std::mutex>> folders;
};

}  // namespace

// Callers must share the same spelling of a folder, since paths are compared as written, and must
// keep the handle for as long as they hold its lock.
std::shared_ptr<std::mutex> shared_directory_handle(const fs::path& folder) {
  static Registry registry;
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.folders, [](const auto& entry) { return entry.second.expired(); });
  // The last owner may let go after the purge above, so lock() can still fail; a new mutex then
  // replaces the entry.
  if (auto it = registry.folders.find(folder); it != registry.folders.end())
    if (auto held = it->second.lock()) return held;
  auto handle = std::make_shared<std::mutex>();
  registry.folders[folder] = handle;
  return handle;
}

std::string content_cache_key(std::string_view file_name, bool disabled) {
  return std::string(disabled ? kDisabled : kActive) + std::string(file_name);
}

// The returned view points into `key` and must not outlive it.
std::optional<std::string_view> parse_content_cache_key(std::string_view key) {
  std::string_view name;
  if (key.starts_with(kActive))
    name = key.substr(kActive.size());
  else if (key.starts_with(kDisabled))
    name = key.substr(kDisabled.size());
  else
    return std::nullopt;
  if (name.empty() || name.size() > kMaxKeyNameBytes) return std::nullopt;
  // The explicit length 3 is needed because the leading NUL would otherwise end the literal.
  // Rejecting separators keeps the name to a single path component.
  if (name.find_first_of(std::string_view("\0/\\", 3)) != name.npos) return std::nullopt;
  return name;
}

// Run both on loading and on storing. An item without a tree digest must have equal size and stamp
// length and may lack a hash; one with a tree digest must not carry a hash.
bool is_valid_cache_payload(const Payload& payload) {
  if (!payload.fingerprint.tree) {
    if (payload.size != payload.fingerprint.stamp.len) return false;
    if (!payload.sha512.empty() && !is_hex_text(payload.sha512, 128)) return false;
  } else if (!payload.sha512.empty()) {
    return false;
  }
  const Metadata& m = payload.metadata;
  if (m.name.size() > kMaxTextBytes || m.version.size() > kMaxTextBytes ||
      m.description.size() > kMaxTextBytes || m.content_id.size() > kMaxContentIdBytes)
    return false;
  if (m.artwork && m.artwork->size() > kMaxArtworkBytes) return false;
  if (m.authors.size() > kMaxAuthors) return false;
  return std::all_of(m.authors.begin(), m.authors.end(),
                     [](const std::string& a) { return a.size() <= kMaxTextBytes; });
}

ContentMetadataIndex read_content_metadata_index(const fs::path& folder, ContentKind kind) {
  ContentMetadataIndex index = empty_index(folder, kind);
  // Early returns still leave path and kind set, so the empty index can be filled and written.
  if (!is_real_directory(folder / kIndexFolder)) return index;
  auto status = platform::file_status(index.path, false);
  if (!status || status->kind != platform::FileKind::Regular || status->size > kMaxDocumentBytes)
    return index;
  // The cap applies again here because the file may have grown since its status was read.
  auto read = platform::read_file_capped(index.path, kMaxDocumentBytes);
  if (!read || read->too_large) return index;
  auto document = records::read_json_document<Document>(read->bytes);
  if (!document || document->schema != kSchema || document->kind != index.kind ||
      document->entries.size() > kMaxEntries)
    return index;
  // One bad entry discards the whole document, not just itself.
  for (const auto& [key, payload] : document->entries)
    if (!parse_content_cache_key(key) || !is_valid_cache_payload(payload)) return index;
  index.entries = std::move(document->entries);
  return index;
}

std::optional<Payload> cached_content_metadata(const ContentMetadataIndex& index,
                                               std::string_view key, const Fingerprint& current) {
  auto it = index.entries.find(std::string(key));
  if (it == index.entries.end()) return std::nullopt;
  const Fingerprint& stored = it->second.fingerprint;
  // An unreliable fingerprint on either side is a miss even when all values agree, as a missing
  // time could hide a change.
  if (!stored.reliable || !current.reliable) return std::nullopt;
  if (stored.stamp.len != current.stamp.len || stored.stamp.modified != current.stamp.modified ||
      stored.tree != current.tree)
    return std::nullopt;
  return it->second;
}

std::optional<std::string> cached_content_artwork(const ContentMetadataIndex& index,
                                                  std::string_view file_name,
                                                  std::string_view sha512) {
  if (sha512.empty()) return std::nullopt;
  std::string_view base = file_name;
  if (base.size() >= kDisabledSuffix.size() && base.ends_with(kDisabledSuffix))
    base.remove_suffix(kDisabledSuffix.size());
  // Both spellings are tried under the active prefix: "a.jar.disabled" is looked up as
  // "active:a.jar", then as "active:a.jar.disabled". The hash must match too, so another file of
  // the same name does not lend its artwork.
  const std::string keys[] = {std::string(kActive) + std::string(base),
                              std::string(kActive) + std::string(base) + std::string(kDisabledSuffix)};
  for (const auto& key : keys) {
    auto it = index.entries.find(key);
    if (it == index.entries.end()) continue;
    if (!ascii_iequals(it->second.sha512, sha512) || !it->second.metadata.artwork) continue;
    return it->second.metadata.artwork;
  }
  return std::nullopt;
}

void put_content_metadata(ContentMetadataIndex& index, std::string_view key, Payload payload) {
  if (!parse_content_cache_key(key) || !is_valid_cache_payload(payload)) return;
  auto it = index.entries.find(std::string(key));
  if (it == index.entries.end()) {
    // A full index silently refuses new keys, while existing ones can still be replaced.
    if (index.entries.size() >= kMaxEntries) return;
    index.entries.emplace(std::string(key), std::move(payload));
    index.dirty = true;
    return;
  }
  // An equal payload leaves `dirty` alone and so avoids a needless write.
  if (it->second == payload) return;
  it->second = std::move(payload);
  index.dirty = true;
}

// `live` must hold full keys including their prefix; an empty set removes every entry.
bool prune_content_metadata(ContentMetadataIndex& index, const std::set<std::string>& live) {
  size_t removed = std::erase_if(index.entries, [&](const auto& e) { return !live.contains(e.first); });
  if (removed > 0) index.dirty = true;
  return removed > 0;
}

void write_content_metadata_index(ContentMetadataIndex& index) {
  if (!index.dirty) return;
  const fs::path dir = index.path.parent_path();
  // Creates just the index folder, so the content folder above it must already exist.
  if (platform::path_absent(dir) && !platform::create_dir(dir)) return;
  if (!is_real_directory(dir)) return;
  if (auto status = platform::file_status(index.path, false);
      status && (status->kind == platform::FileKind::Directory ||
                 status->kind == platform::FileKind::Symlink))
    return;
  else if (!status && status.error().os_code() != ENOENT)
    return;
  Document document{index.schema, index.kind, index.entries};
  std::string bytes = records::write_json_compact(document);
  // The reader rejects documents above this size, so a larger one is not written.
  if (bytes.size() > kMaxDocumentBytes) return;
  // The document is written in full and synced to a temporary file in the same folder before
  // persist puts it at the index path, so a failed write leaves the previous index as it was.
  auto temp = platform::TempFile::create(dir, kTempPrefix);
  if (!temp) return;
  if (!temp->write_all(bytes) || !temp->sync()) return;
  temp->close();
  if (!temp->persist(index.path)) return;
  index.dirty = false;
}

Result<ItemFingerprint> fingerprint_content_item(const fs::path& path,
                                                 const platform::FileStatus& status) {
  if (status.kind == platform::FileKind::Symlink) return fail("Content must not be a symbolic link");
  ItemFingerprint out;
  out.fingerprint.stamp.modified = unix_time(status);
  if (status.kind == platform::FileKind::Regular) {
    out.fingerprint.stamp.len = status.size;
    out.fingerprint.reliable = out.fingerprint.stamp.modified.has_value();
    out.size = status.size;
    return out;
  }
  if (status.kind != platform::FileKind::Directory)
    return fail("Content must be an archive or pack directory");
  TreeScan scan;
  scan.reliable = out.fingerprint.stamp.modified.has_value();
  VANTOR_TRY(out.size, scan_pack_directory(path, 0, scan));
  // The stamp takes the directory's own size, whereas out.size is the total of the files inside;
  // the tree digest covers changes further down.
  out.fingerprint.stamp.len = status.size;
  out.fingerprint.tree = download::finish_digest_hex(scan.digest);
  out.fingerprint.reliable = scan.reliable;
  return out;
}

}  // namespace vantor::game::content_cache
