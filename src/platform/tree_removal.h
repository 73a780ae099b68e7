#pragma once

#include <filesystem>

#include "core/error_chain.h"

namespace vantor::platform {

// Removes a directory and everything below it through directory descriptors, never following
// a link: a link inside is removed as a link, and a directory swapped for a link while the
// walk runs is refused rather than entered. A missing path is not an error.
Status remove_tree_nofollow(const std::filesystem::path& dir);

}  // namespace vantor::platform
