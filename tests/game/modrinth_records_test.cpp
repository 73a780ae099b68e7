/*
 * Checks how Modrinth's JSON answers become records: which gaps are forgiven and which values are
 * refused. Two recorded answers cover the normal case. The other tests feed small documents to the
 * same reader and look at either the resulting field or the error text. In short, absent keys take
 * defaults, null is accepted for some fields, and wrong types fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/modrinth/records.h"
#include "support/temp_dir.h"

namespace vantor::game::modrinth {
namespace {

using records::read_json_document;
using ::testing::HasSubstr;

// Gives the message of a document that must be refused. If it is accepted, the test fails with the
// text shown and an empty string comes back, so error() is never called on a value.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json_document<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().full_text();
}

TEST(ModrinthRecords, ReadRealAnswers) {
  auto project = read_json_document<Project>(
      test::read_fixture("records/modrinth-project-griefprevention.json"));
  ASSERT_TRUE(project.has_value()) << project.error().full_text();
  EXPECT_EQ(project->slug, "griefprevention");
  EXPECT_FALSE(project->id.empty());
  EXPECT_FALSE(project->license.id.empty());

  auto versions = read_json_document<std::vector<Version>>(
      test::read_fixture("records/modrinth-versions-chunky.json"));
  ASSERT_TRUE(versions.has_value()) << versions.error().full_text();
  ASSERT_EQ(versions->size(), 1u);
  const Version& v = (*versions)[0];
  EXPECT_FALSE(v.files.empty());
  EXPECT_EQ(v.files[0].hashes.count("sha512"), 1u);
  ASSERT_EQ(v.dependencies.size(), 1u);
  EXPECT_EQ(v.dependencies[0].dependency_type, "required");
  EXPECT_TRUE(v.dependencies[0].project_id.has_value());
}

TEST(ModrinthRecords, AbsentKeysNeverFail) {
  auto hit = read_json_document<SearchHit>("{}");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, SearchHit{});
  // Unknown keys are skipped at both levels, including nested values, so fields added by the
  // service do not break reading.
  auto page = read_json_document<SearchPage>(R"({"hits":[{"extra":{"a":[1]}}],"unknown":1})");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->hits.size(), 1u);
  auto project = read_json_document<Project>(R"({"license":{},"gallery":[{}]})");
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->gallery[0].ordering, 0);
  // The version type is kept as plain text, so a value such as "nightly" passes through unchanged.
  auto version = read_json_document<Version>(R"({"version_type":"nightly"})");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->version_type, "nightly");
}

// Null reads as an empty string for slug and changelog and as no value for icon_url, but a null
// title or license is an error even though leaving the key out is fine.
TEST(ModrinthRecords, NullHandling) {
  EXPECT_EQ(read_json_document<SearchHit>(R"({"slug":null})")->slug, "");
  EXPECT_EQ(read_json_document<Project>(R"({"slug":null,"icon_url":null})")->slug, "");
  EXPECT_EQ(read_json_document<Version>(R"({"changelog":null})")->changelog, "");
  EXPECT_FALSE(read_json_document<SearchHit>(R"({"icon_url":null})")->icon_url.has_value());
  EXPECT_THAT(error_of<SearchHit>(R"({"title":null})"),
              HasSubstr("invalid type: null, expected a string"));
  // A cut-off null is a syntax error, so accepting null for slug must not hide it.
  EXPECT_THAT(error_of<SearchHit>(R"({"slug":nul})"), HasSubstr("expected ident"));
  EXPECT_THAT(error_of<Project>(R"({"license":null})"), HasSubstr("expected struct License"));
  // A version's environment is a single string, unlike the list that a project carries.
  EXPECT_THAT(error_of<Version>(R"({"environment":["client"]})"),
              HasSubstr("invalid type: sequence, expected a string"));
  EXPECT_THAT(error_of<SearchHit>(R"({"downloads":"12"})"), HasSubstr("expected u64"));
}


TEST(ModrinthRecords, ArrayFormDuplicatesAndIntegerBounds) {
  // An array fills the fields in order, here id, slug and title. Fields beyond its end keep their
  // defaults, so the license stays empty.
  auto project = read_json_document<Project>(R"(["abc","slug","Title"])");
  ASSERT_TRUE(project.has_value()) << project.error().full_text();
  EXPECT_EQ(project->title, "Title");
  EXPECT_TRUE(project->license.id.empty());
  auto version = read_json_document<Version>(R"(["v","p","n","1.0"])");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->version_number, "1.0");
  EXPECT_TRUE(version->files.empty());
  EXPECT_FALSE(read_json_document<License>(R"(["id","name",null,"extra"])").has_value());

  // A repeated key of a record is an error, but in the hashes map the later entry replaces the
  // earlier one.
  EXPECT_THAT(error_of<SearchPage>(R"({"hits":[{"title":"a","title":"b"}]})"),
              HasSubstr("duplicate field `title`"));
  EXPECT_THAT(error_of<Version>(R"({"files":[],"files":[]})"), HasSubstr("duplicate field `files`"));
  auto hashes = read_json_document<VersionFile>(R"({"hashes":{"sha512":"a","sha512":"b"}})");
  ASSERT_TRUE(hashes.has_value());
  EXPECT_EQ(hashes->hashes.at("sha512"), "b");
  // Keys match by exact case, so these two count as unknown. That is why the number under FILES
  // causes no type error.
  EXPECT_FALSE(read_json_document<Project>(R"({"Title":"x","FILES":1})")->title.size());

  struct Bound {
    std::string text;
    bool ok;
  };
  // total_hits must fit 32 unsigned bits: 4294967295 is the largest value accepted, and one more
  // fails instead of wrapping round to 0.
  const Bound page_bounds[] = {{R"({"total_hits":4294967295})", true},
                               {R"({"total_hits":4294967296})", false},
                               {R"({"offset":-1})", false},
                               {R"({"limit":1.5})", false}};
  for (const auto& b : page_bounds)
    EXPECT_EQ(read_json_document<SearchPage>(b.text).has_value(), b.ok) << b.text;
  // size takes the full unsigned 64-bit range. 1e3 is refused although it equals 1000, because it
  // is not written as an integer.
  const Bound file_bounds[] = {{R"({"size":18446744073709551615})", true},
                               {R"({"size":18446744073709551616})", false},
                               {R"({"size":-1})", false},
                               {R"({"size":1e3})", false},
                               {R"({"size":"1"})", false}};
  for (const auto& b : file_bounds)
    EXPECT_EQ(read_json_document<VersionFile>(b.text).has_value(), b.ok) << b.text;
  // ordering is signed, unlike the counts and sizes above.
  EXPECT_EQ(read_json_document<Gallery>(R"({"ordering":-1})")->ordering, -1);
  EXPECT_THAT(error_of<Project>(R"({"gallery":[{"url":null}]})"), HasSubstr("null"));
}

}  // namespace
}  // namespace vantor::game::modrinth
