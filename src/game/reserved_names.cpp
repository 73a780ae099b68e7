/*
 * Decides whether a file name belongs to the launcher. A path is walked one "/"-separated
 * component at a time until one matches the common prefix, the content lock's name or the shape of
 * a role temporary.
 */
#include "game/reserved_names.h"

#include "core/ascii.h"
#include "platform/files.h"

namespace vantor::game {

namespace {

constexpr std::string_view kOwnedPrefixes[] = {
    kContentPublishPrefix,    kContentStagingPrefix, kContentIndexTempPrefix, kDownloadTempPrefix,
    kPackUpdateDirPrefix,     kPackStagePrefix,      kPackImportLockName,     kCopyStagingPrefix,
    kIdentityCacheTempPrefix, kShaderTempPrefix,     kContentImportPrefix,    kDisabledPacksFolder};
// Evaluated at compile time: the name test below looks at the common prefix alone, so an entry of
// the table without it must stop the build.
constexpr bool all_under_launcher_prefix() {
  for (std::string_view name : kOwnedPrefixes)
    if (!name.starts_with(kLauncherNamePrefix)) return false;
  return true;
}
static_assert(all_under_launcher_prefix(), "one prefix test covers every owned name");

bool is_temp_alphabet(char c) { return platform::kTempAlphabet.find(c) != std::string_view::npos; }

// ".tmp" and six characters of the temporary alphabet, optionally followed by an extension.
bool is_role_temporary(std::string_view name) {
  const size_t stem = kRoleTempPrefix.size() + platform::kTempSuffixLength;
  // The length test comes first and keeps name[stem] in range. With four prefix and six random
  // characters stem is 10, so a longer name needs a dot at index 10.
  if (name.size() < stem || !ascii_iequals(name.substr(0, kRoleTempPrefix.size()), kRoleTempPrefix))
    return false;
  for (char c : name.substr(kRoleTempPrefix.size(), platform::kTempSuffixLength))
    if (!is_temp_alphabet(c)) return false;
  return name.size() == stem || name[stem] == '.';
}

}  // namespace

bool is_reserved_launcher_name(std::string_view component) {
  if (component.size() >= kLauncherNamePrefix.size() &&
      ascii_iequals(component.substr(0, kLauncherNamePrefix.size()), kLauncherNamePrefix))
    return true;
  return ascii_iequals(component, kContentLockFileName) || is_role_temporary(component);
}

bool has_reserved_launcher_component(std::string_view path) {
  // For "a/b" start takes 0 and 2, then 4, which is past the size of 3 and ends the loop.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (is_reserved_launcher_name(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace vantor::game
