/*
 * Opens directories without following a final link and lists them over a private duplicate of the
 * caller's descriptor. DirListing::open builds the stream, next hands out one name a call, and the
 * destructor closes the stream and the duplicate together.
 */
#include "platform/dir_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantor::platform {

Result<UniqueFd> open_directory(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

Result<UniqueFd> open_directory_at(int parent_fd, std::string_view name) {
  const std::string n(name);
  const int fd = ::openat(parent_fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

Result<DirListing> DirListing::open(int dir_fd) {
  // fdopendir takes over the descriptor it is given, hence the duplicate. Both share one offset,
  // so the stream is rewound below to start at the first entry.
  const int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return fail_errno();
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(dup);
    return fail_os(err);
  }
  ::rewinddir(dir);
  return DirListing(dir);
}

DirListing::~DirListing() {
  if (dir_) ::closedir(dir_);
}

Result<std::optional<std::string>> DirListing::next() {
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      if (errno != 0) return fail_errno();
      return std::optional<std::string>();
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    return std::optional<std::string>(std::string(name));
  }
}

}  // namespace vantor::platform
