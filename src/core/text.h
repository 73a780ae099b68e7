#pragma once

// Unicode text rules for every name, field and message the launcher checks or shows. Text is
// UTF-8; an invalid byte reads as U+FFFD over that one byte, so no rule reads past a broken
// sequence and every rule sees the same characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the scalar value at `pos` and advances `pos` past it.
char32_t next_char(std::string_view text, size_t& pos);

// Inline: the JSON reader's string decoding runs it once per escape.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Unicode White_Space.
bool is_white_space(char32_t c);
// Below U+0020, or U+007F to U+009F.
bool is_control(char32_t c);
// False for what a quoted value shows as \u{...}: controls, separators other than the space,
// format characters, private use and noncharacters.
bool is_printable(char32_t c);

// Leading and trailing White_Space removed, nothing else.
std::string_view trim_white_space(std::string_view text);
// Trailing White_Space removed only.
std::string_view trim_trailing_white_space(std::string_view text);
// The lines of a text split at line feeds, each without a carriage return before its feed; no
// empty line after a final feed.
std::vector<std::string_view> split_lines(std::string_view text);
// Number of scalar values.
size_t char_count(std::string_view text);
// The first `count` scalar values.
std::string_view first_chars(std::string_view text, size_t count);
bool has_control_char(std::string_view text);

// The value between double quotes with backslash, quote, tab, CR, LF and NUL escaped and
// other non-printable characters as \u{hex}, as refusals show a value from outside.
std::string quoted_text(std::string_view text);
// True when every character is printable; with `line_feeds` a line feed passes as well.
bool is_printable_text(std::string_view text, bool line_feeds = false);
// Text from outside as a window shows it: one line, every White_Space character other than
// the space (line breaks, tabs, U+2028) a space, every other character that is not printable
// (controls, NUL, bidirectional overrides) U+FFFD, so none can break, hide or reorder what the
// window says around it. With `line_feeds` line feeds stay, for texts shown as several lines.
std::string plain_text(std::string_view text, bool line_feeds = false);

}  // namespace vantor
