#include "game/loaders/forge/installer_process.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "game/process_exit.h"
#include "platform/file_metadata.h"
#include "platform/file_tail.h"

namespace vantor::game::loaders::forge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWindowedJava = "javaw.exe";
constexpr std::string_view kConsoleJava = "java.exe";
constexpr std::string_view kProgressPrefix = "Installer: ";

// The lines of a decoded log window; a '\r' before a '\n' belongs to the line break.
std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> read_log_window(const fs::path& log_path, uint64_t window) {
  VANTOR_TRY(std::string bytes, platform::read_file_tail(log_path, window));
  return lossy_utf8(bytes);
}

// The last log line for a message: the empty text when the log cannot be read.
std::string log_summary(const fs::path& log_path) {
  auto line = last_installer_log_line(log_path);
  return line ? std::move(*line) : std::string();
}

// Takes the ended installer over: a failed run first ends what the installer left running, so
// the log holds still while its last line is read for the message.
Status judge_exit(const download::DownloadClient& client, platform::Child& child,
                  const platform::ExitStatus& status, const fs::path& log_path) {
  if (!status.success()) {
    kill_process_tree(child);
    return fail(format_context("Official installer exited with {}: {}; see {}",
                               exit_status_text(status), log_summary(log_path), log_path));
  }
  auto confirmed = installer_log_confirms_success(log_path);
  if (!confirmed || !*confirmed) kill_process_tree(child);
  if (!confirmed) return fail(std::move(confirmed.error()));
  if (!*confirmed) {
    return fail(
        format_context("Official installer did not confirm a successful client installation: "
                       "{}; see {}",
                       log_summary(log_path), log_path));
  }
  if (auto cancelled = check_cancelled(client.cancel); !cancelled) {
    kill_process_tree(child);
    return cancelled;
  }
  return {};
}

// Polls the running installer until it ends, the run times out or the operation is cancelled.
// `judged` tells that the exit handling took the ended installer over.
Status watch_installer(const download::DownloadClient& client, platform::Child& child,
                       const fs::path& log_path, const ProgressSink& sink,
                       const detail::InstallerClock& clock, bool& judged) {
  const auto deadline = clock() + kInstallerTimeout;
  std::string reported;
  while (true) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    if (clock() >= deadline) {
      return fail(format_context("Official installer timed out; see {}", log_path));
    }
    VANTOR_TRY(std::optional<platform::ExitStatus> ended, child.try_wait());
    if (ended) {
      judged = true;
      return judge_exit(client, child, *ended, log_path);
    }
    auto line = last_installer_log_line(log_path);
    if (line && !line->empty() && *line != reported) {
      reported = std::move(*line);
      if (sink) sink(progress_stage_event(std::string(kProgressPrefix) + reported, 0, 0));
    }
    // One poll interval, cut short when the installer ends; its status is read above.
    (void)child.wait_until(std::chrono::steady_clock::now() + kInstallerPollInterval);
  }
}

}  // namespace

ProcessCommand build_installer_command(const fs::path& java, const fs::path& installer_jar,
                                       const fs::path& target_dir) {
  ProcessCommand command;
  command.program = java;
  if (ascii_iequals(java.filename().native(), kWindowedJava)) {
    command.program = java.parent_path() / kConsoleJava;
  }
  command.args = {"-Djava.awt.headless=true", "-jar", installer_jar.native(), "--installClient",
                  target_dir.native()};
  command.working_dir = target_dir;
  command.stdin_mode = platform::StreamMode::Null;
  return command;
}

void kill_process_tree(platform::Child& child) {
  // The installer's helpers share its process group, so one forced stop of the group ends
  // the whole tree, also when the installer itself has already exited.
  if (child.pid() > 1) child.terminate_group(std::chrono::milliseconds(0));
}

Result<bool> installer_log_confirms_success(const fs::path& log_path) {
  VANTOR_TRY(std::string text, read_log_window(log_path, kSuccessScanWindowBytes));
  return std::ranges::any_of(split_log_lines(text), [](std::string_view line) {
    return trim_white_space(line) == kInstallerSuccessLine ||
           line.find(kInstallerSuccessPhrase) != std::string_view::npos;
  });
}

Result<std::string> last_installer_log_line(const fs::path& log_path) {
  VANTOR_TRY(std::string text, read_log_window(log_path, kLastLineWindowBytes));
  const auto lines = split_log_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view trimmed = trim_white_space(*it);
    if (!trimmed.empty()) return std::string(first_chars(trimmed, kMaxReportedLineChars));
  }
  return std::string();
}

Status run_official_installer(const download::DownloadClient& client, ProcessCommand command,
                              const fs::path& log_path, const ProgressSink& sink) {
  return detail::run_official_installer_timed(client, std::move(command), log_path, sink,
                                              [] { return std::chrono::steady_clock::now(); });
}

namespace detail {

Status run_official_installer_timed(const download::DownloadClient& client, ProcessCommand command,
                                    const fs::path& log_path, const ProgressSink& sink,
                                    const InstallerClock& clock) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  VANTOR_TRY(platform::UniqueFd log,
             add_formatted_error_context(platform::create_file_for_writing(log_path),
                                         "Create installer log {}", log_path));
  // Both streams share one open file, so their lines land in the order they were written.
  command.stdout_mode = platform::StreamMode::Descriptor;
  command.stdout_descriptor = log.get();
  command.stderr_mode = platform::StreamMode::Descriptor;
  command.stderr_descriptor = log.get();
  VANTOR_TRY(platform::Child child,
             add_error_context(start_process(command), "Start official loader installer"));
  log.reset();
  bool judged = false;
  Status outcome = watch_installer(client, child, log_path, sink, clock, judged);
  if (!outcome && !judged) kill_process_tree(child);
  return outcome;
}

}  // namespace detail

}  // namespace vantor::game::loaders::forge
