/*
 * Writes floats and strings as JSON text, quotes strings for messages, and checks that bytes are
 * well-formed UTF-8. The float functions of both widths end in one template and differ only in the
 * limits they pass for switching to an exponent. JSON strings and quoted message text first offer
 * a character to the same short-escape helper, then apply their own rules to what it declines.
 * Neither validates its input; the strict UTF-8 check is a separate call.
 */
#include "records/json_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/text_escape.h"

namespace vantor::records {

namespace {

// Lays out the shortest digits the way the documents have always shown floats: plain
// decimal while the point stays within `max_integer` digits or `min_fraction` zeros after
// it, else d.ddde±x.
template <class F>
void append_float(std::string& out, F value, int max_integer, int min_fraction) {
  // The sign bit is tested rather than value < 0, so negative zero comes out as "-0.0".
  if (std::signbit(value)) out += '-';
  F magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same F. Widening a
  // float to double first would turn 0.1 into 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = sci.find('e');
  char digits[32];
  int length = 0;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits[length++] = sci[i];
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so the '+' has to be stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // For 1234.5 the text is "1.2345e+03": digits 12345, length 5, exp10 3, hence k = -1 and kk = 4,
  // which puts the point after the fourth digit.
  int k = exp10 - length + 1;  // value = digits * 10^k
  int kk = length + k;         // position of the decimal point
  // Whole numbers, padded with zeros up to the point. With a limit of 16, 1e15 has kk = 16 and is
  // written in full, while 1e16 has kk = 17 and becomes "1e16".
  if (k >= 0 && kk <= max_integer) {
    out.append(digits, static_cast<size_t>(length));
    out.append(static_cast<size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_integer) {
    out.append(digits, static_cast<size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<size_t>(length - kk));
  } else if (kk > min_fraction && kk <= 0) {
    // -kk zeros go between the point and the digits. With min_fraction -5, 0.00001 has kk = -4 and
    // stays decimal; 0.000001 has kk = -5 and becomes "1e-6".
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, static_cast<size_t>(length));
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(length - 1));
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Characters that messages escape rather than show: controls, separators other than the
// space, invisible format characters, private use, noncharacters and combining marks.
bool shown_escaped(uint32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c < 0x80) return false;
  if (c <= 0x9F || c == 0xA0 || c == 0xAD) return true;
  if (c >= 0x300 && c <= 0x36F) return true;
  if ((c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E)
    return true;
  if (c == 0x1680 || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)) return true;
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || c == 0x205F) return true;
  if ((c >= 0x2060 && c <= 0x206F) || (c >= 0x20D0 && c <= 0x20FF) || c == 0x3000) return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F))
    return true;
  if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB)) return true;
  // Matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return true;
  if (c >= 0xE0000) return true;
  return false;
}

}  // namespace

void append_json_f64(std::string& out, double value) { append_float(out, value, 16, -5); }
void append_json_f32(std::string& out, float value) { append_float(out, value, 13, -6); }

std::string format_json_f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

std::string format_json_f32(float value) {
  std::string out;
  append_json_f32(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Bytes from 0x80 up stay in the run because c is unsigned, so multi-byte text is copied
    // unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    if (append_short_escape(out, c)) continue;
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(run, end);
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c = b;
    size_t len = 1;
    // The lead byte alone picks the length; continuation bytes are masked, not checked. A sequence
    // cut off by the end of the text falls through and is taken as a single byte.
    if (b >= 0xF0 && i + 3 < text.size() + 0) {
      c = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
          (text[i + 3] & 0x3Fu);
      len = 4;
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      c = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      len = 3;
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      c = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      len = 2;
    }
    if (!append_short_escape(out, c)) {
      if (c == 0)
        out += "\\0";
      else if (shown_escaped(c))
        out += fmt::format("\\u{{{:x}}}", c);
      else
        out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    size_t need;
    uint32_t min;
    uint32_t c;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      min = 0x80;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      min = 0x800;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      min = 0x10000;
      c = b & 0x07;
    } else {
      return false;
    }
    // end - p counts the lead byte too, so equality already means a truncated sequence.
    if (static_cast<size_t>(end - p) <= need) return false;
    for (size_t i = 1; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Rejects what the lead byte lets through: E0 80 80 is overlong, ED A0 80 gives the surrogate
    // 0xD800, and F4 90 80 80 gives 0x110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    p += need + 1;
  }
  return true;
}

}  // namespace vantor::records
