/*
 * Parses TOML with toml++ and picks out a mod's logo path, turning parser exceptions into error
 * results and any failed step of the logo lookup into an empty optional.
 */
#include "game/content/toml_metadata.h"

namespace vantor::game::content {

namespace {

// Lossy conversion replaces invalid sequences, so the text comes back unchanged only if it was
// valid already.
bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

}  // namespace

Result<toml::table> lookup_toml_metadata(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    // The description is copied because it belongs to the exception.
    return fail(ErrorChain(std::string(error.description())));
  } catch (const std::exception& error) {
    return fail(ErrorChain(error.what()));
  }
}

std::optional<std::string> toml_logo_file(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  auto document = lookup_toml_metadata(bytes);
  if (!document) return std::nullopt;
  const toml::array* mods = (*document)["mods"].as_array();
  if (!mods || mods->empty()) return std::nullopt;
  const toml::table* first = mods->front().as_table();
  if (!first) return std::nullopt;
  if (auto logo = (*first)["logoFile"].value<std::string>()) return *logo;
  return std::nullopt;
}

}  // namespace vantor::game::content
