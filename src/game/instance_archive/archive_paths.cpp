/*
 * Decides whether an instance archive may carry a file under a given path. The general
 * relative-path rule runs first, and the later checks work on a lower-cased copy, so Mods/.Index/x
 * and mods/.index/x are treated alike. Then come content caches, reserved first components and the
 * layout of the disabled-content folder; the first rule broken gives the error.
 */
#include "game/instance_archive/archive_paths.h"

#include <array>
#include <string>

#include "core/ascii.h"
#include "core/text.h"
#include "game/modpack/pack_paths.h"

namespace vantor::game::instance_archive {

Status validate_archive_file_path(std::string_view path) {
  VANTOR_TRY_VOID(modpack::validate_archive_relative_path(path));
  // Needed because is_content_cache_path compares the folder name as given.
  const std::string lower = ascii_lower(path);
  if (is_content_cache_path(lower)) return fail("Archive cannot supply a content cache");
  // Without a slash this is the whole path, so a top-level file is matched by name. Only the first
  // component counts: versions/a is refused here, config/versions/a is not.
  const std::string_view first = std::string_view(lower).substr(0, lower.find('/'));
  static constexpr std::array<std::string_view, 12> kRefused = {"assets",
                                                                "natives",
                                                                "runtimes",
                                                                "versions",
                                                                "libraries",
                                                                "pack-receipt.json",
                                                                "content-index.json",
                                                                "norvale-instance.json",
                                                                "instance-provider.json",
                                                                "installation-summary.json",
                                                                "launcher_profiles.json",
                                                                "launcher_accounts.json"};
  bool refused = first.starts_with(".vantor-") && first != ".vantor-disabled";
  for (auto name : kRefused) refused = refused || first == name;
  if (refused)
    return fail("Instance archive cannot supply launcher metadata or shared runtime files: " +
                quoted_text(path));
  // Needs a content folder and something below it. In .vantor-disabled/mods/a.jar the slashes are
  // at 16 and 21, so second is "mods". With no second slash b is npos and the path is refused.
  if (first == ".vantor-disabled") {
    const size_t a = lower.find('/');
    const size_t b = lower.find('/', a + 1);
    const std::string_view second = b == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(lower).substr(a + 1, b - a - 1);
    if (b == std::string::npos ||
        (second != "mods" && second != "resourcepacks" && second != "shaderpacks"))
      return fail("Invalid disabled content path");
  }
  return {};
}

}  // namespace vantor::game::instance_archive
