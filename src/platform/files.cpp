#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/faults.h"

namespace vantor::platform {

namespace {
Status injected_or_ok(FaultPoint point) {
  if (int code = faults::take(point)) return fail_os(code);
  return {};
}
}  // namespace

namespace {

// Random bytes for names, drawn from the generator a batch at a time: each draw costs as much
// as a few names (the generator's locking and its fork check, a getpid call), and a pool run
// names one temporary per file.
struct NameBytes {
  unsigned char bytes[192];
  size_t used = sizeof bytes;
};
thread_local NameBytes t_name_bytes;

// A child would otherwise draw the names its parent draws next: harmless (a clash is retried),
// but the point of random names is that two processes do not try the same ones.
void forget_name_bytes_in_child() { t_name_bytes.used = sizeof t_name_bytes.bytes; }

unsigned char next_name_byte() {
  static std::once_flag registered;
  std::call_once(registered,
                 [] { ::pthread_atfork(nullptr, nullptr, forget_name_bytes_in_child); });
  NameBytes& pool = t_name_bytes;
  if (pool.used == sizeof pool.bytes) {
    if (RAND_bytes(pool.bytes, sizeof pool.bytes) != 1) {
      // Randomness only spreads names; a clash is retried by the caller anyway.
      for (auto& b : pool.bytes) b = static_cast<unsigned char>(std::rand());
    }
    pool.used = 0;
  }
  return pool.bytes[pool.used++];
}

}  // namespace

std::string random_suffix() {
  std::string out;
  out.reserve(kTempSuffixLength);
  while (out.size() < kTempSuffixLength) {
    const unsigned char b = next_name_byte();
    // 248 = 4 * 62: reject the rest so every character is equally likely.
    if (b >= 248) continue;
    out += kTempAlphabet[b % kTempAlphabet.size()];
  }
  return out;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}
UniqueFd::~UniqueFd() { reset(); }
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<UniqueFd> duplicate_fd(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail_errno();
  return UniqueFd(copy);
}

Result<size_t> read_fd_some(int fd, std::span<char> out) {
  while (true) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

Status write_pipe_all(int fd, std::string_view bytes) {
  // The signal is blocked for this thread only; one raised by our write is taken back out of
  // the pending set before the old mask returns, so it is never delivered.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  const bool already_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  Status written = write_fd_all(fd, bytes);
  if (!written && written.error().os_code() == EPIPE && !already_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

Status write_fd_all(int fd, std::string_view bytes) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::Write));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

namespace {

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the advisory lock of a temporary just created at `path`, and checks that the path
// still names it: a sweeper that took the lock first removes the entry, and the caller then
// tries another name. Gives the device of the file's file system where the name is ours.
std::optional<uint64_t> lock_new_temporary(int fd, const fs::path& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || !same_inode(opened, named))
    return std::nullopt;
  return static_cast<uint64_t>(opened.st_dev);
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempSuffixLength || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (kTempAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

// <prefix><6 characters of the temporary alphabet>.<a non-empty extension>
bool is_temporary_name_with_extension(std::string_view name, std::string_view prefix) {
  const size_t dot = prefix.size() + kTempSuffixLength;
  if (name.size() <= dot + 1 || name[dot] != '.') return false;
  return is_temporary_name(name.substr(0, dot), prefix);
}

// Creates dir/<prefix><6 random characters><tail> exclusively and takes its advisory lock;
// gives the path and the descriptor, or fails as TempFile::create does.
struct LockedTemporary {
  fs::path path;
  UniqueFd fd;
  uint64_t device;
};
Result<LockedTemporary> create_locked_temporary(const fs::path& dir, std::string_view prefix,
                                                std::string_view tail) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::CreateTemp));
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    fs::path candidate = dir / (std::string(prefix) + random_suffix() + std::string(tail));
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno != EEXIST) return fail_errno();
      continue;
    }
    UniqueFd file(fd);
    std::optional<uint64_t> device = lock_new_temporary(fd, candidate);
    if (!device) continue;
    return LockedTemporary{std::move(candidate), std::move(file), *device};
  }
  return fail("too many temporary files exist");
}

}  // namespace

Result<TempFile> TempFile::create(const fs::path& dir, std::string_view prefix) {
  VANTOR_TRY(auto created, create_locked_temporary(dir, prefix, {}));
  // The descriptor holds the lock; close() keeps it in a second one. Most temporaries are
  // never closed before they are persisted or dropped, and need no second descriptor.
  return TempFile(std::move(created.path), std::move(created.fd), UniqueFd(), created.device);
}

namespace {
// An unnamed file gets its name through its descriptor's entry in /proc (a link from the
// descriptor alone needs a privilege), so without /proc it could never be named.
bool can_name_unnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
}  // namespace

Result<TempFile> TempFile::create_unnamed(const fs::path& dir, std::string_view prefix) {
  if (!can_name_unnamed()) return create(dir, prefix);
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::CreateTemp));
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
  struct stat st;
  // A file system (or kernel) without unnamed files, or any other refusal: the named
  // temporary gives its own answer.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return create(dir, prefix);
  TempFile temp(fs::path(), std::move(fd), UniqueFd(), static_cast<uint64_t>(st.st_dev));
  temp.unnamed_dir_ = dir;
  temp.unnamed_prefix_ = prefix;
  return temp;
}

Status TempFile::name_over(const fs::path& target) {
  if (unnamed_dir_.empty()) {
    VANTOR_TRY_VOID(rename_replace(path_, target));
    armed_ = false;
    return {};
  }
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::Rename));
  const std::string self = descriptor_path(fd_.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    armed_ = false;
    return {};
  }
  if (errno != EEXIST) return fail_errno();
  // Something is there to be replaced, atomically: the file takes a temporary name first, held
  // by its lock against sweepers of other processes, and that name is renamed over the target.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) return fail_errno();
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    fs::path candidate = unnamed_dir_ / (unnamed_prefix_ + random_suffix());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return fail_errno();
    }
    if (::rename(candidate.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(candidate.c_str());
      return fail_os(error);
    }
    armed_ = false;
    return {};
  }
  return fail("too many temporary files exist");
}

Result<LockedTempFile> create_locked_temp_file(const fs::path& dir, std::string_view prefix,
                                               std::string_view extension) {
  VANTOR_TRY(auto created, create_locked_temporary(dir, prefix, "." + std::string(extension)));
  return LockedTempFile{std::move(created.path), std::move(created.fd)};
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (armed_ && !path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    lock_ = std::move(other.lock_);
    device_ = other.device_;
    armed_ = other.armed_;
    unnamed_dir_ = std::move(other.unnamed_dir_);
    unnamed_prefix_ = std::move(other.unnamed_prefix_);
    other.armed_ = false;
  }
  return *this;
}

TempFile::~TempFile() {
  // Unlinked while still locked, so no sweeper ever sees it unheld.
  if (armed_ && !path_.empty()) ::unlink(path_.c_str());
  fd_.reset();
  lock_.reset();
}

Status TempFile::write_all(std::span<const std::byte> bytes) {
  return write_fd_all(fd_.get(),
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status TempFile::sync() { return fsync_fd(fd_.get()); }

void TempFile::close() {
  if (!fd_.valid()) return;
  if (!lock_.valid()) {
    // A second descriptor of the same open file keeps the lock.
    UniqueFd lock(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    // Without one the descriptor stays open, since it is what holds the lock.
    if (!lock.valid()) return;
    lock_ = std::move(lock);
  }
  fd_.reset();
}

Persisted flush_placed(const fs::path& dir) {
  Status flushed = fsync_dir(dir.empty() ? fs::path(".") : dir);
  if (!flushed) return Persisted{std::move(flushed.error())};
  return Persisted{};
}

Status placed(Result<Persisted> persisted) {
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  return {};
}

namespace {
// The rename ran while the temporary's descriptor still held its lock; closed either way.
Result<Persisted> placed_by(TempFile& temp, Status renamed, const fs::path& target) {
  if (!renamed) {
    temp.close();
    return std::unexpected(std::move(renamed.error()));
  }
  temp.keep();
  return flush_placed(target.parent_path());
}
}  // namespace

Result<Persisted> TempFile::persist(const fs::path& target) {
  return placed_by(*this, rename_replace(path_, target), target);
}

Result<Persisted> TempFile::persist_noclobber(const fs::path& target) {
  return placed_by(*this, rename_noreplace(path_, target), target);
}

fs::path TempFile::keep() {
  fd_.reset();
  lock_.reset();
  armed_ = false;
  return path_;
}

Result<TempDir> TempDir::create(const fs::path& parent, std::string_view prefix, unsigned mode) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::CreateTemp));
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    fs::path candidate = parent / (std::string(prefix) + random_suffix());
    if (::mkdir(candidate.c_str(), static_cast<mode_t>(mode)) != 0) {
      if (errno != EEXIST) return fail_errno();
      continue;
    }
    UniqueFd lock(::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid() || !lock_new_temporary(lock.get(), candidate)) continue;
    return TempDir(std::move(candidate), std::move(lock));
  }
  return fail("too many temporary files exist");
}

TempDir::~TempDir() {
  if (armed_ && !path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  lock_.reset();
}

namespace {

void sweep_temporaries(const fs::path& dir, std::string_view prefix, TempKind kind,
                       bool (*is_name)(std::string_view, std::string_view),
                       const StaleTemporaryCheck& before_removal) {
  if (prefix.empty()) return;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> listing(::opendir(dir.c_str()));
  if (!listing) return;
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_name(entry->d_name, prefix)) continue;
    const fs::path path = dir / entry->d_name;
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || named.st_uid != me) continue;
    const bool right_kind =
        kind == TempKind::File ? S_ISREG(named.st_mode) : S_ISDIR(named.st_mode);
    if (!right_kind) continue;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                      (kind == TempKind::Directory ? O_DIRECTORY : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) continue;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || !same_inode(opened, named)) continue;
    // Held by a running process: in use.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the same entry now that it is locked (not moved into place meanwhile).
    struct stat again;
    if (::lstat(path.c_str(), &again) != 0 || !same_inode(again, opened)) continue;
    if (before_removal && !before_removal(path)) continue;
    if (kind == TempKind::File) {
      ::unlink(path.c_str());
    } else {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
}

}  // namespace

void remove_stale_temporaries(const fs::path& dir, std::string_view prefix, TempKind kind,
                              const StaleTemporaryCheck& before_removal) {
  sweep_temporaries(dir, prefix, kind, is_temporary_name, before_removal);
}

void remove_stale_temp_files_with_extension(const fs::path& dir, std::string_view prefix,
                                            const StaleTemporaryCheck& before_removal) {
  sweep_temporaries(dir, prefix, TempKind::File, is_temporary_name_with_extension, before_removal);
}

Status fsync_fd(int fd) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::FsyncFile));
  if (::fsync(fd) != 0) return fail_errno();
  return {};
}

Status sync_file_system(int fd) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::FsyncFile));
  if (::syncfs(fd) != 0) return fail_errno();
  return {};
}

Status check_writeback(int fd) {
  if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) != 0) return fail_errno();
  return {};
}

Status fsync_dir(const fs::path& dir) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::FsyncDir));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  UniqueFd guard(fd);
  if (::fsync(fd) != 0) return fail_errno();
  return {};
}

Status rename_replace(const fs::path& from, const fs::path& to) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::Rename));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

Status rename_noreplace(const fs::path& from, const fs::path& to) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::RenameNoReplace));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail_errno();
  // File systems without RENAME_NOREPLACE: link refuses an existing name atomically.
  if (::link(from.c_str(), to.c_str()) != 0) return fail_errno();
  ::unlink(from.c_str());
  return {};
}

Status create_dir(const fs::path& dir) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::CreateDir));
  if (::mkdir(dir.c_str(), 0755) != 0) return fail_errno();
  return {};
}

Status create_dirs(const fs::path& dir) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::CreateDir));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

bool is_real_file(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_real_dir(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_absent(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Result<UniqueFd> open_nofollow(const fs::path& path, int flags, int mode) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::Open));
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

Result<CappedRead> read_file_capped(const fs::path& path, uint64_t cap) {
  // Non-blocking, so a FIFO at the path cannot hold the open; it is refused below.
  VANTOR_TRY(UniqueFd fd, open_nofollow(path, O_RDONLY | O_NONBLOCK));
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::Read));
  CappedRead out;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) return fail_os(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  // The size the file claims is read straight into place; whatever it turns out to hold
  // beyond that (a file still growing) goes through the buffer below.
  if (static_cast<uint64_t>(st.st_size) <= cap) {
    const size_t expected = static_cast<size_t>(st.st_size);
    out.bytes.reserve(expected + 1);
    size_t got = 0;
    int error = 0;
    // No zero-filling first: the bytes are written once, by the read.
    out.bytes.resize_and_overwrite(expected, [&](char* data, size_t size) {
      while (got < size) {
        ssize_t n = ::read(fd.get(), data + got, size - got);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      return got;
    });
    if (error != 0) return fail_os(error);
    if (got < expected) return out;
  }
  VANTOR_TRY_VOID(append_fd_capped(fd.get(), cap, out));
  return out;
}

Status append_fd_capped(int fd, uint64_t cap, CappedRead& out) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    const uint64_t room = cap + 1 - out.bytes.size();
    out.bytes.append(buffer, std::min<uint64_t>(room, static_cast<uint64_t>(n)));
    if (out.bytes.size() > cap) {
      out.too_large = true;
      out.bytes.resize(cap);
      break;
    }
  }
  return {};
}

}  // namespace vantor::platform
