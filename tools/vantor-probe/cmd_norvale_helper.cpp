// Runs one companion program through the launcher's helper runner and shows what the launcher
// sees of it: its progress events, how it ended and its standard output.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include "core/cancel_flag.h"
#include "core/text.h"
#include "game/norvale/helper.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;

namespace {

using probe::print_line;

Result<std::chrono::milliseconds> parse_seconds(const std::optional<std::string>& text) {
  if (!text) return fail("--timeout SECONDS is required");
  double seconds = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > 1e9)
    return fail(fmt::format("--timeout needs a number of seconds, not {}", *text));
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000)));
}

// A stage text comes from the helper: one with control characters is shown quoted, so it
// cannot forge further lines.
std::string shown(const std::string& text) {
  return has_control_char(text) ? quoted_text(text) : text;
}

Status norvale_helper_command(probe::Args& args) {
  std::vector<std::string> command_line = args.take_after_separator();
  auto log = args.option("--log");
  VANTOR_TRY(auto timeout, parse_seconds(args.option("--timeout")));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("the program goes after --");
  if (!log) return fail("--log FILE is required");
  if (command_line.empty()) return fail("-- PROG [ARG...] is required");
  ProcessCommand command;
  command.program = command_line.front();
  command.args.assign(command_line.begin() + 1, command_line.end());
  auto sink = [](ProgressEvent event) {
    if (event.kind == kProgressStage) {
      print_line("stage: " + shown(event.label));
    } else {
      print_line(fmt::format("progress: {}/{}", event.done, event.total));
    }
  };
  VANTOR_TRY(auto outcome, norvale::run_norvale_helper(std::move(command), make_cancel_flag(), sink,
                                                       *log, timeout));
  print_line(outcome.success ? "exit: success" : "exit: failure");
  print_line("output:");
  std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale helper", "--log FILE --timeout SECONDS -- PROG [ARG...]",
                     norvale_helper_command);
