#pragma once

// Writes below a directory through descriptors: every component is opened without following
// links, so a link swapped in after a check cannot carry a write elsewhere.

#include <string>
#include <string_view>
#include <utility>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::game::modpack {

// Mode of every file a pack writes, whatever the archive says.
inline constexpr int kPackFileMode = 0644;
inline constexpr int kPackDirMode = 0755;

// ("a/b", "c") for "a/b/c"; ("", "c") for "c".
std::pair<std::string_view, std::string_view> split_parent(std::string_view rel);

Result<platform::UniqueFd> open_dir_at(int parent, std::string_view name);
// Opens `rel_dir` below `root`, creating missing components; a component that is a link or a
// file fails.
Result<platform::UniqueFd> make_dirs_at(int root, std::string_view rel_dir);
// A new file (exclusive) or a truncated one, never through a link.
Result<platform::UniqueFd> create_file_at(int dir, std::string_view name, bool exclusive);

}  // namespace vantor::game::modpack
