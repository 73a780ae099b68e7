#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"

namespace vantor::platform {

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  // Non-blocking: opening a FIFO would otherwise wait for a writer. Reads of a regular file
  // are not affected by the flag.
  VANTOR_TRY(UniqueFd fd, open_nofollow(path, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) return fail_os(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  return FileReader(std::move(fd));
}

Result<uint64_t> FileReader::size() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return fail_errno();
  return static_cast<uint64_t>(st.st_size);
}

Result<size_t> FileReader::read(std::span<char> out) {
  if (int code = faults::take(FaultPoint::Read)) return fail_os(code);
  while (true) {
    ssize_t n = ::read(fd_.get(), out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

}  // namespace vantor::platform
