// `console-text` and `byte-size`: the console's text pipeline and the byte-size text, as the
// console page uses them.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "probe.h"
#include "ui/model/byte_size.h"
#include "ui/model/console_text.h"

using namespace vantor;

namespace {

// Runs the text functions of the console page, or its byte-size formatter, on command-line input
// and writes the result to stdout. Both commands take their numbers through one strict parser,
// which refuses signs, trailing characters and overflow. For console text, the whole file is read
// into memory, cleaned first, and then filtered by search, level and history.
Result<uint64_t> parse_number(const std::string& text, std::string_view what) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return fail(fmt::format("{} must be a non-negative integer", what));
  return value;
}

VANTOR_PROBE_COMMAND("console-text", "FILE [--level 0|1|2] [--search T] [--history N]",
                     [](probe::Args& args) -> Status {
  uint8_t level = 0;
  if (auto text = args.option("--level")) {
    // Comparing the exact text keeps out forms such as "01" and leaves the conversion below with
    // three cases only.
    if (*text != "0" && *text != "1" && *text != "2") return fail("--level must be 0, 1 or 2");
    level = static_cast<uint8_t>(*text == "0" ? 0 : *text == "1" ? 1 : 2);
  }
  const std::string search = args.option("--search").value_or("");
  uint64_t history = 5000;
  if (auto text = args.option("--history")) {
    auto parsed = parse_number(*text, "--history");
    if (!parsed) return std::unexpected(parsed.error());
    history = *parsed;
  }
  auto rest = args.positional();
  if (!rest) return std::unexpected(rest.error());
  if (rest->size() != 1) return fail("console-text takes one FILE");
  // Binary mode hands carriage returns and other raw bytes to the cleaning step unchanged on every
  // platform.
  std::ifstream in(rest->front(), std::ios::binary);
  if (!in) return fail(fmt::format("Cannot read {}", rest->front()));
  std::ostringstream content;
  content << in.rdbuf();
  const std::string shown =
      ui::build_console_text(ui::clean_console_text(content.str()), search, level, history);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  // The newline is added only after some text, so an empty result prints no bytes at all and
  // differs from one blank line.
  if (!shown.empty()) std::fputc('\n', stdout);
  return {};
});

VANTOR_PROBE_COMMAND("byte-size", "N", [](probe::Args& args) -> Status {
  auto rest = args.positional();
  if (!rest) return std::unexpected(rest.error());
  if (rest->size() != 1) return fail("byte-size takes one number");
  auto bytes = parse_number(rest->front(), "N");
  if (!bytes) return std::unexpected(bytes.error());
  std::printf("%s\n", ui::format_byte_size(*bytes).c_str());
  return {};
});

}  // namespace
