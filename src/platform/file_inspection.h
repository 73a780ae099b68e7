#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// What a path itself is; a final symbolic link is reported, never followed.
enum class PathKind { Absent, RegularFile, Directory, SymbolicLink, Other };

// lstat: never blocks and never opens the path.
Result<PathKind> inspect_path(const std::filesystem::path& path);

// Opens a file for reading without following a final link and without waiting on a FIFO or
// device; none when nothing is at the path.
Result<std::optional<UniqueFd>> open_for_reading(const std::filesystem::path& path);
// True when the open file is a regular file.
Result<bool> is_regular_file_fd(int fd);
// Reads at most cap + 1 bytes from the descriptor's current position.
Result<CappedRead> read_fd_capped(int fd, uint64_t cap);

}  // namespace vantor::platform
