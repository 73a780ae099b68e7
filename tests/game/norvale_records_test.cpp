/*
 * Fixes how the build records and the catalogue records are read from JSON and written back. Two
 * routes are covered: read_json_document goes from text to a record, while a catalogue project is
 * first kept as a JSON tree and then mapped by map_raw_project. The routes differ on a repeated
 * name: a receipt read from text is refused, while the tree keeps the later value. The tests also
 * fix the order of written fields, the values of absent ones and the wording of errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/norvale/build_records.h"
#include "game/norvale_catalog/records.h"

namespace vantor::game {
namespace {

using records::read_json_document;
using records::write_json_compact;
using records::write_json_pretty;
using ::testing::HasSubstr;

// A text that is read without an error is reported here and gives an empty string, so the caller's
// match on the message fails as well.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json_document<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().full_text();
}

// The companion's build check digests these bytes; they follow from the four texts alone.
constexpr std::string_view kBuildCompact =
    R"({"version":"1.2.0","tag":"v1.2.0","checksums":"ab12  norvale.jar\n",)"
    R"("signature":"untrusted comment: sig\n\"x\""})";

TEST(NorvaleBuild, CompactFormIsByteStableHoweverItWasRead) {
  const std::string_view sources[] = {
      R"({"version":"1.2.0","tag":"v1.2.0","checksums":"ab12  norvale.jar\n",)"
      R"("signature":"untrusted comment: sig\n\"x\""})",
      R"({ "signature" : "untrusted comment: sig\n\u0022x\"", "checksums": "ab12  norvale.jar\n",
           "tag": "v1.2.0", "version": "1.2.0" })",
      R"(["1.2.0","v1.2.0","ab12  norvale.jar\n","untrusted comment: sig\n\"x\""])",
  };
  for (std::string_view source : sources) {
    auto build = read_json_document<norvale::Build>(source);
    ASSERT_TRUE(build.has_value()) << source << ": " << build.error().full_text();
    EXPECT_EQ(write_json_compact(*build), kBuildCompact) << source;
  }
}

TEST(NorvaleBuild, RefusedWhereverItIsStored) {
  // The extra field is refused inside a list and inside a receipt alike. The receipt itself is
  // less strict: the next test gives it an unknown note, which is dropped.
  constexpr std::string_view kChannel =
      R"({"version":"1","tag":"t","checksums":"c","signature":"s","channel":"beta"})";
  const std::string expected =
      "unknown field `channel`, expected one of `version`, `tag`, `checksums`, `signature`";
  EXPECT_THAT(error_of<norvale::BuildList>("[" + std::string(kChannel) + "]"), HasSubstr(expected));
  EXPECT_THAT(error_of<norvale::Receipt>(R"({"platform":"linux","build":)" + std::string(kChannel) +
                                         R"(,"files":{}})"),
              HasSubstr(expected));
}

TEST(NorvaleBuildRecords, BuildListReceiptAndNativeBuild) {
  norvale::BuildList empty;
  EXPECT_EQ(write_json_pretty(empty), "[]");
  EXPECT_TRUE(read_json_document<norvale::BuildList>("[]")->empty());

  // The files are given as b, a and written as a, b, so the output does not depend on the order in
  // the input.
  auto receipt = read_json_document<norvale::Receipt>(
      R"({"platform":"linux-x64","build":{"version":"1","tag":"t","checksums":"c",)"
      R"("signature":"s"},"files":{"b":"2","a":"1"},"note":"dropped"})");
  ASSERT_TRUE(receipt.has_value()) << receipt.error().full_text();
  EXPECT_EQ(write_json_pretty(*receipt),
            "{\n  \"platform\": \"linux-x64\",\n  \"build\": {\n    \"version\": \"1\",\n"
            "    \"tag\": \"t\",\n    \"checksums\": \"c\",\n    \"signature\": \"s\"\n  },\n"
            "  \"files\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  }\n}");
  EXPECT_THAT(error_of<norvale::Receipt>(R"({"platform":"a","platform":"a"})"),
              HasSubstr("duplicate field `platform`"));
  // The receipt has no build either, but the number in files is reported first, because it is met
  // while the fields are still being read.
  EXPECT_THAT(error_of<norvale::Receipt>(R"({"platform":"a","files":{"x":1}})"),
              HasSubstr("expected a string"));

  // lumwing and norvale are absent from the input. They read as empty strings and are still
  // written, each in its fixed place.
  auto native = read_json_document<norvale::NativeBuild>(
      R"({"fingerprint":"f","base":"1.21.1","version":"0.3","sha256":"ab"})");
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(write_json_compact(*native),
            R"({"fingerprint":"f","lumwing":"","base":"1.21.1","version":"0.3","norvale":"",)"
            R"("sha256":"ab"})");

  // left_out may be absent and is then empty, while mods is required, as the error below shows.
  auto compiled = read_json_document<norvale::CompiledBuild>(
      R"({"base":"b","norvale":"n","mods":[{"id":"sodium"}]})");
  ASSERT_TRUE(compiled.has_value());
  EXPECT_TRUE(compiled->left_out.empty());
  EXPECT_THAT(error_of<norvale::CompiledBuild>(R"({"base":"b","norvale":"n"})"),
              HasSubstr("missing field `mods`"));
}

// The tests edit this text by searching for exact pieces and replacing a fixed number of
// characters, so its spacing and values have to change together with those searches.
constexpr std::string_view kProject = R"({
  "id": "sodium", "kind": "mod", "name": "Sodium", "summary": "Fast",
  "license": "PolyForm", "source": "https://git.example/sodium", "key": null,
  "versions": [{"version": "0.6.0", "api": "1", "game": "1.21.1", "api_level": null,
                "file": {"name": "s.jar", "url": "https://cdn.example/s.jar", "size": 5,
                         "sha256": "ab"}}]})";

TEST(NorvaleCatalog, IndexKeepsProjectsAsValues) {
  // The 5 is not a project, yet the index reads without an error, because its projects stay
  // unmapped values. The fault shows only when that one entry is mapped, so it does not cost the
  // others.
  auto index = read_json_document<norvale_catalog::Index>(
      R"({"schema":1,"projects":[5,)" + std::string(kProject) + R"(],"ignored":{}})");
  ASSERT_TRUE(index.has_value()) << index.error().full_text();
  EXPECT_TRUE(index->revoked.empty());
  ASSERT_EQ(index->projects.size(), 2u);

  auto bad = norvale_catalog::map_raw_project(index->projects[0]);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().full_text(), "invalid type: integer `5`, expected struct RawProject");

  auto project = norvale_catalog::map_raw_project(index->projects[1]);
  ASSERT_TRUE(project.has_value()) << project.error().full_text();
  EXPECT_EQ(project->downloads, 0u);
  EXPECT_FALSE(project->key.has_value());
  ASSERT_EQ(project->versions.size(), 1u);
  EXPECT_FALSE(project->versions[0].api_level.has_value());
  EXPECT_FALSE(project->versions[0].file.signature.has_value());

  // Leaving revoked out gives an empty list, as above, but an explicit null is refused.
  EXPECT_THAT(error_of<norvale_catalog::Index>(R"({"schema":1,"projects":[],"revoked":null})"),
              HasSubstr("invalid type: null, expected a sequence"));
  EXPECT_THAT(error_of<norvale_catalog::Index>(R"({"schema":1,"projects":[],"revoked":[{}]})"),
              HasSubstr("missing field `id`"));
}

// Takes the catalogue's two steps, text to tree and tree to project, and returns the error of
// whichever fails first.
Result<norvale_catalog::RawProject> map_text(std::string_view text) {
  auto value = records::read_json_value(text);
  if (!value) return std::unexpected(value.error());
  return norvale_catalog::map_raw_project(*value);
}

TEST(NorvaleCatalog, TreePathRules) {
  // The tree keeps the later of two names, so the project reads with it.
  std::string twice(kProject);
  // The 16 characters replaced are the name and its value, quotes included. The file's own name
  // has another value, so the search does not stop there.
  twice.replace(twice.find(R"("name": "Sodium")"), 16, R"("name": "A", "name": "B")");
  auto project = map_text(twice);
  ASSERT_TRUE(project.has_value()) << project.error().full_text();
  EXPECT_EQ(project->name, "B");

  EXPECT_EQ(map_text(R"({"kind":"mod"})").error().full_text(), "missing field `id`");
  std::string renamed(kProject);
  // Only the 9 characters of the quoted key are replaced, so the value stays. Field names are
  // case-sensitive: Version does not count as version.
  renamed.replace(renamed.find(R"("version": "0.6.0")"), 9, R"("Version")");
  EXPECT_EQ(map_text(renamed).error().full_text(), "missing field `version`");

  struct Case {
    const char* downloads;
    bool ok;
  };
  // The count has to be written as a whole number. 12.0 is refused although it equals 12, and so
  // are a negative number and a number in quotes.
  for (const Case& c :
       {Case{"12", true}, Case{"12.0", false}, Case{"-1", false}, Case{"\"12\"", false}}) {
    std::string doc(kProject);
    doc.insert(doc.find(R"("versions")"), std::string(R"("downloads": )") + c.downloads + ", ");
    EXPECT_EQ(map_text(doc).has_value(), c.ok) << c.downloads;
  }
  std::string api(kProject);
  // 4294967296 is 2 to the power of 32, one more than the largest u32, so it is refused rather
  // than wrapped to 0.
  api.replace(api.find(R"("api_level": null)"), 17, R"("api_level": 4294967296)");
  EXPECT_EQ(map_text(api).error().full_text(), "invalid value: integer `4294967296`, expected u32");
}

TEST(NorvaleCatalog, ArrayForms) {
  // A file may leave out its last element, the signature. A project in array form needs all 16:
  // the 15 and 17 elements below are refused, each with its own message.
  auto four = records::read_json_value(R"(["s.jar","u",5,"ab"])");
  ASSERT_TRUE(four.has_value());
  auto read = records::read_json_from_value<norvale_catalog::File>(*four);
  ASSERT_TRUE(read.has_value()) << read.error().full_text();
  EXPECT_FALSE(read->signature.has_value());

  std::string fifteen = R"(["id","mod","n","s","",[],"l","src",null,null,[],[],[],0,0])";
  EXPECT_EQ(map_text(fifteen).error().full_text(),
            "invalid length 15, expected struct RawProject with 16 elements");
  std::string seventeen = R"(["id","mod","n","s","",[],"l","src",null,null,[],[],[],0,0,[],1])";
  EXPECT_EQ(map_text(seventeen).error().full_text(),
            "invalid length 17, expected fewer elements in array");
}

}  // namespace
}  // namespace vantor::game
