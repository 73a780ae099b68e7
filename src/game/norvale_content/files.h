#pragma once

// Where a companion instance keeps its content, which folder a package name belongs to, how a
// path the user selected is accepted as one of the instance's items, and the companion
// client's mod state list `norvale-mods.txt`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"

namespace vantor::game::norvale_content {

namespace fs = std::filesystem;

inline constexpr std::string_view kNorvaleModsFolder = "norvale-mods";
inline constexpr std::string_view kNorvaleNativeModsFolder = "norvale-native-mods";
inline constexpr std::string_view kResourcePacksFolder = "resourcepacks";
inline constexpr std::string_view kShaderPacksFolder = "shaderpacks";
// Pack directories that are switched off live in <game>/.vantor-disabled/<folder>.
using game::kDisabledPacksFolder;
// Appended to a package's full name; only names of at least this many bytes carry it.
inline constexpr std::string_view kDisabledSuffix = ".disabled";
inline constexpr size_t kMinDisabledNameBytes = 9;
inline constexpr std::string_view kModStatesFileName = "norvale-mods.txt";
// One byte short of 1 MiB.
inline constexpr uint64_t kMaxModStatesBytes = 1048575;
inline constexpr std::string_view kModStatesTempPrefix = ".tmp";

// Names and texts the companion's files must hold as they stand.
bool is_utf8(std::string_view text);

// The kind's folders in the game directory, always in this order.
std::span<const std::string_view> norvale_content_folders(ContentKind kind);

// <data>/instances/<id>/game, then each non-empty `/`-separated component of `relative`.
// Every step on the way must be a real directory (no link); with `create` missing steps are
// made, without it the tail may be absent.
Result<fs::path> norvale_instance_path(const fs::path& data_dir, uint64_t instance_id,
                                       std::string_view relative, bool create);

// True for a name of at least 9 bytes that ends in ".disabled" (exact case).
bool has_disabled_suffix(std::string_view name);
// The name less one trailing ".disabled" where it has one.
std::string_view strip_disabled_suffix(std::string_view name);

// The folder a package file of that name belongs to under the kind, or none.
std::optional<std::string_view> norvale_content_folder(std::string_view file_name,
                                                       ContentKind kind);

// Accepts the path only when it names an item of the kind directly inside the kind's folder
// or, for resource and shader packs, a pack directory directly inside its disabled folder.
Status check_norvale_content_file(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                                  const fs::path& path);

// The whole text of norvale-mods.txt; empty when there is none.
Result<std::string> read_norvale_mods_list(const fs::path& data_dir, uint64_t instance_id);
// The ids of the lines `mod.<id>:true`, in file order.
std::vector<std::string> enabled_norvale_mod_ids(std::string_view mods_list);

// (manifest id, enabled) pairs in the order they are recorded.
using NorvaleModStates = std::vector<std::pair<std::string, bool>>;
// Rewrites norvale-mods.txt with these states appended and every other line kept; the new
// file is flushed before it replaces the old one.
Status write_norvale_mod_states(const fs::path& data_dir, uint64_t instance_id,
                                const NorvaleModStates& states);

}  // namespace vantor::game::norvale_content
