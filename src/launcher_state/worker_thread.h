#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/error_chain.h"

namespace vantor::launcher_state {

// Starts an owned, named worker thread; a thread that cannot start is an error value, not an
// exception. The body must not throw (whatever escapes is swallowed by the thread).
Result<std::jthread> start_worker_thread(std::string name, std::function<void()> body);

}  // namespace vantor::launcher_state
