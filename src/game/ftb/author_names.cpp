/*
 * Copies names exactly as the parsed JSON gives them, without trimming or removing duplicates, so
 * blank or repeated names also reach the joined author text.
 */
#include "game/ftb/author_names.h"

namespace vantor::game::ftb {

std::vector<std::string> collect_ftb_author_names(const records::JsonValue* authors) {
  std::vector<std::string> names;
  const records::JsonArray* list = authors ? authors->as_array() : nullptr;
  if (!list) return names;
  for (const records::JsonValue& entry : *list) {
    const records::JsonValue* name = entry.find("name");
    if (name && name->as_string()) names.push_back(*name->as_string());
  }
  return names;
}

}  // namespace vantor::game::ftb
