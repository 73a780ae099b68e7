#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vantor::platform {

// Linux keeps 15 bytes of a thread name (plus the terminator).
inline constexpr size_t kOsThreadNameBytes = 15;

// Names the calling thread: the OS sees the first 15 bytes (cut at a character boundary),
// our own diagnostics keep the whole name.
void set_current_thread_name(std::string_view name);
// The full name given to set_current_thread_name on this thread, or empty.
const std::string& current_thread_name();
// The name as the OS stores it for this thread.
std::string os_thread_name();
// The OS form of a name: at most 15 bytes, never splitting a UTF-8 sequence.
std::string os_form_of_thread_name(std::string_view name);

// CPU time the calling thread has used so far.
std::chrono::nanoseconds current_thread_cpu_time();

// Starts a thread that names itself first. The body must not throw: anything that escapes is
// caught so a fault reads as a thread that ended without a result.
std::jthread start_named_thread(std::string name, std::function<void(std::stop_token)> body);

}  // namespace vantor::platform
