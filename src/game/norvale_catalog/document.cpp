/*
 * Holds the rules for the text a catalog may carry, such as ids, digests, links and file names,
 * and the table tying each kind name to its content kind and file ending. The small checks keep no
 * state and build on one another. validate_norvale_catalog_value instead walks the raw JSON down
 * to each artifact link and stops at the first fault.
 */
#include "game/norvale_catalog/document.h"

#include <array>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/url.h"
#include "game/modrinth/rules.h"
#include "records/json_value.h"

namespace vantor::game::norvale_catalog {

namespace {

// Content kinds repeat, so only the name tells a native mod from a mod, or a shader from a shader
// pack, and selects the right ending.
constexpr std::array<CatalogKind, 5> kKinds = {{
    {"mod", ContentKind::Mod, ".nvmod"},
    {"native-mod", ContentKind::Mod, ".nvnmod"},
    {"resourcepack", ContentKind::ResourcePack, ".zip"},
    {"shader", ContentKind::Shader, ".nvshader"},
    {"shaderpack", ContentKind::Shader, ".zip"},
}};

}  // namespace

std::optional<CatalogKind> find_catalog_kind(std::string_view text) {
  for (const auto& kind : kKinds)
    if (kind.name == text) return kind;
  return std::nullopt;
}

bool is_catalog_id(std::string_view text) {
  // The length is counted in bytes, which equals characters here because the loop admits only
  // ASCII.
  if (text.empty() || text.size() > kCatalogIdMaxLength) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool is_sha256_hex(std::string_view text) { return is_lower_hex_text(text, 64); }

bool is_secure_artifact_url(std::string_view text) {
  auto url = download::parse_url(text);
  // Text that does not parse gives false, and an empty host is refused as well as a missing one.
  return url && url->scheme() == "https" && url->has_host() && !url->host().empty() &&
         !url->has_credentials();
}

// A name with a leading dot would be installed and then hidden by every listing: the player
// could neither see, disable nor remove it, and an import's sweep might take it.
bool is_visible_file_name(std::string_view name) {
  return modrinth::is_safe_file_name(name) && !name.starts_with('.');
}

bool is_catalog_file_name(std::string_view name, const CatalogKind& kind) {
  return is_visible_file_name(name) && name.ends_with(kind.ending);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

Status validate_norvale_catalog_value(std::string_view bytes) {
  if (bytes.size() > kCatalogByteCap) return fail("Norvale catalog exceeds 16 MiB");
  VANTOR_TRY(const records::JsonValue document, records::read_json_value(bytes));
  const records::JsonObject* top = document.as_object();
  const records::JsonValue* schema = top ? top->find("schema") : nullptr;
  // Only the integer 1 as written: 1.0 reads as a float and "1" as a string.
  if (!schema || schema->kind() != records::JsonValue::Kind::Unsigned || schema->as_u64() != 1u)
    return fail("Unsupported Norvale catalog schema");
  const records::JsonValue* projects = top->find("projects");
  if (!projects || !projects->as_array()) return fail("Missing Norvale catalog projects");
  // Empty projects or versions arrays pass, but one bad link refuses the whole document. Projects
  // of unknown kinds are checked too, although read_norvale_catalog skips them.
  for (const records::JsonValue& project : *projects->as_array()) {
    const records::JsonObject* object = project.as_object();
    const records::JsonValue* versions = object ? object->find("versions") : nullptr;
    if (!versions || !versions->as_array()) return fail("Missing Norvale catalog versions");
    for (const records::JsonValue& release : *versions->as_array()) {
      const records::JsonObject* fields = release.as_object();
      const records::JsonValue* file = fields ? fields->find("file") : nullptr;
      const records::JsonObject* file_object = file ? file->as_object() : nullptr;
      const records::JsonValue* url = file_object ? file_object->find("url") : nullptr;
      if (!url || !url->as_string()) return fail("Missing Norvale artifact URL");
      if (!is_secure_artifact_url(*url->as_string()))
        return fail("Norvale installation requires HTTPS artifact URLs");
    }
  }
  return {};
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Written before each part but the first, so "A" and "B" with ", " give "A, B" and an empty
    // list gives empty text.
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace vantor::game::norvale_catalog
