/*
 * Exercises record mappings for choices between forms: an enum stored as a tag key plus a content
 * key, and an untagged value recognised by trying one form after another. The types and their
 * codecs are declared first, and the tests then read documents into them, write them back and
 * compare exact error texts. Secret fields and undefined keys are covered through the same holder
 * record.
 */
#include <gtest/gtest.h>

#include <random>

#include "records/json.h"

namespace vantor::records {
namespace {

struct Build {
  std::string version;
  std::string tag;
  friend bool operator==(const Build&, const Build&) = default;
};

// The shape of an engine choice: a tag and, for one variant, a build.
struct Engine {
  // The values index the three tables below, and the codec casts between index and enum, so the
  // order must stay the same in all of them.
  enum class Kind : uint8_t { Java, Norvale } kind = Kind::Java;
  // Filled by the codec only when the tag's variant carries content, which is Norvale alone.
  std::optional<Build> build;
  friend bool operator==(const Engine&, const Engine&) = default;
};

// A launch argument: a plain string, or a conditional form.
struct Condition {
  std::vector<std::string> rules;
  std::string value;
  friend bool operator==(const Condition&, const Condition&) = default;
};
struct Argument {
  std::optional<std::string> plain;
  std::optional<Condition> conditional;
};

struct Holder {
  uint32_t code = 0;
  std::vector<Argument> arguments;
};

constexpr std::array<std::string_view, 2> kEngineSpellings = {"java", "norvale"};
constexpr std::array<std::string_view, 2> kEngineNames = {"Java", "Norvale"};
// True marks a variant without content. Java may leave "build" out or give it as null, but a map
// there is an error.
constexpr std::array<bool, 2> kEngineUnit = {true, false};
// "Runtime" and the capitalised names appear only in messages, as in "unit variant Runtime::Java".
// Documents use the lower-case spellings, so the tag "Java" is refused.
constexpr AdjacentlyTagged kEngineForm{"Runtime",        "engine",     "build",
                                       kEngineSpellings, kEngineNames, kEngineUnit};

}  // namespace

// Specialisations must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before them and opened again afterwards.
template <>
struct JsonRecord<Build> {
  static constexpr std::string_view name = "Build";
  // Turns an extra key such as "channel" into an error. Holder does not set this and accepts
  // undefined keys.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{required("version", &Build::version), required("tag", &Build::tag)};
};

template <>
struct JsonCodec<Engine> {
  static bool read(JsonReader& r, Engine& out) {
    size_t variant = 0;
    // The content must be read from the reader passed in, not from r: when "build" comes before
    // "engine", its value has to be held until the tag is known.
    if (!read_adjacently_tagged(r, kEngineForm, variant, [&](JsonReader& from, size_t) {
          out.build.emplace();
          return read_json(from, *out.build);
        }))
      return false;
    out.kind = static_cast<Engine::Kind>(variant);
    return true;
  }
  static void write(JsonWriter& w, const Engine& e) {
    // A Norvale engine must hold a build here, because the callback dereferences it unchecked.
    write_adjacently_tagged(w, kEngineForm, static_cast<size_t>(e.kind),
                            [&](JsonWriter& to, size_t) { write_json(to, *e.build); });
  }
};

template <>
struct JsonRecord<Condition> {
  static constexpr std::string_view name = "Condition";
  static constexpr auto fields =
      std::tuple{required("rules", &Condition::rules), required("value", &Condition::value)};
};

template <>
struct JsonCodec<Argument> {
  static bool read(JsonReader& r, Argument& out) {
    // The forms are tried in this order. A string is taken by the first, while an object fails
    // there and goes on to Condition.
    return read_untagged(
        r, "Argument", out,
        [](JsonReader& v, Argument& a) { return read_json(v, a.plain.emplace()); },
        [](JsonReader& v, Argument& a) { return read_json(v, a.conditional.emplace()); });
  }
  static void write(JsonWriter&, const Argument&) {}
};

template <>
struct JsonRecord<Holder> {
  static constexpr std::string_view name = "Holder";
  // With defaulted, a document may leave the key out and code stays 0. With secret, a mismatch
  // does not quote the value.
  static constexpr auto fields = std::tuple{defaulted("code", &Holder::code).secret(),
                                            defaulted("arguments", &Holder::arguments)};
};

namespace {

std::string engine_error(std::string_view doc) {
  auto r = read_json_document<Engine>(doc);
  return r ? "ok" : r.error().full_text();
}

TEST(JsonTagged, AdjacentlyTaggedForms) {
  auto java = read_json_document<Engine>(R"({"engine":"java"})");
  ASSERT_TRUE(java);
  EXPECT_EQ(java->kind, Engine::Kind::Java);
  EXPECT_EQ(write_json_compact(*java), R"({"engine":"java"})");
  EXPECT_EQ(*read_json_document<Engine>(write_json_compact(*java)), *java);

  // Three spellings of one value: tag first, content first with an undefined key between, and a
  // two-element array. Each is written back in the same tag-first form.
  for (std::string_view doc : {R"({"engine":"norvale","build":{"version":"1","tag":"t"}})",
                               R"({"build":{"tag":"t","version":"1"},"x":[1],"engine":"norvale"})",
                               R"(["norvale",{"version":"1","tag":"t"}])"}) {
    auto n = read_json_document<Engine>(doc);
    ASSERT_TRUE(n) << doc << ": " << n.error().full_text();
    EXPECT_EQ(n->kind, Engine::Kind::Norvale);
    EXPECT_EQ(n->build->tag, "t");
    EXPECT_EQ(write_json_compact(*n), R"({"engine":"norvale","build":{"version":"1","tag":"t"}})");
  }
  EXPECT_EQ(engine_error(R"({"build":null,"engine":"java"})"), "ok");
  EXPECT_EQ(engine_error(R"(["java",null])"), "ok");

  struct Case {
    std::string_view doc, error;
  };
  // Where an error lands depends on key order. With the tag first, the unknown "channel" is
  // reported at the end of that key, column 62. With the content first, it is found only once the
  // held value is mapped, so the position is the document's end, column 68.
  const Case cases[] = {
      {R"({"engine":"norvale"})", "missing field `build` at line 1 column 20"},
      {R"({})", "missing field `engine` at line 1 column 2"},
      {R"({"build":{}})", "missing field `engine` at line 1 column 12"},
      {R"({"engine":"Java"})",
       "unknown variant `Java`, expected `java` or `norvale` at line 1 column 16"},
      {R"({"engine":"java","build":{}})",
       "invalid type: map, expected unit variant Runtime::Java at line 1 column 27"},
      {R"({"engine":"java","engine":"java"})", "duplicate field `engine` at line 1 column 25"},
      {R"({"engine":"java","build":null,"build":null})",
       "duplicate field `build` at line 1 column 37"},
      {R"({"engine":"norvale","build":{"version":"1","tag":"t","channel":"x"}})",
       "unknown field `channel`, expected `version` or `tag` at line 1 column 62"},
      {R"({"build":{"version":"1","tag":"t","channel":"x"},"engine":"norvale"})",
       "unknown field `channel`, expected `version` or `tag` at line 1 column 68"},
      {R"({"engine":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
      {R"(["java"])",
       "invalid length 1, expected adjacently tagged enum Runtime at line 1 column 8"},
      {R"(["java",null,1])", "trailing characters at line 1 column 14"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum Runtime at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_error(c.doc), c.error) << c.doc;
}

TEST(JsonTagged, UntaggedChoiceTriesEachFormOnTheHeldValue) {
  auto h = read_json_document<Holder>(
      R"({"arguments":["--demo",{"rules":["a"],"value":"x"},{"value":"y","rules":[]}]})");
  ASSERT_TRUE(h) << h.error().full_text();
  ASSERT_EQ(h->arguments.size(), 3u);
  EXPECT_EQ(*h->arguments[0].plain, "--demo");
  EXPECT_EQ(h->arguments[1].conditional->value, "x");
  EXPECT_EQ(h->arguments[2].conditional->value, "y");

  // The object is no string, and as a Condition it lacks rules and has a number for value, so both
  // forms fail. It ends at column 29, and the error is placed at the comma in column 30.
  auto bad = read_json_document<Holder>(R"({"arguments":["a",{"value":5},"c"]})");
  ASSERT_FALSE(bad);
  // Positioned where the list gives up, like every unpositioned mapping error.
  EXPECT_EQ(bad.error().full_text(),
            "data did not match any variant of untagged enum Argument at line 1 column 30");
}

TEST(JsonTagged, SecretKeysNeverQuoteTheirText) {
  auto r = read_json_document<Holder>(R"({"code":"s3cr3t-t0ken"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(),
            "invalid type: string (hidden), expected u32 at line 1 column 22");
  // Guards the rule itself, even if the expected message above is reworded.
  EXPECT_EQ(r.error().full_text().find("s3cr3t"), std::string::npos);
}

TEST(JsonTagged, UndefinedKeysCountTowardsTheNestingLimit) {
  // The outer object is the first level, so depth - 1 arrays are added. For 128, the 18 bytes
  // before the arrays plus 127 brackets give column 145.
  auto doc = [](int depth) {
    return R"({"code":1,"extra":)" + std::string(static_cast<size_t>(depth - 1), '[') +
           std::string(static_cast<size_t>(depth - 1), ']') + "}";
  };
  EXPECT_TRUE(read_json_document<Holder>(doc(127)));
  auto r = read_json_document<Holder>(doc(128));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "recursion limit exceeded at line 1 column 145");
  // Undefined values are parsed in full, and their faults are the document's.
  EXPECT_FALSE(read_json_document<Holder>(R"({"extra":[1,}})"));
  // An undefined value is checked for structure but not converted, so an out-of-range number and a
  // lone surrogate pass here, though the reader refuses both in a value it keeps.
  EXPECT_TRUE(read_json_document<Holder>(R"({"extra":{"a":[1e999,"\uDC00",{}]}})"));
}

}  // namespace
}  // namespace vantor::records
