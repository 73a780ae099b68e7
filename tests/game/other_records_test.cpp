/*
 * Checks three small conversions from raw input to the values the game code uses: JSON text into
 * typed Adoptium records, a JSON array into a list of author names, and a failure message into its
 * plain and quoted forms. The tests share nothing but the sample JSON and can run in any order.
 * Inputs mix good entries with malformed ones, so they show which errors are reported and which
 * entries are skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/ftb/author_names.h"
#include "game/game_failure.h"
#include "game/java/adoptium_records.h"

namespace vantor::game {
namespace {

using ::testing::HasSubstr;

// The shape of the Adoptium "latest assets" answer, trimmed to two entries.
constexpr std::string_view kAdoptiumLatest = R"([
  {"binary": {"architecture": "x64", "image_type": "jre", "os": "linux",
              "package": {"checksum": "0a1b", "checksum_link": "https://github.example/x.sha256.txt",
                          "download_count": 10,
                          "link": "https://github.example/OpenJDK17U-jre_x64_linux_hotspot.tar.gz",
                          "name": "OpenJDK17U-jre_x64_linux_hotspot.tar.gz", "size": 43000000}},
   "release_name": "jdk-17.0.12+7", "vendor": "eclipse"},
  {"binary": {"package": {"checksum": "c3d4", "link": "https://github.example/b.tar.gz",
                          "name": "b.tar.gz", "size": 1}}}
])";

TEST(AdoptiumRecords, ReadTheAssetsAnswer) {
  // The second entry has no release name, vendor or architecture and still parses, so those fields
  // are optional.
  auto assets = records::read_json_document<std::vector<java::Asset>>(kAdoptiumLatest);
  ASSERT_TRUE(assets.has_value()) << assets.error().full_text();
  ASSERT_EQ(assets->size(), 2u);
  EXPECT_EQ((*assets)[0].binary.package.name, "OpenJDK17U-jre_x64_linux_hotspot.tar.gz");
  EXPECT_EQ((*assets)[0].binary.package.size, 43000000u);
  // The size is required: leaving it out is an error that names the field, not a size of zero.
  auto no_size =
      records::read_json_document<java::Package>(R"({"link":"l","checksum":"c","name":"n"})");
  ASSERT_FALSE(no_size.has_value());
  EXPECT_THAT(no_size.error().full_text(), HasSubstr("missing field `size`"));
}

TEST(FtbAuthorNames, KeepsNamedObjectsInOrder) {
  // Of six entries, 7 is no object, one name is a number and one object has no name, so three are
  // skipped without an error. The repeated A is kept twice.
  auto pack = records::read_json_value(
      R"({"authors":[{"name":"A"},7,{"name":3},{"id":1},{"name":"B","type":"team"},{"name":"A"}]})");
  ASSERT_TRUE(pack.has_value());
  EXPECT_EQ(ftb::collect_ftb_author_names(pack->find("authors")),
            (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_TRUE(ftb::collect_ftb_author_names(nullptr).empty());
  records::JsonValue not_a_list(std::string("A"));
  EXPECT_TRUE(ftb::collect_ftb_author_names(&not_a_list).empty());
}

TEST(GameFailureText, DisplayAndDebugForms) {
  GameFailure failure{"Minecraft exited with \"1\".\n\tOpen Console\x1b for details."};
  EXPECT_EQ(failure.display_text(), failure.message);
  EXPECT_EQ(failure.debug_text(),
            "GameFailure(\"Minecraft exited with \\\"1\\\".\\n\\tOpen Console\\u{1b} for "
            "details.\")");
  EXPECT_EQ(failure.to_error().full_text(), failure.message);
}

}  // namespace
}  // namespace vantor::game
