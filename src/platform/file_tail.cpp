/*
 * Reads the end of a file with positioned reads over a range fixed by a single fstat. Bytes
 * appended later are left out, and a file cut short meanwhile yields fewer bytes instead of an
 * error.
 */
#include "platform/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"
#include "platform/files.h"
#include "platform/prefault.h"

namespace vantor::platform {

Result<std::string> read_file_tail(const std::filesystem::path& path, uint64_t window) {
  VANTOR_TRY(UniqueFd fd, open_nofollow(path, O_RDONLY));
  if (int code = faults::take(FaultPoint::Read)) return fail_os(code);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  const auto length = static_cast<uint64_t>(st.st_size);
  // With window 300, a length of 1000 starts at 700, while a length of 200 starts at 0 and is read
  // whole.
  auto offset = static_cast<off_t>(length > window ? length - window : 0);
  // The read fills the buffer itself: no zero-filling of pages it is about to write.
  std::string out;
  // The callback can only return a length, so a read error is carried out through this variable.
  int error = 0;
  out.resize_and_overwrite(static_cast<size_t>(length > window ? window : length),
                           [&](char* data, size_t size) {
                             prefault_for_writing(data, size);
                             size_t filled = 0;
                             while (filled < size) {
                               ssize_t n = ::pread(fd.get(), data + filled, size - filled, offset);
                               if (n < 0) {
                                 if (errno == EINTR) continue;
                                 error = errno;
                                 break;
                               }
                               if (n == 0) break;  // shortened meanwhile
                               filled += static_cast<size_t>(n);
                               offset += n;
                             }
                             // Becomes the string's length, so bytes that were never read are not
                             // exposed.
                             return filled;
                           });
  // Bytes read before the error are dropped, so a partial tail is not mistaken for a full one.
  if (error != 0) return fail_os(error);
  return out;
}

}  // namespace vantor::platform
