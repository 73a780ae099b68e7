/*
 * Checks the receipts kept in mod-browser.json: reading them, removing entries by project or by
 * file, working out which receipt path belongs to an installed item, and writing the document
 * back. There are two readers, a strict one for changes, which reports errors, and a lenient one
 * for display, which simply yields nothing on failure. The usual path is to read the document,
 * edit its entries array in place, and write the whole document again, so that members the code
 * does not know survive.
 */
#include "game/norvale_content/receipts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files_support.h"
#include "records/json.h"

namespace vantor::game::norvale_content {
namespace {

using records::JsonArray;
using records::JsonValue;
using test_support::CompanionGame;
using test_support::error_text;
using ::testing::HasSubstr;

// The result is used without a check, so the text has to be valid JSON.
JsonValue parse(std::string_view text) { return *records::read_json_document<JsonValue>(text); }
std::string compact(const JsonValue& value) { return records::write_json_compact(value); }

TEST(RegistryReceipts, ReadForChangeAndForDisplay) {
  CompanionGame g;
  fs::create_directories(g.game());
  // An absent file is a success that holds no document, unlike a damaged one, which is an error.
  auto absent = read_registry_receipts(g.game());
  ASSERT_TRUE(absent) << error_text(absent);
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(read_registry_receipts_for_display(g.game()));

  const std::string head = R"({"entries":[]})";
  struct Case {
    std::string label;
    std::string bytes;
    std::string change_error;  // empty: read
    bool shown;
  };
  // JSON allows blanks after the document, so the padding changes the size and not the meaning:
  // exactly at the limit it is read, one byte more is refused. A document without a usable entries
  // array cannot be changed but still counts as readable for display.
  const std::vector<Case> cases = {
      {"exactly 4 MiB", head + std::string(kMaxRegistryReceiptsBytes - head.size(), ' '), "", true},
      {"one byte more", head + std::string(kMaxRegistryReceiptsBytes + 1 - head.size(), ' '),
       "Invalid Norvale registry receipt", false},
      {"no entries", R"({"other":1})", "Invalid Norvale registry receipt entries", true},
      {"entries no array", R"({"entries":{}})", "Invalid Norvale registry receipt entries", true},
      {"no object", "[]", "Invalid Norvale registry receipt entries", true},
      {"not JSON", "{", "?", false},
  };
  for (const auto& c : cases) {
    g.write("mod-browser.json", c.bytes);
    auto read = read_registry_receipts(g.game());
    if (c.change_error.empty())
      EXPECT_TRUE(read && *read) << c.label << ": " << error_text(read);
    else if (c.change_error == "?")
      EXPECT_FALSE(read) << c.label;
    else
      EXPECT_EQ(error_text(read), c.change_error) << c.label;
    EXPECT_EQ(read_registry_receipts_for_display(g.game()).has_value(), c.shown) << c.label;
  }

  fs::remove(g.in_game("mod-browser.json"));
  fs::create_directory(g.in_game("mod-browser.json"));
  EXPECT_EQ(error_text(read_registry_receipts(g.game())), "Invalid Norvale registry receipt");
  fs::remove(g.in_game("mod-browser.json"));
  // The link target is a valid document, so both readers must be refusing the link itself.
  g.write("real.json", head);
  fs::create_symlink(g.in_game("real.json"), g.in_game("mod-browser.json"));
  EXPECT_EQ(error_text(read_registry_receipts(g.game())), "Invalid Norvale registry receipt");
  EXPECT_FALSE(read_registry_receipts_for_display(g.game()));
}

TEST(RegistryReceipts, FiltersKeepWhatTheyDoNotMatchInOrder) {
  const JsonValue document = parse(R"({"entries":[
    7, "text",
    {"source":"norvale","project":"glow","file":"shaderpacks/glow.zip","version":"1.0"},
    {"source":"other","project":"glow","file":"shaderpacks/x.zip"},
    {"project":"glow","file":"resourcepacks/x.zip"},
    {"source":"norvale","project":"dusk","file":"resourcepacks/X.zip","version":3}
  ]})");
  // This copies the array out of the constant document, so the two filters below each start from
  // all six entries.
  JsonArray by_project = *registry_receipt_entries(document);
  // An entry goes only if its project is glow and its source is "norvale"; the glow entries with
  // another source or none stay, as do the number and the string.
  drop_project_receipts(by_project, "glow");
  EXPECT_EQ(compact(by_project),
            R"([7,"text",{"source":"other","project":"glow","file":"shaderpacks/x.zip"},)"
            R"({"project":"glow","file":"resourcepacks/x.zip"},)"
            R"({"source":"norvale","project":"dusk","file":"resourcepacks/X.zip","version":3}])");
  JsonArray by_file = *registry_receipt_entries(document);
  // Here the source does not matter but the case does: each call removes one entry, leaving four
  // of six, and resourcepacks/X.zip stays.
  drop_file_receipts(by_file, "resourcepacks/x.zip");
  drop_file_receipts(by_file, "shaderpacks/x.zip");
  EXPECT_EQ(by_file.size(), 4u);
  EXPECT_EQ(compact(by_file[3]),
            R"({"source":"norvale","project":"dusk","file":"resourcepacks/X.zip","version":3})");
  EXPECT_EQ(read_receipt_version(by_file[2]), "1.0");
  // A version that is the number 3, or an entry that is no object, reads as empty text.
  EXPECT_EQ(read_receipt_version(by_file[3]), "");
  EXPECT_EQ(read_receipt_version(by_file[0]), "");
}

TEST(RegistryReceipts, FileOfAnItem) {
  const fs::path game = "/data/instances/7/game";
  struct Case {
    std::string item;
    std::string file;
  };
  // Both ways of switching an item off are undone: the .disabled ending and the .vantor-disabled
  // folder. The ending must be in lower case, so a.nvmod.DISABLED keeps it, and the case of the
  // rest is left alone.
  const std::vector<Case> cases = {
      {"/data/instances/7/game/resourcepacks/x.zip.disabled", "resourcepacks/x.zip"},
      {"/data/instances/7/game/shaderpacks/s.NVSHADER", "shaderpacks/s.NVSHADER"},
      {"/data/instances/7/game/.vantor-disabled/resourcepacks/dir", "resourcepacks/dir"},
      {"/data/instances/7/game/norvale-mods/a.nvmod.DISABLED", "norvale-mods/a.nvmod.DISABLED"},
  };
  for (const auto& c : cases) {
    auto file = receipt_file_of(game, c.item);
    ASSERT_TRUE(file) << c.item << ": " << error_text(file);
    EXPECT_EQ(*file, c.file);
  }
  // Besides another instance, the game folder itself and a path that climbs out through .. count
  // as outside.
  for (std::string_view outside : {"/data/instances/8/game/resourcepacks/x.zip",
                                   "/data/instances/7/game", "/data/instances/7/game/../x"})
    EXPECT_THAT(error_text(receipt_file_of(game, outside)), HasSubstr("outside")) << outside;
}

TEST(RegistryReceipts, RewriteKeepsOtherMembersInTheirPlace) {
  CompanionGame g;
  fs::create_directories(g.game());
  g.write(
      "mod-browser.json",
      R"({"schema":2,"entries":[{"file":"resourcepacks/x.zip"},{"file":"a"}],"tail":{"k":[1]}})");
  auto read = read_registry_receipts(g.game());
  ASSERT_TRUE(read && *read) << error_text(read);
  // The pointer leads into the document itself, so dropping an entry changes what is written next.
  drop_file_receipts(*registry_receipt_entries(**read), "resourcepacks/x.zip");
  auto written = write_registry_receipts(g.game(), **read);
  ASSERT_TRUE(written) << error_text(written);
  // Members keep their order, indentation is two blanks, and no line break follows the last brace.
  EXPECT_EQ(vantor::test::read_file(g.in_game("mod-browser.json")),
            "{\n  \"schema\": 2,\n  \"entries\": [\n    {\n      \"file\": \"a\"\n    }\n  ],\n"
            "  \"tail\": {\n    \"k\": [\n      1\n    ]\n  }\n}");
}

}  // namespace
}  // namespace vantor::game::norvale_content
