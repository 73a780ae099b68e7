/*
 * Words the end of a child process for messages.
 */
#include "game/process_exit.h"

#include <fmt/format.h>

#include <cstdint>

namespace vantor::game {

std::string exit_status_text(const platform::ExitStatus& status) {
  if (!status.exited) return fmt::format("signal: {}", status.code);
  // The cast keeps the 32 bits: -1073741510 becomes 0xc000013a.
  if (status.code < 0) return fmt::format("exit code: 0x{:x}", static_cast<uint32_t>(status.code));
  return fmt::format("exit code: {}", status.code);
}

}  // namespace vantor::game
