#pragma once

// The pack-import lock of a data directory: a file in `instances` on which one import at a
// time, in any launcher process, holds an advisory lock. A file that nobody holds was left by
// an import that a crash ended; the next import takes it over and removes that import's stages.

#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "game/reserved_names.h"
#include "platform/files.h"

namespace vantor::game::modpack {

using game::kPackImportLockName;
using game::kPackStagePrefix;
// Inside a stage until its import commits: the name of the instance folder it publishes into.
inline constexpr std::string_view kPackStageInstanceMarker = ".vantor-instance";
inline constexpr std::string_view kPackImportBusy =
    "Another pack import is active (or its lock needs recovery)";
// Rounds of opening the lock file while finishing imports keep removing it under our hands.
inline constexpr int kPackImportLockAttempts = 16;

class PackImportLock {
 public:
  // Opens or creates the lock file in `instances` (open as `instances_fd`), locks it, and
  // makes sure it is still the file at that name; then removes every stage that no running
  // import holds, after walking back what a stage that still names its instance folder (an
  // import a crash ended before it committed) published there: each file that is still the
  // staged file itself goes, then the folders that this leaves empty. A lock held elsewhere
  // fails with kPackImportBusy over the system's error.
  static Result<PackImportLock> acquire(int instances_fd, const std::filesystem::path& instances);

  PackImportLock(PackImportLock&&) noexcept = default;
  PackImportLock& operator=(PackImportLock&&) = delete;
  PackImportLock(const PackImportLock&) = delete;
  PackImportLock& operator=(const PackImportLock&) = delete;
  // Deletes the file while still holding it, so no other import ever locks a file that is
  // about to disappear.
  ~PackImportLock();

 private:
  PackImportLock(platform::UniqueFd instances_fd, platform::UniqueFd fd)
      : instances_fd_(std::move(instances_fd)), fd_(std::move(fd)) {}
  platform::UniqueFd instances_fd_;
  platform::UniqueFd fd_;
};

}  // namespace vantor::game::modpack
