/*
 * Answers questions about files (kind, size, identity, real location, containment) and makes
 * temporary files and links. The three status calls differ only in how they reach the file and
 * share status_of, so their results can be compared field by field. Links are followed only where
 * the caller asks for it or the function's purpose requires it.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/faults.h"

namespace vantor::platform {

namespace {
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

FileStatus status_of(const struct stat& st) {
  FileStatus out;
  out.kind = kind_of(st.st_mode);
  out.size = static_cast<uint64_t>(st.st_size);
  out.modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  out.modified_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  out.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  return out;
}
}  // namespace

Result<FileStatus> file_status(const fs::path& path, bool follow_links) {
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail_errno();
  return status_of(st);
}

Result<FileStatus> file_status_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_errno();
  return status_of(st);
}

Result<FileStatus> file_status_at(int dir_fd, std::string_view name) {
  struct stat st;
  const std::string n(name);
  if (::fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return status_of(st);
}

// Any stat failure, a denied lookup or a dangling link included, reads as false, so false does not
// prove that nothing is there.
bool is_dir_following(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_following(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<fs::path> canonical_path(const fs::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail_errno();
  return fs::path(resolved.get());
}

// Purely lexical: neither links nor ".." are resolved, so pass canonical paths where real
// containment matters. Comparing whole components keeps /a/bc out of /a/b, which a plain string
// prefix test would accept.
bool path_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator of the root adds an empty last component; it matches anything.
    if (r->empty() && std::next(r) == root.end()) return true;
    // A path that runs out first is an ancestor of the root, not inside it. This check also keeps
    // p from being advanced past its end.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<UniqueFd> create_anonymous_temp_file() {
  if (int code = faults::take(FaultPoint::CreateTemp)) return fail_os(code);
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  // The lookup fails, for instance, when the configured temporary directory does not exist.
  if (ec) dir = "/tmp";
  // With O_TMPFILE, O_EXCL means that the file can never be linked to a name later.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
  // These codes can mean that unnamed files are unsupported; EISDIR comes from kernels that do not
  // know the flag. Others, such as a full disk, are reported at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail_errno();
  // File systems without unnamed files: create a name and drop it at once.
  std::string templ = (dir / "vantor-XXXXXX").string();
  // mkostemp writes the chosen name into the buffer, which the unlink below then uses.
  fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return fail_errno();
  ::unlink(templ.c_str());
  return UniqueFd(fd);
}

Result<std::string> read_fd_prefix(int fd, size_t cap) {
  if (int code = faults::take(FaultPoint::Read)) return fail_os(code);
  // The whole cap is allocated up front, however short the file, so keep cap modest.
  std::string out(cap, '\0');
  size_t got = 0;
  while (got < cap) {
    // pread leaves the descriptor's own position alone, which matters when it is shared with
    // another process.
    ssize_t n = ::pread(fd, out.data() + got, cap - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

Status create_symlink(std::string_view target, const fs::path& link) {
  std::string t(target);
  if (::symlink(t.c_str(), link.c_str()) != 0) return fail_errno();
  return {};
}

Status create_hard_link(const fs::path& existing, const fs::path& link) {
  if (int code = faults::take(FaultPoint::HardLink)) return fail_os(code);
  if (::link(existing.c_str(), link.c_str()) != 0) return fail_errno();
  return {};
}

}  // namespace vantor::platform
