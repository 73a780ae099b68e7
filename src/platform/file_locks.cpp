/*
 * Takes an flock lock on a file, giving up at once when it is held.
 */
#include "platform/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vantor::platform {

Result<std::optional<UniqueFd>> try_lock_whole_file(const std::filesystem::path& path) {
  VANTOR_TRY(UniqueFd fd, open_nofollow(path, O_RDWR | O_CREAT));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Returning here closes the descriptor. A second open within this same process is refused too.
    if (errno == EWOULDBLOCK) return std::nullopt;
    return fail_errno();
  }
  return std::optional<UniqueFd>(std::move(fd));
}

}  // namespace vantor::platform
