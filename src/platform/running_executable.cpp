/*
 * Reads the /proc/self/exe link afresh on each call and passes a failed read on as an OS error.
 */
#include "platform/running_executable.h"

#include <system_error>

namespace vantor::platform {

Result<std::filesystem::path> running_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail_os(error.value());
  return path;
}

}  // namespace vantor::platform
