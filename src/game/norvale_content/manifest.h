#pragma once

// The manifest inside a companion content package (an archive or a pack directory), read from
// the archive's central directory without extracting anything, its icon, and the check a
// downloaded catalog shader must pass.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_kind.h"

struct zip;

namespace vantor::game::norvale_content {

namespace fs = std::filesystem;

struct ContentManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string description;  // at most kMaxManifestDescriptionChars code points
  friend bool operator==(const ContentManifest&, const ContentManifest&) = default;
};

inline constexpr uint64_t kMaxContentManifestBytes = 262144;
inline constexpr uint64_t kMaxContentArchiveEntries = 20000;
inline constexpr uint64_t kMaxContentArchiveBytes = 536870912;  // 512 MiB in all
inline constexpr uint64_t kMaxContentEntryBytes = 67108864;     // 64 MiB each
inline constexpr size_t kMaxManifestDescriptionChars = 1000;
inline constexpr size_t kMaxNorvaleModIdChars = 64;
// The Lumwing integration's own id: no mod package may declare it.
inline constexpr std::string_view kReservedLumwingModId = "vantor_lumwing";

// The manifest file a package of that name and kind carries: norvale-native.json for a
// `.nvnmod` (exact case, after one ".disabled"), norvale-mod.toml for other mods, pack.mcmeta
// for resource packs, norvale-shaders.toml for shaders.
std::string_view norvale_manifest_name(std::string_view file_name, ContentKind kind);

// 1 to 64 characters of a-z, 0-9 and _.
bool is_norvale_mod_id(std::string_view id);

// `validate` adds the mod id, reserved id and API checks (mods only).
Result<ContentManifest> read_norvale_content_manifest(const fs::path& path, ContentKind kind,
                                                      bool validate);

// The normalised icon (base64 PNG) of icon.png (mods) or pack.png (packs) at the archive's
// root; none on any failure.
std::optional<std::string> read_norvale_content_icon(ContentKind kind, zip* archive);

// A downloaded shader package: its manifest must read with validation, and a `.nvshader`
// must name the catalog project and release it was installed as.
Status check_shader_manifest(const fs::path& package, std::string_view project_id,
                             std::string_view version);

}  // namespace vantor::game::norvale_content
