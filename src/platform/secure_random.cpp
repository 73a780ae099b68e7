/*
 * Fills a caller's buffer with random bytes, asking getrandom first and reading /dev/urandom only
 * when that fails. A source installed by the scoped class takes the place of both, and its answer
 * is final even when it is false. One mutex guards that source wherever it is set, cleared or
 * used.
 */
#include "platform/secure_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vantor::platform {

namespace {

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}
std::function<bool(std::span<unsigned char>)>& test_source() {
  static std::function<bool(std::span<unsigned char>)> source;
  return source;
}

bool from_getrandom(std::span<unsigned char> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A call may give fewer bytes than asked, so the next one goes on after those already filled.
    done += static_cast<size_t>(n);
  }
  return true;
}

bool from_urandom(std::span<unsigned char> out) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == out.size();
}

}  // namespace

bool secure_random_bytes(std::span<unsigned char> out) {
  {
    std::lock_guard lock(source_mutex());
    // The source runs with the mutex held, so it must not itself call secure_random_bytes.
    if (test_source()) return test_source()(out);
  }
  return from_getrandom(out) || from_urandom(out);
}

namespace detail {
ScopedRandomSource::ScopedRandomSource(std::function<bool(std::span<unsigned char>)> source) {
  std::lock_guard lock(source_mutex());
  test_source() = std::move(source);
}
ScopedRandomSource::~ScopedRandomSource() {
  std::lock_guard lock(source_mutex());
  test_source() = nullptr;
}
}  // namespace detail

}  // namespace vantor::platform
