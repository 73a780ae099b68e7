/*
 * Passes the body to the platform's named-thread starter behind a lambda that drops the stop
 * token, so asking the jthread to stop does not interrupt the body.
 */
#include "launcher_state/worker_thread.h"

#include <exception>
#include <system_error>

#include "platform/thread.h"

namespace vantor::launcher_state {

Result<std::jthread> start_worker_thread(std::string name, std::function<void()> body) {
  try {
    return platform::start_named_thread(std::move(name),
                                        [body = std::move(body)](std::stop_token) { body(); });
  } catch (const std::system_error& e) {
    // Must precede the std::exception handler, its base class, or the OS error code would be lost.
    return fail_os(e.code().value());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace vantor::launcher_state
