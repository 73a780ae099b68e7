#pragma once

#include <string>

#include "platform/process.h"

namespace vantor::game {

// How a child process ended, for messages: "exit code: 1"; a code that is negative as a
// signed 32-bit number in lower-case hexadecimal ("exit code: 0xc000013a"); "signal: 9" for
// a child ended by a signal.
std::string exit_status_text(const platform::ExitStatus& status);

}  // namespace vantor::game
