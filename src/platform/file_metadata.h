#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error_chain.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::platform {

struct PathMetadata {
  PathKind kind = PathKind::Absent;
  uint64_t size = 0;
};

// One lstat: what the path itself is and its length. A path with nothing at it fails with
// the system's error (ENOENT), so callers can report it under their own message.
Result<PathMetadata> query_metadata_nofollow(const std::filesystem::path& path);

// The same for `name` in the directory open at `dir_fd`: one lookup instead of a path walk.
Result<PathMetadata> query_metadata_nofollow_at(int dir_fd, const char* name);

// Opens a directory for looking up its entries (following links on the way, as a path
// lookup would); nothing of it is read.
Result<UniqueFd> open_directory_for_lookup(const std::filesystem::path& path);

// Creates or truncates a file for writing, 0644, refusing a final symbolic link.
Result<UniqueFd> create_file_for_writing(const std::filesystem::path& path);

}  // namespace vantor::platform
