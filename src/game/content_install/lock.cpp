#include "game/content_install/lock.h"

#include <string>

#include "platform/file_handles.h"
#include "platform/process.h"

namespace vantor::game::content_install {

Result<ContentLock> ContentLock::acquire(const std::filesystem::path& storage,
                                         ContentLockForm form) {
  std::filesystem::path path = storage / kContentLockFileName;
  auto created = platform::create_new_file(path);
  if (!created) {
    std::string_view busy =
        form == ContentLockForm::Installer ? kContentLockBusyInstall : kContentLockBusy;
    return fail(std::move(created.error()).context(std::string(busy)));
  }
  ContentLock lock(std::move(path), std::move(*created));
  if (form == ContentLockForm::Installer) {
    // Informational only: nothing reads it, and no stale lock is ever judged by it.
    std::string text = std::to_string(platform::current_process_id()) + "\n";
    VANTOR_TRY_VOID(platform::write_fd_all(lock.fd_.get(), text));
  }
  return lock;
}

ContentLock::ContentLock(ContentLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), held_(other.held_) {
  other.held_ = false;
}

ContentLock::~ContentLock() { release(); }

void ContentLock::release() {
  if (!held_) return;
  held_ = false;
  (void)platform::remove_file(path_);
  fd_.reset();
}

}  // namespace vantor::game::content_install
