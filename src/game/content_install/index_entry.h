#pragma once

// One entry of the managed content index and the index as a whole, with the rules an entry's
// file name follows; what reads and writes `content-index.json` is in index.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"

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

// The file-name rule of managed files: one ordinary component a desktop system accepts,
// ending with the kind's extension.
Status check_content_filename(std::string_view name, ContentKind kind);

}  // namespace vantor::game::content_install
