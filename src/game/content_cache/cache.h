#pragma once

// game/content_cache/: the per-folder cache of content display metadata.

// The per-folder cache of content display metadata: `.index/metadata.json` inside each
// content folder. Reading never fails (an unusable document is an empty index) and writing
// never reports; an entry is used only while the item's fingerprint is unchanged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_cache/records.h"
#include "game/content_kind.h"
#include "platform/file_info.h"

namespace vantor::game::content_cache {

inline constexpr uint32_t kSchema = 2;
inline constexpr uint64_t kMaxDocumentBytes = 16777216;
inline constexpr size_t kMaxEntries = 20000;
inline constexpr size_t kMaxKeyNameBytes = 4096;
inline constexpr size_t kMaxTextBytes = 16384;
inline constexpr size_t kMaxAuthors = 256;
inline constexpr size_t kMaxArtworkBytes = 87384;
inline constexpr size_t kMaxContentIdBytes = 1024;
inline constexpr size_t kMaxTreeEntries = 100000;
inline constexpr size_t kMaxTreeDepth = 64;
inline constexpr std::string_view kIndexFolder = ".index";
inline constexpr std::string_view kDocumentName = "metadata.json";

// The loaded document of one folder, owned by the pass over it.
struct ContentMetadataIndex {
  std::filesystem::path path;  // <folder>/.index/metadata.json
  uint32_t schema = kSchema;
  std::string kind;
  std::map<std::string, Payload> entries;
  bool dirty = false;
};

// The lock of a folder, shared by every caller of the process that asks for the same path
// while anyone holds it. A pass holds it locked from loading to writing.
std::shared_ptr<std::mutex> shared_directory_handle(const std::filesystem::path& folder);

ContentMetadataIndex read_content_metadata_index(const std::filesystem::path& folder,
                                                 ContentKind kind);
std::optional<Payload> cached_content_metadata(const ContentMetadataIndex& index,
                                               std::string_view key,
                                               const Fingerprint& current);
// The artwork of an entry with the same content stored under either name of the item.
std::optional<std::string> cached_content_artwork(const ContentMetadataIndex& index,
                                                  std::string_view file_name,
                                                  std::string_view sha512);
void put_content_metadata(ContentMetadataIndex& index, std::string_view key, Payload payload);
bool prune_content_metadata(ContentMetadataIndex& index, const std::set<std::string>& live);
void write_content_metadata_index(ContentMetadataIndex& index);

// "active:NAME" or "disabled:NAME".
std::string content_cache_key(std::string_view file_name, bool disabled);
// The name part of a valid key.
std::optional<std::string_view> parse_content_cache_key(std::string_view key);
bool is_valid_cache_payload(const Payload& payload);

struct ItemFingerprint {
  Fingerprint fingerprint;
  uint64_t size = 0;
};

// `status` is the item's own metadata, read without following a link.
Result<ItemFingerprint> fingerprint_content_item(const std::filesystem::path& path,
                                                 const platform::FileStatus& status);

}  // namespace vantor::game::content_cache
