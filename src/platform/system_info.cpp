/*
 * Builds one description of the platform on the first call and returns a reference to that same
 * object from then on. The architecture is fixed when the program is compiled, while the version
 * is cut out of the kernel release at run time.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

namespace vantor::platform {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The digits starting at `pos`; its end, or `pos` when there is none.
size_t digits_end(std::string_view text, size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}
}  // namespace

std::string first_dotted_version(std::string_view text) {
  constexpr int kMinNumbers = 3;
  constexpr int kMaxNumbers = 4;
  for (size_t start = 0; start < text.size(); ++start) {
    if (!is_digit(text[start])) continue;
    size_t end = digits_end(text, start);
    int numbers = 1;
    while (numbers < kMaxNumbers && end + 1 < text.size() && text[end] == '.' &&
           is_digit(text[end + 1])) {
      end = digits_end(text, end + 1);
      ++numbers;
    }
    if (numbers >= kMinNumbers) return std::string(text.substr(start, end - start));
  }
  return {};
}

const SystemInfo& system_info() {
  static const SystemInfo info = [] {
    SystemInfo s;
    s.os_name = "linux";
#if defined(__x86_64__)
    s.arch = "x86_64";
    s.arch_short = "x64";
#elif defined(__aarch64__)
    s.arch = "aarch64";
    s.arch_short = "aarch64";
#elif defined(__i386__)
    s.arch = "x86";
    s.arch_short = "x86";
#else
    s.arch = "unknown";
    s.arch_short = "unknown";
#endif
    s.natives_classifier = "natives-linux";
    s.java_archive_suffix = ".tar.gz";
    s.executable_suffix = "";
    utsname u{};
    // If uname fails, the version stays empty.
    if (::uname(&u) == 0) s.os_version = first_dotted_version(u.release);
    return s;
  }();
  return info;
}

}  // namespace vantor::platform
