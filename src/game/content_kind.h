#pragma once

#include <cstdint>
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

}  // namespace vantor::game
