#include "game/norvale/helper.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/file_handles.h"
#include "platform/process.h"
#include "records/json_text.h"
#include "records/json_value.h"

namespace vantor::game::norvale {

namespace fs = std::filesystem;

namespace {

// The captured standard output lives in an unlinked file beside the log: nothing of it is
// left behind, even when the launcher dies during a run.
constexpr std::string_view kCaptureFilePrefix = ".tmp";

// How many trailing bytes form the start of a UTF-8 sequence that the next read completes.
// Those wait for the next pass, so a character split across two reads is not lost to U+FFFD.
size_t incomplete_utf8_tail(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    }
    return len > back ? back : 0;
  }
  return 0;
}

// Only a JSON object can carry progress, and an object begins with a brace after any white
// space: other lines are passed over without the parser.
bool may_be_object(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '{';
}

void send_line_events(std::string_view line, const ProgressSink& progress) {
  if (!may_be_object(line)) return;
  auto value = records::read_json_value(line);
  if (!value || !value->as_object()) return;
  const records::JsonValue* message = value->find("message");
  const records::JsonValue* error = value->find("error");
  const std::string* text = message ? message->as_string() : nullptr;
  if (!text && error) text = error->as_string();
  if (text) send_progress(progress, progress_stage_event(*text, 0, 0));
  const records::JsonValue* fraction = value->find("fraction");
  if (!fraction || !fraction->is_number()) return;
  const double f = fraction->as_f64().value_or(NAN);
  if (!std::isfinite(f)) return;
  const auto done =
      static_cast<uint64_t>(std::floor(std::clamp(f, 0.0, 1.0) * double(kHelperProgressTotal)));
  send_progress(progress,
                progress_count_event(std::string(kPreparingResources), done, kHelperProgressTotal));
}

// What one run of the polling loop carries from pass to pass.
struct HelperRun {
  platform::Child& child;
  const platform::AnonymousFile& capture;
  int log_fd;
  // The log's length before the run, so what the child itself appended can be told apart
  // from what the loop copied there.
  uint64_t log_start = 0;
  uint64_t copied_to_log = 0;
  uint64_t consumed = 0;  // bytes of the capture read so far
  std::string pending{};  // the start of a UTF-8 sequence that is not complete yet
  // All output so far as text. Each piece is converted whole, its end never inside a
  // character, so the pieces together read as the whole output converted at once.
  std::string text{};
  size_t line_start = 0;  // the text before this offset has been cut into lines
};

Status check_output_limits(HelperRun& run) {
  VANTOR_TRY(uint64_t captured, run.capture.size());
  if (captured > kHelperOutputLimit - 1) return fail(std::string(kHelperOutputExceeded));
  VANTOR_TRY(uint64_t log_size, platform::descriptor_size(run.log_fd));
  const uint64_t grown = log_size > run.log_start ? log_size - run.log_start : 0;
  const uint64_t from_child = grown > run.copied_to_log ? grown - run.copied_to_log : 0;
  if (from_child > kHelperOutputLimit - 1) return fail(std::string(kHelperOutputExceeded));
  return {};
}

Status take_new_output(HelperRun& run, const ProgressSink& progress, bool final_pass) {
  VANTOR_TRY(std::string fresh,
             run.capture.read_at(run.consumed, kHelperOutputLimit - run.consumed));
  if (fresh.empty() && !(final_pass && !run.pending.empty())) return {};
  run.consumed += fresh.size();
  std::string bytes =
      run.pending.empty() ? std::move(fresh) : std::exchange(run.pending, {}) + fresh;
  if (!final_pass) {
    const size_t tail = incomplete_utf8_tail(bytes);
    run.pending = bytes.substr(bytes.size() - tail);
    bytes.resize(bytes.size() - tail);
  }
  if (bytes.empty()) return {};
  std::string piece = records::is_valid_utf8(bytes) ? std::move(bytes) : lossy_utf8(bytes);
  VANTOR_TRY_VOID(platform::write_fd_all(run.log_fd, piece));
  run.copied_to_log += piece.size();
  // Only the new text is searched for line feeds, and a line is cut by moving an offset, so
  // a helper printing many short lines costs little more than a quiet one.
  size_t scan = run.text.size();
  run.text += piece;
  for (size_t feed; (feed = run.text.find('\n', scan)) != std::string::npos; scan = feed + 1) {
    send_line_events(std::string_view(run.text).substr(run.line_start, feed + 1 - run.line_start),
                     progress);
    run.line_start = feed + 1;
  }
  return {};
}

// The polling loop: one look at the clock, the child, the output sizes and the new output per
// pass, never blocking on the child for longer than one pause.
Result<HelperOutcome> read_helper_progress(const SharedCancelFlag& cancel,
                                           std::chrono::steady_clock::time_point start,
                                           std::chrono::milliseconds timeout, HelperRun& run,
                                           const ProgressSink& progress) {
  auto cancelled = [&] { return cancel && cancel->is_cancelled(); };
  if (cancelled()) return fail(std::string(kHelperCancelled));
  while (true) {
    if (std::chrono::steady_clock::now() - start >= timeout) {
      return fail(std::string(kHelperTimedOut));
    }
    VANTOR_TRY(std::optional<platform::ExitStatus> status, run.child.try_wait());
    VANTOR_TRY_VOID(check_output_limits(run));
    VANTOR_TRY_VOID(take_new_output(run, progress, status.has_value()));
    if (status) return HelperOutcome{status->success(), std::move(run.text)};
    const auto deadline =
        std::min(std::chrono::steady_clock::now() + kHelperPollInterval, start + timeout);
    VANTOR_TRY_VOID(run.child.wait_until(deadline));
    if (cancelled()) return fail(std::string(kHelperCancelled));
  }
}

}  // namespace

Result<HelperOutcome> run_norvale_helper(ProcessCommand command, const SharedCancelFlag& cancel,
                                         const ProgressSink& progress, const fs::path& log_path,
                                         std::chrono::milliseconds timeout) {
  const fs::path log_dir = log_path.parent_path();
  if (log_dir.empty()) return fail(std::string(kMissingLogDirectory));
  VANTOR_TRY_VOID(platform::create_dirs(log_dir));
  VANTOR_TRY(platform::AnonymousFile capture,
             platform::AnonymousFile::create(log_dir, kCaptureFilePrefix));
  VANTOR_TRY(platform::UniqueFd log, platform::open_append_file(log_path));
  VANTOR_TRY(uint64_t log_start, platform::descriptor_size(log.get()));

  command.stdin_mode = platform::StreamMode::Null;
  command.stdout_mode = platform::StreamMode::Descriptor;
  command.stdout_descriptor = capture.fd();
  command.stderr_mode = platform::StreamMode::Descriptor;
  command.stderr_descriptor = log.get();
  platform::SpawnOptions options = to_spawn_options(command);
  // A descendant that leaves the helper's process group or session still ends with the run.
  options.end_whole_tree = true;
  VANTOR_TRY(platform::Child child,
             add_error_context(platform::spawn_process(options), kStartHelperContext));
  const auto start = std::chrono::steady_clock::now();

  HelperRun run{.child = child, .capture = capture, .log_fd = log.get(), .log_start = log_start};
  auto outcome = read_helper_progress(cancel, start, timeout, run, progress);
  // Whatever the helper left running ends with it, wherever in its tree it is.
  child.terminate_group(std::chrono::milliseconds(0));
  return outcome;
}

}  // namespace vantor::game::norvale
