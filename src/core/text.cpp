/*
 * Decodes UTF-8 one character at a time and builds trimming, counting, checking and display forms
 * on that decoder. Loops over characters pass a byte position to next_char, which always moves it
 * forward, so they end even on broken input. The classifiers take decoded values, and the two
 * display functions re-encode what they let through. Functions that return views point into the
 * caller's text, which must outlive them.
 */
#include "core/text.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/text_escape.h"

namespace vantor {

// `pos` must be below text.size(), because the lead byte is read unchecked. The lead byte gives
// the length and the first bits, and each continuation byte adds six: C3 A9 starts as 3 and
// becomes (3 << 6) | 0x29 = 0xE9.
char32_t next_char(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  // A sequence cut off by the end of the text gives up only its lead byte; the bytes after it are
  // decoded again on their own.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacementChar;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacementChar;
    }
    value = (value << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and surrogates. C0 80 decodes to 0, below the
  // two-byte minimum 0x80, so it cannot pass as a NUL.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += length;
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  // The space has to pass before the white space test below, which would refuse it.
  if (c == 0x20) return true;
  if (is_white_space(c)) return false;
  if (c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
      c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB))
    return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  // The mask catches the last two values of every plane: 0x1FFFE & 0xFFFE is 0xFFFE.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  return trim_trailing_white_space(text.substr(start));
}

// Scans forward because next_char only decodes in that direction. `end` stays behind the last
// character that is not white space, so "a \t" gives 1 and a text of white space alone gives an
// empty view.
std::string_view trim_trailing_white_space(std::string_view text) {
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Only a carriage return directly before a feed is dropped; one that ends a text without a
    // final feed stays.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

// Cuts only where next_char stopped, so a valid sequence is never split; a shorter text comes back
// whole.
std::string_view first_chars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) next_char(text, pos);
  return text.substr(0, pos);
}

bool has_control_char(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (is_control(next_char(text, pos))) return true;
  return false;
}

bool append_short_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return true;
    case '"':
      out += "\\\"";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\n':
      out += "\\n";
      return true;
    default:
      return false;
  }
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (append_short_escape(out, c)) continue;
    if (c == 0)
      out += "\\0";
    else if (is_printable(c))
      append_utf8(out, c);
    else
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
  }
  out += '"';
  return out;
}

bool is_printable_text(std::string_view text, bool line_feeds) {
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (!is_printable(c) && !(line_feeds && c == '\n')) return false;
  }
  return true;
}

std::string plain_text(std::string_view text, bool line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    // The line feed exception has to come before the white space branch, which would turn it into
    // a space. An invalid byte arrives as U+FFFD, which counts as printable and is kept.
    if (is_printable(c) || (line_feeds && c == '\n'))
      append_utf8(out, c);
    else if (is_white_space(c))
      out += ' ';
    else
      append_utf8(out, kReplacementChar);
  }
  return out;
}

}  // namespace vantor
