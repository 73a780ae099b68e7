#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::platform {

namespace fs = std::filesystem;

// Random suffix length and alphabet of every role-prefixed temporary name.
inline constexpr size_t kTempSuffixLength = 6;
inline constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Names drawn before giving up on a directory full of clashing names.
inline constexpr int kTempNameAttempts = 1 << 16;

// Six characters from the 62 ASCII letters and digits.
std::string random_suffix();

// An open file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// What moving a finished file into place achieved. Once the rename landed the file is
// published, whatever happens next: only the flush of its directory can still be missing, and
// then a crash soon after may take the new name back. Callers record such a file as done.
struct Persisted {
  // The failed flush of the target's directory: in place, not yet durable.
  std::optional<ErrorChain> unflushed;
  bool durable() const { return !unflushed; }
};
// Flushes the directory of a rename that already landed; a failure leaves it in place.
Persisted flush_placed(const fs::path& dir);
// For callers with nothing more to do about durability: a file in place is done.
Status placed(Result<Persisted> persisted);

// A file created exclusively as dir/<prefix><6 random characters>. Deleted when dropped
// unless persisted. While it exists as a temporary it holds an advisory lock (also after
// close()), which tells remove_stale_temporaries that a running process still uses it.
class TempFile {
 public:
  static Result<TempFile> create(const fs::path& dir, std::string_view prefix);
  // A file with no name at all in dir (O_TMPFILE) where its file system makes one, else as
  // create(). Until name_over() gives it a name a crash leaves nothing of it, and creating it
  // costs no name lookup or lock. path() is empty while it has none.
  static Result<TempFile> create_unnamed(const fs::path& dir, std::string_view prefix);

  TempFile(TempFile&&) noexcept = default;
  TempFile& operator=(TempFile&&) noexcept;
  ~TempFile();

  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The device number of the file system that holds it, as its creation found it.
  uint64_t device() const { return device_; }

  Status write_all(std::span<const std::byte> bytes);
  Status write_all(std::string_view text) {
    return write_all(std::as_bytes(std::span(text.data(), text.size())));
  }
  // Flushes the file's data to disk.
  Status sync();
  // Closes the descriptor, keeping the file until persisted or dropped.
  void close();
  // Moves the file over target, replacing it, then fsyncs the target directory. An error
  // means the target is unchanged; a failed directory flush comes back as a value.
  Result<Persisted> persist(const fs::path& target);
  // Moves the file to target unless target exists ("File exists (os error 17)").
  Result<Persisted> persist_noclobber(const fs::path& target);
  // Gives the file the name target, replacing it; from then on it is no longer deleted when
  // dropped, and its descriptor stays open until then (an error leaves target unchanged and
  // the file a temporary). A named temporary is renamed; an unnamed one is linked
  // as target, or, where target exists, linked under a temporary name renamed over it.
  Status name_over(const fs::path& target);
  // Leaves the file where it is and returns its path.
  fs::path keep();

 private:
  TempFile(fs::path path, UniqueFd fd, UniqueFd lock, uint64_t device)
      : path_(std::move(path)), fd_(std::move(fd)), lock_(std::move(lock)), device_(device) {}
  fs::path path_;
  UniqueFd fd_;
  UniqueFd lock_;
  uint64_t device_ = 0;
  bool armed_ = true;
  // Unnamed: the folder it is to be named in and its role prefix, for a temporary name.
  fs::path unnamed_dir_;
  std::string unnamed_prefix_;
};

// A directory created exclusively as dir/<prefix><6 random characters>; removed with its
// contents when dropped unless kept. Holds an advisory lock on itself while it is a temporary.
class TempDir {
 public:
  // rwxr-xr-x.
  static constexpr unsigned kDefaultMode = 0755;
  static Result<TempDir> create(const fs::path& parent, std::string_view prefix,
                                unsigned mode = kDefaultMode);
  TempDir(TempDir&& other) noexcept
      : path_(std::move(other.path_)), lock_(std::move(other.lock_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path keep() {
    armed_ = false;
    lock_.reset();
    return path_;
  }
  // Leaves the directory in place and hands its lock to the caller: while that descriptor
  // stays open, no sweep of stale temporaries takes the directory for a crashed run's.
  struct Kept {
    fs::path path;
    UniqueFd lock;
  };
  Kept keep_locked() {
    armed_ = false;
    return Kept{path_, std::move(lock_)};
  }

 private:
  TempDir(fs::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  fs::path path_;
  UniqueFd lock_;
  bool armed_ = true;
};

enum class TempKind : uint8_t { File, Directory };

// Removes the temporaries of one role that a crashed run left in `dir`: entries named exactly
// <prefix><6 characters of the temporary alphabet>, of the given kind (never a link), owned by
// this user, whose advisory lock can be taken, so no running process holds them. Anything else
// is left alone. Best effort: what cannot be inspected or removed stays. `before_removal`, when
// given, sees each stale entry while its lock is held (so no other sweeper works on it at the
// same time) and leaves it in place by returning false.
using StaleTemporaryCheck = std::function<bool(const fs::path&)>;
void remove_stale_temporaries(const fs::path& dir, std::string_view prefix, TempKind kind,
                              const StaleTemporaryCheck& before_removal = {});

// A temporary whose name must keep an extension (a reader goes by it): created exclusively as
// dir/<prefix><6 random characters>.<extension>, open for reading and writing and locked as
// TempFile is. The lock lasts as long as `fd`; its owner removes the file before closing it,
// so no sweeper ever finds it unheld.
struct LockedTempFile {
  fs::path path;
  UniqueFd fd;
};
Result<LockedTempFile> create_locked_temp_file(const fs::path& dir, std::string_view prefix,
                                               std::string_view extension);
// remove_stale_temporaries for such files: names <prefix><6 characters>.<any extension>.
void remove_stale_temp_files_with_extension(const fs::path& dir, std::string_view prefix,
                                            const StaleTemporaryCheck& before_removal = {});

Status fsync_fd(int fd);
Status fsync_dir(const fs::path& dir);
// syncfs(2): flushes every file of the file system that holds `fd`, which costs one wait for
// the disk where an fsync per file costs one each.
Status sync_file_system(int fd);
// The error of a writeback of fd's file that failed since it was opened (or since the last
// report), as fsync would give it; waits for writeback under way and starts none, so it costs
// next to nothing once the data is on disk.
Status check_writeback(int fd);
// rename(2): replaces an existing target.
Status rename_replace(const fs::path& from, const fs::path& to);
// Refuses an existing target: renameat2(RENAME_NOREPLACE), else link + unlink.
Status rename_noreplace(const fs::path& from, const fs::path& to);
Status create_dir(const fs::path& dir);
Status create_dirs(const fs::path& dir);

// lstat-based: true only for a regular file / directory that is not a symbolic link.
bool is_real_file(const fs::path& path);
bool is_real_dir(const fs::path& path);
// True when nothing at all (not even a dangling link) is at path.
bool path_absent(const fs::path& path);

// open(2) with O_NOFOLLOW | O_CLOEXEC added.
Result<UniqueFd> open_nofollow(const fs::path& path, int flags, int mode = 0644);

// The refusal of a FIFO, device or socket where a file of ours is expected.
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// Reads a whole regular file (anything else is refused without waiting on it); fails with
// `too_large` when it holds more than cap bytes. Reads at most cap + 1 bytes so a huge file is
// never pulled into memory.
struct CappedRead {
  std::string bytes;
  bool too_large = false;
};
Result<CappedRead> read_file_capped(const fs::path& path, uint64_t cap);
// Appends what the descriptor holds from its position until its end or until out.bytes passes
// cap; then too_large is set and the bytes are cut back to cap.
Status append_fd_capped(int fd, uint64_t cap, CappedRead& out);

// Writes all bytes to a descriptor, retrying short writes and EINTR.
Status write_fd_all(int fd, std::string_view bytes);
// A second descriptor of the same open file (shared position), close-on-exec.
Result<UniqueFd> duplicate_fd(int fd);
// Up to out.size() bytes from a descriptor; 0 at its end. Repeats an interrupted read.
Result<size_t> read_fd_some(int fd, std::span<char> out);
// write_fd_all for a pipe whose reader may be gone: EPIPE comes back as an error instead of a
// SIGPIPE ending the launcher.
Status write_pipe_all(int fd, std::string_view bytes);

}  // namespace vantor::platform
