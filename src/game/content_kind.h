#pragma once

// game/: game-side logic below the launcher state; its subfolders are the game's subsystems.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor::game {

// The three kinds of instance content.
enum class ContentKind : uint8_t { Mod, ResourcePack, Shader };

// The kind's folder in the game directory: "mods", "resourcepacks" or "shaderpacks".
constexpr std::string_view content_kind_folder(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return "mods";
    case ContentKind::ResourcePack:
      return "resourcepacks";
    case ContentKind::Shader:
      return "shaderpacks";
  }
  return "mods";
}

// Modrinth's project type of the kind: "mod", "resourcepack" or "shader".
constexpr std::string_view content_kind_project_type(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return "mod";
    case ContentKind::ResourcePack:
      return "resourcepack";
    case ContentKind::Shader:
      return "shader";
  }
  return "mod";
}

inline constexpr std::array<ContentKind, 3> kAllContentKinds = {
    ContentKind::Mod, ContentKind::ResourcePack, ContentKind::Shader};

// The kind's spelling in the launcher's documents: "mod", "resourcepack" or "shader".
constexpr std::string_view content_kind_spelling(ContentKind kind) {
  return content_kind_project_type(kind);
}

// The kind of an exact spelling, or none.
constexpr std::optional<ContentKind> parse_content_kind(std::string_view text) {
  for (ContentKind kind : kAllContentKinds)
    if (content_kind_spelling(kind) == text) return kind;
  return std::nullopt;
}

// The kind's name in messages: "Mods", "Resource packs" or "Shaders".
constexpr std::string_view content_kind_display_name(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return "Mods";
    case ContentKind::ResourcePack:
      return "Resource packs";
    case ContentKind::Shader:
      return "Shaders";
  }
  return "Mods";
}

// The extension every archive of the kind carries: ".jar" for mods, ".zip" for packs.
constexpr std::string_view content_kind_extension(ContentKind kind) {
  return kind == ContentKind::Mod ? ".jar" : ".zip";
}

}  // namespace vantor::game
