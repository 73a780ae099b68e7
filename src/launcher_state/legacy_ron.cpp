/*
 * Checks and reads text in RON, a notation of records, lists, maps, options and scalars, by
 * recursive descent. The bottom layer classifies code points and turns offsets into line and
 * column; above it the Lexer decodes one number, string or character from a given offset and
 * returns where it ends. RonReader holds the shared state: the text, the position pos_, the
 * nesting depth and the enabled extensions. Its typed readers take a known shape through
 * callbacks, while read_value takes a value of unknown shape into a RonValue tree or just steps
 * over it. Decoding assumes valid UTF-8, so check_ron_utf8 has to pass before a reader is used,
 * and read_extensions has to run before the body whose reading its flags change.
 */
#include "launcher_state/legacy_ron.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/ascii.h"
#include "core/text.h"

namespace vantor::launcher_state {

namespace {

// Both ends are inclusive. The struct stands before the include because the tables pulled in there
// are searched as arrays of this type.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "launcher_state/legacy_ron_xid.inc"

// Wide enough for the u128 and i128 suffixes; the sign is kept apart. __extension__ keeps pedantic
// builds from warning about the non-standard type.
__extension__ typedef unsigned __int128 Magnitude;

template <size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
  // Finds the first range that starts after cp, so only the one before it can contain cp. With
  // ranges 10-20 and 30-40, cp 25 lands on the second, steps back to the first and fails 25 <= 20.
  // The tables must be sorted and free of overlaps for this to hold, and the test against begin
  // covers a cp below the first range.
  const auto* it =
      std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                       [](char32_t c, const CodePointRange& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_ident_start(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || c == '_';
  // ASCII is settled by the line above, so the table search is only paid for by code points from
  // 0x80 up.
  return in_ranges(kXidStartRanges, c);
}
bool is_ident_continue(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
  return in_ranges(kXidContinueRanges, c);
}
// Raw identifiers (`r#name`) may also hold these.
bool is_raw_ident_char(char32_t c) {
  return is_ident_continue(c) || c == '.' || c == '+' || c == '-';
}

// The notation's whitespace: the pattern white space of Unicode.
bool is_whitespace(char32_t c) {
  // The cases above 0x7F are code points, not bytes: a caller must decode the sequence first, or a
  // lone byte 0x85 inside some other character would pass for whitespace.
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case 0x0B:
    case 0x0C:
    case 0x85:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// Bytes after the first in a UTF-8 sequence have 10 as their top two bits.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the UTF-8 sequence starting at `bytes` (0 when it is not a complete, valid one).
size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  size_t length;
  // Bounds for the second byte, narrowed below for four lead bytes. E0 and F0 raise the lower
  // bound to refuse overlong forms, ED lowers the upper bound to refuse surrogates, and F4 lowers
  // it to stop at U+10FFFF. The lead bytes C0 and C1 could only begin overlong forms and fall
  // through to 0.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as invalid, which also keeps the reads below
  // in bounds.
  if (bytes.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  if (b1 < low || b1 > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(bytes[i]))) return 0;
  }
  return length;
}

bool is_digit_of_base(char c, int base) {
  // The value test has to include the lower bound, since a character that is no digit yields a
  // negative value.
  const int v = hex_digit_value(c);
  return v >= 0 && v < base;
}

// Line and column of `offset` in valid UTF-8 text.
RonPosition position_in(std::string_view text, size_t offset) {
  RonPosition p;
  // Errors about unexpected ends pass the text size or beyond, so the offset is clamped instead of
  // being trusted as an index.
  offset = std::min(offset, text.size());
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  // Columns advance per code point, not per byte: continuation bytes are passed over, so an offset
  // just after a two-byte letter at the start of a line is one column on, not two.
  for (size_t i = line_start; i < offset; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) ++p.column;
  }
  return p;
}

// Turns a byte offset into a readable position at the moment of failure. The scan from the start
// of the text costs time only when there is an error, which lets the parsers carry plain offsets.
ErrorChain make_error(std::string_view text, size_t offset, std::string_view message) {
  const RonPosition p = position_in(text, offset);
  return ErrorChain::of_kind(ErrorKind::Legacy,
                             fmt::format("{} at line {} column {}", message, p.line, p.column));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Reached with three or more names, and also with none, in which case the text ends after "one
  // of".
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// The type named at the end of an integer literal, such as i8 or u64; bits is one of 8, 16, 32, 64
// and 128 once parse_integer_suffix has succeeded.
struct IntegerSuffix {
  bool is_signed = false;
  int bits = 0;
};

// The match is exact, so "u7", "u" and "usize" yield nothing and the number lexer then refuses the
// literal.
std::optional<IntegerSuffix> parse_integer_suffix(std::string_view s) {
  if (s.size() < 2 || (s[0] != 'u' && s[0] != 'i')) return std::nullopt;
  const std::string_view bits = s.substr(1);
  IntegerSuffix out{s[0] == 'i', 0};
  if (bits == "8") {
    out.bits = 8;
  } else if (bits == "16") {
    out.bits = 16;
  } else if (bits == "32") {
    out.bits = 32;
  } else if (bits == "64") {
    out.bits = 64;
  } else if (bits == "128") {
    out.bits = 128;
  } else {
    return std::nullopt;
  }
  return out;
}

bool is_float_suffix(std::string_view s) { return s == "f32" || s == "f64"; }

// Whether a literal outside the float range is too large (rather than too small): the decimal
// exponent of its first non-zero digit.
bool literal_overflows(std::string_view literal) {
  const size_t e = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, e);
  // The literal must already be free of sign and underscores. Two examples: "123e-5" has its first
  // digit at power 2, and 2 - 5 = -3 means too small; "0.001e40" has it at power -3, and -3 + 40 =
  // 37 means too large.
  long long exponent = 0;
  if (e != std::string_view::npos) {
    size_t i = e + 1;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
      negative = literal[i] == '-';
      ++i;
    }
    for (; i < literal.size(); ++i) {
      // Capped so that an exponent with very many digits cannot overflow the integer; at that size
      // the cap still gives the right answer for literals of ordinary length.
      exponent = std::min<long long>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  const size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  const size_t first_whole = whole.find_first_not_of('0');
  if (first_whole != std::string_view::npos) {
    // In a whole part of k digits without leading zeros, the first digit stands at power k - 1.
    return static_cast<long long>(whole.size() - first_whole - 1) + exponent >= 0;
  }
  const size_t first_fraction = fraction.find_first_not_of('0');
  // A mantissa of zeros alone has no first digit and is never too large, whatever the exponent
  // says.
  if (first_fraction == std::string_view::npos) return false;
  return -static_cast<long long>(first_fraction + 1) + exponent >= 0;
}

}  // namespace

Status check_ron_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    // Four bytes are the longest sequence, so a short window is enough. Nothing past the first bad
    // sequence is looked at.
    const size_t length = utf8_sequence_length(bytes.substr(i, 4));
    // The position is sound although the text is not: only bytes before i are counted, and those
    // have passed the check.
    if (length == 0) return std::unexpected(make_error(bytes, i, "invalid UTF-8"));
    i += length;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Lexical layer

namespace {

// The code point at `pos` of valid UTF-8 text and its length in bytes.
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t pos) {
  // next_char moves its offset argument past the character, so the length is the distance it
  // travelled.
  size_t end = pos;
  const char32_t cp = next_char(text, end);
  return {cp, end - pos};
}

// Past whitespace and comments from `p`; `unclosed` is set when a block comment runs to the
// end. Block comments nest.
size_t skip_trivia_from(std::string_view text, size_t p, bool& unclosed) {
  unclosed = false;
  const size_t n = text.size();
  while (p < n) {
    const char c = text[p];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Outside ASCII the whole sequence has to be decoded, since only the code point tells U+2028
      // from a letter. Anything that is not whitespace ends the trivia.
      const auto [cp, length] = decode_at(text, p);
      if (!is_whitespace(cp)) break;
      p += length;
      continue;
    }
    if (is_whitespace(static_cast<unsigned char>(c))) {
      ++p;
      continue;
    }
    if (c == '/' && p + 1 < n && text[p + 1] == '/') {
      // The line break itself is left in place and taken as whitespace on the next turn, so a
      // comment ended by the end of the input needs no special case.
      p += 2;
      while (p < n && text[p] != '\n') ++p;
      continue;
    }
    if (c == '/' && p + 1 < n && text[p + 1] == '*') {
      size_t depth = 1;
      p += 2;
      while (depth > 0) {
        if (p >= n) {
          unclosed = true;
          return n;
        }
        if (text[p] == '/' && p + 1 < n && text[p + 1] == '*') {
          ++depth;
          p += 2;
        } else if (text[p] == '*' && p + 1 < n && text[p + 1] == '/') {
          --depth;
          p += 2;
        } else {
          ++p;
        }
      }
      continue;
    }
    break;
  }
  return p;
}

std::optional<RonReader::Identifier> scan_identifier(std::string_view text, size_t p) {
  const size_t n = text.size();
  if (p >= n) return std::nullopt;
  // The raw form needs at least one character after "r#"; its text leaves the prefix out, while
  // begin and end include it. If there is none, as in a raw string r#"..."#, the scan falls
  // through and yields the plain identifier "r". A caller that also accepts raw strings must
  // therefore test for them first.
  if (text[p] == 'r' && p + 1 < n && text[p + 1] == '#') {
    size_t q = p + 2;
    while (q < n) {
      const auto [cp, length] = decode_at(text, q);
      if (!is_raw_ident_char(cp)) break;
      q += length;
    }
    if (q > p + 2) return RonReader::Identifier{text.substr(p + 2, q - p - 2), p, q, true};
  }
  auto [cp, length] = decode_at(text, p);
  if (!is_ident_start(cp)) return std::nullopt;
  size_t q = p + length;
  while (q < n) {
    const auto [c, l] = decode_at(text, q);
    if (!is_ident_continue(c)) break;
    q += l;
  }
  return RonReader::Identifier{text.substr(p, q - p), p, q, false};
}

// Past the identifier characters from `p` (the suffix of a number).
size_t word_end(std::string_view text, size_t p) {
  // Returns p itself when no identifier character follows, which the number lexer sees as an empty
  // suffix.
  while (p < text.size()) {
    const auto [cp, length] = decode_at(text, p);
    if (!is_ident_continue(cp)) break;
    p += length;
  }
  return p;
}

// `r"..."`, `r#"..."#`, ... starting at `p`.
bool is_raw_string_start(std::string_view text, size_t p) {
  if (p >= text.size() || text[p] != 'r') return false;
  // Looks only as far as the opening quote; whether the string is closed is left to Lexer::raw.
  size_t q = p + 1;
  while (q < text.size() && text[q] == '#') ++q;
  return q < text.size() && text[q] == '"';
}

// A point counts because ".5" is a number. The test is only a first guess from one character: "+"
// or "." alone gets past it and is refused by Lexer::number.
bool is_number_start(char c) { return is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// One number as written, before it is fitted to a target type. The magnitude has no sign and means
// nothing once overflow is set. The suffix is a view into the source text, so a token must not
// outlive that text.
struct NumberToken {
  bool is_float = false;
  bool special = false;  // inf or NaN
  bool negative = false;
  int base = 10;
  bool overflow = false;    // the integer does not fit 128 bits
  Magnitude magnitude = 0;  // integers
  std::string literal;      // floats: without sign and underscores
  std::string_view suffix;
  size_t end = 0;
};

// Holds no position: each token method takes a start offset and hands back the offset past the
// token. A caller can thus leave its own position alone until the token has been accepted.
struct Lexer {
  std::string_view text;

  ErrorChain error(size_t offset, std::string_view message) const {
    return make_error(text, offset, message);
  }

  Result<NumberToken> number(size_t pos) const {
    const size_t n = text.size();
    NumberToken t;
    // Errors below point at pos, the start of the literal with its sign, while p moves on past the
    // sign.
    size_t p = pos;
    if (p < n && (text[p] == '+' || text[p] == '-')) {
      t.negative = text[p] == '-';
      ++p;
    }
    const std::string_view rest = text.substr(p);
    // These words come before the digit tests because they contain no digit. Everything up to the
    // end of the word is the suffix, so "-inff32" is accepted and "-infinity", with the suffix
    // "inity", is not.
    if (rest.starts_with("inf") || rest.starts_with("NaN")) {
      const size_t end = word_end(text, p);
      const std::string_view suffix = text.substr(p + 3, end - p - 3);
      if (!suffix.empty() && !is_float_suffix(suffix)) {
        return std::unexpected(error(pos, "invalid number"));
      }
      t.is_float = t.special = true;
      t.literal = std::string(rest.substr(0, 3));
      t.suffix = suffix;
      t.end = end;
      return t;
    }
    if (p + 1 < n && text[p] == '0' &&
        (text[p + 1] == 'x' || text[p + 1] == 'o' || text[p + 1] == 'b')) {
      t.base = text[p + 1] == 'x' ? 16 : text[p + 1] == 'o' ? 8 : 2;
      size_t q = p + 2;
      if (q < n && text[q] == '_') {
        return std::unexpected(error(pos, "underscore at the beginning of a number"));
      }
      bool any = false;
      // In base 16 the letters a to f are digits, so "0x1f32" is the integer 7986 and not 1 with a
      // float suffix. In base 2 the digits of "0b12" stop at 1, the rest "2" is taken as a suffix,
      // and that is refused.
      for (; q < n && (is_digit_of_base(text[q], t.base) || text[q] == '_'); ++q) {
        if (text[q] == '_') continue;
        any = true;
        accumulate(t, hex_digit_value(text[q]));
      }
      if (!any) return std::unexpected(error(pos, "invalid number"));
      const size_t end = word_end(text, q);
      t.suffix = text.substr(q, end - q);
      if (!t.suffix.empty() && !parse_integer_suffix(t.suffix)) {
        return std::unexpected(error(pos, "invalid number"));
      }
      t.end = end;
      return t;
    }
    if (p >= n || !(is_ascii_digit(text[p]) || text[p] == '.')) {
      return std::unexpected(error(pos, "invalid number"));
    }
    // Whether this is a float is not yet known, so the digits go both into the literal and into
    // the magnitude. The callers use the one that fits is_float.
    size_t q = p;
    bool whole_digits = false;
    for (; q < n && (is_ascii_digit(text[q]) || text[q] == '_'); ++q) {
      if (text[q] == '_') continue;
      whole_digits = true;
      t.literal += text[q];
      accumulate(t, text[q] - '0');
    }
    if (q < n && text[q] == '.') {
      // Digits are needed on at least one side of the point: "5." and ".5" pass, "." does not.
      if (!whole_digits && !(q + 1 < n && is_ascii_digit(text[q + 1]))) {
        return std::unexpected(error(pos, "invalid number"));
      }
      t.is_float = true;
      t.literal += '.';
      ++q;
      if (q < n && is_ascii_digit(text[q])) {
        for (; q < n && (is_ascii_digit(text[q]) || text[q] == '_'); ++q) {
          if (text[q] != '_') t.literal += text[q];
        }
      }
    }
    if (q < n && (text[q] == 'e' || text[q] == 'E')) {
      size_t r = q + 1;
      // Collected apart from the mantissa and joined to it only when a digit was found, so "1e"
      // and "1e+" are errors and not the number 1 with a suffix.
      std::string exponent = "e";
      if (r < n && (text[r] == '+' || text[r] == '-')) exponent += text[r++];
      bool any = false;
      for (; r < n && (is_ascii_digit(text[r]) || text[r] == '_'); ++r) {
        if (text[r] == '_') continue;
        any = true;
        exponent += text[r];
      }
      if (!any) return std::unexpected(error(pos, "invalid number"));
      t.is_float = true;
      t.literal += exponent;
      q = r;
    }
    const size_t end = word_end(text, q);
    t.suffix = text.substr(q, end - q);
    // A float suffix turns plain digits into a float, so "1f32" is one. An integer suffix after a
    // point or an exponent, as in "1.0u8", is refused.
    if (!t.suffix.empty()) {
      if (is_float_suffix(t.suffix)) {
        t.is_float = true;
      } else if (t.is_float || !parse_integer_suffix(t.suffix)) {
        return std::unexpected(error(pos, "invalid number"));
      }
    }
    t.end = end;
    return t;
  }

  static void accumulate(NumberToken& t, int digit) {
    constexpr Magnitude kMax = ~Magnitude(0);
    const auto base = static_cast<Magnitude>(t.base);
    // Tests before multiplying, since the product itself could wrap. If the maximum were 255, then
    // 25 followed by 6 gives (255 - 6) / 10 = 24, and 25 > 24 is an overflow; 25 followed by 5
    // gives 25 and passes as 255. Once set, the flag stays, so later digits cannot make the number
    // look small again.
    if (t.overflow || t.magnitude > (kMax - static_cast<Magnitude>(digit)) / base) {
      t.overflow = true;
      return;
    }
    t.magnitude = t.magnitude * base + static_cast<Magnitude>(digit);
  }

  // The escape at `p` (a backslash) appended to `out`; returns the offset past it. `binary`
  // for byte strings (any \xNN, no \u), `single` for character literals (\x only for ASCII).
  Result<size_t> escape(size_t p, std::string& out, bool binary, bool single) const {
    const size_t n = text.size();
    if (p + 1 >= n) return std::unexpected(error(p, "invalid escape"));
    switch (text[p + 1]) {
      case '\'':
      case '"':
      case '\\':
        out += text[p + 1];
        return p + 2;
      case 'n':
        out += '\n';
        return p + 2;
      case 'r':
        out += '\r';
        return p + 2;
      case 't':
        out += '\t';
        return p + 2;
      case '0':
        out += '\0';
        return p + 2;
      case 'x': {
        // Reads one whole \xNN at q, or gives -1 when the text there is anything else or ends too
        // soon. It is used again below to demand that the following bytes are spelled as escapes
        // too.
        auto byte_at = [&](size_t q) -> int {
          if (q + 3 < n && text[q] == '\\' && text[q + 1] == 'x') {
            const int hi = hex_digit_value(text[q + 2]), lo = hex_digit_value(text[q + 3]);
            if (hi >= 0 && lo >= 0) return hi * 16 + lo;
          }
          return -1;
        };
        const int first = byte_at(p);
        if (first < 0) return std::unexpected(error(p, "invalid escape"));
        if (binary || first < 0x80) {
          out += static_cast<char>(first);
          return p + 4;
        }
        if (single) return std::unexpected(error(p, "invalid escape"));
        // Bytes above 0x7F must spell one UTF-8 character in consecutive escapes.
        std::string bytes(1, static_cast<char>(first));
        size_t q = p + 4;
        // Adds one escaped byte at a time until the bytes form a complete character. \xC3\xA9 is
        // complete after the second byte, appends the two bytes of U+00E9 and returns p + 8. An
        // incomplete sequence has length 0, which never equals the size, so the loop goes on; four
        // bytes without a match are an error.
        while (bytes.size() < 4) {
          const int next = byte_at(q);
          if (next < 0) return std::unexpected(error(p, "invalid escape"));
          bytes += static_cast<char>(next);
          q += 4;
          if (utf8_sequence_length(bytes) == bytes.size()) {
            out += bytes;
            return q;
          }
        }
        return std::unexpected(error(p, "invalid escape"));
      }
      case 'u': {
        if (binary || p + 2 >= n || text[p + 2] != '{') {
          return std::unexpected(error(p, "invalid unicode escape"));
        }
        size_t q = p + 3;
        char32_t cp = 0;
        int digits = 0;
        for (; q < n && text[q] != '}'; ++q) {
          const int v = hex_digit_value(text[q]);
          // At most six digits are taken, so cp stays within 24 bits and cannot overflow before
          // the range test below.
          if (v < 0 || digits == 6) return std::unexpected(error(p, "invalid unicode escape"));
          cp = cp * 16 + static_cast<char32_t>(v);
          ++digits;
        }
        // Refuses an unclosed or empty escape, values past the last code point, and surrogates,
        // which have no UTF-8 form. Without this the output could stop being valid UTF-8.
        if (q >= n || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return std::unexpected(error(p, "invalid unicode escape"));
        }
        append_utf8(out, cp);
        return q + 1;
      }
      default:
        return std::unexpected(error(p, "invalid escape"));
    }
  }

  // A string in double quotes starting at `p`; `binary` for byte strings.
  Result<std::pair<std::string, size_t>> quoted(size_t p, bool binary) const {
    const size_t n = text.size();
    std::string out;
    size_t q = p + 1;
    while (true) {
      // Copies whole runs up to the next quote or backslash, so line breaks and non-ASCII
      // characters go in unchanged. Bytewise search is sound because neither mark can occur inside
      // a multi-byte UTF-8 sequence.
      const size_t stop = text.find_first_of("\"\\", q);
      if (stop == std::string_view::npos) {
        return std::unexpected(error(n, "unterminated string"));
      }
      out.append(text.substr(q, stop - q));
      if (text[stop] == '"') return std::pair{std::move(out), stop + 1};
      auto next = escape(stop, out, binary, false);
      if (!next) return std::unexpected(std::move(next).error());
      // Searching resumes after the escape, so the quote in \" is not mistaken for the end of the
      // string.
      q = *next;
    }
  }

  // A raw string starting at `p` (its `r`).
  Result<std::pair<std::string, size_t>> raw(size_t p) const {
    // is_raw_string_start must have held for p: the loop below has no bounds test and relies on a
    // quote following the hashes.
    size_t q = p + 1;
    size_t hashes = 0;
    while (text[q] == '#') {
      ++hashes;
      ++q;
    }
    const size_t content = q + 1;
    // Appended, not "\"" + string, on which g++ 12 reports a false -Wrestrict.
    std::string closing(1, '"');
    // The end is a quote followed by as many hashes as at the start. In r##"a"#b"## the quote with
    // one hash belongs to the content, which is a"#b. Backslashes have no meaning here.
    closing.append(hashes, '#');
    const size_t stop = text.find(closing, content);
    if (stop == std::string_view::npos) {
      return std::unexpected(error(text.size(), "unterminated raw string"));
    }
    return std::pair{std::string(text.substr(content, stop - content)), stop + closing.size()};
  }

  // A character literal starting at `p` (its quote); `binary` for byte literals.
  Result<std::pair<std::string, size_t>> character(size_t p, bool binary) const {
    const size_t n = text.size();
    std::string out;
    size_t q = p + 1;
    if (q >= n) return std::unexpected(error(n, "unterminated character literal"));
    if (text[q] == '\\') {
      auto next = escape(q, out, binary, true);
      if (!next) return std::unexpected(std::move(next).error());
      q = *next;
    } else {
      const auto [cp, length] = decode_at(text, q);
      if (binary && cp >= 0x80) return std::unexpected(error(q, "invalid byte literal"));
      // The result is the character's UTF-8 bytes, so one character may fill up to four chars of
      // the string.
      out.append(text.substr(q, length));
      q += length;
    }
    if (q >= n || text[q] != '\'') {
      return std::unexpected(error(q, "unterminated character literal"));
    }
    return std::pair{std::move(out), q + 1};
  }
};

// Whether an integer of the given sign and magnitude fits the suffix's type.
bool fits_suffix(const NumberToken& t, const IntegerSuffix& s) {
  if (t.overflow) return false;
  if (!s.is_signed) {
    // An unsigned type still accepts negative zero, so "-0u8" passes and "-1u8" does not.
    if (t.negative) return t.magnitude == 0;
    // The width 128 is tested first because shifting a 128-bit value by 128 is undefined. For u8
    // the limit is 256 - 1 = 255.
    return s.bits == 128 || t.magnitude <= (Magnitude(1) << s.bits) - 1;
  }
  // The negative side reaches one further than the positive: for i8 the limit is 128, so -128 fits
  // and 128 does not.
  const Magnitude limit = Magnitude(1) << (s.bits - 1);
  return t.negative ? t.magnitude <= limit : t.magnitude < limit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

RonPosition RonReader::position_of(size_t offset) const { return position_in(text_, offset); }

ErrorChain RonReader::error_at(size_t offset, std::string_view message) const {
  return make_error(text_, offset, message);
}

Status RonReader::skip_trivia() {
  bool unclosed = false;
  // The position moves even when a comment is unclosed, so that error is reported at the end of
  // the input and not where the comment began.
  pos_ = skip_trivia_from(text_, pos_, unclosed);
  if (unclosed) return std::unexpected(error_here("unclosed block comment"));
  return {};
}

Result<bool> RonReader::consume(char c) {
  // Trivia is skipped whether or not c follows. After a false result the position is on the next
  // significant character, which is where the callers' error_here then points.
  VANTOR_TRY_VOID(skip_trivia());
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

Status RonReader::expect(char c, std::string_view message) {
  VANTOR_TRY(const bool found, consume(c));
  if (!found) return std::unexpected(error_here(message));
  return {};
}

// Moves past trivia but not past the identifier; a caller that accepts it must set pos_ to its
// end. This lets callers try a name and leave it for another reader.
Result<std::optional<RonReader::Identifier>> RonReader::peek_identifier() {
  VANTOR_TRY_VOID(skip_trivia());
  return scan_identifier(text_, pos_);
}

// Nested values are read by recursion, so this limit is what bounds the stack depth on deeply
// nested input. Call it before stepping past an opening bracket and pair it with leave() once the
// closing one is taken.
Status RonReader::enter() {
  if (depth_ >= kRonNestingLimit) {
    return std::unexpected(
        error_here(fmt::format("exceeded the nesting limit of {} levels", kRonNestingLimit)));
  }
  ++depth_;
  return {};
}

Status RonReader::finish() {
  VANTOR_TRY_VOID(skip_trivia());
  if (pos_ < text_.size()) return std::unexpected(error_here("trailing characters"));
  return {};
}

Status RonReader::read_extensions() {
  static constexpr std::string_view kAttribute = "expected `#![enable(...)]`";
  while (true) {
    VANTOR_TRY_VOID(skip_trivia());
    // No attribute is a success too, and several may follow one another; their flags add up.
    if (pos_ >= text_.size() || text_[pos_] != '#') return {};
    ++pos_;
    VANTOR_TRY_VOID(expect('!', kAttribute));
    VANTOR_TRY_VOID(expect('[', kAttribute));
    VANTOR_TRY(auto word, peek_identifier());
    if (!word || word->raw || word->text != "enable") {
      return std::unexpected(error_here(kAttribute));
    }
    pos_ = word->end;
    VANTOR_TRY_VOID(expect('(', kAttribute));
    while (true) {
      VANTOR_TRY(auto name, peek_identifier());
      if (!name) return std::unexpected(error_here("expected an extension name"));
      if (name->text == "unwrap_newtypes") {
        extensions_.unwrap_newtypes = true;
      } else if (name->text == "implicit_some") {
        extensions_.implicit_some = true;
      } else if (name->text == "unwrap_variant_newtypes") {
        extensions_.unwrap_variant_newtypes = true;
      } else if (name->text == "explicit_struct_names") {
        extensions_.explicit_struct_names = true;
      } else {
        return std::unexpected(
            error_at(name->begin, fmt::format("unknown extension `{}`", name->text)));
      }
      pos_ = name->end;
      VANTOR_TRY(const bool comma, consume(','));
      // The next name is looked for before the comma is judged, which allows a trailing comma:
      // "(a, )" ends the loop and "(a b)" is an error. An empty pair of parentheses has already
      // failed above, as at least one name is needed.
      VANTOR_TRY(auto next, peek_identifier());
      if (!next) break;
      if (!comma) return std::unexpected(error_here("expected `,` or `)`"));
    }
    VANTOR_TRY_VOID(expect(')', "expected `,` or `)`"));
    VANTOR_TRY_VOID(expect(']', "expected `]`"));
  }
}

Result<bool> RonReader::next_element(char close, std::string_view message) {
  // Called after an element to tell whether another follows. The comma is optional before the
  // closing character, so "1]" and "1, ]" both end the sequence; "1, 2" continues it, and "1 2" is
  // the error.
  VANTOR_TRY(const bool comma, consume(','));
  VANTOR_TRY(const bool closed, consume(close));
  if (closed) return false;
  if (!comma) return std::unexpected(error_here(message));
  return true;
}

Result<std::string> RonReader::read_string() {
  VANTOR_TRY_VOID(skip_trivia());
  const Lexer lex{text_};
  const bool quoted = pos_ < text_.size() && text_[pos_] == '"';
  if (!quoted && !is_raw_string_start(text_, pos_)) {
    return std::unexpected(error_here("expected a string"));
  }
  auto token = quoted ? lex.quoted(pos_, false) : lex.raw(pos_);
  if (!token) return std::unexpected(std::move(token).error());
  // Reached only with a complete token, so after a failure the position is still at the start of
  // the string.
  pos_ = token->second;
  return std::move(token->first);
}

Result<uint64_t> RonReader::read_unsigned(uint64_t max, std::string_view type) {
  VANTOR_TRY_VOID(skip_trivia());
  const size_t begin = pos_;
  if (pos_ >= text_.size() || !is_number_start(text_[pos_])) {
    return std::unexpected(error_here("expected an unsigned integer"));
  }
  VANTOR_TRY(const NumberToken t, Lexer{text_}.number(pos_));
  if (t.is_float) return std::unexpected(error_at(begin, "expected an unsigned integer"));
  // The one suffix accepted depends on the maximum: u32 up to 4294967295, u64 above it. A literal
  // with another suffix is refused even when its value would fit.
  const std::string_view own_suffix = max <= std::numeric_limits<uint32_t>::max() ? "u32" : "u64";
  if (!t.suffix.empty() && t.suffix != own_suffix) {
    return std::unexpected(
        error_at(begin, fmt::format("integer suffix `{}` does not match {}", t.suffix, type)));
  }
  // The overflow flag goes first because the magnitude is meaningless with it. Negative zero is
  // let through as 0. After this test the narrowing to 64 bits below loses nothing.
  if (t.overflow || t.magnitude > max || (t.negative && t.magnitude != 0)) {
    return std::unexpected(error_at(begin, fmt::format("integer out of range for {}", type)));
  }
  pos_ = t.end;
  return static_cast<uint64_t>(t.magnitude);
}

Result<float> RonReader::read_f32() {
  VANTOR_TRY_VOID(skip_trivia());
  const size_t begin = pos_;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Unsigned inf and NaN begin with a letter and would fail is_number_start, so they are handled
  // as identifiers. With a sign, as in "-inf", they reach Lexer::number instead and come back as
  // special.
  if (auto id = scan_identifier(text_, pos_); id && !id->raw) {
    if (id->text == "inf" || id->text == "NaN") {
      pos_ = id->end;
      return id->text == "inf" ? kInf : kNaN;
    }
    return std::unexpected(error_here("expected a number"));
  }
  if (pos_ >= text_.size() || !is_number_start(text_[pos_])) {
    return std::unexpected(error_here("expected a number"));
  }
  VANTOR_TRY(const NumberToken t, Lexer{text_}.number(pos_));
  if (t.base != 10 || (!t.suffix.empty() && t.suffix != "f32")) {
    return std::unexpected(error_at(begin, "expected a number"));
  }
  pos_ = t.end;
  float value;
  if (t.special) {
    value = t.literal == "inf" ? kInf : kNaN;
  } else {
    // The literal carries no sign or underscores, neither of which from_chars would take in full:
    // it refuses a leading plus and stops at an underscore.
    const char* first = t.literal.data();
    const char* last = first + t.literal.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports both extremes with the same code and leaves value unset, so the literal
      // decides: 1e39 becomes infinity and 1e-60 becomes zero instead of failing the read.
      value = literal_overflows(t.literal) ? kInf : 0.0f;
    } else if (ec != std::errc() || ptr != last) {
      return std::unexpected(error_at(begin, "invalid number"));
    }
  }
  // The sign comes last, so it also reaches infinity and zero: "-1e39" gives negative infinity and
  // "-0.0" keeps its negative zero.
  return t.negative ? -value : value;
}

Result<bool> RonReader::read_bool() {
  VANTOR_TRY(auto id, peek_identifier());
  if (id && !id->raw && (id->text == "true" || id->text == "false")) {
    pos_ = id->end;
    return id->text == "true";
  }
  return std::unexpected(error_here("expected a boolean"));
}

Result<size_t> RonReader::read_variant(std::span<const std::string_view> names,
                                       std::string_view type) {
  VANTOR_TRY(auto id, peek_identifier());
  if (!id) {
    return std::unexpected(error_here(fmt::format("expected a bare variant name for {}", type)));
  }
  // The result is an index into names, so the caller must keep the order of that list in step with
  // what it maps the index to. The position moves only on a match, and the error names the
  // accepted spellings.
  for (size_t i = 0; i < names.size(); ++i) {
    if (id->text == names[i]) {
      pos_ = id->end;
      return i;
    }
  }
  return std::unexpected(error_at(id->begin, fmt::format("unknown variant `{}`, expected {}",
                                                         id->text, expected_names(names))));
}

Result<size_t> RonReader::read_record(std::string_view name, const EntryFn& entry) {
  VANTOR_TRY(auto id, peek_identifier());
  if (id) {
    if (id->text != name) {
      return std::unexpected(
          error_at(id->begin, fmt::format("expected record `{}`, found `{}`", name, id->text)));
    }
    pos_ = id->end;
    // peek_identifier skipped the trivia before the name only; this allows space or comments
    // between the name and the parenthesis.
    VANTOR_TRY_VOID(skip_trivia());
  } else if (extensions_.explicit_struct_names && pos_ < text_.size() && text_[pos_] == '(') {
    return std::unexpected(error_here(fmt::format("missing the record name `{}`", name)));
  }
  if (pos_ >= text_.size() || text_[pos_] != '(') {
    return std::unexpected(error_here(fmt::format("expected record `{}`", name)));
  }
  VANTOR_TRY_VOID(enter());
  ++pos_;
  VANTOR_TRY(bool more, consume(')'));
  // consume answers whether the record closed at once, so the flag is inverted: for "()" the loop
  // does not run and entry is not called.
  more = !more;
  while (more) {
    VANTOR_TRY(auto key, peek_identifier());
    if (!key) return std::unexpected(error_here("expected a field name"));
    pos_ = key->end;
    VANTOR_TRY_VOID(expect(':', "expected `:`"));
    // The callback gets the key and its offset and must read exactly the value, leaving the comma
    // or parenthesis for next_element. Keys are passed on as they come, so unknown, missing or
    // repeated ones are for the caller to judge.
    VANTOR_TRY_VOID(entry(key->text, key->begin));
    VANTOR_TRY(more, next_element(')', "expected `,` or `)`"));
  }
  leave();
  // The closing parenthesis was the last character taken.
  return pos_ - 1;
}

Status RonReader::read_list(const std::function<Status()>& element) {
  VANTOR_TRY_VOID(skip_trivia());
  if (pos_ >= text_.size() || text_[pos_] != '[') {
    return std::unexpected(error_here("expected a list"));
  }
  VANTOR_TRY_VOID(enter());
  ++pos_;
  VANTOR_TRY(bool more, consume(']'));
  more = !more;
  while (more) {
    // The callback reads one element and nothing after it, since next_element expects to find the
    // separator.
    VANTOR_TRY_VOID(element());
    VANTOR_TRY(more, next_element(']', "expected `,` or `]`"));
  }
  leave();
  return {};
}

Status RonReader::read_map(const std::function<Status()>& key,
                           const std::function<Status()>& value) {
  VANTOR_TRY_VOID(skip_trivia());
  if (pos_ >= text_.size() || text_[pos_] != '{') {
    return std::unexpected(error_here("expected a map"));
  }
  VANTOR_TRY_VOID(enter());
  ++pos_;
  VANTOR_TRY(bool more, consume('}'));
  more = !more;
  while (more) {
    // The two callbacks alternate around the colon and share whatever state the caller gives them;
    // a repeated key is passed on like any other.
    VANTOR_TRY_VOID(key());
    VANTOR_TRY_VOID(expect(':', "expected `:`"));
    VANTOR_TRY_VOID(value());
    VANTOR_TRY(more, next_element('}', "expected `,` or `}`"));
  }
  leave();
  return {};
}

Status RonReader::read_optional(const std::function<Status()>& inner, bool& present) {
  VANTOR_TRY(auto id, peek_identifier());
  // A raw identifier is not taken as the keyword, so r#None is no empty option. The same goes for
  // Some below.
  if (id && !id->raw && id->text == "None") {
    pos_ = id->end;
    present = false;
    return {};
  }
  if (id && !id->raw && id->text == "Some") {
    pos_ = id->end;
    VANTOR_TRY_VOID(skip_trivia());
    if (pos_ >= text_.size() || text_[pos_] != '(') {
      return std::unexpected(error_here("expected `(` after `Some`"));
    }
    VANTOR_TRY_VOID(enter());
    ++pos_;
    VANTOR_TRY_VOID(inner());
    // Only allows a trailing comma, as in "Some(1,)". Whether one was there does not matter; the
    // macro passes on just a comment error.
    VANTOR_TRY_VOID(consume(','));
    VANTOR_TRY_VOID(expect(')', "expected `)` to close `Some`"));
    leave();
    present = true;
    return {};
  }
  // With this extension a bare value stands for a present one. The name was only peeked at, so
  // inner starts at the value's first character.
  if (extensions_.implicit_some) {
    VANTOR_TRY_VOID(inner());
    present = true;
    return {};
  }
  return std::unexpected(error_here("expected an optional value, `Some(...)` or `None`"));
}

Status RonReader::read_number_value(RonValue* out) {
  const size_t begin = pos_;
  VANTOR_TRY(const NumberToken t, Lexer{text_}.number(pos_));
  if (!t.is_float && !t.suffix.empty()) {
    const auto suffix = parse_integer_suffix(t.suffix);
    // The suffix can be dereferenced unchecked because Lexer::number lets an integer keep only a
    // suffix that parse_integer_suffix knows. A literal without one is not range-checked here.
    if (!fits_suffix(t, *suffix)) {
      return std::unexpected(error_at(begin, fmt::format("integer out of range for {}", t.suffix)));
    }
  }
  pos_ = t.end;
  if (out) {
    out->kind = RonValue::Kind::Number;
    // Keeps the number as spelled, with sign, underscores and suffix, so no precision is lost by
    // choosing a type at this point.
    out->text = std::string(text_.substr(begin, t.end - begin));
  }
  return {};
}

// The position must be on the opening parenthesis. One routine serves "(...)" and "Name(...)", and
// a null out reads and checks the same text without storing it.
Status RonReader::read_parenthesized(RonValue* out, std::optional<std::string_view> name) {
  VANTOR_TRY_VOID(enter());
  ++pos_;
  if (out) {
    out->named = name.has_value();
    if (name) out->text = std::string(*name);
  }
  VANTOR_TRY(const bool empty, consume(')'));
  if (empty) {
    // Empty parentheses are a unit when bare, but a record without keys after a name.
    if (out) out->kind = name ? RonValue::Kind::Record : RonValue::Kind::Unit;
    leave();
    return {};
  }
  // `(key: ...` is a record; anything else a tuple.
  bool record = false;
  // Looks ahead without moving the position: "(a: 1)" is a record, "(a, 1)" and "(a(1))" are
  // tuples. The first entry decides for all, so a later one of the other form is an error. An
  // unclosed comment leaves the choice at tuple and is reported when the item is read.
  if (auto key = scan_identifier(text_, pos_)) {
    bool unclosed = false;
    const size_t after = skip_trivia_from(text_, key->end, unclosed);
    record = !unclosed && after < text_.size() && text_[after] == ':';
  }
  if (out) out->kind = record ? RonValue::Kind::Record : RonValue::Kind::Tuple;
  bool more = true;
  while (more) {
    if (record) {
      VANTOR_TRY(auto key, peek_identifier());
      if (!key) return std::unexpected(error_here("expected a field name"));
      pos_ = key->end;
      VANTOR_TRY_VOID(expect(':', "expected `:`"));
      // Key and value are stored apart at the same index: keys[i] belongs to items[i]. The offset
      // is kept for later error positions.
      if (out) out->keys.emplace_back(std::string(key->text), key->begin);
    }
    RonValue child;
    VANTOR_TRY_VOID(read_value(out ? &child : nullptr));
    if (out) out->items.push_back(std::move(child));
    VANTOR_TRY(more, next_element(')', "expected `,` or `)`"));
  }
  leave();
  return {};
}

Status RonReader::read_value(RonValue* out) {
  VANTOR_TRY_VOID(skip_trivia());
  const size_t begin = pos_;
  const size_t n = text_.size();
  // A null out means the value is only checked and stepped over. Otherwise the node is cleared
  // first, so nothing from an earlier use remains.
  if (out) {
    *out = RonValue();
    out->begin = begin;
  }
  // Sets the end on each successful path, after the position has moved, so begin and end enclose
  // the value as written.
  auto done = [&]() -> Status {
    if (out) out->end = pos_;
    return {};
  };
  if (pos_ >= n) return std::unexpected(error_here("unexpected end of input, expected a value"));
  const Lexer lex{text_};
  const char c = text_[pos_];
  auto take_text = [&](Result<std::pair<std::string, size_t>> token,
                       RonValue::Kind kind) -> Status {
    if (!token) return std::unexpected(std::move(token).error());
    pos_ = token->second;
    if (out) {
      out->kind = kind;
      out->text = std::move(token->first);
    }
    return done();
  };
  switch (c) {
    case '(':
      VANTOR_TRY_VOID(read_parenthesized(out, std::nullopt));
      return done();
    case '[': {
      if (out) out->kind = RonValue::Kind::List;
      VANTOR_TRY_VOID(read_list([&]() -> Status {
        RonValue child;
        VANTOR_TRY_VOID(read_value(out ? &child : nullptr));
        if (out) out->items.push_back(std::move(child));
        return {};
      }));
      return done();
    }
    case '{': {
      if (out) out->kind = RonValue::Kind::Map;
      // Serves for keys and values alike, so a map is stored flat: {"a": 1, "b": 2} gives four
      // items, with keys at even and values at odd indexes.
      auto item = [&]() -> Status {
        RonValue child;
        VANTOR_TRY_VOID(read_value(out ? &child : nullptr));
        if (out) out->items.push_back(std::move(child));
        return {};
      };
      VANTOR_TRY_VOID(read_map(item, item));
      return done();
    }
    case '"':
      return take_text(lex.quoted(pos_, false), RonValue::Kind::String);
    case '\'':
      return take_text(lex.character(pos_, false), RonValue::Kind::Char);
    default:
      break;
  }
  if (is_number_start(c)) {
    VANTOR_TRY_VOID(read_number_value(out));
    return done();
  }
  // Must come before the identifier scan, which would read the leading r of r"..." as a name. The
  // tests for the b prefixes below stand here for the same reason.
  if (is_raw_string_start(text_, pos_)) return take_text(lex.raw(pos_), RonValue::Kind::String);
  if (c == 'b' && pos_ + 1 < n) {
    if (text_[pos_ + 1] == '"') {
      // The offset skips the b, since the lexer expects to start at the quote.
      return take_text(lex.quoted(pos_ + 1, true), RonValue::Kind::Bytes);
    }
    if (text_[pos_ + 1] == '\'') {
      return take_text(lex.character(pos_ + 1, true), RonValue::Kind::Bytes);
    }
    if (is_raw_string_start(text_, pos_ + 1)) {
      return take_text(lex.raw(pos_ + 1), RonValue::Kind::Bytes);
    }
  }
  const auto id = scan_identifier(text_, pos_);
  if (!id) return std::unexpected(error_here("expected a value"));
  pos_ = id->end;
  // Only plain identifiers can be keywords; r#true goes on to be read as a name.
  if (!id->raw) {
    if (id->text == "true" || id->text == "false") {
      if (out) {
        out->kind = RonValue::Kind::Bool;
        out->text = std::string(id->text);
      }
      return done();
    }
    if (id->text == "inf" || id->text == "NaN") {
      if (out) {
        out->kind = RonValue::Kind::Number;
        out->text = std::string(id->text);
      }
      return done();
    }
    if (id->text == "None") {
      if (out) out->kind = RonValue::Kind::None;
      return done();
    }
    if (id->text == "Some") {
      VANTOR_TRY_VOID(skip_trivia());
      if (pos_ >= n || text_[pos_] != '(') {
        return std::unexpected(error_here("expected `(` after `Some`"));
      }
      VANTOR_TRY_VOID(enter());
      ++pos_;
      RonValue child;
      VANTOR_TRY_VOID(read_value(out ? &child : nullptr));
      // As in read_optional, a trailing comma may follow the single value.
      VANTOR_TRY_VOID(consume(','));
      VANTOR_TRY_VOID(expect(')', "expected `)` to close `Some`"));
      leave();
      if (out) {
        out->kind = RonValue::Kind::Some;
        out->items.push_back(std::move(child));
      }
      return done();
    }
  }
  // A name may be followed by parentheses after space or comments, so the trivia has to be passed
  // to find out. The name's text is a view into the source and stays usable while the position
  // moves.
  VANTOR_TRY_VOID(skip_trivia());
  if (pos_ < n && text_[pos_] == '(') {
    VANTOR_TRY_VOID(read_parenthesized(out, id->text));
    return done();
  }
  // A bare name ends where the identifier does, not after the trivia that follows it.
  pos_ = id->end;
  if (out) {
    out->kind = RonValue::Kind::Name;
    out->named = true;
    out->text = std::string(id->text);
  }
  return done();
}

}  // namespace vantor::launcher_state
