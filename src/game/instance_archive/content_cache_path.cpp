/*
 * Recognises the .index entry directly below a known content folder, by looking at the first two
 * path components only.
 */
#include "game/instance_archive/content_cache_path.h"

#include <array>

#include "core/ascii.h"

namespace vantor::game::instance_archive {

bool is_content_cache_path(std::string_view path) {
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view first = path.substr(0, slash);
  static constexpr std::array<std::string_view, 5> kContentFolders = {
      "mods", "resourcepacks", "shaderpacks", "norvale-mods", "norvale-native-mods"};
  bool content = false;
  for (auto folder : kContentFolders) content = content || first == folder;
  if (!content) return false;
  // Without a further slash the rest is the whole component, so mods/.index itself matches, while
  // mods/a/.index does not.
  std::string_view rest = path.substr(slash + 1);
  const std::string_view second = rest.substr(0, rest.find('/'));
  return ascii_iequals(second, ".index");
}

}  // namespace vantor::game::instance_archive
