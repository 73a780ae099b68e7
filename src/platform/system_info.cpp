#include "platform/system_info.h"

#include <sys/utsname.h>

namespace vantor::platform {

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
    if (::uname(&u) == 0) s.os_version = u.release;
    return s;
  }();
  return info;
}

}  // namespace vantor::platform
