/*
 * Decides whether a name may stand in the index as a managed file. Windows device names are
 * refused on every platform, and the checks look at the name alone, never at the disk.
 */
#include "game/content_install/index_entry.h"

#include "core/ascii.h"
#include "core/text.h"

namespace vantor::game::content_install {

namespace {

constexpr std::string_view kUnsafeFilename = "Unsafe content filename: ";
constexpr std::string_view kReservedStems[] = {"CON", "PRN", "AUX", "NUL"};
constexpr std::string_view kNumberedStems[] = {"COM", "LPT"};

bool is_reserved_stem(std::string_view stem) {
  std::string upper = ascii_upper(stem);
  for (auto word : kReservedStems)
    if (upper == word) return true;
  // The length test keeps the match exact: com1 is reserved, while COM0, COM and COM10 are not.
  for (auto word : kNumberedStems)
    if (upper.size() == 4 && upper.starts_with(word) && upper[3] >= '1' && upper[3] <= '9')
      return true;
  return false;
}

}  // namespace

Status check_content_filename(std::string_view name, ContentKind kind) {
  auto unsafe = [&] { return fail(std::string(kUnsafeFilename) + quoted_text(name)); };
  if (name.empty() || name.size() > kMaxContentFilenameBytes || name.back() == ' ' ||
      name.back() == '.')
    return unsafe();
  if (has_control_char(name) || name.find_first_of("/:\\") != std::string_view::npos ||
      name == "." || name == "..")
    return unsafe();
  // The stem ends at the first dot, so nul.extra.jar is refused for its stem nul.
  std::string_view stem = name.substr(0, name.find('.'));
  if (!stem.empty() && is_reserved_stem(stem)) return fail("Reserved content filename");
  std::string_view extension = content_kind_extension(kind);
  // Only the name is lowered, so X.JAR passes where x.jar does.
  if (!ascii_lower(name).ends_with(extension))
    return fail("Content filename must end with " + std::string(extension));
  return {};
}

}  // namespace vantor::game::content_install
