#pragma once

// Turning a loaded game or installer log into what the console shows. Qt-free so the probe
// and the benchmark run the very code the window runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::ui {

enum class ConsoleLineClass : uint8_t { None, TraceOrDebug, Info, Warning, Error };

struct ConsoleLineKind {
  ConsoleLineClass line_class = ConsoleLineClass::None;
  // Byte range of the word that decided the class; empty for None.
  size_t word_begin = 0;
  size_t word_end = 0;
};

// The severity filter of the console: 0 all lines, 1 warnings and errors, 2 errors only.
inline constexpr uint8_t kConsoleLevelAll = 0;
inline constexpr uint8_t kConsoleLevelWarnings = 1;
inline constexpr uint8_t kConsoleLevelErrors = 2;

// Terminal control sequences removed, then "\r\n" and lone "\r" turned into "\n".
std::string clean_console_text(std::string_view text);
// The same, in the text's own buffer: cleaning never lengthens a text, so a whole log is
// cleaned without a second copy of it.
void clean_console_text_in_place(std::string& text);

ConsoleLineClass classify_console_line_class(std::string_view line);
ConsoleLineKind classify_console_line(std::string_view line);

// The severity of the entry a line belongs to: a line with a class, one that starts with "["
// and a build status line ("Compiling ", "Finished ", ...) start an entry of their own; any
// other line continues the entry before it (`previous`; a first line starts a normal one).
uint8_t console_entry_severity(std::string_view line, ConsoleLineClass line_class,
                               std::optional<uint8_t> previous);

// Groups the lines into entries by their level tags, keeps the entries at `level` or above
// that contain `search` (trimmed, compared without case), and gives the last `history` of
// their lines joined by "\n". Only the end of the text that the history reaches is read.
std::string build_console_text(std::string_view text, std::string_view search, uint8_t level,
                               uint64_t history);
// The same text as the stretches of `text` it is made of, oldest first, to be joined by "\n":
// a writer of the shown text need not copy it first.
std::vector<std::string_view> build_console_runs(std::string_view text, std::string_view search,
                                                 uint8_t level, uint64_t history);

}  // namespace vantor::ui
