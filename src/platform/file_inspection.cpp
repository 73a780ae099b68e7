/*
 * Tells what a path or descriptor refers to and reads files under a size limit. A caller can open
 * with open_for_reading, check the descriptor with is_regular_file_fd and then read from it; all
 * steps then concern the same file, even if the path is replaced meanwhile.
 */
#include "platform/file_inspection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"

namespace vantor::platform {

Result<PathKind> inspect_path(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as absent; a denied lookup, for instance, stays an error.
    if (errno == ENOENT) return PathKind::Absent;
    return fail_errno();
  }
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISLNK(st.st_mode)) return PathKind::SymbolicLink;
  return PathKind::Other;
}

Result<std::optional<UniqueFd>> open_for_reading(const std::filesystem::path& path) {
  if (int code = faults::take(FaultPoint::Open)) return fail_os(code);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<UniqueFd>();
    return fail_errno();
  }
  return std::optional<UniqueFd>(UniqueFd(fd));
}

Result<bool> is_regular_file_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_errno();
  return S_ISREG(st.st_mode);
}

Result<CappedRead> read_fd_capped(int fd, uint64_t cap) {
  if (int code = faults::take(FaultPoint::Read)) return fail_os(code);
  CappedRead out;
  struct stat st;
  // Only a guess to save reallocations, so a failed fstat is ignored.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= cap)
    out.bytes.reserve(static_cast<size_t>(st.st_size) + 1);
  // With cap 10 and 12 bytes to read, 11 are kept, which sets too_large, and the result is cut to
  // 10.
  VANTOR_TRY_VOID(append_fd_capped(fd, cap, out));
  return out;
}

}  // namespace vantor::platform
