#include "game/norvale_content/manifest.h"

namespace vantor::game::norvale_content {

std::string_view norvale_manifest_name(std::string_view, ContentKind) { return {}; }

bool is_norvale_mod_id(std::string_view) { return false; }

Result<ContentManifest> read_norvale_content_manifest(const fs::path&, ContentKind, bool) {
  return fail("not built yet");
}

std::optional<std::string> read_norvale_content_icon(ContentKind, zip*) { return std::nullopt; }

Status check_shader_manifest(const fs::path&, std::string_view, std::string_view) {
  return fail("not built yet");
}

}  // namespace vantor::game::norvale_content
