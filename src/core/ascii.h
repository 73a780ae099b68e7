#pragma once

// core/: the base every other folder builds on: error values, cancellation, channels, text rules.

// Byte-wise text rules for protocol and file-format text: header names, digests, query and
// form escapes. They look at ASCII only and never at the locale, so a header name or a digest
// compares the same on every machine (std::tolower does not under a Turkish locale).

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// " \t\n\v\f\r", the set of the C locale's isspace.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// -1 when `c` is not a hex digit.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every byte a hex digit of either case; the empty text passes.
constexpr bool is_hex_text(std::string_view text) {
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}
// Exactly `length` hex digits of either case.
constexpr bool is_hex_text(std::string_view text, size_t length) {
  return text.size() == length && is_hex_text(text);
}
// Exactly `length` digits of 0-9a-f: the canonical form of a digest that is compared as bytes.
constexpr bool is_lower_hex_text(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "%XX" (either case) is that byte; a "%" without two hex digits behind it stays as it is.
std::string percent_decode(std::string_view text);
// A form-encoded name or value: "+" is a space, then as percent_decode (so "%2B" is a "+").
std::string form_decode(std::string_view text);

}  // namespace vantor
