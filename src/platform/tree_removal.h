#pragma once

#include <filesystem>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::platform {

// Removes a directory and everything below it through directory descriptors, never following
// a link: a link inside is removed as a link, and a directory swapped for a link while the
// walk runs is refused rather than entered. A missing path is not an error.
Status remove_tree_nofollow(const std::filesystem::path& dir);

// Removes the entry `name` of `dir` by what the entry itself is, never what a link points at:
// a link or file is unlinked, a directory removed as above. Everything happens relative to
// `dir` opened without following a final link, so swapping a name for a link between a
// caller's check and this call deletes nothing elsewhere. A missing entry is an error.
Status remove_entry_nofollow(const std::filesystem::path& dir, std::string_view name);

}  // namespace vantor::platform
