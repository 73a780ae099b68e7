/*
 * Watches a running game and words how it ended. Each round looks at the log's size, then at the
 * process, then at the cancel flag. Once the game is over, the tail of its log is searched for
 * known graphics failures, and such a finding outranks both the exit code and a requested stop.
 */
#include "game/service/exit_report.h"

#include "game/process_exit.h"
#include "platform/file_reader.h"
#include "platform/file_tail.h"
#include "platform/files.h"

namespace vantor::game::service {

namespace {

ErrorChain game_failure(std::string text) {
  return ErrorChain(std::move(text), ErrorKind::GameFailure);
}

// An unreadable log and a log without a known failure both give none, so the caller falls back to
// the plain outcome.
std::optional<std::string> diagnose_tail(const std::filesystem::path& log_path) {
  std::optional<std::string> tail = read_log_tail(log_path, kExitTailBytes);
  if (!tail) return std::nullopt;
  return diagnose_graphics_failure(*tail);
}

}  // namespace

std::optional<std::string> read_log_tail(const std::filesystem::path& path, uint64_t max_bytes) {
  auto bytes = platform::read_file_tail(path, max_bytes);
  if (!bytes) return std::nullopt;
  return lossy_utf8(*bytes);
}

std::optional<std::string> diagnose_graphics_failure(std::string_view text) {
  // This signature is required; the other two only refine the answer. A Vulkan refusal without the
  // display failure still gives the general sentence.
  if (text.find(kBackendFailureSignature) == std::string_view::npos) return std::nullopt;
  const bool display = text.find(kDisplayFailureSignature) != std::string_view::npos;
  const bool vulkan = text.find(kVulkanRefusalSignature) != std::string_view::npos;
  if (display && vulkan) return std::string(kVoxyBlocksVulkan);
  if (display) return std::string(kEglDisplayFailed);
  return std::string(kNoGraphicsBackend);
}

Result<std::string> report_game_exit(platform::Child& game, const std::filesystem::path& log_path,
                                     const SharedCancelFlag& cancel,
                                     const std::function<void()>& log_grew) {
  // The log only tells the console when to read again; without it the game is still watched.
  auto log = platform::FileReader::open(log_path);
  std::optional<platform::FileReader> watched;
  if (log) watched.emplace(std::move(*log));
  uint64_t last_size = 0;
  auto look_at_log = [&] {
    if (!watched) return;
    if (auto size = watched->size(); !size) {
      // Dropping the reader ends the log calls for good, but not the watch on the process.
      watched.reset();
    } else if (*size != last_size) {
      // Any change of size counts, also a shrinking file. As last_size starts at 0, a log that
      // already has content is reported on the first look.
      if (log_grew) log_grew();
      last_size = *size;
    }
  };
  while (true) {
    look_at_log();
    VANTOR_TRY(auto status, game.try_wait());
    // The flag matters only while the game still runs; if it has already ended, its real outcome
    // is reported.
    if (!status && cancel && cancel->is_cancelled()) {
      game.terminate_group(kStopGrace);
      if (auto diagnosis = diagnose_tail(log_path)) return fail(game_failure(*diagnosis));
      return fail(std::string(kGameStopped));
    }
    if (!status) {
      // Waiting on the process itself: an exit is seen at once, a stop within one interval.
      VANTOR_TRY(status, game.wait_until(std::chrono::steady_clock::now() + kExitWatchInterval));
      // The wait ran out without an exit, so the next round looks at the log and the flag again.
      if (!status) continue;
    }
    // What the game wrote last is shown before its end is.
    look_at_log();
    // Tested before the exit status, so a game that logs a graphics failure and then exits with
    // code 0 still counts as failed.
    if (auto diagnosis = diagnose_tail(log_path)) return fail(game_failure(*diagnosis));
    if (!status->success())
      return fail(game_failure(fmt::format(fmt::runtime(kExitedWith), exit_status_text(*status))));
    return std::string(kExitedNormally);
  }
}

}  // namespace vantor::game::service
