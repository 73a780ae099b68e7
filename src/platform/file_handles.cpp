/*
 * Opens, measures and removes files, and provides AnonymousFile, which loses its name right after
 * its exclusive creation and lives on through its descriptor alone. Operations that consult a
 * fault point do so before their system call, so an injected error leaves the disk untouched.
 */
#include "platform/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"

namespace vantor::platform {

namespace {
constexpr size_t kReadChunk = 65536;

// Turns an injected errno into a failed Status, which VANTOR_TRY_VOID passes on to the caller.
Status injected_or_ok(FaultPoint point) {
  if (int code = faults::take(point)) return fail_os(code);
  return {};
}
}  // namespace

Result<UniqueFd> create_new_file(const fs::path& path) {
  return open_nofollow(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
}

Result<UniqueFd> open_append_file(const fs::path& path) {
  return open_nofollow(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
}

Result<uint64_t> descriptor_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_errno();
  return static_cast<uint64_t>(st.st_size);
}

Status remove_file(const fs::path& path) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::Unlink));
  if (::unlink(path.c_str()) != 0) return fail_errno();
  return {};
}

Result<AnonymousFile> AnonymousFile::create(const fs::path& dir, std::string_view prefix) {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::CreateTemp));
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    fs::path candidate = dir / (std::string(prefix) + random_suffix());
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      UniqueFd owned(fd);
      // If the name cannot be dropped, creation fails and the owner closes the descriptor; the
      // named file stays behind.
      if (::unlink(candidate.c_str()) != 0) return fail_errno();
      return AnonymousFile(std::move(owned));
    }
    // Only a name clash is worth another random suffix; any other error would meet the next name
    // too.
    if (errno != EEXIST) return fail_errno();
  }
  return fail("too many temporary files exist");
}

Result<std::string> AnonymousFile::read_at(uint64_t offset, uint64_t cap) const {
  VANTOR_TRY_VOID(injected_or_ok(FaultPoint::Read));
  std::string out;
  char buffer[kReadChunk];
  while (out.size() < cap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, cap - out.size()));
    // The offset advances by what has been gathered: from offset 100 with cap 70000, a full first
    // read takes 65536 bytes, and the next asks for 4464 at 65636.
    ssize_t n = ::pread(fd_.get(), buffer, want, static_cast<off_t>(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace vantor::platform
