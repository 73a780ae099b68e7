#include "platform/group_flush.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace vantor::platform {

namespace {

// How often a waiter looks at its cancellation flag.
constexpr std::chrono::milliseconds kCancelPoll{10};

// Local file systems whose syncfs writes back every dirty file and waits for it, metadata and
// the device's cache included. Elsewhere syncfs may leave data with a server or a user-space
// daemon that only an fsync reaches.
bool syncfs_makes_data_durable(long type) {
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct GroupFlush::Round {
  bool done = false;
  std::optional<ErrorChain> error;
  size_t waiting = 0;  // callers waiting while it has not begun
  // Its own callers wait here, so the end of a round wakes only them, and one caller of the
  // round after it to begin that one.
  std::condition_variable changed;
};

struct GroupFlush::Volume {
  bool grouped = false;
  UniqueFd handle;  // a directory on the file system, for its flushes
  std::shared_ptr<Round> running;
  std::shared_ptr<Round> next;  // gathers the callers that arrive while one runs
  bool renamed = false;         // a rename happened after the last round began
};

GroupFlush::GroupFlush()
    : sync_([](int fd) { return sync_file_system(fd); }), any_file_system_(false) {}
GroupFlush::GroupFlush(SyncFn sync) : sync_(std::move(sync)), any_file_system_(true) {}
GroupFlush::~GroupFlush() = default;

GroupFlush::Volume* GroupFlush::volume_of(int fd, const fs::path& dir,
                                          std::optional<dev_t> device) {
  struct stat file;
  if (device) {
    file.st_dev = *device;
  } else if (::fstat(fd, &file) != 0) {
    return nullptr;
  }
  std::unique_ptr<Volume>& slot = volumes_[file.st_dev];
  if (!slot) {
    slot = std::make_unique<Volume>();
    UniqueFd handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat opened;
    struct statfs kind;
    if (handle.valid() && ::fstat(handle.get(), &opened) == 0 && opened.st_dev == file.st_dev &&
        (any_file_system_ ||
         (::fstatfs(handle.get(), &kind) == 0 && syncfs_makes_data_durable(kind.f_type)))) {
      slot->grouped = true;
      slot->handle = std::move(handle);
    }
  }
  return slot->grouped ? slot.get() : nullptr;
}

Status GroupFlush::flush(int fd, const fs::path& dir, const CancelFlag* cancel) {
  std::unique_lock lock(mutex_);
  Volume* volume = volume_of(fd, dir);
  if (!volume) {
    lock.unlock();
    return fsync_fd(fd);
  }
  // A round already running may have begun before this file's last write reached the page
  // cache: only one that begins after this point counts.
  std::shared_ptr<Round> round;
  bool lead = !volume->running;
  if (lead) {
    round = std::exchange(volume->next, nullptr);  // left by callers that gave up waiting
    if (!round) round = std::make_shared<Round>();
  } else {
    if (!volume->next) volume->next = std::make_shared<Round>();
    round = volume->next;
    ++round->waiting;
    while (!round->done) {
      if (!volume->running) {
        // The round before it ended and nobody began this one yet.
        volume->next = nullptr;
        lead = true;
        break;
      }
      if (cancel) {
        if (cancel->is_cancelled()) {
          --round->waiting;
          return fail_cancelled();
        }
        round->changed.wait_for(lock, kCancelPoll);
      } else {
        round->changed.wait(lock);
      }
    }
    --round->waiting;
  }
  if (lead) {
    volume->running = round;
    volume->renamed = false;
    const int handle = volume->handle.get();
    lock.unlock();
    Status synced = sync_(handle);
    lock.lock();
    if (!synced) round->error = std::move(synced.error());
    round->done = true;
    volume->running = nullptr;
    round->changed.notify_all();
    if (volume->next) volume->next->changed.notify_one();
  }
  std::optional<ErrorChain> error = round->error;
  lock.unlock();
  if (error) return fail(std::move(*error));
  // The round reports what failed anywhere on the file system since the last one; a
  // writeback of this very file that failed before it is reported here.
  return check_writeback(fd);
}

Status GroupFlush::flush_files(std::span<const File> files, std::span<Covered> covered) {
  std::vector<Volume*> grouped;
  std::vector<int> checked;
  std::vector<int> alone;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < files.size(); ++i) {
      const File& file = files[i];
      Volume* volume = volume_of(file.fd, *file.dir, file.device);
      if (i < covered.size()) covered[i].volume_ = volume;
      if (!volume) {
        alone.push_back(file.fd);
        continue;
      }
      if (!file.checked_by_caller) checked.push_back(file.fd);
      if (std::find(grouped.begin(), grouped.end(), volume) == grouped.end()) {
        grouped.push_back(volume);
        // The round about to begin covers every rename made before it.
        volume->renamed = false;
      }
    }
  }
  for (Volume* volume : grouped) VANTOR_TRY_VOID(sync_(volume->handle.get()));
  for (int fd : checked) VANTOR_TRY_VOID(check_writeback(fd));
  for (int fd : alone) VANTOR_TRY_VOID(fsync_fd(fd));
  return {};
}

Status GroupFlush::after_rename(int fd, const fs::path& dir) {
  Covered covered;
  {
    std::lock_guard lock(mutex_);
    covered.volume_ = volume_of(fd, dir);
  }
  return after_rename(covered, dir);
}

Status GroupFlush::after_rename(const Covered& covered, const fs::path& dir) {
  if (!covered.volume_) return fsync_dir(dir);
  std::lock_guard lock(mutex_);
  covered.volume_->renamed = true;
  return {};
}

Status GroupFlush::finish() {
  std::lock_guard lock(mutex_);
  Status first;
  for (auto& [device, volume] : volumes_) {
    if (!volume->grouped || !volume->renamed) continue;
    volume->renamed = false;
    Status synced = sync_(volume->handle.get());
    if (!synced && first) first = std::move(synced);
  }
  return first;
}

size_t GroupFlush::waiting() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [device, volume] : volumes_)
    if (volume->next) count += volume->next->waiting;
  return count;
}

}  // namespace vantor::platform
