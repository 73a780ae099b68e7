/*
 * Compares a prepared release with the files recorded as installed and works out what an update
 * would add, replace or remove. Digests collected from the release's index and overrides let the
 * comparison recognise a file whose bytes would stay the same.
 */
#include "game/modpack/update/update_review.h"

#include <set>

#include "core/ascii.h"
#include "game/modpack/update/update_paths.h"

namespace vantor::game::modpack {

std::map<std::string, std::string> release_sha512(const PreparedPack& release) {
  std::map<std::string, std::string> digests;
  if (!release.snapshot) return digests;
  for (const IndexFile& f : release.snapshot->index.files)
    if (auto sha = f.hashes.find("sha512"); sha != f.hashes.end())
      digests[f.path] = ascii_lower(sha->second);
  for (const OverrideEntry& o : release.snapshot->overrides)
    if (!o.sha512.empty()) digests[o.path] = ascii_lower(o.sha512);
  return digests;
}

PackChanges pack_update_changes(const PreparedPack& release,
                                const std::map<std::string, InstalledPackFile>& installed) {
  const std::map<std::string, std::string> shipped_sha512 = release_sha512(release);
  PackChanges changes;
  std::set<std::string> shipped;
  for (const auto* list : {&release.files, &release.overrides})
    for (const PackEntry& file : *list) {
      // A path listed both as a download and as an override is counted once, at its first
      // appearance.
      if (!shipped.insert(file.path).second) continue;
      auto it = installed.find(file.path);
      // A copy that is gone is placed again.
      if (it == installed.end() || !it->second.present) {
        ++changes.added;
        continue;
      }
      auto sha = shipped_sha512.find(file.path);
      // A shipped file with no known digest counts as different, so it adds to the replaced total
      // unless it is user data or locally changed.
      const bool same_bytes = sha != shipped_sha512.end() && sha->second == it->second.sha512;
      if (!it->second.changed_locally && !same_bytes && !is_user_data_path(file.path))
        ++changes.replaced;
    }
  for (const auto& [path, file] : installed)
    if (!shipped.contains(path) && file.present && !file.changed_locally &&
        !is_user_data_path(path))
      changes.removed.push_back(path);
  return changes;
}

}  // namespace vantor::game::modpack
