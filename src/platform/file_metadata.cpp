#include "platform/file_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vantor::platform {

Result<PathMetadata> query_metadata_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_errno();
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
  out.size = static_cast<uint64_t>(st.st_size);
  return out;
}

Result<UniqueFd> create_file_for_writing(const std::filesystem::path& path) {
  return open_nofollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace vantor::platform
