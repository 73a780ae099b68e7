/*
 * Creates folders and files relative to directory descriptors that are already open. split_parent
 * separates a path into folder and name, make_dirs_at walks the folder part one component at a
 * time, and the descriptor it returns can serve as `dir` for create_file_at.
 */
#include "game/modpack/dir_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"

namespace vantor::game::modpack {

std::pair<std::string_view, std::string_view> split_parent(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

Result<platform::UniqueFd> open_dir_at(int parent, std::string_view name) {
  const std::string n(name);
  // O_NOFOLLOW covers just the last component, so `name` must be a single one: in "a/b" a link at
  // "a" would be followed.
  const int fd = ::openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return platform::UniqueFd(fd);
}

Result<platform::UniqueFd> make_dirs_at(int root, std::string_view rel_dir) {
  // A duplicate, so that replacing `current` in the loop never closes the caller's `root`. An
  // empty `rel_dir` returns this duplicate.
  platform::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return fail_errno();
  size_t start = 0;
  while (start < rel_dir.size()) {
    size_t end = rel_dir.find('/', start);
    if (end == std::string_view::npos) end = rel_dir.size();
    const std::string part(rel_dir.substr(start, end - start));
    if (int code = platform::faults::take(platform::FaultPoint::CreateDir)) return fail_os(code);
    // EEXIST is fine for a folder that is already there; the open below fails if the name is
    // something else.
    if (::mkdirat(current.get(), part.c_str(), kPackDirMode) != 0 && errno != EEXIST) return fail_errno();
    VANTOR_TRY(platform::UniqueFd next, open_dir_at(current.get(), part));
    current = std::move(next);
    start = end + 1;
  }
  return current;
}

Result<platform::UniqueFd> create_file_at(int dir, std::string_view name, bool exclusive) {
  if (int code = platform::faults::take(platform::FaultPoint::Open)) return fail_os(code);
  const std::string n(name);
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::openat(dir, n.c_str(), flags, kPackFileMode);
  if (fd < 0) return fail_errno();
  platform::UniqueFd out(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail_errno();
  // Without O_EXCL the open can succeed on an existing FIFO or device.
  if (!S_ISREG(st.st_mode)) return fail_os(EINVAL);
  // The mode given to openat is cut by the umask (0644 under 077 becomes 0600) and ignored for an
  // existing file.
  if (::fchmod(fd, kPackFileMode) != 0) return fail_errno();
  return out;
}

}  // namespace vantor::game::modpack
