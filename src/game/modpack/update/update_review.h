#pragma once

// What the review of an update tells before it runs: the update's own rules applied to the
// installed pack's files.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "game/modpack/prepared_pack.h"

namespace vantor::game::modpack {

// The SHA-512 (lower case) of every file the release ships, by pack path: its listed downloads,
// and its overrides, whose bytes win over a download at the same path.
std::map<std::string, std::string> release_sha512(const PreparedPack& release);

// What a release would change in the installed pack, by pack path, as the update's own rules
// have it: user data and locally changed files are kept, a file with the bytes it already has
// is not replaced.
struct PackChanges {
  size_t replaced = 0;
  size_t added = 0;
  std::vector<std::string> removed;
};
PackChanges pack_update_changes(const PreparedPack& release,
                                const std::map<std::string, InstalledPackFile>& installed);

}  // namespace vantor::game::modpack
