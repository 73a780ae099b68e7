/*
 * Reads a semantic version from left to right with a single position that the helpers share. Each
 * helper moves it past what it accepts and leaves it on the first character it does not take,
 * where the caller continues. Three numbers come first, then an optional pre-release and an
 * optional build part, in that order. Text left over is an error, so a returned version accounts
 * for the whole input.
 */
#include "launcher_update/semantic_version.h"

#include <fmt/format.h>

namespace vantor::launcher_update {

namespace {

// Indexed by the loop in `parse_semantic_version`, so the order has to match its `parts`.
constexpr std::string_view kNumberNames[] = {"major version number", "minor version number",
                                             "patch version number"};

// Plain ASCII ranges do not depend on the locale and, unlike `isdigit`, are defined for negative
// `char` values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A character as the messages show it: printable ASCII in quotes, anything else as its code.
std::string shown(char c) {
  // Where `char` is signed, a byte such as 0xe9 is negative; the cast makes it print as "byte
  // 0xe9".
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

Result<uint64_t> read_number(std::string_view text, size_t& pos, std::string_view name) {
  if (pos >= text.size())
    return fail(fmt::format("unexpected end of input while parsing {}", name));
  if (!is_digit(text[pos]))
    return fail(fmt::format("unexpected character {} while parsing {}", shown(text[pos]), name));
  // A lone "0" passes; "01" fails because another digit follows the zero.
  if (text[pos] == '0' && pos + 1 < text.size() && is_digit(text[pos + 1]))
    return fail(fmt::format("invalid leading zero in {}", name));
  uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const auto digit = static_cast<uint64_t>(text[pos] - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap without notice. With `value`
    // at 1844674407370955161, a digit 5 still fits and gives the largest number, while for a digit
    // 6 the bound drops to 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - digit) / 10)
      return fail(fmt::format("value of {} exceeds the largest unsigned 64-bit number", name));
    value = value * 10 + digit;
    ++pos;
  }
  return value;
}

// Dot-separated identifiers up to `stop` (or the end); numeric ones in a pre-release must
// not have leading zeros.
Result<std::string> read_identifiers(std::string_view text, size_t& pos, std::string_view name,
                                     bool numeric_rule, char stop) {
  const size_t start = pos;
  while (true) {
    const size_t segment = pos;
    bool all_digits = true;
    while (pos < text.size() && is_identifier_char(text[pos])) {
      all_digits = all_digits && is_digit(text[pos]);
      ++pos;
    }
    // An empty identifier: "1.0.0-" ends too early, "1.0.0-a..b" and "1.0.0-+x" have an empty
    // segment, and any other character is reported as unexpected.
    if (pos == segment) {
      if (pos >= text.size())
        return fail(fmt::format("unexpected end of input while parsing {}", name));
      if (text[pos] == '.' || text[pos] == stop)
        return fail(fmt::format("empty identifier segment in {}", name));
      return fail(fmt::format("unexpected character {} in {}", shown(text[pos]), name));
    }
    // In a pre-release "01" is refused, while "0" and "01a" pass, the latter because it is not all
    // digits. Build metadata comes without this rule, so "+001" is valid.
    if (numeric_rule && all_digits && pos - segment > 1 && text[segment] == '0')
      return fail(fmt::format("invalid leading zero in {}", name));
    if (pos >= text.size() || text[pos] == stop) break;
    if (text[pos] != '.')
      return fail(fmt::format("unexpected character {} in {}", shown(text[pos]), name));
    // After a dot the loop demands another identifier, so a trailing dot is an error.
    ++pos;
  }
  return std::string(text.substr(start, pos - start));
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semantic version");
  SemanticVersion version;
  // Points into `version`, so the loop below fills its fields directly.
  uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  size_t pos = 0;
  for (size_t i = 0; i < 3; ++i) {
    VANTOR_TRY(*parts[i], read_number(text, pos, kNumberNames[i]));
    if (i == 2) break;
    if (pos >= text.size())
      return fail(fmt::format("unexpected end of input while parsing {}", kNumberNames[i + 1]));
    if (text[pos] != '.')
      return fail(fmt::format("unexpected character {} after {}", shown(text[pos]),
                              kNumberNames[i]));
    ++pos;
  }
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    // Stopping at '+' leaves the position on it for the build test that follows.
    VANTOR_TRY(version.pre_release,
               read_identifiers(text, pos, "pre-release identifier", true, '+'));
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    // No visible character ends build metadata early, so a second '+' is reported as unexpected. A
    // zero byte after an identifier does end it and is then refused by the last check.
    VANTOR_TRY(version.build, read_identifiers(text, pos, "build metadata", false, '\0'));
  }
  if (pos < text.size())
    return fail(fmt::format("unexpected character {} after patch version number",
                            shown(text[pos])));
  return version;
}

}  // namespace vantor::launcher_update
