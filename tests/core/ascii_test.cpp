#include "core/ascii.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  struct Case {
    std::string_view text, lower, upper;
  };
  const Case cases[] = {
      {"Content-Length: 09", "content-length: 09", "CONTENT-LENGTH: 09"},
      // The neighbours of the letter ranges: a +32 on the wrong bytes would turn these.
      {"@[`{", "@[`{", "@[`{"},
      // UTF-8 letters are bytes above 0x7F and stay as they are.
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(ascii_upper(c.text), c.upper) << c.text;
  }
}

TEST(Ascii, IequalsFoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Transfer-Encoding", "transfer-encoding", true},
      {"BEARER", "bearer", true},
      {"ABCdef", "abcDEF", true},
      {"", "", true},
      {"abc", "abcd", false},
      // 0x40/0x60 and 0x5B/0x7B differ by the case bit but are not letters.
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},
      {"I", "\xC4\xB1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Ascii, TrimTakesTheSixCSpacesFromBothEnds) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {" \t\n\v\f\rx y\r\n", "x y"},
      {"   ", ""},
      {"", ""},
      // A no-break space (U+00A0) and NUL are not ASCII spaces.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {std::string_view("\0x", 2), std::string_view("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii_space(c.text), c.trimmed);
}

TEST(Ascii, HexDigitsAndTexts) {
  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                         {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                         {'@', -1}, {'`', -1}, {' ', -1}};
  for (auto [c, value] : digits) {
    EXPECT_EQ(hex_digit_value(c), value) << c;
    EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
  }

  struct Case {
    std::string_view text;
    size_t length;
    bool any_length, exact, lower;
  };
  const Case cases[] = {
      {"", 0, true, true, true},        {"09af", 4, true, true, true},
      {"09AF", 4, true, true, false},   {"09aF", 3, true, false, false},
      {"09af", 5, true, false, false},  {"0x1f", 4, false, false, false},
      {"abc ", 4, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hex_text(c.text), c.any_length) << c.text;
    EXPECT_EQ(is_hex_text(c.text, c.length), c.exact) << c.text;
    EXPECT_EQ(is_lower_hex_text(c.text, c.length), c.lower) << c.text;
  }
}

TEST(Ascii, PercentAndFormDecoding) {
  struct Case {
    std::string_view text, percent, form;
  };
  const Case cases[] = {
      {"a%20b", "a b", "a b"},
      {"a+b", "a+b", "a b"},
      {"%2B+%2b", "+++", "+ +"},
      {"%4a%4A", "JJ", "JJ"},
      // A "%" without two hex digits behind it is kept, and the scan goes on after it.
      {"%4", "%4", "%4"},
      {"%zz", "%zz", "%zz"},
      {"100%", "100%", "100%"},
      {"%%41", "%A", "%A"},
      {"%+41", "%+41", "% 41"},
      // Bytes, not characters: no UTF-8 check.
      {"%C3%A9%e9", "\xC3\xA9\xE9", "\xC3\xA9\xE9"},
      {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.percent) << c.text;
    EXPECT_EQ(form_decode(c.text), c.form) << c.text;
  }
}

}  // namespace
}  // namespace vantor
