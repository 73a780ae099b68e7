#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

template <>
struct JsonEnum<Loader> {
  static constexpr std::string_view name = "Loader";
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
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{required("version", &Inner::version),
                                            required("tag", &Inner::tag)};
};

template <>
struct JsonRecord<Sample> {
  static constexpr std::string_view name = "Sample";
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

std::string error_of(std::string_view doc) {
  auto r = read_json_document<Sample>(doc);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  return r.error().full_text();
}

TEST(JsonMapping, ReadsAndRoundTrips) {
  auto r = read_json_document<Sample>(
      R"({"count":4,"selected":null,"slug":null,"items":[{"version":"1","tag":"t"}],)"
      R"("notes":{"10":"a","2":"b"},"loaders":{"x":"NeoForge","y":{"Fabric":null}},)"
      R"("pair":[3,"z"],"unknown":{"a":[1,{"b":null}]}})");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->count, 4u);
  EXPECT_FALSE(r->selected);
  EXPECT_TRUE(r->keep);
  EXPECT_EQ(r->history, 5000u);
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
  const Case cases[] = {
      {R"({})", "missing field `count` at line 1 column 2"},
      {R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 18"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"count":null})", "invalid type: null, expected u32 at line 1 column 13"},
      {R"({"count":1,"history":"x"})", "invalid type: string \"x\", expected usize at line 1 column 24"},
      {R"({"count":1,"token":5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"count":1,"items":[{"version":"1","tag":"t","channel":1}]})",
       "unknown field `channel`, expected `version` or `tag` at line 1 column 54"},
      {R"({"count":1,"items":[["1"]]})", "invalid length 1, expected struct Inner with 2 elements at line 1 column 25"},
      {R"({"count":1,"items":[["1","2","3"]]})", "trailing characters at line 1 column 30"},
      {R"({"count":1,"items":[5]})", "invalid type: integer `5`, expected struct Inner at line 1 column 21"},
      {R"({"count":1,"notes":{"07":"x"}})", "invalid number at line 1 column 23"},
      {R"({"count":1,"notes":{"abc":"x"}})", "invalid value: expected key to be a number in quotes at line 1 column 21"},
      {R"({"count":1,"loaders":{"x":"neoforge"}})",
       "unknown variant `neoforge`, expected one of `Vanilla`, `Fabric`, `Forge`, `NeoForge` at line 1 column 36"},
      {R"({"count":1,"loaders":{"x":1}})", "expected value at line 1 column 27"},
      {R"({"count":1,"loaders":{"x":{"Forge":true}}})", "invalid type: boolean `true`, expected unit at line 1 column 39"},
      {R"({"count":1,"loaders":{"x":{"Forge":null,"a":1}}})", "expected value at line 1 column 39"},
      {R"({"count":1,"pair":[1]})", "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {R"([1,"n","x"])", "invalid type: string \"x\", expected u64 at line 1 column 10"},
      {R"([1,"n",null])", "invalid length 10, expected struct Sample with 12 elements at line 1 column 12"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.doc), c.error) << c.doc;
}

}  // namespace
}  // namespace vantor::records
