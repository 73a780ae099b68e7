/*
 * Feeds short texts to the reader of the legacy notation and compares what comes back, either a
 * value or the full error text with its position. The two large tables run whole documents through
 * a helper that checks the encoding, then reads the extensions, one value and the end of input,
 * and stops at the first failure. The later tests call the typed reads directly on a fresh reader,
 * so they show what each accepts without the steps around it. The last one keeps a parsed value
 * and checks the offsets that let it be interpreted later.
 */
#include "launcher_state/legacy_ron.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantor::launcher_state {
namespace {

// Reads one value of any form as the document; "" when it reads, else the error.
std::string read_document(std::string_view text) {
  // The encoding is checked over the whole text before anything is parsed, so "ab\xC3(" reports
  // the bad byte at column 3 and not a syntax error.
  if (auto ok = check_ron_utf8(text); !ok) return ok.error().full_text();
  RonReader reader(text);
  Status status = reader.read_extensions();
  // A null target reads and checks the value without keeping it.
  if (status) status = reader.read_value(nullptr);
  // Without this step "1 2" would pass, since reading one value stops after the 1. Blanks and
  // comments after the value are allowed.
  if (status) status = reader.finish();
  return status ? "" : status.error().full_text();
}

// Builds lists inside each other, the innermost empty: nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct DocumentCase {
  std::string text;
  std::string error;  // empty: the document reads
};

// Only acceptance is checked here, not the values. Several entries sit right on a limit: the
// largest u128, the smallest i128 and 128 levels of nesting. `Some(` counts as a level of its own,
// so it may hold only 127 lists. The long row of nines fits no integer type, yet reads because it
// has no suffix and nobody asked for a width.
TEST(LegacyRonReader, AcceptsEveryFormOfTheNotation) {
  const std::vector<std::string> accepted = {
      // units, tuples, records, lists, maps, options, names
      "()", "( )", "(/* nothing */)", "(1, \"a\", true)", "(1,)", "(a: 1, b: [1, 2,],)",
      "Name(a: 1)", "Name (a: 1)", "Name(1, 2)", "Name()", "Name", "r#type", "r#a.b-c+d", "_",
      "été", "{}", "{1: \"x\", \"k\": (), (1, 2): None, Some(3): [],}", "[]", "[[], [[]]]",
      "Some(1)", "Some(1,)", "Some ( /* c */ 1 )", "None", "true", "false",
      // strings, raw strings, bytes, characters
      R"("plain")", R"("q\"b\\s\n\t\r\0\'")", R"("\x41\xC3\xA9")", R"("\u{E9}\u{1F600}")",
      "\"line\nbreak\"", R"(r"raw \ ")", R"(r#"has "quotes""#)", R"(r##"x"#y"##)",
      R"(b"\xFF\x00ab")", R"(br"x")", R"(br#"x"#)", "b'a'", R"(b'\xFF')", "'a'", R"('\n')",
      R"('\u{E9}')", "'é'", "'\\''",
      // numbers
      "0", "+1", "-1", "007", "1_000", "0x1F", "0xff_FF", "0o17", "0b1010", "1.5", "1.", ".5",
      "-.5", "1e5", "1E-5", "1.5e+3", "1.e5", "1_0.0_1e1_0", "inf", "-inf", "NaN", "+NaN",
      "1u8", "255u8", "-128i8", "127i8", "0u128", "340282366920938463463374607431768211455u128",
      "-170141183460469231731687303715884105728i128", "1f32", "1.5f64", "0x1Fu64",
      "-0u32", "99999999999999999999999999999999999999999999",
      // whitespace and comments
      " \t\r\n\v\f1\u2028", "/* a /* b */ c */ 1 // no line feed after this",
      "// first\n1\n// last\n", "1/**/", "[1/*,*/,2]", "#![enable(implicit_some)] 1",
      "#![enable(implicit_some, unwrap_newtypes,)]\n#![enable(explicit_struct_names)] 1",
      "# ! [ enable ( unwrap_variant_newtypes ) ] 1", "/* c */ #![enable(implicit_some)] 1",
      nested(128), "Some(" + nested(127) + ")",
  };
  for (const auto& text : accepted) {
    EXPECT_EQ(read_document(text), "") << text;
  }
}

// Lines and columns start at 1, and columns count characters, not bytes: after a line feed, "é"
// followed by a bad byte fails at column 2. A faulty number is reported where it begins, so
// "0b102" gives column 1 and not the column of the 2. A bad escape is reported at its backslash,
// and an unterminated string or comment at the end of the input.
TEST(LegacyRonReader, RefusesWithThePositionWhereReadingStopped) {
  const std::vector<DocumentCase> refused = {
      {"", "unexpected end of input, expected a value at line 1 column 1"},
      {"  \n  ", "unexpected end of input, expected a value at line 2 column 3"},
      {"(a: 1 b: 2)", "expected `,` or `)` at line 1 column 7"},
      {"(a 1)", "expected `,` or `)` at line 1 column 4"},
      {"(a: 1, 2)", "expected a field name at line 1 column 8"},
      {"(1, a: 2)", "expected `,` or `)` at line 1 column 6"},
      {"[1,,2]", "expected a value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1 2}", "expected `:` at line 1 column 4"},
      {"{1: 2 3: 4}", "expected `,` or `}` at line 1 column 7"},
      {"(", "unexpected end of input, expected a value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"() ()", "trailing characters at line 1 column 4"},
      {"[#]", "expected a value at line 1 column 2"},
      {"@", "expected a value at line 1 column 1"},
      {"/ 1", "expected a value at line 1 column 1"},
      {"Some 1", "expected `(` after `Some` at line 1 column 6"},
      {"Some(1 2)", "expected `)` to close `Some` at line 1 column 8"},
      {"Some()", "expected a value at line 1 column 6"},
      // strings and characters
      {"\"abc", "unterminated string at line 1 column 5"},
      {R"("a\qb")", "invalid escape at line 1 column 3"},
      {R"("\xC3")", "invalid escape at line 1 column 2"},
      {R"("\xC3\x41")", "invalid escape at line 1 column 2"},
      {R"("\xFF\xFF\xFF\xFF")", "invalid escape at line 1 column 2"},
      {R"("\x4")", "invalid escape at line 1 column 2"},
      {R"("\u{D800}")", "invalid unicode escape at line 1 column 2"},
      {R"("\u{110000}")", "invalid unicode escape at line 1 column 2"},
      {R"("\u{}")", "invalid unicode escape at line 1 column 2"},
      {R"("\u{1234567}")", "invalid unicode escape at line 1 column 2"},
      {R"("\u00E9")", "invalid unicode escape at line 1 column 2"},
      {R"(b"\u{41}")", "invalid unicode escape at line 1 column 3"},
      {"r#\"abc\"", "unterminated raw string at line 1 column 8"},
      {"'ab'", "unterminated character literal at line 1 column 3"},
      {R"('\xC3')", "invalid escape at line 1 column 2"},
      {"b'é'", "invalid byte literal at line 1 column 3"},
      // comments
      {"/* /* */ 1", "unclosed block comment at line 1 column 11"},
      {"1 /* open", "unclosed block comment at line 1 column 10"},
      // numbers
      {"0x", "invalid number at line 1 column 1"},
      {"0x_1", "underscore at the beginning of a number at line 1 column 1"},
      {"0b102", "invalid number at line 1 column 1"},
      {"0o8", "invalid number at line 1 column 1"},
      {"1e", "invalid number at line 1 column 1"},
      {"1e+_", "invalid number at line 1 column 1"},
      {"1x", "invalid number at line 1 column 1"},
      {"1.5u8", "invalid number at line 1 column 1"},
      {"1u7", "invalid number at line 1 column 1"},
      {"[ .]", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"256u8", "integer out of range for u8 at line 1 column 1"},
      {"-1u8", "integer out of range for u8 at line 1 column 1"},
      {"128i8", "integer out of range for i8 at line 1 column 1"},
      {"340282366920938463463374607431768211456u128",
       "integer out of range for u128 at line 1 column 1"},
      // nesting
      {nested(129), "exceeded the nesting limit of 128 levels at line 1 column 129"},
      {"Some(" + nested(128) + ")",
       "exceeded the nesting limit of 128 levels at line 1 column 133"},
      // positions count lines and characters
      {"[\n  1,\n  é é]", "expected `,` or `]` at line 3 column 5"},
      {"/* é\n */ [1 2]", "expected `,` or `]` at line 2 column 8"},
      {"\xEF\xBB\xBF()", "expected a value at line 1 column 1"},
      {"ab\xC3(", "invalid UTF-8 at line 1 column 3"},
      {"a\n\xC3\xA9\xFF", "invalid UTF-8 at line 2 column 2"},
      {"\xED\xA0\x80", "invalid UTF-8 at line 1 column 1"},
      {"\xC0\x80", "invalid UTF-8 at line 1 column 1"},
      // extension attributes
      {"#![enable()] 1", "expected an extension name at line 1 column 11"},
      {"#![enable(foo)] 1", "unknown extension `foo` at line 1 column 11"},
      {"#![enable(implicit_some unwrap_newtypes)] 1",
       "expected `,` or `)` at line 1 column 25"},
      {"#![disable(implicit_some)] 1", "expected `#![enable(...)]` at line 1 column 4"},
      {"#[enable(implicit_some)] 1", "expected `#![enable(...)]` at line 1 column 2"},
      {"#![enable(implicit_some)", "expected `]` at line 1 column 25"},
      {"1 #![enable(implicit_some)]", "trailing characters at line 1 column 3"},
  };
  for (const auto& c : refused) {
    // The whole message is compared, so rewording one in the reader means changing this table as
    // well.
    EXPECT_EQ(read_document(c.text), c.error) << c.text;
  }
}

// Extensions add up over several attributes, with comments allowed between them and a trailing
// comma inside. Those not named stay off.
TEST(LegacyRonReader, ReadsTheExtensionsAtTheHead) {
  const std::string text =
      "// settings\n#![enable(implicit_some)]\n/* more */ #![enable(explicit_struct_names,)] ()";
  RonReader reader(text);
  ASSERT_TRUE(reader.read_extensions());
  EXPECT_TRUE(reader.extensions().implicit_some);
  EXPECT_TRUE(reader.extensions().explicit_struct_names);
  EXPECT_FALSE(reader.extensions().unwrap_newtypes);
  EXPECT_FALSE(reader.extensions().unwrap_variant_newtypes);
}

// The caller passes both the largest allowed value and the type name, which appears in the
// messages and is matched against a suffix.
TEST(LegacyRonReader, ReadsUnsignedIntegersWithinTheirWidth) {
  struct Case {
    std::string text;
    uint64_t max;
    std::string type;
    std::string result;  // decimal value, or the error
  };
  constexpr uint64_t k32 = std::numeric_limits<uint32_t>::max();
  constexpr uint64_t k64 = std::numeric_limits<uint64_t>::max();
  // A suffix must suit the requested type even when the value fits: 5u64 is refused for u32, but
  // accepted for usize. The sign is judged by value, so -0 reads as 0 while -1 is out of range. A
  // fraction or an exponent makes a number no integer, even where its value is whole, as in 3.0
  // and 1e3. Digits follow their base: 0o777 is 7*64 + 7*8 + 7 = 511.
  const std::vector<Case> cases = {
      {"4294967295", k32, "u32", "4294967295"},
      {"4294967296", k32, "u32", "integer out of range for u32 at line 1 column 1"},
      {"18446744073709551615", k64, "u64", "18446744073709551615"},
      {"18446744073709551616", k64, "u64", "integer out of range for u64 at line 1 column 1"},
      {"0xFFFF_FFFF", k32, "u32", "4294967295"},
      {"0o777", k32, "u32", "511"},
      {"0b1_0000", k32, "u32", "16"},
      {"+7", k64, "u64", "7"},
      {"-0", k32, "u32", "0"},
      {"-1", k32, "u32", "integer out of range for u32 at line 1 column 1"},
      {"5u32", k32, "u32", "5"},
      {"5u64", k64, "usize", "5"},
      {"5u64", k32, "u32", "integer suffix `u64` does not match u32 at line 1 column 1"},
      {"5i32", k32, "u32", "integer suffix `i32` does not match u32 at line 1 column 1"},
      {"3.0", k32, "u32", "expected an unsigned integer at line 1 column 1"},
      {"1e3", k32, "u32", "expected an unsigned integer at line 1 column 1"},
      {"\"5\"", k32, "u32", "expected an unsigned integer at line 1 column 1"},
      {"five", k32, "u32", "expected an unsigned integer at line 1 column 1"},
  };
  for (const auto& c : cases) {
    RonReader reader(c.text);
    auto value = reader.read_unsigned(c.max, c.type);
    // Success and failure share one column of the table: a value is turned into decimal text, and
    // a failure gives its message.
    EXPECT_EQ(value ? std::to_string(*value) : value.error().full_text(), c.result) << c.text;
  }
}

// Magnitude never makes a float fail here: 1e39 lies above the largest float and becomes infinity,
// and 1e-50 drops to zero. Integer, fraction-only and underscored forms are all taken as numbers.
TEST(LegacyRonReader, ReadsNumbersAsThirtyTwoBitFloats) {
  struct Case {
    std::string text;
    float value;
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"12", 12.0f},       {"12.5", 12.5f},  {"1.", 1.0f},          {".5", 0.5f},
      {"-.5", -0.5f},      {"1.e2", 100.0f}, {"2_1_0.0", 210.0f},   {"1.5f32", 1.5f},
      {"0.1", 0.1f},       {"1e39", kInf},   {"-1e999999999", -kInf}, {"1e-50", 0.0f},
      {"3.4028235e38", std::numeric_limits<float>::max()}, {"inf", kInf}, {"-inf", -kInf},
  };
  for (const auto& c : cases) {
    RonReader reader(c.text);
    auto value = reader.read_f32();
    ASSERT_TRUE(value) << c.text << ": " << value.error().full_text();
    // Equality is exact on purpose: 0.1 has to give the same float as the literal 0.1f, not one
    // close to it.
    EXPECT_EQ(*value, c.value) << c.text;
  }
  // NaN is unequal to itself, so it cannot stand in the table above.
  RonReader nan("NaN");
  auto value = nan.read_f32();
  ASSERT_TRUE(value);
  EXPECT_TRUE(std::isnan(*value));
  // Refused although some are valid numbers elsewhere in the notation: a hexadecimal number, and
  // suffixes other than f32.
  for (const std::string text : {"0x10", "1.5f64", "12u32", "\"1.0\"", "true"}) {
    RonReader reader(text);
    auto refused = reader.read_f32();
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().full_text(), "expected a number at line 1 column 1");
  }
}

TEST(LegacyRonReader, ReadsStringsWithEscapesResolved) {
  struct Case {
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"("a\"b\\c\n\r\t\0\'")", std::string("a\"b\\c\n\r\t\0'", 10)},
      {R"("\x41\xC3\xA9\xF0\x9F\x98\x80")", "A\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("\u{41}\u{e9}\u{1F600}")", "A\xC3\xA9\xF0\x9F\x98\x80"},
      {"r\"no \\n escape\"", "no \\n escape"},
      {"r##\"a \"# b\"##", "a \"# b"},
      {"\"two\nlines\"", "two\nlines"},
      {"/* c */ \"x\" ", "x"},
  };
  for (const auto& c : cases) {
    RonReader reader(c.text);
    auto value = reader.read_string();
    ASSERT_TRUE(value) << c.text << ": " << value.error().full_text();
    EXPECT_EQ(*value, c.value) << c.text;
  }
  // Byte strings, characters, bare names and numbers are not converted to strings.
  for (const std::string text : {"b\"x\"", "'x'", "x", "1"}) {
    RonReader reader(text);
    auto refused = reader.read_string();
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().full_text(), "expected a string at line 1 column 1");
  }
}

// Keys and items run in parallel: keys[i] holds a field's name with the offset where that name
// starts, and items[i] holds its value.
TEST(LegacyRonReader, KeepsAValueForLaterInterpretation) {
  const std::string text = "Build(version: \"1\", tag: r\"t\",)";
  RonReader reader(text);
  RonValue value;
  ASSERT_TRUE(reader.read_value(&value));
  EXPECT_EQ(value.kind, RonValue::Kind::Record);
  EXPECT_TRUE(value.named);
  EXPECT_EQ(value.text, "Build");
  ASSERT_EQ(value.keys.size(), 2u);
  EXPECT_EQ(value.keys[1].first, "tag");
  // Offsets are bytes from 0, unlike the columns in messages. "Build(" takes 0 to 5, the version
  // field with its comma 6 to 18 and a blank 19, so `tag` starts at 20.
  EXPECT_EQ(value.keys[1].second, 20u);
  EXPECT_EQ(value.items[1].kind, RonValue::Kind::String);
  EXPECT_EQ(value.items[1].text, "t");
  // The end lies just past the closing parenthesis, here the end of the text.
  EXPECT_EQ(value.end, text.size());

  RonReader unit("( /* empty */ )");
  // The same value object is filled again, so the record's kind from the first read must be
  // overwritten. Parentheses holding only a comment count as a unit, not as an empty tuple.
  ASSERT_TRUE(unit.read_value(&value));
  EXPECT_EQ(value.kind, RonValue::Kind::Unit);
}

}  // namespace
}  // namespace vantor::launcher_state
