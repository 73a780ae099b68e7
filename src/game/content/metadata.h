#pragma once

// Display metadata of a mod, resource pack or shader pack, read from the files it carries
// (fabric.mod.json, mods.toml, mcmod.info, pack.mcmeta, shaders.properties, pack.png), from
// an archive's central directory or from a pack folder. Readers never fail: what cannot be
// read leaves fields empty.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/content_cache/records.h"
#include "game/content_kind.h"
#include "records/json.h"

struct zip;

namespace vantor::game::content {

using Metadata = content_cache::Metadata;

inline constexpr uint64_t kMaxMetadataFileBytes = 262144;
inline constexpr uint64_t kMaxIconFileBytes = 524288;
inline constexpr uint64_t kMaxArchiveEntries = 20000;
inline constexpr size_t kMaxPropertiesLines = 4096;
inline constexpr int kMaxTextComponentDepth = 16;
inline constexpr size_t kMaxFlattenedTextBytes = 16384;

Metadata read_content_metadata(const std::filesystem::path& archive, ContentKind kind);
Metadata read_pack_folder_metadata(const std::filesystem::path& folder, ContentKind kind);
// Chooses the format by the file name's ending; no artwork.
Metadata parse_metadata_file(std::string_view file_name, std::string_view bytes, bool is_pack);
// Appends the plain text of a JSON text component.
void flatten_text_component(const records::JsonValue& value, std::string& out, int depth = 0);
std::optional<std::string> read_icon_file(const std::filesystem::path& path);
std::optional<std::string> read_archive_icon(zip* archive, std::string_view entry_path);
// The metadata of a mods.toml-style text: the first [[mods]] table up to the next "[[".
Metadata read_mods_toml_metadata(std::string_view file_name, std::string_view text);

// The icon path a mod's metadata file names ("logoFile" of the first [[mods]] table, or the
// "icon" of fabric.mod.json and mcmod.info), when it names one.
std::optional<std::string> metadata_icon_path(std::string_view file_name, std::string_view bytes);

}  // namespace vantor::game::content
