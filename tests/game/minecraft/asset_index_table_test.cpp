#include "game/minecraft/asset_index_table.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "game/minecraft/version_records.h"
#include "launcher_state/store/paths.h"
#include "records/json.h"
#include "support/temp_dir.h"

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

// The objects' check reads an index that passes without keeping it; every other index must
// fail as the check in name order does, whatever order the index writes its objects in.
TEST(AssetObjectCheck, FailsOnTheFirstObjectInNameOrderOfTheLastValues) {
  test::TempDir dir;
  const std::filesystem::path data = dir.path();
  const std::filesystem::path objects = launcher_state::assets_dir(data) / "objects";
  const std::string aa(40, 'a'), bb(40, 'b'), cc(40, 'c'), dd(40, 'd'), ee(40, 'e');
  dir.write("assets/objects/aa/" + aa, "1");
  dir.write("assets/objects/bb/" + bb, "22");
  dir.write("assets/objects/cc/" + cc, "333");
  // The folders of the missing objects are there: only the objects are not.
  std::filesystem::create_directories(objects / "dd");
  std::filesystem::create_directories(objects / "ee");
  auto missing = [&](const std::string& hash) {
    return "Installed file is missing: " + display_path(objects / hash.substr(0, 2) / hash);
  };
  const std::string bad_hash = check_sha1_text("xyz").error().short_text();
  const struct {
    std::string name;
    std::string objects;
    std::string error;  // empty: passes
  } cases[] = {
      {"out of order and repeated, all in place",
       entry("z", cc, 3) + "," + entry("a", aa) + "," + entry("m", bb, 2) + "," + entry("a", aa),
       ""},
      {"a repeated name's earlier value counts for nothing",
       entry("a", dd) + "," + entry("b", bb, 2) + "," + entry("a", aa), ""},
      {"a repeated name's last value counts",
       entry("a", aa) + "," + entry("b", bb, 2) + "," + entry("a", dd), missing(dd)},
      {"first in name order, not as written",
       entry("z", ee) + "," + entry("m", bb, 5) + "," + entry("a", dd), missing(dd)},
      {"an invalid hash first in name order", entry("z", dd) + "," + entry("a", "xyz"), bad_hash},
      {"an object of another size", entry("m", bb, 3) + "," + entry("n", cc, 3),
       "Installed file is incomplete: " + display_path(objects / "bb" / bb)},
  };
  for (const auto& c : cases) {
    const auto index = dir.write("assets/indexes/17.json", "{\"objects\":{" + c.objects + "}}");
    auto assets = ContainedFolder::open(launcher_state::assets_dir(data), false);
    ASSERT_TRUE(assets);
    const Status checked = check_asset_objects(data, *assets, index);
    EXPECT_EQ(checked ? "" : checked.error().short_text(), c.error) << c.name;
  }
  // A document error after an object that is missing is the document's own.
  const auto index = dir.write("assets/indexes/17.json",
                               "{\"objects\":{" + entry("a", dd) + R"(,"b":{"hash":1,"size":1}}})");
  auto assets = ContainedFolder::open(launcher_state::assets_dir(data), false);
  ASSERT_TRUE(assets);
  const Status checked = check_asset_objects(data, *assets, index);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().full_text(), read_asset_index_for_check(index).error().full_text());
}

}  // namespace
}  // namespace vantor::game::minecraft
