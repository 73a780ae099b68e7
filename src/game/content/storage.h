#pragma once

// Where an instance's content folders lie, resolved strictly (every level a real directory,
// never a link), the cleaning of display texts taken from content files, and the hashing of
// archives.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"

namespace vantor::game::content {

namespace fs = std::filesystem;

inline constexpr size_t kMaxDisplayTextChars = 4096;
using game::kDisabledPacksFolder;
inline constexpr std::string_view kGameFolder = "game";

// At most 4096 characters that are not control characters (tab and line feed stay), then
// Unicode white space trimmed at both ends. Invalid UTF-8 becomes U+FFFD first.
std::string sanitize_display_text(std::string_view text);

// The file's SHA-512 as 128 lower-case hexadecimal digits.
Result<std::string> hash_content_file(const fs::path& path);

// The instance's game directory (canonical); none when a level is missing and `create` is off.
Result<std::optional<fs::path>> resolve_instance_storage(const fs::path& data_dir, uint64_t instance_id,
                                                         bool create);
// The path when it is a real directory; none when missing and `create` is off; creates one
// level only.
Result<std::optional<fs::path>> ensure_real_directory(const fs::path& path, bool create);
// game/<folder> and game/.vantor-disabled/<folder>.
Result<std::optional<fs::path>> active_content_dir(const fs::path& data_dir, uint64_t instance_id,
                                                   ContentKind kind, bool create);
Result<std::optional<fs::path>> disabled_content_dir(const fs::path& data_dir, uint64_t instance_id,
                                                     ContentKind kind, bool create);

// Kind spellings an index entry may use: "mod"/"mods", "resourcepack"/"resourcepacks",
// "shader"/"shaderpacks" (compared after ASCII lower-casing by the caller).
bool is_index_kind_spelling(std::string_view lower_text, ContentKind kind);

// Counts of the slow reads, so tests can tell that a listing was served from its cache.
struct ContentReadCounts {
  uint64_t hashes = 0;
  uint64_t archive_opens = 0;
};
ContentReadCounts content_read_counts();
void count_archive_open();

}  // namespace vantor::game::content
