#pragma once

// What content of one kind an instance has on disk: archives and pack folders, active and
// disabled, with display metadata (served from the folder's metadata cache while an item is
// unchanged) and their managed state from the content index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"
#include "records/json_value.h"

namespace vantor::game::content {

namespace fs = std::filesystem;

inline constexpr uint64_t kMaxListingIndexBytes = 4194304;
inline constexpr size_t kMaxIndexIconUrlBytes = 4096;
inline constexpr std::string_view kDisabledSuffix = ".disabled";
using game::kLauncherNamePrefix;
inline constexpr std::string_view kListingIndexFileName = kContentIndexFileName;
inline constexpr std::string_view kReservedContentFileName = "Reserved content file name";

// A name the launcher keeps for itself beside the content: its own temporaries and folders
// (".vantor-…") and the metadata cache folder (".index" in any case). The listing never shows
// such an entry, so nothing may be installed or acted on under one.
bool is_reserved_content_name(std::string_view name);

struct ContentItem {
  fs::path path;
  std::string file_name;  // on disk, with ".disabled" where present
  std::string title;
  std::string version;
  std::string description;
  std::vector<std::string> authors;
  std::string sha512;  // lower case; empty for a pack folder
  std::optional<std::string> icon;  // decoded image bytes
  std::optional<std::string> icon_url;
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  uint64_t size = 0;
  bool enabled = true;
  bool managed = false;
  bool modified = false;
  friend bool operator==(const ContentItem&, const ContentItem&) = default;
};

// The instance's items of the kind, sorted by file name bytes. No game directory: none.
Result<std::vector<ContentItem>> list_instance_content(const fs::path& data_dir, uint64_t instance_id,
                                                       ContentKind kind);

// The instance's content-index.json as an untyped value; none when there is none.
Result<std::optional<records::JsonValue>> read_content_index_for_listing(const fs::path& data_dir,
                                                                          uint64_t instance_id);

// An icon address a listing may show: HTTPS with a host, no credentials and no explicit port,
// at most 4096 bytes.
bool is_listable_icon_url(std::string_view text);

// Joins one item with the index: managed when an entry of the kind names its file, modified
// when the entry's digest differs from the file's.
void merge_index_with_files(ContentItem& item, ContentKind kind, const records::JsonValue& index);

// A file an installation has just written into the kind's active folder.
struct InstalledFile {
  std::string file_name;
  std::string sha512;
  uint64_t size = 0;
};

// Stores the metadata of freshly installed files in the folder's cache without hashing them
// again; `artwork` maps file names to icons fetched during the installation.
Status scan_content_directory(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                              const std::vector<InstalledFile>& files,
                              const std::map<std::string, std::string>& artwork);
Status scan_installed_files(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                            const std::vector<InstalledFile>& files);

// Companion instances keep their content apart; their catalog module lists it.
using NorvaleContentLister =
    std::function<Result<std::vector<ContentItem>>(const fs::path& data_dir, uint64_t instance_id, ContentKind kind)>;
void set_norvale_content_lister(NorvaleContentLister lister);

}  // namespace vantor::game::content
