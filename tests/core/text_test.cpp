#include "core/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantor {
namespace {

std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t pos = 0; pos < text.size();) out.push_back(next_char(text, pos));
  return out;
}

constexpr char32_t R = kReplacementChar;

TEST(NextChar, InvalidBytesReadAsOneReplacementEach) {
  struct Case {
    std::string_view text;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {"a\x7F", {'a', 0x7F}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      // Truncated at the end, and cut short by a byte that is not a continuation.
      {"\xC3", {R}},
      {"x\xE2\x82", {'x', R, R}},
      {"\xE2\x82x", {R, R, 'x'}},
      {"\xC3(", {R, '('}},
      // Overlong forms of NUL, '/' and U+FFFF.
      {"\xC0\x80", {R, R}},
      {"\xE0\x80\xAF", {R, R, R}},
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}},
      // Surrogates, and past U+10FFFF.
      {"\xED\xA0\x80", {R, R, R}},
      {"\xED\x9F\xBF", {0xD7FF}},
      {"\xF4\x90\x80\x80", {R, R, R, R}},
      // Stray continuation and lead bytes no sequence starts with.
      {"\x80\xBF", {R, R}},
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
      {"\xFF", {R}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_all(c.text), c.chars) << testing::PrintToString(c.text);
}

TEST(AppendUtf8, EncodesWhatNextCharDecodesAtEveryLengthBoundary) {
  for (char32_t c : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                     0x10000u, 0x10FFFFu}) {
    std::string text;
    append_utf8(text, c);
    size_t pos = 0;
    EXPECT_EQ(next_char(text, pos), c) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(pos, text.size());
  }
}

TEST(TextMeasures, TrimCountAndCutByScalarValues) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
    size_t chars;
    std::string_view first_two;
    bool control;
  };
  const Case cases[] = {
      {"", "", 0, "", false},
      {" \t\n", "", 3, " \t", true},
      {"  a b  ", "a b", 7, "  ", false},
      // No-break space, ideographic space and line separator are white space; ZWSP is not.
      {"\xC2\xA0x\xE3\x80\x80\xE2\x80\xA8", "x", 4, "\xC2\xA0x", false},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", 2, "\xE2\x80\x8Bx", false},
      // An invalid byte counts as one character and is not white space.
      {" \xC3 ", "\xC3", 3, " \xC3", false},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3,
       "\xC3\xA9\xE2\x82\xAC", false},
      // C1 controls in UTF-8, and DEL.
      {"a\xC2\x85", "a", 2, "a\xC2\x85", true},
      {"a\x7F", "a\x7F", 2, "a\x7F", true},
      // A broken sequence does not swallow the control after it; an overlong one is no control.
      {"\xE2\xC2\x85", "\xE2", 2, "\xE2\xC2\x85", true},
      {"\xC1\x85", "\xC1\x85", 2, "\xC1\x85", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(char_count(c.text), c.chars);
    EXPECT_EQ(first_chars(c.text, 2), c.first_two);
    EXPECT_EQ(has_control_char(c.text), c.control);
  }
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(trim_trailing_white_space(" a b \xE3\x80\x80\t"), " a b");
  EXPECT_EQ(trim_trailing_white_space(" \t"), "");
}

TEST(SplitLines, FeedsEndLinesAndOneCarriageReturnGoesWithTheFeed) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\r\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\r\r\nb\r"), (Lines{"a\r", "b\r"}));
  EXPECT_EQ(split_lines("a\n\n"), (Lines{"a", ""}));
}

TEST(QuotedText, EscapesWhatCannotBeShownAsItIs) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\\b\"c", R"("a\\b\"c")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01\x7F", R"("\u{1}\u{7f}")"},
      // A broken byte shows as the replacement character it reads as.
      {"\xC3", "\"\xEF\xBF\xBD\""},
      // Line separator, no-break space, soft hyphen, right-to-left override, BOM.
      {"\xE2\x80\xA8\xC2\xA0\xC2\xAD\xE2\x80\xAE\xEF\xBB\xBF",
       R"("\u{2028}\u{a0}\u{ad}\u{202e}\u{feff}")"},
      // Private use and noncharacters.
      {"\xEE\x80\x80\xEF\xB7\x90\xEF\xBF\xBE\xF3\xB0\x80\x80",
       R"("\u{e000}\u{fdd0}\u{fffe}\u{f0000}")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quoted_text(c.text), c.quoted) << testing::PrintToString(c.text);
}

TEST(PlainText, OneLineWithNothingThatCanHideOrReorderIt) {
  struct Case {
    std::string_view text;
    std::string one_line;
    std::string with_feeds;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"Sodium 0.5 caf\xC3\xA9", "Sodium 0.5 caf\xC3\xA9", "Sodium 0.5 caf\xC3\xA9"},
      {"a\nb\r\nc\td", "a b  c d", "a\nb \nc d"},
      // Escape sequences, NUL and C1 controls lose their control character.
      {"\x1B[2J", r + "[2J", r + "[2J"},
      {std::string_view("x\0y\xC2\x9B", 5), "x" + r + "y" + r, "x" + r + "y" + r},
      // Line and paragraph separators break no line; overrides and isolates reorder nothing.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a b c", "a b c"},
      {"gpj.\xE2\x80\xAE"
       "exe\xE2\x81\xA6x",
       "gpj." + r + "exe" + r + "x", "gpj." + r + "exe" + r + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_text(c.text), c.one_line) << testing::PrintToString(c.text);
    EXPECT_EQ(plain_text(c.text, true), c.with_feeds) << testing::PrintToString(c.text);
    EXPECT_TRUE(is_printable_text(plain_text(c.text))) << testing::PrintToString(c.text);
    EXPECT_TRUE(is_printable_text(plain_text(c.text, true), true))
        << testing::PrintToString(c.text);
  }
  EXPECT_FALSE(is_printable_text("a\nb"));
  EXPECT_TRUE(is_printable_text("a\nb", true));
  EXPECT_FALSE(is_printable_text("a\xE2\x80\xAE", true));
}

}  // namespace
}  // namespace vantor
