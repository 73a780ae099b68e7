#include "game/minecraft/asset_index_table.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "game/minecraft/version_records.h"
#include "records/json.h"

namespace vantor::game::minecraft {
namespace {

using Objects = std::vector<std::pair<std::string, uint64_t>>;

// What the check sees, or the error, for the general record and for the table.
std::pair<std::string, Objects> as_map(std::string_view text) {
  auto read = records::read_json_document<AssetObjects>(text);
  if (!read) return {read.error().full_text(), {}};
  Objects out;
  for (const auto& [name, object] : read->objects) out.emplace_back(object.hash, object.size);
  return {"ok", out};
}

std::pair<std::string, Objects> as_table(std::string_view text) {
  auto read = records::read_json_document<AssetIndexForCheck>(text);
  if (!read) return {read.error().full_text(), {}};
  Objects out;
  for (size_t i = 0; i < read->objects.size(); ++i) {
    const AssetIndexTable::Object object = read->objects.at(i);
    out.emplace_back(std::string(object.hash), object.size);
  }
  return {"ok", out};
}

std::string entry(std::string_view name, std::string_view hash, uint64_t size = 1) {
  return "\"" + std::string(name) + "\":{\"hash\":\"" + std::string(hash) +
         "\",\"size\":" + std::to_string(size) + "}";
}

TEST(AssetIndexTable, ReadsWhatTheMapReadsAndFailsAsItFails) {
  const std::string a = entry("a", "h-a"), b = entry("b", "h-b"), c = entry("c", "h-c");
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"empty", R"({"objects":{}})"},
      {"in order", "{\"objects\":{" + a + "," + b + "," + c + "}}"},
      {"out of order", "{\"objects\":{" + c + "," + a + "," + b + "}}"},
      {"repeated next to itself",
       "{\"objects\":{" + a + "," + entry("a", "h-a2", 2) + "," + b + "}}"},
      {"repeated apart, out of order", "{\"objects\":{" + b + "," + a + "," +
                                           entry("b", "h-b2", 3) + "," + c + "," +
                                           entry("a", "h-a2", 4) + "}}"},
      {"long names and hashes",
       "{\"objects\":{" + entry("minecraft/sounds/ambient/cave/cave1.ogg", std::string(40, 'f')) +
           "," + entry("minecraft/lang/de_de.json", std::string(40, '0'), 77) + "}}"},
      {"escaped names", "{\"objects\":{" + entry("\\u0062", "h-1") + "," + entry("b", "h-2") + "," +
                            entry("a\\u0000", "h-3") + "}}"},
      {"other members of the index",
       "{\"virtual\":true,\"objects\":{" + a + "},\"map_to_resources\":false}"},
      {"no objects", R"({"virtual":true})"},
      {"objects not a map", R"({"objects":[]})"},
      {"missing size", R"({"objects":{"a":{"hash":"h"}}})"},
      {"size of the wrong type", R"({"objects":{"a":{"hash":"h","size":"1"}}})"},
      {"repeated member", R"({"objects":{"a":{"hash":"h","hash":"g","size":1}}})"},
      {"bad value after a good one", "{\"objects\":{" + a + R"(,"a":{"hash":1,"size":1}}})"},
      {"cut short", "{\"objects\":{" + a},
      {"repeated objects", "{\"objects\":{" + a + "},\"objects\":{" + b + "}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_table(c.text), as_map(c.text)) << c.name;
  }
  // The table above holds successes, not only refusals.
  EXPECT_EQ(as_table(cases[4].text).second, (Objects{{"h-a2", 4}, {"h-b2", 3}, {"h-c", 1}}));
}

}  // namespace
}  // namespace vantor::game::minecraft
