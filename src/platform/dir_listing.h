#pragma once

// Listing a directory through a descriptor, so a walk never follows a link: each level is
// opened below the previous one with O_NOFOLLOW, and entries are inspected with fstatat.

#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// A directory (never a link) opened for listing; none of it blocks.
Result<UniqueFd> open_directory(const std::filesystem::path& path);
Result<UniqueFd> open_directory_at(int parent_fd, std::string_view name);

// The names of one directory, "." and ".." left out, in the order the file system gives.
class DirListing {
 public:
  // Lists the directory of `dir_fd`; the descriptor stays the caller's.
  static Result<DirListing> open(int dir_fd);
  DirListing(DirListing&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  DirListing& operator=(DirListing&&) = delete;
  ~DirListing();
  // None at the end.
  Result<std::optional<std::string>> next();

 private:
  explicit DirListing(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

}  // namespace vantor::platform
