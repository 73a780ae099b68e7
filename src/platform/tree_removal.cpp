/*
 * Deletes directory trees by holding each directory open and naming its entries relative to that
 * descriptor, so a path is not looked up again from the root at each step. Both public functions
 * open a directory without following a final link, empty it depth first with the shared recursive
 * helper, and then remove the directory itself. The first failure stops the work, and what was
 * removed by then stays removed.
 */
#include "platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/files.h"

namespace vantor::platform {

namespace {

// Deep enough for any real instance tree; a deeper one is refused rather than risking the
// stack or the descriptor table.
constexpr int kMaxTreeDepth = 256;

Status remove_contents(int dir_fd, int depth) {
  if (depth > kMaxTreeDepth) return fail("Directory tree is too deep to remove");
  // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
  // and dir_fd stays usable for the calls below.
  const int walk_fd = ::dup(dir_fd);
  if (walk_fd < 0) return fail_errno();
  DIR* dir = ::fdopendir(walk_fd);
  if (!dir) {
    ::close(walk_fd);
    return fail_errno();
  }
  // The names are gathered before anything is deleted, so removals cannot disturb the listing, and
  // the stream is closed before going deeper.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells them apart.
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return fail_os(read_error);

  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since the listing is already what the caller wants.
      if (errno == ENOENT) continue;
      return fail_errno();
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dir_fd, name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (child < 0) return fail_errno();
      UniqueFd owned(child);
      // The starting directory has depth 0, so depth 256 is still emptied and 257 is refused.
      VANTOR_TRY_VOID(remove_contents(owned.get(), depth + 1));
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return fail_errno();
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return fail_errno();
    }
  }
  return {};
}

}  // namespace

Status remove_tree_nofollow(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail_errno();
  }
  {
    UniqueFd owned(fd);
    VANTOR_TRY_VOID(remove_contents(owned.get(), 0));
  }
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return fail_errno();
  return {};
}

Status remove_entry_nofollow(const std::filesystem::path& dir, std::string_view name) {
  if (int code = faults::take(FaultPoint::Unlink)) return fail_os(code);
  const std::string entry(name);
  // Only a plain name is accepted: a slash or ".." could reach outside the directory.
  if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string::npos)
    return fail_os(EINVAL);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail_errno();
  UniqueFd parent(fd);
  struct stat st;
  // Unlike in the recursive walk, a missing entry is reported here.
  if (::fstatat(parent.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent.get(), entry.c_str(), 0) != 0) return fail_errno();
    return {};
  }
  const int child = ::openat(parent.get(), entry.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (child < 0) return fail_errno();
  {
    UniqueFd owned(child);
    VANTOR_TRY_VOID(remove_contents(owned.get(), 0));
  }
  if (::unlinkat(parent.get(), entry.c_str(), AT_REMOVEDIR) != 0) return fail_errno();
  return {};
}

}  // namespace vantor::platform
