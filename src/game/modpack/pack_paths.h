#pragma once

// Rules for relative paths that outside data (packs, receipts, archives) asks the launcher to
// write, and for the set of such paths as a whole.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::modpack {

inline constexpr size_t kMaxRelativePathBytes = 1024;
inline constexpr size_t kMaxPathComponentBytes = 240;
inline constexpr size_t kMaxModrinthIdBytes = 128;

// The full Unicode default lower-case mapping of UTF-8 text; invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

// Bytes that are not UTF-8 would reach the instance's own documents, which must be UTF-8.
inline constexpr std::string_view kNonUtf8PackPath = "Instance filenames must be valid UTF-8";

Status validate_archive_relative_path(std::string_view path);
// validate_archive_relative_path plus what a pack may not write: content caches, executables
// and libraries, launcher directories, receipts and the launcher's own names (temporaries,
// staging folders, locks), and a file in place of a folder of the game tree.
Status check_pack_target_path(std::string_view path);
// Folders every game tree has or makes, which no file of a pack may stand in for.
inline constexpr std::string_view kGameTreeFolders[] = {"mods", "resourcepacks", "shaderpacks",
                                                        "config", "saves"};
// True when the ASCII-lower-cased path is one of kGameTreeFolders.
bool is_game_tree_folder(std::string_view lower_path);
// No two paths equal after lower-casing; no path is the parent directory of another.
Status check_file_directory_conflicts(const std::set<std::string>& paths);

Status validate_modrinth_id(std::string_view id);
// (project id, version id) of a https://cdn.modrinth.com/data/P/versions/V/FILE URL.
std::optional<std::pair<std::string, std::string>> parse_modrinth_cdn_url(std::string_view text);

inline Status ensure_not_cancelled(const CancelFlag& cancel) { return check_cancelled(cancel); }

}  // namespace vantor::game::modpack
