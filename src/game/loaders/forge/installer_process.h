#pragma once

// Runs a loader's official installer headless, with everything it prints in one log file, and
// decides from its exit code and its log whether the client installation really happened.
// No installer process, nor anything it started, outlives a run that does not succeed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/process_command.h"
#include "game/transfers.h"
#include "platform/process.h"

namespace vantor::game::loaders::forge {

// One installer run, from just after the start, on the monotonic clock.
inline constexpr auto kInstallerTimeout = std::chrono::seconds(1200);
inline constexpr auto kInstallerPollInterval = std::chrono::milliseconds(100);
// The end of the log searched for a success line, and for the line shown as progress.
inline constexpr uint64_t kSuccessScanWindowBytes = 65536;
inline constexpr uint64_t kLastLineWindowBytes = 8192;
// Unicode scalar values of a log line in progress texts and messages.
inline constexpr size_t kMaxReportedLineChars = 400;
// A whole line, compared after trimming white space.
inline constexpr std::string_view kInstallerSuccessLine =
    "Successfully installed client into launcher.";
// Anywhere in a line.
inline constexpr std::string_view kInstallerSuccessPhrase = "The client installed successfully";

// java -Djava.awt.headless=true -jar <installer> --installClient <target>, working in the
// target directory, standard input from the null device. A "javaw.exe" (any letter case)
// becomes the "java.exe" beside it. Pure: nothing is checked on disk.
ProcessCommand build_installer_command(const std::filesystem::path& java,
                                       const std::filesystem::path& installer_jar,
                                       const std::filesystem::path& target_dir);

// Runs the command with standard output and error both into the log file (created or
// truncated), polling every 100 ms: each new last log line goes to the sink as a stage event
// "Installer: <line>". Succeeds only on exit code 0 with a success line in the last 64 KiB of
// the log and the client's cancel flag still clear. Every other end kills the process tree.
Status run_official_installer(const download::DownloadClient& client, ProcessCommand command,
                              const std::filesystem::path& log_path, const ProgressSink& sink);

// Ends the child and every process of its group, then reaps the child; never fails.
void kill_process_tree(platform::Child& child);

// True when the last 64 KiB of the log hold a success line.
Result<bool> installer_log_confirms_success(const std::filesystem::path& log_path);

// The last line of the log that is not blank, trimmed and cut to 400 characters; empty when
// there is none. Reads only the last 8 KiB.
Result<std::string> last_installer_log_line(const std::filesystem::path& log_path);

namespace detail {
// The monotonic clock the time-out is measured on; tests give their own to reach it.
using InstallerClock = std::function<std::chrono::steady_clock::time_point()>;
Status run_official_installer_timed(const download::DownloadClient& client, ProcessCommand command,
                                    const std::filesystem::path& log_path, const ProgressSink& sink,
                                    const InstallerClock& clock);
}  // namespace detail

}  // namespace vantor::game::loaders::forge
