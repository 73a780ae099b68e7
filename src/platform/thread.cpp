/*
 * Keeps two names for a thread: the full one in thread-local storage and a shortened one handed to
 * the system. Threads started here set both before their body runs, and a body's exception ends
 * only its own thread.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <time.h>

#include <system_error>

#include "platform/faults.h"

namespace vantor::platform {
namespace {
thread_local std::string t_name;
}

std::string os_form_of_thread_name(std::string_view name) {
  if (name.size() <= kOsThreadNameBytes) return std::string(name);
  size_t cut = kOsThreadNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  // The system refuses a name over its limit outright, hence the shortened form.
  pthread_setname_np(pthread_self(), os_form_of_thread_name(name).c_str());
}

const std::string& current_thread_name() { return t_name; }

std::chrono::nanoseconds current_thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string os_thread_name() {
  char buffer[64] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

std::jthread start_named_thread(std::string name, std::function<void(std::stop_token)> body) {
  // A thread that cannot start throws, as std::jthread's own constructor does.
  if (int code = faults::take(FaultPoint::ThreadStart))
    throw std::system_error(code, std::generic_category());
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    set_current_thread_name(name);
    // An exception leaving a thread's function would end the whole program.
    try {
      body(stop);
    } catch (...) {
      // The owner sees a thread that ended without sending its result.
    }
  });
}

}  // namespace vantor::platform
