#include "game/content_install/lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "game/content_install/install_journal.h"
#include "game/modpack/update/update_publish.h"
#include "platform/file_handles.h"
#include "platform/file_locks.h"
#include "platform/process.h"
#include "platform/secure_random.h"

namespace vantor::game::content_install {

namespace {

namespace fs = std::filesystem;

// A name that keeps changing under us belongs to a very busy storage; refused like a held one.
constexpr int kTakeAttempts = 8;
constexpr std::string_view kLockTempExtension = "tmp";

ErrorChain busy_error(ContentLockForm form, ErrorChain cause) {
  std::string_view busy =
      form == ContentLockForm::Installer ? kContentLockBusyInstall : kContentLockBusy;
  return std::move(cause).context(std::string(busy));
}

Status write_form(int fd, ContentLockForm form) {
  if (form != ContentLockForm::Installer) return {};
  // Informational only: staleness is decided by the flock, never by this number.
  return platform::write_fd_all(fd, std::to_string(platform::current_process_id()) + "\n");
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string temp_name() {
  unsigned char raw[platform::kTempSuffixLength];
  std::string name(kContentLockTempPrefix);
  if (!platform::secure_random_bytes(raw)) {
    // Randomness only spreads names; a clash is retried.
    for (unsigned char& c : raw) c = static_cast<unsigned char>(std::rand());
  }
  for (unsigned char c : raw) name += platform::kTempAlphabet[c % platform::kTempAlphabet.size()];
  return name + "." + std::string(kLockTempExtension);
}

// A new lock file: its flock is held before its name appears, so no other process ever finds
// it unheld. None when the name exists already. Plain system calls: the lock is no step of the
// operations whose file steps tests count and fail.
Result<std::optional<platform::UniqueFd>> create_lock(const fs::path& storage, const fs::path& path,
                                                      ContentLockForm form) {
  constexpr int kNameAttempts = 16;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path temp = storage / temp_name();
    platform::UniqueFd fd(
        ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail_errno();
    }
    int code = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (code == 0) {
      Status written = write_form(fd.get(), form);
      if (!written) code = written.error().os_code() ? written.error().os_code() : EIO;
    }
    if (code == 0 &&
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
      code = errno;
    if (code == EINVAL || code == ENOSYS) {
      // File systems without RENAME_NOREPLACE: link refuses an existing name atomically.
      code = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
      ::unlink(temp.c_str());
    }
    if (code == 0) return std::optional<platform::UniqueFd>(std::move(fd));
    // Gone before its flock was ours: another taker's sweep found it unheld. A new name.
    if (code == ENOENT) continue;
    ::unlink(temp.c_str());
    if (code == EEXIST) return std::optional<platform::UniqueFd>();
    return fail_os(code);
  }
  return fail("too many temporary files exist");
}

enum class Takeover { Taken, Vanished, Held };

// The lock at `path` when no live process holds its flock: the file is opened without
// following a link and must still be the one at the name once its flock is ours.
Result<Takeover> take_over(const fs::path& path, ContentLockForm form, platform::UniqueFd& fd) {
  fd = platform::UniqueFd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Takeover::Vanished;
    return fail_errno();
  }
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) return fail_errno();
  if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) return Takeover::Held;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Takeover::Held;
    return fail_errno();
  }
  // Its holder may have removed it and released the flock between our open and our flock.
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return Takeover::Vanished;
    return fail_errno();
  }
  if (!same_file(named, opened)) return Takeover::Vanished;
  if (::ftruncate(fd.get(), 0) != 0) return fail_errno();
  VANTOR_TRY_VOID(write_form(fd.get(), form));
  return Takeover::Taken;
}

std::optional<std::pair<dev_t, ino_t>> identity_of(const fs::path& storage) {
  struct stat st;
  if (::stat(storage.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// The storages the start-up recovery of this process holds, by identity, since the same folder
// may be named in more than one way.
struct RecoveryMarks {
  std::mutex mutex;
  std::condition_variable changed;
  std::multiset<std::pair<dev_t, ino_t>> storages;
  // Counts every mark dropped, so a waiter that missed the mark still sees it went.
  uint64_t dropped = 0;
  size_t waiting = 0;
};
RecoveryMarks& recovery_marks() {
  static RecoveryMarks marks;
  return marks;
}

uint64_t marks_dropped() {
  RecoveryMarks& marks = recovery_marks();
  std::lock_guard guard(marks.mutex);
  return marks.dropped;
}

// True when the start-up recovery held the storage and let it go (or let some storage go since
// `dropped_before`): worth one more try at the lock.
bool waited_for_startup_recovery(const fs::path& storage, uint64_t dropped_before) {
  const auto identity = identity_of(storage);
  if (!identity) return false;
  RecoveryMarks& marks = recovery_marks();
  std::unique_lock guard(marks.mutex);
  if (!marks.storages.contains(*identity)) return marks.dropped != dropped_before;
  ++marks.waiting;
  const bool left = marks.changed.wait_for(guard, kStartupRecoveryWait,
                                           [&] { return !marks.storages.contains(*identity); });
  --marks.waiting;
  return left;
}

}  // namespace

StartupRecoveryMark::StartupRecoveryMark(const fs::path& storage) : storage_(identity_of(storage)) {
  if (!storage_) return;
  RecoveryMarks& marks = recovery_marks();
  std::lock_guard guard(marks.mutex);
  marks.storages.insert(*storage_);
}

StartupRecoveryMark::~StartupRecoveryMark() {
  if (!storage_) return;
  RecoveryMarks& marks = recovery_marks();
  {
    std::lock_guard guard(marks.mutex);
    marks.storages.erase(marks.storages.find(*storage_));
    ++marks.dropped;
  }
  marks.changed.notify_all();
}

size_t StartupRecoveryMark::waiting() {
  RecoveryMarks& marks = recovery_marks();
  std::lock_guard guard(marks.mutex);
  return marks.waiting;
}

Result<ContentLock> ContentLock::acquire(const std::filesystem::path& storage,
                                         ContentLockForm form) {
  const uint64_t dropped = marks_dropped();
  {
    VANTOR_TRY(std::optional<ContentLock> lock, acquire_unless_held(storage, form));
    if (lock) return std::move(*lock);
  }
  // The launcher's own start-up recovery holds it for the moment it takes to finish what a
  // dead process left: waited for, not refused. Another holder is refused as always.
  if (!waited_for_startup_recovery(storage, dropped))
    return fail(busy_error(form, ErrorChain::os(EEXIST)));
  VANTOR_TRY(std::optional<ContentLock> lock, acquire_unless_held(storage, form));
  if (!lock) return fail(busy_error(form, ErrorChain::os(EEXIST)));
  return std::move(*lock);
}

Result<std::optional<ContentLock>> ContentLock::acquire_unless_held(
    const std::filesystem::path& storage, ContentLockForm form) {
  fs::path path = storage / kContentLockFileName;
  // Temporaries of lock files that a process died making.
  platform::remove_stale_temp_files_with_extension(storage, kContentLockTempPrefix);
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    auto created = create_lock(storage, path, form);
    if (!created) return fail(busy_error(form, std::move(created.error())));
    if (*created) {
      std::optional<ContentLock> lock(ContentLock(std::move(path), std::move(**created), false));
      VANTOR_TRY_VOID(finish_interrupted_content_changes(storage));
      return lock;
    }
    platform::UniqueFd fd;
    auto taken = take_over(path, form, fd);
    if (!taken) return fail(busy_error(form, std::move(taken.error())));
    if (*taken == Takeover::Vanished) continue;
    if (*taken == Takeover::Held) break;
    std::optional<ContentLock> lock(ContentLock(std::move(path), std::move(fd), true));
    VANTOR_TRY_VOID(finish_interrupted_content_changes(storage));
    return lock;
  }
  return std::optional<ContentLock>();
}

ContentLock::ContentLock(ContentLock&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      taken_over_(other.taken_over_),
      held_(other.held_) {
  other.held_ = false;
}

ContentLock::~ContentLock() { release(); }

void ContentLock::release() {
  if (!held_) return;
  held_ = false;
  (void)platform::remove_file(path_);
  fd_.reset();
}

Status finish_interrupted_content_changes(const std::filesystem::path& storage) {
  // Both run, so one operation's leftovers that cannot be put back never keep the other's
  // from being finished.
  Status updates = modpack::recover_interrupted_pack_updates(storage);
  Status installs = recover_interrupted_installs(storage);
  if (!updates) return updates;
  return installs;
}

ContentLeftovers find_content_leftovers(const std::filesystem::path& storage) {
  ContentLeftovers seen;
  std::error_code ec;
  for (fs::directory_iterator it(storage, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    seen.lock = seen.lock || name == kContentLockFileName;
    seen.update = seen.update || name.starts_with(game::kPackUpdateDirPrefix);
    seen.commit = seen.commit || name.starts_with(game::kContentStagingPrefix);
    seen.index_temp = seen.index_temp || name.starts_with(game::kContentIndexTempPrefix);
  }
  return seen;
}

Status finish_content_leftovers_unless_held(const std::filesystem::path& storage) {
  // Nothing of a content change is there: the usual case costs one listing.
  if (!find_content_leftovers(storage).any()) return {};
  // Taken only for what its taking does; released at once, before the mark goes.
  StartupRecoveryMark mark(storage);
  VANTOR_TRY(std::optional<ContentLock> lock,
             ContentLock::acquire_unless_held(storage, ContentLockForm::Adoption));
  return {};
}

}  // namespace vantor::game::content_install
