#pragma once

// `.content.lock` in the instance storage: every operation that changes managed content holds
// it, so two never overlap, also across launcher processes. Its existence is what other
// readers go by; the holder also keeps an exclusive flock on the file for as long as it exists,
// which the kernel drops with the process. So a lock whose flock is free was left by a process
// that died: the next operation takes it over and first finishes (or walks back) whatever that
// process's journals say was in flight. A lock that a live process holds refuses as it always
// did.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error_chain.h"
#include "game/reserved_names.h"
#include "platform/files.h"

namespace vantor::game::content_install {

using game::kContentLockFileName;
inline constexpr std::string_view kContentLockBusyInstall =
    "Another content operation is active (or a stale .content.lock needs review)";
inline constexpr std::string_view kContentLockBusy = "Another content operation is active";
// A new lock is made under this name, its flock already held, and then moved to its own name.
inline constexpr std::string_view kContentLockTempPrefix = ".vantor-lock-";

enum class ContentLockForm {
  // Writes the process id and a line feed; its refusal names a stale lock. Also the modpack
  // update.
  Installer,
  // Leaves the file empty: adoption, the registry shader install, companion content removal.
  Adoption,
};

class ContentLock {
 public:
  // Takes storage/.content.lock: creates it new, or takes over one no live process holds.
  // Either way, before returning, finishes what interrupted content commits and modpack
  // updates left in the storage; a failure of that is returned and the lock released. A lock
  // held by a live process fails with the form's message over "File exists".
  static Result<ContentLock> acquire(const std::filesystem::path& storage, ContentLockForm form);
  // The same, but none rather than a refusal when a live process holds the lock.
  static Result<std::optional<ContentLock>> acquire_unless_held(
      const std::filesystem::path& storage, ContentLockForm form);

  ContentLock(ContentLock&& other) noexcept;
  ContentLock& operator=(ContentLock&&) = delete;
  ContentLock(const ContentLock&) = delete;
  ContentLock& operator=(const ContentLock&) = delete;
  // Releases: the file is deleted (a failure ignored), then its handle, which holds the flock,
  // closed; no one can find the name unheld.
  ~ContentLock();

  const std::filesystem::path& path() const { return path_; }
  // Whether the lock was left by a process that died and taken over.
  bool taken_over() const { return taken_over_; }
  void release();

 private:
  ContentLock(std::filesystem::path path, platform::UniqueFd fd, bool taken_over)
      : path_(std::move(path)), fd_(std::move(fd)), taken_over_(taken_over) {}
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  bool taken_over_ = false;
  bool held_ = true;
};

// What a dead holder of the lock may have left half done in the storage, finished or walked
// back from its journals: content commits' staging folders and modpack updates' folders. Only
// under the lock.
Status finish_interrupted_content_changes(const std::filesystem::path& storage);

// What of a content change the storage shows at a glance, from one listing of it.
struct ContentLeftovers {
  bool lock = false;
  bool update = false;      // a modpack update's folder
  bool commit = false;      // a content commit's staging folder
  bool index_temp = false;  // a content index write's temporary
  bool any() const { return lock || update || commit || index_temp; }
};
ContentLeftovers find_content_leftovers(const std::filesystem::path& storage);

// For the launcher's start: when the storage shows leftovers of a content change, takes the
// lock and releases it, which finishes or walks back what a dead holder left. A storage whose
// lock a live process holds is left alone. A rollback that failed is returned, its folder kept.
// While it holds the lock, ContentLock::acquire in this process waits for it rather than
// refusing.
Status finish_content_leftovers_unless_held(const std::filesystem::path& storage);

// Longest that ContentLock::acquire waits for the start-up recovery of one storage: a rollback
// of a large pack's update moves every file back.
inline constexpr std::chrono::minutes kStartupRecoveryWait{10};

// Marks a storage as being finished by the launcher's start-up recovery for as long as it
// lives; made before that takes the lock and dropped after it released it.
class StartupRecoveryMark {
 public:
  explicit StartupRecoveryMark(const std::filesystem::path& storage);
  ~StartupRecoveryMark();
  StartupRecoveryMark(const StartupRecoveryMark&) = delete;
  StartupRecoveryMark& operator=(const StartupRecoveryMark&) = delete;
  // How many acquire calls wait for a mark right now.
  static size_t waiting();

 private:
  std::optional<std::pair<dev_t, ino_t>> storage_;
};

}  // namespace vantor::game::content_install
