/*
 * Keeps the identity cache as one JSON file and answers lookups from it. Loading goes through
 * read_store, which gives up on an unexpected path, size, text or schema, and the caller then gets
 * an empty Store. Saving writes a temporary file and moves it into place. Code that loads, changes
 * and saves must hold identity_cache_lock throughout, or two writers could drop each other's
 * records; load and save do not take it themselves. Records are keyed by lower-case SHA-512, while
 * results go back under the hash as the caller spelled it.
 */
#include "game/content_discovery/identity_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "core/ascii.h"
#include "game/content_discovery/records.h"
#include "game/content_install/index.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::content_discovery {

using platform::PathKind;

namespace {

// A failed inspection counts as no directory, and so does a symbolic link, which has a PathKind of
// its own.
bool is_real_directory(const fs::path& path) {
  auto kind = platform::inspect_path(path);
  return kind && *kind == PathKind::Directory;
}

std::optional<Store> read_store(const fs::path& data_dir) {
  if (!is_real_directory(data_dir) || !is_real_directory(data_dir / kMetadataFolderName))
    return std::nullopt;
  fs::path file = identity_cache_path(data_dir);
  auto status = platform::file_status(file, false);
  if (!status || status->kind != platform::FileKind::Regular || status->size > kMaxIdentityCacheBytes)
    return std::nullopt;
  auto fd = platform::open_for_reading(file);
  if (!fd || !*fd) return std::nullopt;
  // The path may have changed since its status was taken, so the opened descriptor is tested as
  // well, and the read is capped again in case the file grew.
  auto regular = platform::is_regular_file_fd((*fd)->get());
  if (!regular || !*regular) return std::nullopt;
  auto read = platform::read_fd_capped((*fd)->get(), kMaxIdentityCacheBytes);
  if (!read || read->too_large) return std::nullopt;
  auto store = records::read_json_document<Store>(read->bytes);
  if (!store) return std::nullopt;
  // A document over a limit is refused whole, not trimmed. The writer prunes to the same limits,
  // so its own files pass this test.
  if (store->schema != kIdentityCacheSchema || store->records.size() > kMaxIdentityRecords ||
      store->projects.size() > kMaxIdentityProjects)
    return std::nullopt;
  // Addresses are filtered again on loading because the file may have been edited. A refused one
  // is emptied and the record stays.
  for (auto& [key, record] : store->records)
    if (record.identity) record.identity->download_url = keep_cdn_download_url(record.identity->download_url);
  return std::move(*store);
}

// Removes the record with the smallest `checked` (the first key among equals) until the
// records fit.
void prune_records(std::map<std::string, Record>& records) {
  // Age alone decides, so identified records that never expire can go too. With 8194 records the
  // two oldest are removed, each found by a full scan.
  while (records.size() > kMaxIdentityRecords) {
    auto oldest = records.begin();
    for (auto it = records.begin(); it != records.end(); ++it)
      if (it->second.checked < oldest->second.checked) oldest = it;
    records.erase(oldest);
  }
}

// Fills only empty fields and never replaces a stored text. The caller has already matched the
// kind, size and both ids.
void complete_identity(Identity& stored, const Identity& input) {
  if (stored.download_url.empty()) stored.download_url = keep_cdn_download_url(input.download_url);
  if (stored.title.empty()) stored.title = cut_to_chars(input.title, kMaxIdentityTitleChars);
  if (stored.version_number.empty())
    stored.version_number = cut_to_chars(input.version_number, kMaxIdentityVersionChars);
  if (stored.date_published.empty())
    stored.date_published = cut_to_chars(input.date_published, kMaxIdentityDateChars);
}

}  // namespace

fs::path identity_cache_path(const fs::path& data_dir) {
  return data_dir / kMetadataFolderName / kIdentityCacheFileName;
}

Store load_identity_cache(const fs::path& data_dir) {
  try {
    if (auto store = read_store(data_dir)) return std::move(*store);
  } catch (...) {
    // An allocation failure on a damaged document reads as no cache.
  }
  // Carries the current schema number, so it can be filled and saved like a loaded one.
  return Store{};
}

std::string identity_cache_text(const Store& store) { return records::write_json_compact(store); }

Status write_identity_cache(const fs::path& data_dir, const Store& store) {
  // The data directory itself must exist already; only the metadata folder is created.
  VANTOR_TRY(PathKind root, platform::inspect_path(data_dir));
  if (root != PathKind::Directory) return fail("Invalid metadata cache root");
  fs::path folder = data_dir / kMetadataFolderName;
  auto folder_kind = platform::inspect_path(folder);
  if (!folder_kind || *folder_kind == PathKind::Absent) {
    auto made = platform::create_dir(folder);
    // EEXIST is tolerated because another process may have created the folder in between. The
    // second inspection decides whether it is really a directory.
    if (!made && made.error().os_code() != EEXIST) return made;
    folder_kind = platform::inspect_path(folder);
  }
  if (!folder_kind || *folder_kind != PathKind::Directory) return fail("Invalid metadata cache directory");
  fs::path target = folder / kIdentityCacheFileName;
  VANTOR_TRY(PathKind existing, platform::inspect_path(target));
  // An absent target or an ordinary file passes and is replaced by the final move.
  if (existing == PathKind::Directory || existing == PathKind::SymbolicLink)
    return fail("Invalid metadata cache file");

  // The store is copied only when it is over a limit; the caller's store is never pruned.
  const Store* to_write = &store;
  Store pruned;
  if (store.records.size() > kMaxIdentityRecords || store.projects.size() > kMaxIdentityProjects) {
    pruned = store;
    prune_records(pruned.records);
    // Projects carry no time to choose the oldest by, so all are dropped. Records hold their own
    // title and kind, and identify_batch fetches a project again when it is missing.
    if (pruned.projects.size() > kMaxIdentityProjects) pruned.projects.clear();
    to_write = &pruned;
  }
  std::string text = identity_cache_text(*to_write);
  // Tested before the folder is changed, since read_store would refuse a larger file and the cache
  // would read as empty.
  if (text.size() > kMaxIdentityCacheBytes) return fail("Metadata cache exceeds limit");

  platform::remove_stale_temporaries(folder, kIdentityCacheTempPrefix, platform::TempKind::File);
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(folder, kIdentityCacheTempPrefix));
  VANTOR_TRY_VOID(temp.write_all(text));
  // The order matters: the text is synced before persist gives it the target name, so an
  // interrupted save leaves the previous file in place.
  VANTOR_TRY_VOID(temp.sync());
  return platform::placed(temp.persist(target));
}

void save_identity_cache(const fs::path& data_dir, const Store& store) {
  try {
    (void)write_identity_cache(data_dir, store);
  } catch (...) {
    // Saving is best effort by design; the previous file stays.
  }
}

std::string keep_cdn_download_url(std::string_view text) {
  return content_install::is_safe_download_source(text) ? std::string(text) : std::string();
}

std::mutex& identity_cache_lock() {
  // Initialised on first use, which the language makes thread-safe. It covers this process only.
  static std::mutex lock;
  return lock;
}

void record_known_identities(const fs::path& data_dir, const std::vector<Identity>& identities) {
  if (identities.empty()) return;
  try {
    // Blocks without polling, so the call can wait as long as a discovery run holds the lock
    // through its requests.
    std::lock_guard held(identity_cache_lock());
    Store store = load_identity_cache(data_dir);
    uint64_t now = unix_now();
    for (const Identity& input : identities) {
      if (!is_hex_text(input.sha512, 128) || !is_identity_id(input.project_id) ||
          !is_identity_id(input.version_id))
        continue;
      std::string key = ascii_lower(input.sha512);
      auto found = store.records.find(key);
      // A known identity is completed at most. One that differs in kind, size or ids is left as it
      // is, and the input is dropped.
      if (found != store.records.end() && found->second.identity) {
        Identity& stored = *found->second.identity;
        if (stored.kind == input.kind && stored.size == input.size &&
            stored.project_id == input.project_id && stored.version_id == input.version_id)
          complete_identity(stored, input);
        continue;
      }
      // Reached for a new hash and for one whose record has no identity, so a failed or unknown
      // lookup is replaced here.
      Identity fresh = input;
      fresh.sha512 = key;
      fresh.title = cut_to_chars(input.title, kMaxIdentityTitleChars);
      fresh.version_number = cut_to_chars(input.version_number, kMaxIdentityVersionChars);
      fresh.date_published = cut_to_chars(input.date_published, kMaxIdentityDateChars);
      fresh.download_url = keep_cdn_download_url(input.download_url);
      store.records.insert_or_assign(
          std::move(key), Record{std::move(fresh), now, kNeverExpires, FailedFlag(false)});
    }
    save_identity_cache(data_dir, store);
  } catch (...) {
    // Recording is a convenience for later identification; it never fails its caller.
  }
}

std::map<std::string, Identity> cached_identities_for_hashes(const fs::path& data_dir,
                                                             const std::vector<DiscoveryItem>& items) {
  if (items.empty()) return {};
  // Works without the lock because a save moves a finished file into place, so a reader gets the
  // old document or the new one.
  return identities_for_items(load_identity_cache(data_dir), items);
}

std::map<std::string, Identity> identities_for_items(const Store& store, const std::vector<DiscoveryItem>& items) {
  std::map<std::string, Identity> result;
  for (const DiscoveryItem& item : items) {
    auto found = store.records.find(ascii_lower(item.sha512));
    if (found == store.records.end() || !found->second.identity) continue;
    const Identity& identity = *found->second.identity;
    // The same hash asked for in upper and lower case gives two results, one per spelling.
    if (identity.kind == item.kind && identity.size == item.size) result.insert_or_assign(item.sha512, identity);
  }
  return result;
}

bool is_identity_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentityIdChars) return false;
  // Explicit ranges keep the locale out of the test and refuse bytes above 127.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

std::string cut_to_chars(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      // Cuts where the next character starts, so none is split. For the bytes 6e c3 a9 21 and a
      // maximum of 2, a9 is a continuation byte, the third character starts at index 3, and the
      // first three bytes are returned.
      if (chars == max_chars) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Without the test a negative time would wrap to a huge number and make negative records look
  // expired.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace vantor::game::content_discovery
