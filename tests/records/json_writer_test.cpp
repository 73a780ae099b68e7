/*
 * Fixes the exact text the JSON writer produces: string escapes, shortest numbers, and the compact
 * and pretty layouts. A sample record with optional members shows when a member is written,
 * written as null or left out. Numbers are also read back to show that the short text loses
 * nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/json.h"
#include "records/json_text.h"

namespace vantor::records {
namespace {

struct Entry {
  std::string name;
  std::vector<uint32_t> list;
  std::map<uint64_t, std::string> groups;
  std::optional<std::string> note;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> hidden;
};

}  // namespace

template <>
struct JsonRecord<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::tuple{
      required("name", &Entry::name),
      defaulted("list", &Entry::list),
      defaulted("groups", &Entry::groups),
      optional("note", &Entry::note),
      optional("tags", &Entry::tags).omit_when_empty(),
      optional("hidden", &Entry::hidden).omit_when_none(),
  };
  // Sets the order of the output, which differs from fields: groups is written before name. A new
  // member has to be added to both lists to be read and written.
  static constexpr auto write_fields = std::tuple{
      required("groups", &Entry::groups),
      required("name", &Entry::name),
      required("list", &Entry::list),
      optional("note", &Entry::note),
      optional("tags", &Entry::tags).omit_when_empty(),
      optional("hidden", &Entry::hidden).omit_when_none(),
  };
};

namespace {

TEST(JsonWriter, StringEscapes) {
  std::string out;
  append_json_string(out, "\t\"\xC3\xA9\x01/\\\x7F\n\r\b\f\x1F");
  // Control characters without a short escape become four lower-case hex digits. The slash, the
  // byte 0x7F and UTF-8 text pass through unchanged.
  EXPECT_EQ(out, "\"\\t\\\"\xC3\xA9\\u0001/\\\\\x7F\\n\\r\\b\\f\\u001f\"");
}

TEST(JsonWriter, ShortestFloatsWithPointZero) {
  EXPECT_EQ(write_json_compact(12.5f), "12.5");
  EXPECT_EQ(write_json_compact(210.0f), "210.0");
  EXPECT_EQ(write_json_compact(1.0f), "1.0");
  // A float must be formatted at its own precision; widened to double first, it would print as
  // 0.10000000149011612.
  EXPECT_EQ(write_json_compact(0.1f), "0.1");
  EXPECT_EQ(write_json_compact(0.1), "0.1");
  EXPECT_EQ(write_json_compact(-0.0), "-0.0");
  EXPECT_EQ(write_json_compact(1e15), "1000000000000000.0");
  // Exponent form starts here, while 1e15 is still written out in full.
  EXPECT_EQ(write_json_compact(1e16), "1e16");
  EXPECT_EQ(write_json_compact(1.5e300), "1.5e300");
  EXPECT_EQ(write_json_compact(0.0001), "0.0001");
  EXPECT_EQ(write_json_compact(1e-7), "1e-7");
  // JSON has no spelling for infinity or NaN, so both become null.
  EXPECT_EQ(write_json_compact(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(write_json_compact(std::nanf("")), "null");
  // Includes the smallest subnormal and the largest finite double, the two ends of the range.
  for (double v : {0.1, 1.0 / 3, 123456.789, 5e-324, 1.7976931348623157e308}) {
    auto back = read_json_document<double>(write_json_compact(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  // The group keys are sorted as numbers, 2 before 10, where text order would put "10" first. The
  // empty tags and the unset hidden are omitted, but the unset note is written as null.
  Entry e{"a", {}, {{10, "x"}, {2, "y"}, {33, "z"}}, std::nullopt, std::vector<std::string>{}, {}};
  EXPECT_EQ(write_json_pretty(e),
            "{\n"
            "  \"groups\": {\n"
            "    \"2\": \"y\",\n"
            "    \"10\": \"x\",\n"
            "    \"33\": \"z\"\n"
            "  },\n"
            "  \"name\": \"a\",\n"
            "  \"list\": [],\n"
            "  \"note\": null\n"
            "}");
  e.list = {1, 2};
  e.groups.clear();
  e.tags = std::vector<std::string>{"t"};
  e.hidden = "h";
  EXPECT_EQ(write_json_compact(e),
            R"({"groups":{},"name":"a","list":[1,2],"note":null,"tags":["t"],"hidden":"h"})");
  EXPECT_EQ(write_json_pretty(std::vector<JsonValue>{JsonValue(JsonObject{}), JsonValue()}),
            "[\n  {},\n  null\n]");
}

}  // namespace
}  // namespace vantor::records
