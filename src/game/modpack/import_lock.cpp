#include "game/modpack/import_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dir_listing.h"

namespace vantor::game::modpack {

namespace {

std::unexpected<ErrorChain> busy(ErrorChain cause) {
  return fail(std::move(cause).context(std::string(kPackImportBusy)));
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `dir` is, without following a link, the file open as `fd`.
bool names_file(int dir, const std::string& name, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 &&
         ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named);
}

// Removes below `published` each file that is the same file as its twin below `staged`, then
// each folder that leaves empty. Anything else (a file changed or added since) stays.
void unpublish_linked(int staged, int published, int depth) {
  constexpr int kMaxDepth = 64;
  if (depth > kMaxDepth) return;
  auto listing = platform::DirListing::open(staged);
  if (!listing) return;
  std::vector<std::string> dirs;
  for (;;) {
    auto name = listing->next();
    if (!name || !*name) break;
    struct stat st {};
    struct stat twin {};
    if (::fstatat(staged, (*name)->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (::fstatat(published, (*name)->c_str(), &twin, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && S_ISDIR(twin.st_mode)) {
      dirs.push_back(**name);
    } else if (S_ISREG(st.st_mode) && S_ISREG(twin.st_mode) && same_file(st, twin)) {
      ::unlinkat(published, (*name)->c_str(), 0);
    }
  }
  for (const std::string& name : dirs) {
    platform::UniqueFd from(
        ::openat(staged, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    platform::UniqueFd to(
        ::openat(published, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid() || !to.valid()) continue;
    unpublish_linked(from.get(), to.get(), depth + 1);
    ::unlinkat(published, name.c_str(), AT_REMOVEDIR);  // only when nothing else is left
  }
}

// What a stale stage published before its import was killed. The marker goes only at commit,
// so a stage that still has it belongs to an import that never finished, whose folder no
// instance record names yet.
bool walk_back_stale_stage(int instances_fd, const std::filesystem::path& stage) {
  platform::UniqueFd stage_fd(
      ::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!stage_fd.valid()) return true;
  auto marker = platform::read_file_capped(stage / std::string(kPackStageInstanceMarker), 32);
  if (!marker || marker->too_large) return true;
  const std::string& name = marker->bytes;
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return true;
  platform::UniqueFd instance(
      ::openat(instances_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!instance.valid()) return true;
  unpublish_linked(stage_fd.get(), instance.get(), 0);
  instance.reset();
  ::unlinkat(instances_fd, name.c_str(), AT_REMOVEDIR);
  return true;
}

}  // namespace

Result<PackImportLock> PackImportLock::acquire(int instances_fd,
                                               const std::filesystem::path& instances) {
  const std::string name(kPackImportLockName);
  for (int attempt = 0; attempt < kPackImportLockAttempts; ++attempt) {
    // Not create-new: a file a crashed import left is taken over rather than waited for.
    const int fd = ::openat(instances_fd, name.c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return busy(ErrorChain::last_os_error());
    platform::UniqueFd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return busy(ErrorChain::last_os_error());
    if (!S_ISREG(st.st_mode)) return busy(ErrorChain(std::string(platform::kNotRegularFile)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return busy(ErrorChain::last_os_error());
    // The import that held the file before may have deleted it between our open and our lock,
    // and another may have made a new one since: only the file still at the name counts.
    if (!names_file(instances_fd, name, fd)) continue;
    platform::UniqueFd dir(::fcntl(instances_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) return fail_errno();
    // No other import runs now; a stage keeps its own lock while in use all the same.
    platform::remove_stale_temporaries(instances, kPackStagePrefix, platform::TempKind::Directory,
                                       [&](const std::filesystem::path& stage) {
                                         return walk_back_stale_stage(dir.get(), stage);
                                       });
    return PackImportLock(std::move(dir), std::move(held));
  }
  return busy(ErrorChain("The import lock file keeps being replaced"));
}

PackImportLock::~PackImportLock() {
  if (!fd_.valid()) return;
  const std::string name(kPackImportLockName);
  // Only the file held here is deleted; one that somebody put at the name by hand stays.
  if (names_file(instances_fd_.get(), name, fd_.get()))
    ::unlinkat(instances_fd_.get(), name.c_str(), 0);
  fd_.reset();
}

}  // namespace vantor::game::modpack
