#pragma once

// game/service/: the game service: install-and-launch jobs, game sessions and their output.

// What the console shows of an instance's log: the tail of launcher.log or installer.log with
// every complete log4j XML event rewritten as one readable line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantor::game::service {

inline constexpr std::string_view kInstallerLogName = "installer.log";
inline constexpr uint64_t kMinConsoleBytes = 131072;
inline constexpr uint64_t kMaxConsoleBytes = 8388608;

std::filesystem::path console_log_path(bool installer_log, const std::filesystem::path& data_dir,
                                       uint64_t instance_id);
// Never fails: a missing or unreadable file gives the empty text.
std::string load_console_log(const std::filesystem::path& data_dir, uint64_t instance_id,
                             bool installer_log, uint64_t max_bytes);
// The events of `text` as single lines, everything else unchanged.
std::string rewrite_log4j_events(std::string_view text);
// The value of `name="..."` in an opening tag's attribute text, undecoded; empty when absent.
std::string log4j_attribute(std::string_view attributes, std::string_view name);
bool installer_log_is_newer(const std::filesystem::path& data_dir, uint64_t instance_id);

}  // namespace vantor::game::service
