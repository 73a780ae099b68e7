/*
 * Looks up the kind and size of a path or directory entry and opens descriptors for related work.
 * Both queries share metadata_of, so a full path and a name below an open directory give the same
 * answer for the same entry.
 */
#include "platform/file_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vantor::platform {

namespace {

PathMetadata metadata_of(const struct stat& st) {
  PathMetadata out;
  if (S_ISREG(st.st_mode)) {
    out.kind = PathKind::RegularFile;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = PathKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = PathKind::SymbolicLink;
  } else {
    out.kind = PathKind::Other;
  }
  // For a symbolic link this is the length of its target text.
  out.size = static_cast<uint64_t>(st.st_size);
  return out;
}

}  // namespace

Result<PathMetadata> query_metadata_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_errno();
  return metadata_of(st);
}

Result<PathMetadata> query_metadata_nofollow_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return metadata_of(st);
}

Result<UniqueFd> open_directory_for_lookup(const std::filesystem::path& path) {
  // O_PATH needs no read permission on the directory, but the descriptor cannot list it.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

Result<UniqueFd> create_file_for_writing(const std::filesystem::path& path) {
  // An existing file loses its contents right here, before anything new is written.
  return open_nofollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace vantor::platform
