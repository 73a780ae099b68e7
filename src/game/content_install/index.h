#pragma once

// The managed content index of an instance, `content-index.json` in its storage directory:
// which Modrinth project and version each file the launcher placed came from, and the SHA-512
// the file had then. Files without an entry are the user's own and are never replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"

namespace vantor::records {
class JsonWriter;
}

namespace vantor::game::content_install {

namespace fs = std::filesystem;

using game::kContentIndexFileName;
using game::kContentIndexTempPrefix;
inline constexpr uint32_t kContentIndexSchema = 1;
inline constexpr size_t kMaxContentIndexEntries = 4096;
// A stored file may hold this many bytes; the serialised text without its line feed one less.
inline constexpr uint64_t kMaxContentIndexFileBytes = 8388608;
inline constexpr size_t kMaxContentIndexTextBytes = 8388607;
inline constexpr size_t kMaxIndexDisplayTextBytes = 4096;
inline constexpr size_t kMaxIndexDateBytes = 128;
inline constexpr size_t kMaxDownloadSourceBytes = 8192;
inline constexpr size_t kMaxContentFilenameBytes = 255;
inline constexpr size_t kMaxManagedIdChars = 64;

inline constexpr std::string_view kInvalidModrinthIdentifier = "Invalid Modrinth identifier";

// One managed file. `filename` is always the active name, also for a file placed disabled.
struct InstalledContent {
  ContentKind kind = ContentKind::Mod;
  std::string filename;
  std::string project_id;
  std::string version_id;
  std::string title;
  std::string version_number;
  std::string sha512;  // as placed; the launcher writes lower case
  bool enabled = true;
  std::string date_published;
  std::string download_url;
  std::optional<std::string> icon_url;
  friend bool operator==(const InstalledContent&, const InstalledContent&) = default;
};

struct ContentIndex {
  uint32_t schema = kContentIndexSchema;
  std::vector<InstalledContent> entries;  // in the order they were recorded
  friend bool operator==(const ContentIndex&, const ContentIndex&) = default;
};

// Parses and validates the bytes of an index document.
Result<ContentIndex> parse_content_index(std::string_view bytes);
// A file anywhere (the probe reads one by path): at most 8 MiB, not a link or directory.
Result<ContentIndex> read_content_index_file(const fs::path& file);
// content-index.json of a storage directory; a missing file is the empty index.
Result<ContentIndex> read_content_index(const fs::path& storage);
// The instance's index; an instance without storage has the empty index.
Result<ContentIndex> load_content_index(const fs::path& data_dir, uint64_t instance_id);

// The first rule the index breaks.
Status validate_content_index(const ContentIndex& index);

// The index as one JSON value into any writer (the modpack import writes it this way).
void serialize_content_index(records::JsonWriter& writer, const ContentIndex& index);
// The written form, two-space indented, with its final line feed; refused when the text
// would not fit the limit.
Result<std::string> content_index_document(const ContentIndex& index);
// Writes the written form into an open file.
Status write_content_index(int fd, const ContentIndex& index);
// Validates, then replaces content-index.json of the storage through a flushed temporary
// file; on failure the previous file stays and no temporary is left.
Status save_content_index(const fs::path& storage, const ContentIndex& index);

// The file-name rule of managed files: one ordinary component a desktop system accepts,
// ending with the kind's extension.
Status check_content_filename(std::string_view name, ContentKind kind);
// 1 to 64 ASCII letters or digits, else "Invalid Modrinth identifier".
Status check_managed_id(std::string_view text);
// An https address on the Modrinth CDN with a path below /data/, no credentials, port other
// than 443, query or fragment, and at most 8192 bytes.
bool is_safe_download_source(std::string_view text);

// Queries, each a scan of the entries in order.
const InstalledContent* find_entry_by_project(const ContentIndex& index, ContentKind kind,
                                              std::string_view project_id);
const InstalledContent* find_entry_by_filename(const ContentIndex& index, ContentKind kind,
                                               std::string_view filename);
// An entry of the kind with this file name that belongs to another project.
const InstalledContent* find_filename_owner_other_than(const ContentIndex& index, ContentKind kind,
                                                       std::string_view filename,
                                                       std::string_view project_id);
bool index_has_filename(const ContentIndex& index, ContentKind kind, std::string_view filename);
bool index_has_project(const ContentIndex& index, ContentKind kind, std::string_view project_id);

}  // namespace vantor::game::content_install
