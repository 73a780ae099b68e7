#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;
  // Last modification, relative to the Unix epoch (negative seconds before 1970).
  int64_t modified_seconds = 0;
  uint32_t modified_nanoseconds = 0;
  // Any execute bit of the owner, group or others.
  bool executable = false;
  // Which file it is: an open handle is the file a name showed when both are equal.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// stat(2) or, without following, lstat(2). A missing path fails with ENOENT as its code.
Result<FileStatus> file_status(const fs::path& path, bool follow_links);
// The same for an open descriptor, and for a name inside an open directory (never followed).
Result<FileStatus> file_status_fd(int fd);
Result<FileStatus> file_status_at(int dir_fd, std::string_view name);

// True when the path (links followed) is a directory / a regular file.
bool is_dir_following(const fs::path& path);
bool is_regular_following(const fs::path& path);

// The absolute path with every link resolved; fails when any part is missing.
Result<fs::path> canonical_path(const fs::path& path);

// True when `path` equals `root` or lies below it, compared component by component.
bool path_within(const fs::path& path, const fs::path& root);

// A read-write file in the system's temporary directory that has no name and disappears
// when its descriptor is closed.
Result<UniqueFd> create_anonymous_temp_file();

// Reads from offset 0 at most `cap` bytes.
Result<std::string> read_fd_prefix(int fd, size_t cap);

// A symbolic link at `link` holding `target` exactly as given.
Status create_symlink(std::string_view target, const fs::path& link);
// A second name `link` for the existing file `existing`.
Status create_hard_link(const fs::path& existing, const fs::path& link);

}  // namespace vantor::platform
