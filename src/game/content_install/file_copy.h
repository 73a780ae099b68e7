#pragma once

// Byte copies of content files: the source is opened without following a link and must be a
// regular file; the copy is flushed to disk before anyone may publish it.

#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::game::content_install {

// Copies every byte of `source` to the open descriptor.
Status copy_file_contents(const std::filesystem::path& source, int destination_fd);

// A new file at `destination` (refused when something is there) holding a flushed copy.
Status copy_to_new_file(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

// A new temporary `dir/<prefix>XXXXXX` holding a flushed copy; deleted when dropped.
Result<platform::TempFile> copy_to_temp_file(const std::filesystem::path& source,
                                             const std::filesystem::path& dir,
                                             std::string_view prefix);

}  // namespace vantor::game::content_install
