/*
 * Pins the exact JSON text of the content cache records and checks that reading it back gives an
 * equal value. Output is compared character by character, so field order, left-out fields and
 * written nulls are all held fixed. Malformed modification times go straight to the reader to
 * check its error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/content_cache/records.h"

namespace vantor::game::content_cache {
namespace {

using records::read_json_document;
using records::write_json_compact;
using ::testing::HasSubstr;

TEST(ContentCacheRecords, LeavesOutNoArtworkAndEmptyContentId) {
  Metadata metadata{"Sodium", "0.5.8", "Fast", {"jellysquid"}, std::nullopt, ""};
  EXPECT_EQ(write_json_compact(metadata),
            R"({"name":"Sodium","version":"0.5.8","description":"Fast","authors":["jellysquid"]})");
  auto back = read_json_document<Metadata>(write_json_compact(metadata));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, metadata);

  // Once set, the two optional fields follow authors, artwork first.
  metadata.artwork = "iVBORw0KGgo=";
  metadata.content_id = "AANobbMI";
  EXPECT_THAT(
      write_json_compact(metadata),
      HasSubstr(R"("authors":["jellysquid"],"artwork":"iVBORw0KGgo=","content_id":"AANobbMI"})"));
}

TEST(ContentCacheRecords, DocumentWritesEntriesInKeyOrder) {
  Document doc;
  doc.schema = 1;
  doc.kind = "mods";
  // z.jar is inserted before a.jar, yet a.jar must be written first. An unset modified or tree
  // appears as null, unlike artwork and content_id in the metadata, which are left out.
  doc.entries["z.jar"] = Payload{{{10, std::nullopt}, std::nullopt, true}, 10, "", {}};
  doc.entries["a.jar"] =
      Payload{{{5, std::pair<uint64_t, uint32_t>{1700000000, 5}}, "tree", false}, 5, "ab", {}};
  std::string text = write_json_compact(doc);
  EXPECT_EQ(text,
            R"({"schema":1,"kind":"mods","entries":{"a.jar":{"fingerprint":{"stamp":{"len":5,)"
            R"("modified":[1700000000,5]},"tree":"tree","reliable":false},"size":5,"sha512":"ab",)"
            R"("metadata":{"name":"","version":"","description":"","authors":[]}},)"
            R"("z.jar":{"fingerprint":{"stamp":{"len":10,"modified":null},"tree":null,)"
            R"("reliable":true},"size":10,"sha512":"",)"
            R"("metadata":{"name":"","version":"","description":"","authors":[]}}}})");
  auto back = read_json_document<Document>(text);
  ASSERT_TRUE(back.has_value()) << back.error().full_text();
  EXPECT_EQ(*back, doc);
}

TEST(ContentCacheRecords, ModifiedTimeIsAPair) {
  auto stamp = read_json_document<Stamp>(R"({"len":1,"modified":[1]})");
  ASSERT_FALSE(stamp.has_value());
  EXPECT_THAT(stamp.error().full_text(), HasSubstr("invalid length 1, expected a tuple of size 2"));
  // 4294967296 is 2 to the power 32, one more than the uint32_t in the second place of the pair
  // can hold, so it must be refused and not wrapped to 0.
  EXPECT_THAT(
      read_json_document<Stamp>(R"({"len":1,"modified":[1,4294967296]})").error().full_text(),
      HasSubstr("expected u32"));
}

}  // namespace
}  // namespace vantor::game::content_cache
