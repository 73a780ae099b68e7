/*
 * Checks how JSON is mapped to C++ records, using small record types declared here and tied to
 * their keys by JsonRecord specialisations. Many tests reduce a document to one string, either the
 * record written back or the error text, so that value, wording and column are compared together.
 * Documents are also read through read_json_stream in small pieces, which must agree with the
 * reader of whole documents except that some faults are placed one column later. The last test
 * writes random records and reads them back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "records/json.h"

namespace vantor::records {

namespace {
enum class Loader : uint8_t { Vanilla, Fabric, Forge, NeoForge };
enum class Variant : uint8_t { Full, Metadata };

struct Inner {
  std::string version;
  std::string tag;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Empty, One, Inner and Triple have no, one, two and three fields, because the list of expected
// names in an unknown-field error is worded differently for each of these counts.
struct Empty {};
struct One {
  uint16_t a = 0;
};
struct Triple {
  std::string a, b, c;
};

struct Tail {
  std::string a;
  std::optional<uint32_t> b;
  std::optional<std::string> c;
  friend bool operator==(const Tail&, const Tail&) = default;
};

// The initialisers are what a `defaulted` field keeps when its key is absent, so `keep` and
// `history` start at values that differ from zero.
struct Sample {
  uint32_t count = 0;
  std::string name;
  std::optional<uint64_t> selected;
  bool keep = true;
  uint64_t history = 5000;
  float scale = 1.0f;
  std::string slug;
  std::vector<Inner> items;
  std::map<uint64_t, std::string> notes;
  std::map<std::string, Loader> loaders;
  std::optional<std::pair<uint32_t, std::string>> pair;
  std::string token;
  friend bool operator==(const Sample&, const Sample&) = default;
};
}  // namespace

// A specialisation must stand in a namespace that encloses its template, so the unnamed namespace
// is closed here and opened again below. It must also come before the first read or write that
// uses the type.
template <>
struct JsonEnum<Loader> {
  static constexpr std::string_view name = "Loader";
  // Spellings are matched to enumerators by position, so both lists must keep the same order. Case
  // counts: `neoforge` is refused.
  static constexpr std::array<std::string_view, 4> spellings = {"Vanilla", "Fabric", "Forge",
                                                                "NeoForge"};
};
template <>
struct JsonEnum<Variant> {
  static constexpr std::array<std::string_view, 2> spellings = {"full", "metadata"};
};

template <>
struct JsonRecord<Inner> {
  static constexpr std::string_view name = "Inner";
  // An unknown key in this record is an error, while Sample, which does not set this, skips such
  // keys with their values.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{required("version", &Inner::version), required("tag", &Inner::tag)};
};

template <>
struct JsonRecord<Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{};
};
template <>
struct JsonRecord<One> {
  static constexpr std::string_view name = "One";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{required("a", &One::a)};
};
template <>
struct JsonRecord<Triple> {
  static constexpr std::string_view name = "Triple";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{required("a", &Triple::a), required("b", &Triple::b), required("c", &Triple::c)};
};

template <>
struct JsonRecord<Tail> {
  static constexpr std::string_view name = "Tail";
  // Lets the array form stop before trailing optional fields: `["x",4]` leaves `c` empty. Without
  // it, as in Sample, an array that ends before an optional field is refused.
  static constexpr bool array_optional_tail_as_none = true;
  static constexpr auto fields =
      std::tuple{required("a", &Tail::a), optional("b", &Tail::b), optional("c", &Tail::c)};
};

template <>
struct JsonRecord<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order here is also the order of elements in the array form. `required` fails on an absent
  // key, `defaulted` keeps the initialiser but refuses null, `optional` takes null as empty, and
  // `null_as_empty` turns null into an empty string. `type_word` changes only the type named in
  // errors, so `history` is reported as usize though it is a uint64_t. `secret` does not keep a
  // value out of the written JSON, since the round trip of random records compares `token` too.
  static constexpr auto fields = std::tuple{
      required("count", &Sample::count),
      defaulted("name", &Sample::name),
      optional("selected", &Sample::selected),
      defaulted("keep", &Sample::keep),
      defaulted("history", &Sample::history).type_word("usize"),
      defaulted("scale", &Sample::scale),
      null_as_empty("slug", &Sample::slug),
      defaulted("items", &Sample::items),
      defaulted("notes", &Sample::notes),
      defaulted("loaders", &Sample::loaders),
      optional("pair", &Sample::pair),
      defaulted("token", &Sample::token).secret(),
  };
};

namespace {

// Gives "ok" for a document that reads, so one string comparison covers success and failure alike.
std::string error_of(std::string_view doc) {
  auto r = read_json_document<Sample>(doc);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  return r.error().full_text();
}

TEST(JsonMapping, ReadsAndRoundTrips) {
  // Covers both forms of an enum, the plain string and the object with the name as its single key
  // and null as its value, and an unknown key whose nested value must be skipped whole.
  auto r = read_json_document<Sample>(
      R"({"count":4,"selected":null,"slug":null,"items":[{"version":"1","tag":"t"}],)"
      R"("notes":{"10":"a","2":"b"},"loaders":{"x":"NeoForge","y":{"Fabric":null}},)"
      R"("pair":[3,"z"],"unknown":{"a":[1,{"b":null}]}})");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->count, 4u);
  EXPECT_FALSE(r->selected);
  EXPECT_TRUE(r->keep);
  EXPECT_EQ(r->history, 5000u);
  // Keys are ordered as numbers: 2 comes before 10, though the document has them the other way
  // round and text order would too.
  EXPECT_EQ(r->notes.begin()->first, 2u);
  EXPECT_EQ(r->loaders.at("x"), Loader::NeoForge);
  EXPECT_EQ(r->loaders.at("y"), Loader::Fabric);
  EXPECT_EQ(r->pair->second, "z");
  auto pretty = write_json_pretty(*r);
  auto back = read_json_document<Sample>(pretty);
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_EQ(*back, *r);
  auto compact = write_json_compact(*r);
  EXPECT_EQ(*read_json_document<Sample>(compact), *r);
}

TEST(JsonMapping, Messages) {
  struct Case {
    std::string_view doc;
    std::string_view error;
  };
  // The column is that of the last byte read, counted from 1. A repeated or unknown key is
  // reported where the key ends, before its value is looked at: the second `count` ends at column
  // 18. A missing field is known only at the closing brace, column 2 in `{}`. In `[1,"n",null]`
  // the fields from `keep` to `loaders` take their defaults, and the array fails at `pair`, the
  // first absent optional field, whose index gives the length 10.
  const Case cases[] = {
      {R"({})", "missing field `count` at line 1 column 2"},
      {R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 18"},
      {R"({"count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"count":null})", "invalid type: null, expected u32 at line 1 column 13"},
      {R"({"count":1,"history":"x"})",
       "invalid type: string \"x\", expected usize at line 1 column 24"},
      {R"({"count":1,"token":5})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"count":1,"items":[{"version":"1","tag":"t","channel":1}]})",
       "unknown field `channel`, expected `version` or `tag` at line 1 column 54"},
      {R"({"count":1,"items":[["1"]]})",
       "invalid length 1, expected struct Inner with 2 elements at line 1 column 25"},
      {R"({"count":1,"items":[["1","2","3"]]})", "trailing characters at line 1 column 30"},
      {R"({"count":1,"items":[5]})",
       "invalid type: integer `5`, expected struct Inner at line 1 column 21"},
      {R"({"count":1,"notes":{"07":"x"}})", "invalid number at line 1 column 23"},
      {R"({"count":1,"notes":{"abc":"x"}})",
       "invalid value: expected key to be a number in quotes at line 1 column 21"},
      {R"({"count":1,"loaders":{"x":"neoforge"}})",
       "unknown variant `neoforge`, expected one of `Vanilla`, `Fabric`, `Forge`, `NeoForge` at "
       "line 1 column 36"},
      {R"({"count":1,"loaders":{"x":1}})", "expected value at line 1 column 27"},
      {R"({"count":1,"loaders":{"x":{"Forge":true}}})",
       "invalid type: boolean `true`, expected unit at line 1 column 39"},
      {R"({"count":1,"loaders":{"x":{"Forge":null,"a":1}}})", "expected value at line 1 column 39"},
      {R"({"count":1,"pair":[1]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {R"([1,"n","x"])", "invalid type: string \"x\", expected u64 at line 1 column 10"},
      {R"([1,"n",null])",
       "invalid length 10, expected struct Sample with 12 elements at line 1 column 12"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.doc), c.error) << c.doc;
}

template <class T>
std::string error_as(std::string_view doc) {
  auto r = read_json_document<T>(doc);
  return r ? "ok" : r.error().full_text();
}

// Keys may come in any order, so Triple misses `a` only at the end of `{"c":"","b":""}`, while an
// unknown or repeated key stops the reading at once.
TEST(JsonMapping, UndefinedKeysAndLengthsInRefusingRecords) {
  EXPECT_EQ(error_as<Empty>(R"({"x":1})"),
            "unknown field `x`, there are no fields at line 1 column 4");
  EXPECT_EQ(error_as<Empty>(R"({})"), "ok");
  EXPECT_EQ(error_as<One>(R"({"a":1,"x":1})"),
            "unknown field `x`, expected `a` at line 1 column 10");
  EXPECT_EQ(error_as<One>(R"([])"),
            "invalid length 0, expected struct One with 1 element at line 1 column 2");
  EXPECT_EQ(error_as<One>(R"({"a":65536})"),
            "invalid value: integer `65536`, expected u16 at line 1 column 10");
  EXPECT_EQ(error_as<Triple>(R"({"b":"","extra":{}})"),
            "unknown field `extra`, expected one of `a`, `b`, `c` at line 1 column 15");
  EXPECT_EQ(error_as<Triple>(R"({"c":"","b":""})"), "missing field `a` at line 1 column 15");
  EXPECT_EQ(error_as<Triple>(R"({"a":"","a":""})"), "duplicate field `a` at line 1 column 11");
}

TEST(JsonMapping, ArrayFormWithAnOptionalTail) {
  auto r = read_json_document<Tail>(R"(["x",4])");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, (Tail{"x", 4, std::nullopt}));
  EXPECT_EQ(error_as<Tail>("[]"),
            "invalid length 0, expected struct Tail with 3 elements at line 1 column 2");
  // The null fills `b` and "y" fills `c`, so the fourth element is already too much and is
  // reported at its first byte, without being read as a value.
  EXPECT_EQ(error_as<Tail>(R"(["x",null,"y",1])"), "trailing characters at line 1 column 15");
}

// The text has already been parsed when a record is read from a tree, so the messages are the same
// but carry no line or column.
TEST(JsonMapping, RecordsFromATreeHaveNoPosition) {
  auto tree = read_json_value(R"({"a":"1","b":"2","c":"3","d":4})");
  ASSERT_TRUE(tree);
  auto r = read_json_from_value<Triple>(*tree);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "unknown field `d`, expected one of `a`, `b`, `c`");
  // Tail accepts the unknown key `d`; what fails is `b`, because a number in quotes is not
  // converted.
  auto typed = read_json_from_value<Tail>(*tree);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().full_text(), "invalid type: string \"2\", expected u32");
  auto ok = read_json_from_value<Tail>(*read_json_value(R"({"a":"1","b":2})"));
  ASSERT_TRUE(ok) << ok.error().full_text();
  EXPECT_EQ(*ok, (Tail{"1", 2, std::nullopt}));
}

struct Sized {
  std::string hash;
  uint64_t size = 0;
};
}  // namespace

template <>
struct JsonRecord<Sized> {
  static constexpr std::string_view name = "Sized";
  static constexpr auto fields =
      std::tuple{required("hash", &Sized::hash), required("size", &Sized::size)};
};

namespace {

// A successful read is written back compactly, so a value and a fault can be compared with the
// same expected string.
template <class T>
std::string outcome_in_pieces(std::string_view doc, size_t chunk) {
  MemoryByteSource source(doc, chunk);
  auto r = read_json_stream<T>(source);
  return r ? write_json_compact(*r) : r.error().full_text();
}

// Plain strings and integers are taken whole when they end inside the reader's window and
// byte by byte otherwise; both must give the same values and the same faults. The pieces of
// 1, 7 and 16 bytes put the window's end inside, at and just past each value.
TEST(JsonMapping, PlainStringsAndIntegersReadAlikeInEveryWindow) {
  struct Case {
    std::string doc;
    std::string outcome;
    // Where the stream reader's position differs: it also counts a byte it looked at.
    std::string streamed = {};
  };
  const auto size = [](std::string_view n) {
    return "{\"hash\":\"h\",\"size\":" + std::string(n) + "}";
  };
  // `size` stands first in these documents, yet the outcomes start with `hash`: the writer follows
  // the order of the record's fields, not that of the input.
  const auto hash = [](std::string_view s) {
    return "{\"size\":1,\"hash\":" + std::string(s) + "}";
  };
  const std::string sixteen = "0123456789abcdef";
  const Case cases[] = {
      {size("0"), R"({"hash":"h","size":0})"},
      {size("9999999999999999999"), R"({"hash":"h","size":9999999999999999999})"},
      {size("18446744073709551615"), R"({"hash":"h","size":18446744073709551615})"},
      {size("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 39",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40"},
      {size("01"), "invalid number at line 1 column 21"},
      {size("00"), "invalid number at line 1 column 21"},
      {size("-0"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 21",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
      {size("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 21",
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {size("1e2"), "invalid type: floating point `100.0`, expected u64 at line 1 column 22",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 23"},
      {size("0e1"), "invalid type: floating point `0.0`, expected u64 at line 1 column 22",
       "invalid type: floating point `0.0`, expected u64 at line 1 column 23"},
      {size("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 22",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 23"},
      {size("12 "), R"({"hash":"h","size":12})"},
      {size("12}"), "trailing characters at line 1 column 23"},
      {hash(R"("")"), R"({"hash":"","size":1})"},
      {hash("\"" + sixteen.substr(1) + "\""),
       "{\"hash\":\"" + sixteen.substr(1) + "\",\"size\":1}"},
      {hash("\"" + sixteen + "\""), "{\"hash\":\"" + sixteen + "\",\"size\":1}"},
      {hash("\"" + sixteen + "g\""), "{\"hash\":\"" + sixteen + "g\",\"size\":1}"},
      {hash(R"("0123456789abcde\n")"), R"({"hash":"0123456789abcde\n","size":1})"},
      {hash(R"("0123456789abcdef0123\"4")"), R"({"hash":"0123456789abcdef0123\"4","size":1})"},
      {hash("\"" + sixteen + "\xC3\xA9\""), "{\"hash\":\"" + sixteen + "\xC3\xA9\",\"size\":1}"},
      {hash("\"" + sixteen + "\xFF\""), "invalid unicode code point at line 1 column 36"},
      {hash("\"" + sixteen + "0\x01\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 36"},
      {hash(R"("0123456789abcdef\uD83D\uDE00")"),
       "{\"hash\":\"" + sixteen + "\xF0\x9F\x98\x80\",\"size\":1}"},
      {hash(R"("0123456789abcdef\uDC00")"),
       "lone leading surrogate in hex escape at line 1 column 40"},
      {hash("\"" + sixteen), "EOF while parsing a string at line 1 column 35"},
      {R"({"size":1,"h\u0061sh":"x"})", R"({"hash":"x","size":1})"},
      {R"({"size":1,"hash\u0000":"x"})", "missing field `hash` at line 1 column 27"},
  };
  for (const auto& c : cases) {
    auto r = read_json_document<Sized>(c.doc);
    EXPECT_EQ(r ? write_json_compact(*r) : r.error().full_text(), c.outcome) << c.doc;
    // An empty `streamed` means that both readers must give the same text, column included.
    const std::string& streamed = c.streamed.empty() ? c.outcome : c.streamed;
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{16}})
      EXPECT_EQ(outcome_in_pieces<Sized>(c.doc, chunk), streamed)
          << c.doc << " in pieces of " << chunk;
  }
  // A number that ends the document, and one the document ends inside.
  EXPECT_EQ(read_json_document<uint64_t>("9999999999999999999").value_or(0), 9999999999999999999u);
  // Twenty digits in pieces of seven cross two boundaries, and no byte follows the last digit to
  // end the number.
  EXPECT_EQ(outcome_in_pieces<uint64_t>("18446744073709551615", 7), "18446744073709551615");
  EXPECT_EQ(read_json_document<uint64_t>("01").error().full_text(),
            "invalid number at line 1 column 2");
}

// An integer with eight bytes or more of the window after its first digit is taken eight
// bytes at once; what follows its digits decides as it does byte by byte.
TEST(JsonMapping, IntegersFollowedByTheRestOfTheDocument) {
  struct Case {
    std::string doc;
    std::string outcome;
  };
  // Here `size` comes first, so the rest of the document follows the digits and fills the window.
  const auto first = [](std::string_view n) {
    return "{\"size\":" + std::string(n) + ",\"hash\":\"h\"}";
  };
  const auto read = [](std::string_view n) {
    return "{\"hash\":\"h\",\"size\":" + std::string(n) + "}";
  };
  // The lengths 1, 7, 8, 12, 19 and 20 end the number within the first eight bytes after its first
  // digit or in later ones. `/` and `:` are the byte values just below `0` and just above `9`, and
  // 0xFF and 0xFA lie far outside the digits; each must end the number at its own column. In the
  // last case exactly eight bytes, 0xFA and `1234567`, follow the 4, and the digits behind the bad
  // byte must not be taken. Its literal is split because a hex escape would swallow those digits.
  const Case cases[] = {
      {first("0"), read("0")},
      {first("7"), read("7")},
      {first("1234567"), read("1234567")},
      {first("12345678"), read("12345678")},
      {first("123456789012"), read("123456789012")},
      {first("9999999999999999999"), read("9999999999999999999")},
      {first("18446744073709551615"), read("18446744073709551615")},
      {"{\"size\":  305,\"hash\":\"h\"}", read("305")},
      {first("01"), "invalid number at line 1 column 10"},
      {first("0000000012"), "invalid number at line 1 column 10"},
      {first("0.5"), "invalid type: floating point `0.5`, expected u64 at line 1 column 11"},
      {first("12e3"), "invalid type: floating point `12000.0`, expected u64 at line 1 column 12"},
      {first("5E1"), "invalid type: floating point `50.0`, expected u64 at line 1 column 11"},
      {"{\"size\":42:\"hash\":\"h\"}", "expected `,` or `}` at line 1 column 11"},
      {"{\"size\":42/\"hash\":\"h\"}", "expected `,` or `}` at line 1 column 11"},
      {"{\"size\":42\xFF\"hash\":\"h\"}", "expected `,` or `}` at line 1 column 11"},
      {"{\"size\":4\xFA"
       "1234567}",
       "expected `,` or `}` at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = read_json_document<Sized>(c.doc);
    EXPECT_EQ(r ? write_json_compact(*r) : r.error().full_text(), c.outcome) << c.doc;
    // Pieces of one byte never hold eight: the same document byte by byte.
    if (r) {
      // Only successful reads are compared, because the stream reader may place a fault one column
      // later.
      EXPECT_EQ(outcome_in_pieces<Sized>(c.doc, 1), c.outcome) << c.doc;
    }
  }
  // The limit of a narrower type, checked once the digits are taken.
  EXPECT_EQ(error_as<One>("{\"a\":65535   }"), "ok");
  // With the three spaces, exactly eight bytes follow the first digit: `5536   }`. The error still
  // points at the last digit, column 10, not at the spaces.
  EXPECT_EQ(error_as<One>("{\"a\":65536   }"),
            "invalid value: integer `65536`, expected u16 at line 1 column 10");
}

TEST(JsonMapping, AbsentAndNullOptionalReadAlike) {
  auto absent = read_json_document<Sample>(R"({"count":1})");
  // `slug` is a plain string, so its null becomes the empty string that an absent key leaves too.
  // The null for `name` below is refused, because a defaulted field may be absent but not null.
  auto null = read_json_document<Sample>(R"({"count":1,"selected":null,"slug":null,"pair":null})");
  ASSERT_TRUE(absent && null);
  EXPECT_EQ(*absent, *null);
  EXPECT_EQ(error_of(R"({"count":1,"name":null})"),
            "invalid type: null, expected a string at line 1 column 22");
  EXPECT_EQ(error_of(R"({"count":4})"), "ok");
}

TEST(JsonMapping, StreamReadsRecordsAlike) {
  // Pieces of one and five bytes split keys, strings and enum names at many places, and the record
  // must equal the one read from the whole document.
  std::string doc = R"({"count":7,"items":[{"version":"1","tag":"t"}],"loaders":{"a":"Forge"}})";
  for (size_t chunk : {size_t{1}, size_t{5}}) {
    MemoryByteSource source(doc, chunk);
    auto r = read_json_stream<Sample>(source);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, *read_json_document<Sample>(doc));
    // The stream has already pulled the ':' it looked at after the key.
    std::string_view unknown = R"({"count":1,"items":[{"version":"1","x":2}]})";
    EXPECT_EQ(error_of(unknown),
              "unknown field `x`, expected `version` or `tag` at line 1 column 38");
    MemoryByteSource bad(unknown, chunk);
    EXPECT_EQ(read_json_stream<Sample>(bad).error().full_text(),
              "unknown field `x`, expected `version` or `tag` at line 1 column 39");
  }
}

// Joins up to eleven pieces, possibly none. The pieces cover characters that need escaping, JSON
// punctuation and UTF-8 sequences of two to four bytes; each sequence is added whole, so the text
// is always valid UTF-8.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  " ",
                                                  "\\",
                                                  "\"",
                                                  "/",
                                                  "\t",
                                                  "\n",
                                                  "\x01",
                                                  "\x1f",
                                                  "\x7f",
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80",
                                                  "{",
                                                  "]",
                                                  "0"};
  std::string out;
  size_t n = rng() % 12;
  for (size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  return out;
}

TEST(JsonMapping, GeneratedRecordsReadBackEqual) {
  // The fixed seed gives the same sequence of numbers on every run, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Sample s;
    s.count = static_cast<uint32_t>(rng());
    s.name = random_text(rng);
    if (rng() % 2) s.selected = (uint64_t{rng()} << 32) | rng();
    s.keep = rng() % 2;
    // The product of two 32-bit values cannot overflow 64 bits and usually needs more than 32.
    s.history = uint64_t{rng()} * rng();
    uint32_t bits = static_cast<uint32_t>(rng());
    // Random bits reach the whole range of a float, including very small and very large values.
    // Infinity and NaN are replaced, as JSON cannot write them and NaN would not even equal
    // itself.
    std::memcpy(&s.scale, &bits, sizeof bits);
    if (!std::isfinite(s.scale)) s.scale = 0.5f;
    s.slug = random_text(rng);
    for (size_t i = rng() % 3; i > 0; --i) s.items.push_back({random_text(rng), random_text(rng)});
    // A key drawn twice overwrites its earlier note, so the map may hold fewer entries than were
    // drawn.
    for (size_t i = rng() % 4; i > 0; --i) s.notes[rng() % 1000] = random_text(rng);
    for (size_t i = rng() % 4; i > 0; --i)
      s.loaders[random_text(rng)] = static_cast<Loader>(rng() % 4);
    if (rng() % 2) s.pair = std::pair{static_cast<uint32_t>(rng()), random_text(rng)};
    s.token = random_text(rng);
    // Both written forms must restore the same record, which also requires each float to be
    // written with enough digits to read back exactly.
    for (auto text : {write_json_pretty(s), write_json_compact(s)}) {
      auto back = read_json_document<Sample>(text);
      ASSERT_TRUE(back) << text << ": " << back.error().full_text();
      EXPECT_EQ(*back, s) << text;
    }
  }
}

}  // namespace
}  // namespace vantor::records
