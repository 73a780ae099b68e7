#pragma once

// `.content.lock` in the instance storage: created new by every operation that changes
// managed content, so two never overlap, also across launcher processes. It is a file whose
// existence counts (other subsystems and processes look for it), not an advisory lock; a
// lock left by a crashed process stays until the user removes it.

#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "game/reserved_names.h"
#include "platform/files.h"

namespace vantor::game::content_install {

using game::kContentLockFileName;
inline constexpr std::string_view kContentLockBusyInstall =
    "Another content operation is active (or a stale .content.lock needs review)";
inline constexpr std::string_view kContentLockBusy = "Another content operation is active";

enum class ContentLockForm {
  Installer,  // writes the process id and a line feed; refusal names a stale lock
  Adoption,   // leaves the file empty (also the modpack update and registry shader install)
};

class ContentLock {
 public:
  // Creates storage/.content.lock; fails with the form's message over the system error.
  static Result<ContentLock> acquire(const std::filesystem::path& storage, ContentLockForm form);

  ContentLock(ContentLock&& other) noexcept;
  ContentLock& operator=(ContentLock&&) = delete;
  ContentLock(const ContentLock&) = delete;
  ContentLock& operator=(const ContentLock&) = delete;
  // Releases: the file is deleted (a failure ignored), then its handle closed.
  ~ContentLock();

  const std::filesystem::path& path() const { return path_; }
  void release();

 private:
  ContentLock(std::filesystem::path path, platform::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  bool held_ = true;
};

}  // namespace vantor::game::content_install
