#pragma once

// The content identity cache, metadata/content-identities-v1.json of the data directory: for
// each SHA-512 of a content file, what Modrinth said about it (the project and version, no
// acceptable answer, or a failed lookup), and the projects met on the way. Shared by every
// instance; loading never fails and saving never reports.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_discovery/identity_records.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"

namespace vantor::game::content_discovery {

namespace fs = std::filesystem;

inline constexpr std::string_view kMetadataFolderName = "metadata";
inline constexpr std::string_view kIdentityCacheFileName = "content-identities-v1.json";
using game::kIdentityCacheTempPrefix;
inline constexpr uint64_t kMaxIdentityCacheBytes = 16777216;
inline constexpr size_t kMaxIdentityRecords = 8192;
inline constexpr size_t kMaxIdentityProjects = 8192;
inline constexpr uint64_t kNeverExpires = std::numeric_limits<uint64_t>::max();
inline constexpr uint64_t kUnknownLifetimeSeconds = 86400;
inline constexpr uint64_t kFailedLifetimeSeconds = 300;
inline constexpr size_t kMaxIdentityTitleChars = 256;
inline constexpr size_t kMaxIdentityVersionChars = 256;
inline constexpr size_t kMaxIdentityDateChars = 32;
inline constexpr size_t kMaxIdentityIdChars = 128;

// One file to identify or to look up: its SHA-512 in either case, size and kind.
struct DiscoveryItem {
  std::string sha512;
  uint64_t size = 0;
  ContentKind kind = ContentKind::Mod;
};

fs::path identity_cache_path(const fs::path& data_dir);

// The stored cache; anything unusable gives the empty store.
Store load_identity_cache(const fs::path& data_dir);
// Best effort: every failure leaves the file as it was, and nobody is told.
void save_identity_cache(const fs::path& data_dir, const Store& store);
// The same save with its outcome, for tests and diagnostics.
Status write_identity_cache(const fs::path& data_dir, const Store& store);

// The compact written form.
std::string identity_cache_text(const Store& store);

// The address when it is a safe Modrinth CDN source, else the empty text.
std::string keep_cdn_download_url(std::string_view text);

// Serialises every writer of the cache in the process, from load to save.
std::mutex& identity_cache_lock();

// Adds or completes records for files the launcher knows to be Modrinth files; those records
// never expire. Invalid identities are skipped; failures are swallowed.
void record_known_identities(const fs::path& data_dir, const std::vector<Identity>& identities);

// From the cache alone, without its lock: the identities whose size and kind match the
// request, keyed by the SHA-512 as the caller gave it.
std::map<std::string, Identity> cached_identities_for_hashes(
    const fs::path& data_dir, const std::vector<DiscoveryItem>& items);

// The identities of the store that apply to each item (same size and kind), keyed by the
// SHA-512 as given; negative records and other files are left out.
std::map<std::string, Identity> identities_for_items(const Store& store,
                                                     const std::vector<DiscoveryItem>& items);

// Helpers shared with identification.
bool is_identity_id(std::string_view text);  // 1 to 128 of ASCII letters, digits, '-', '_'
// The first `max_chars` Unicode characters of UTF-8 text.
std::string cut_to_chars(std::string_view text, size_t max_chars);
// The current Unix second, 0 before the epoch.
uint64_t unix_now();

}  // namespace vantor::game::content_discovery
