/*
 * Lists the content of an instance folder and keeps a metadata cache beside that work. A listing
 * walks the active and the disabled folder, takes each item's metadata from the cache or reads it
 * afresh, merges in what the content index knows, then prunes and writes the cache.
 * scan_content_directory fills the same kind of cache ahead of time for files whose digests the
 * caller already has. Both hold a directory handle's lock from reading the cache to writing it.
 * Companion instances go to a registered lister instead.
 */
#include "game/content/listing.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/ascii.h"
#include "game/content/key_lookup.h"
#include "game/content/metadata.h"
#include "game/content/storage.h"
#include "game/content_cache/cache.h"
#include "game/download/url.h"
#include "game/image_http/icons.h"
#include "game/instance_files/storage.h"
#include "game/modpack/instance_provider.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "records/json.h"

namespace vantor::game::content {

using records::JsonValue;

namespace {

std::mutex g_norvale_mutex;
NorvaleContentLister g_norvale_lister;

// The lossy conversion alters text only where it is invalid, so an unchanged result means valid
// UTF-8.
bool is_valid_utf8(std::string_view text) { return lossy_utf8(text) == text; }

// Which index, if any, the listing joins: none for a companion build or an FTB instance.
Result<std::optional<JsonValue>> index_for_listing(const fs::path& data_dir, uint64_t instance_id) {
  auto build = platform::inspect_path(launcher_state::instance_dir(data_dir, instance_id) /
                                      std::string(instance_files::kNorvaleBuildFileName));
  // A failed inspection counts like a present build file: only a definite Absent goes on to the
  // index.
  if (!build || *build != platform::PathKind::Absent) return std::optional<JsonValue>();
  auto provider = modpack::read_instance_provider(data_dir, instance_id);
  // An unreadable provider also means no index; the items are then listed without managed data.
  if (!provider || *provider == launcher_state::InstanceProvider::Ftb) return std::optional<JsonValue>();
  return read_content_index_for_listing(data_dir, instance_id);
}

// References to locals of list_instance_content, shared by its two folder scans; it must not
// outlive that call.
struct Scan {
  content_cache::ContentMetadataIndex& cache;
  std::set<std::string>& seen;
  const std::optional<JsonValue>& index;
  ContentKind kind;
  std::vector<ContentItem>& out;
};

// Appends the folder's items to scan.out and adds their keys to scan.seen. An error on a single
// entry, such as a failed status or hash, ends the whole listing; an unsuitable entry is just
// skipped.
Status scan_folder(Scan& scan, const fs::path& folder, bool disabled_folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ErrorChain::os(ec.value()).context("Read instance content"));
  const std::string_view extension = content_kind_extension(scan.kind);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail_os(ec.value());
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    VANTOR_TRY(platform::FileStatus status, platform::file_status(path, false));
    if (status.kind == platform::FileKind::Symlink || !is_valid_utf8(name) ||
        is_reserved_content_name(name))
      continue;
    const bool is_pack = status.kind == platform::FileKind::Directory;
    bool enabled = !disabled_folder;
    std::string fallback_title;
    std::string base;
    if (is_pack) {
      // A directory can be an unpacked resource pack or shader, never a mod.
      if (scan.kind == ContentKind::Mod) continue;
      fallback_title = name;
    } else {
      // Anything but a regular file (a FIFO, a socket) is never content.
      if (status.kind != platform::FileKind::Regular || disabled_folder) continue;
      base = name;
      if (name.size() >= 9 && name.ends_with(kDisabledSuffix)) {
        // base is the name without the suffix, used for the extension test, the title and the
        // artwork lookup. The item and the cache key keep the full name.
        base.resize(name.size() - kDisabledSuffix.size());
        enabled = false;
      }
      // The last test refuses a file named by the extension alone, which would leave an empty
      // title.
      if (base.size() < 4 || !base.ends_with(extension) || base == extension) continue;
      fallback_title = base.substr(0, base.size() - extension.size());
    }

    VANTOR_TRY(auto fingerprint, fingerprint_listed_item(path, status));
    std::string key = content_cache::content_cache_key(name, disabled_folder);
    // Recorded on a cache hit as well as a miss, since pruning later keeps what is in this set.
    scan.seen.insert(key);
    auto payload = content_cache::cached_content_metadata(scan.cache, key, fingerprint.fingerprint);
    // A file's record without a digest counts as a miss, because the index merge compares digests.
    // Pack folders have none, so they are exempt.
    if (payload && !is_pack && payload->sha512.empty()) payload.reset();
    if (!payload) {
      content_cache::Payload fresh;
      fresh.fingerprint = fingerprint.fingerprint;
      fresh.size = fingerprint.size;
      if (is_pack) {
        fresh.metadata = read_pack_folder_metadata(path, scan.kind);
      } else {
        VANTOR_TRY(fresh.sha512, hash_content_file(path));
        fresh.metadata = read_content_metadata(path, scan.kind);
        // Artwork missing from the file itself may still be in the cache, looked up by base name
        // and digest.
        if (!fresh.metadata.artwork)
          fresh.metadata.artwork = content_cache::cached_content_artwork(scan.cache, base, fresh.sha512);
      }
      // Only an item that did not change while it was read is cached.
      auto again = platform::file_status(path, false);
      if (again) {
        // A failure of this second check only prevents caching; it does not fail the listing.
        auto second = fingerprint_listed_item(path, *again);
        if (second && second->fingerprint == fingerprint.fingerprint)
          content_cache::put_content_metadata(scan.cache, key, fresh);
      }
      // An item that changed meanwhile is still listed with what was read, and with no new record
      // stored for it.
      payload = std::move(fresh);
    }

    ContentItem item;
    item.path = path;
    item.file_name = name;
    item.title = payload->metadata.name.empty() ? fallback_title : payload->metadata.name;
    item.version = payload->metadata.version;
    item.description = payload->metadata.description;
    item.authors = payload->metadata.authors;
    item.sha512 = payload->sha512;
    if (payload->metadata.artwork) item.icon = image_http::decode_content_icon(*payload->metadata.artwork);
    item.size = fingerprint.size;
    item.enabled = enabled;
    // Must follow the fields above: the merge compares file_name and sha512, and may replace title
    // and version.
    if (scan.index) merge_index_with_files(item, scan.kind, *scan.index);
    scan.out.push_back(std::move(item));
  }
  return {};
}

}  // namespace

// Accepts https with a host and without credentials. An explicit port such as 8443 is refused, and
// the length is checked before any parsing.
bool is_listable_icon_url(std::string_view text) {
  if (text.size() > kMaxIndexIconUrlBytes) return false;
  auto url = download::parse_url(text);
  return url && url->scheme() == "https" && url->has_host() && !url->host().empty() &&
         !url->has_credentials() && !url->port();
}

void set_norvale_content_lister(NorvaleContentLister lister) {
  std::lock_guard lock(g_norvale_mutex);
  g_norvale_lister = std::move(lister);
}

// None means there is no index to join, because the storage or the file is absent. An index that
// exists but is oversized, not a regular file or not valid JSON is an error, which also fails the
// listing.
Result<std::optional<JsonValue>> read_content_index_for_listing(const fs::path& data_dir,
                                                                  uint64_t instance_id) {
  VANTOR_TRY(auto game, resolve_instance_storage(data_dir, instance_id, false));
  if (!game) return std::optional<JsonValue>();
  // The index lies beside the game directory, so a path without a real parent, such as a root,
  // cannot have one.
  if (!game->has_parent_path() || game->parent_path() == *game) return fail("Game directory has no instance");
  const fs::path path = game->parent_path() / kListingIndexFileName;
  auto status = platform::file_status(path, false);
  if (!status) {
    if (status.error().os_code() == ENOENT) return std::optional<JsonValue>();
    return fail(std::move(status.error()));
  }
  if (status->kind != platform::FileKind::Regular || status->size > kMaxListingIndexBytes)
    return fail("Invalid or oversized content index");
  VANTOR_TRY(auto fd, platform::open_for_reading(path));
  if (!fd) return std::optional<JsonValue>();
  // The size is capped again while reading, because the file may have grown since its status was
  // taken.
  VANTOR_TRY(auto read, platform::read_fd_capped(fd->get(), kMaxListingIndexBytes));
  if (read.too_large) return fail("Content index is too large");
  auto value = records::read_json_document<JsonValue>(read.bytes);
  if (!value) return fail(std::move(value.error()).context("Read content index"));
  return std::optional<JsonValue>(std::move(*value));
}

// Applies the first entry whose file name and kind match; later duplicates are not looked at.
// Without a match the item stays as it was.
void merge_index_with_files(ContentItem& item, ContentKind kind, const JsonValue& index) {
  const records::JsonArray* entries = index.as_array();
  // The entries may be the top-level array, or an array under "records" or, failing that, under
  // "entries".
  if (!entries && index.as_object()) {
    const JsonValue* records_member = index.find("records");
    if (records_member && records_member->as_array())
      entries = records_member->as_array();
    else if (const JsonValue* member = index.find("entries"); member && member->as_array())
      entries = member->as_array();
  }
  if (!entries) return;
  std::string_view base = item.file_name;
  if (base.size() >= 9 && base.ends_with(kDisabledSuffix)) base.remove_suffix(kDisabledSuffix.size());
  // Gives null for a missing key and for a value that is not a string, so the uses below treat
  // both alike.
  auto string_of = [](const JsonValue& entry, std::string_view key) -> const std::string* {
    const JsonValue* v = entry.find(key);
    return v ? v->as_string() : nullptr;
  };
  for (const JsonValue& entry : *entries) {
    if (!entry.as_object()) continue;
    const std::string* filename = string_of(entry, "filename");
    const std::string* entry_kind = string_of(entry, "kind");
    if (!filename || *filename != base) continue;
    // An entry without a kind is tested as an empty spelling.
    if (!is_index_kind_spelling(ascii_lower(entry_kind ? *entry_kind : ""), kind)) continue;
    item.managed = true;
    const std::string* sha512 = string_of(entry, "sha512");
    // A SHA-512 digest is 64 bytes, so 128 hex characters; letter case is ignored. A missing or
    // short digest on either side counts as a mismatch.
    if (!sha512 || sha512->size() != 128 || item.sha512.size() != 128 ||
        !ascii_iequals(*sha512, item.sha512)) {
      // The item stays managed but gets no ids, icon or title from the index, since those describe
      // different bytes.
      item.modified = true;
      return;
    }
    if (const std::string* v = string_of(entry, "project_id")) item.project_id = *v;
    if (const std::string* v = string_of(entry, "version_id")) item.version_id = *v;
    if (const std::string* v = string_of(entry, "icon_url"); v && is_listable_icon_url(*v)) item.icon_url = *v;
    // An empty title in the index keeps the one from the file; the version below follows the same
    // rule.
    if (const std::string* v = string_of(entry, "title"); v && !v->empty()) item.title = sanitize_display_text(*v);
    if (const std::string* v = string_of(entry, "version_number"); v && !v->empty())
      item.version = sanitize_display_text(*v);
    return;
  }
}

bool is_reserved_content_name(std::string_view name) {
  // The prefix is matched by exact case, ".index" in any case, so ".INDEX" is reserved too.
  return name.starts_with(kLauncherNamePrefix) || ascii_iequals(name, ".index");
}

Result<std::vector<ContentItem>> list_instance_content(const fs::path& data_dir, uint64_t instance_id,
                                                       ContentKind kind) {
  if (instance_files::is_norvale_instance(data_dir, instance_id)) {
    NorvaleContentLister lister;
    {
      std::lock_guard lock(g_norvale_mutex);
      // Copied so that the lister runs without the mutex, and may itself replace the lister.
      lister = g_norvale_lister;
    }
    if (lister) return lister(data_dir, instance_id, kind);
    return std::vector<ContentItem>();
  }
  VANTOR_TRY(auto game, resolve_instance_storage(data_dir, instance_id, false));
  if (!game) return std::vector<ContentItem>();
  VANTOR_TRY(auto active, active_content_dir(data_dir, instance_id, kind, false));

  const fs::path folder = *game / content_kind_folder(kind);
  auto handle = content_cache::shared_directory_handle(folder);
  // Held until the return, so another holder of this handle cannot write the cache between the
  // read here and the write below and have its records overwritten.
  std::lock_guard held(*handle);
  content_cache::ContentMetadataIndex cache = content_cache::read_content_metadata_index(folder, kind);
  std::set<std::string> seen;
  VANTOR_TRY(auto index, index_for_listing(data_dir, instance_id));
  VANTOR_TRY(auto disabled, disabled_content_dir(data_dir, instance_id, kind, false));

  std::vector<ContentItem> items;
  Scan scan{cache, seen, index, kind, items};
  // A failed scan returns before the pruning and the write, so the stored cache stays as it was.
  if (active) VANTOR_TRY_VOID(scan_folder(scan, *active, false));
  if (disabled) VANTOR_TRY_VOID(scan_folder(scan, *disabled, true));
  // Only after both folders: pruning after the first would drop the records of the second.
  content_cache::prune_content_metadata(cache, seen);
  content_cache::write_content_metadata_index(cache);
  // Names compare by byte, so "Z" comes before "a". Being stable, the sort keeps an active item
  // ahead of a disabled one with the same name.
  std::stable_sort(items.begin(), items.end(),
                   [](const ContentItem& a, const ContentItem& b) { return a.file_name < b.file_name; });
  return items;
}

// Primes the cache from files the caller has just placed. The given digest is stored without
// hashing the file again, so only the size check ties it to what is on disk. Files that do not fit
// are skipped without an error.
Status scan_content_directory(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                              const std::vector<InstalledFile>& files,
                              const std::map<std::string, std::string>& artwork) {
  VANTOR_TRY(auto active, active_content_dir(data_dir, instance_id, kind, false));
  if (!active) return {};
  auto handle = content_cache::shared_directory_handle(*active);
  std::lock_guard held(*handle);
  content_cache::ContentMetadataIndex cache = content_cache::read_content_metadata_index(*active, kind);
  const std::string_view extension = content_kind_extension(kind);
  for (const InstalledFile& file : files) {
    std::string_view name = file.file_name;
    // A name must be a single path component; a separator or ".." could lead out of the folder.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..")
      continue;
    std::string_view base = name;
    if (base.ends_with(kDisabledSuffix)) base.remove_suffix(kDisabledSuffix.size());
    // The suffix is stripped for this test only; the path and the cache key use the name as given.
    if (base.size() < 5 || !base.ends_with(extension) || !is_hex_text(file.sha512, 128)) continue;
    const fs::path path = *active / file.file_name;
    auto status = platform::file_status(path, false);
    if (!status || status->kind != platform::FileKind::Regular || status->size != file.size) continue;
    // A failure here ends the scan before the cache is written, whereas a failure of the second
    // fingerprint below only skips the file.
    VANTOR_TRY(auto fingerprint, fingerprint_listed_item(path, *status));
    content_cache::Payload payload;
    payload.fingerprint = fingerprint.fingerprint;
    payload.size = fingerprint.size;
    payload.sha512 = file.sha512;
    payload.metadata = read_content_metadata(path, kind);
    // The caller's artwork is a fallback, looked up by the full file name; what the file itself
    // contains wins.
    if (!payload.metadata.artwork)
      if (auto it = artwork.find(file.file_name); it != artwork.end()) payload.metadata.artwork = it->second;
    auto again = platform::file_status(path, false);
    if (!again) continue;
    auto second = fingerprint_listed_item(path, *again);
    // Differing fingerprints mean the file changed while it was read, so nothing is stored for it.
    if (second && second->fingerprint == fingerprint.fingerprint)
      content_cache::put_content_metadata(cache, content_cache::content_cache_key(file.file_name, false),
                                          std::move(payload));
  }
  // No pruning here: files may name only part of the folder, and the other records must stay.
  content_cache::write_content_metadata_index(cache);
  return {};
}

Status scan_installed_files(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                            const std::vector<InstalledFile>& files) {
  // The empty map means artwork can come only from the files themselves.
  return scan_content_directory(data_dir, instance_id, kind, files, {});
}

}  // namespace vantor::game::content
