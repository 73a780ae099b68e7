/*
 * Checks how the JSON records for game versions, libraries, launch arguments, version lists and
 * asset indexes are read and written. Text goes through read_json_document into a typed record or
 * an error, and the tests then look at the record's fields, at the exact text written back, or at
 * a fragment of the error message. error_of serves inputs that must be refused, expect_round_trip
 * records that must survive both writers. Large inputs come from fixtures, edge cases are short
 * literals inside the tests, and no test depends on another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/minecraft/version_records.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

using records::read_json_document;
using records::write_json_compact;
using records::write_json_pretty;
using ::testing::HasSubstr;

// An input that parses by mistake is recorded as a failure here and yields an empty string, so the
// caller's HasSubstr check fails too and error() is not called on a success.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json_document<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().full_text();
}

// Compares values, not text, so defaults that the writer spells out do not count as a difference.
// An ASSERT in here leaves only this helper; the calling test carries on.
template <class T>
void expect_round_trip(const T& value) {
  auto pretty = read_json_document<T>(write_json_pretty(value));
  ASSERT_TRUE(pretty.has_value()) << pretty.error().full_text();
  EXPECT_EQ(*pretty, value);
  auto compact = read_json_document<T>(write_json_compact(value));
  ASSERT_TRUE(compact.has_value()) << compact.error().full_text();
  EXPECT_EQ(*compact, value);
}

TEST(VersionDocument, ReadsARealDocument) {
  auto version = read_json_document<Version>(test::read_fixture("records/version-1.20.1.json"));
  ASSERT_TRUE(version.has_value()) << version.error().full_text();
  EXPECT_EQ(version->id, "1.20.1");
  EXPECT_EQ(version->type, "release");
  EXPECT_EQ(version->java_version.major_version, 17u);
  EXPECT_EQ(version->main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(version->asset_index.id, "5");
  EXPECT_EQ(version->downloads.client.size, 23028853u);
  EXPECT_EQ(version->downloads.client.path, "");
  // Both levels are optional. ASSERT stops the test before the dereference below would touch an
  // empty one.
  ASSERT_TRUE(version->logging && version->logging->client);
  EXPECT_EQ(version->logging->client->file.id, "client-1.12.xml");
  ASSERT_FALSE(version->libraries.empty());
  ASSERT_TRUE(version->libraries[0].downloads.artifact.has_value());

  // The game arguments start plain and end with conditional ones (quick play and so on).
  const auto& game = version->arguments.game;
  // front() and back() are undefined on an empty vector, hence ASSERT. A std::get on the wrong
  // alternative throws, which gtest reports as a failure of this test.
  ASSERT_FALSE(game.empty());
  EXPECT_EQ(std::get<Argument::Plain>(game.front().form), "--username");
  const auto& last = std::get<Argument::Conditional>(game.back().form);
  ASSERT_TRUE(last.rules.has_value());
  EXPECT_FALSE((*last.rules)[0].features.empty());
  EXPECT_TRUE(std::holds_alternative<ArgumentValue::Multiple>(last.value.value));
  expect_round_trip(*version);
}

TEST(VersionDocument, AbsentAndNullKeys) {
  // The outer braces are left off so that each case can append one more key before closing the
  // object. Neither "type" nor "logging" is in it.
  const std::string base =
      R"("id":"x","javaVersion":{"majorVersion":8},"mainClass":"M","arguments":{},)"
      R"("downloads":{"client":{"url":"u","sha1":"s","size":1}},"libraries":[],)"
      R"("assetIndex":{"id":"a","url":"u","sha1":"s","size":2})";
  auto plain = read_json_document<Version>("{" + base + "}");
  ASSERT_TRUE(plain.has_value()) << plain.error().full_text();
  // With no "type" key the field falls back to "release".
  EXPECT_EQ(plain->type, "release");
  EXPECT_FALSE(plain->logging.has_value());
  EXPECT_TRUE(plain->arguments.jvm.empty() && plain->arguments.game.empty());

  // For an optional field null reads the same as a missing key. The "type" case at the end shows
  // that a field with a default does not get this treatment.
  auto null_logging = read_json_document<Version>("{" + base + R"(,"logging":null})");
  ASSERT_TRUE(null_logging.has_value());
  EXPECT_FALSE(null_logging->logging.has_value());
  // Only loader profiles know the key; here it is skipped like any other.
  EXPECT_TRUE(read_json_document<Version>("{" + base + R"(,"inheritsFrom":"1.0"})").has_value());

  // This text also lacks downloads, libraries and assetIndex, so the check covers which missing
  // field is named. The minecraftArguments key does not stand in for arguments.
  EXPECT_THAT(error_of<Version>(R"({"id":"x","javaVersion":{"majorVersion":8},"mainClass":"M",)"
                                R"("minecraftArguments":"--a b"})"),
              HasSubstr("missing field `arguments`"));
  // The default covers only a missing key; an explicit null is still a type error.
  EXPECT_THAT(error_of<Version>("{" + base + R"(,"type":null})"),
              HasSubstr("invalid type: null, expected a string"));
}

TEST(VersionDocument, IntegerWidths) {
  // 4294967296 is 2^32, one more than a u32 holds. It must be refused, not wrapped to 0, while
  // 4294967295 below is the largest value accepted.
  EXPECT_THAT(error_of<JavaVersion>(R"({"majorVersion":4294967296})"),
              HasSubstr("invalid value: integer `4294967296`, expected u32"));
  EXPECT_EQ(read_json_document<JavaVersion>(R"({"majorVersion":4294967295})")->major_version,
            4294967295u);
  // A negative size is an error too; it must not turn into a huge unsigned number.
  EXPECT_THAT(error_of<Artifact>(R"({"url":"u","sha1":"s","size":-1})"), HasSubstr("expected u64"));
}

TEST(VersionDocument, AFailingLibraryFailsTheDocument) {
  // The error of one element fails the whole vector; the bad entry is not dropped from the list.
  EXPECT_THAT(error_of<std::vector<Library>>(R"([{"downloads":{}}])"),
              HasSubstr("missing field `name`"));
  // An entry with only a name and a repository url is refused: downloads must be present, though
  // it may be an empty object as in the next test.
  EXPECT_THAT(error_of<Library>(R"({"name":"a:b:1","url":"https://maven.example/"})"),
              HasSubstr("missing field `downloads`"));
}

TEST(Library, KeepsNoneApartFromEmptyAndSortsMaps) {
  // null gives an optional without a value, while the empty list further down gives an optional
  // holding an empty vector. Both must be written back as they were read.
  auto none = read_json_document<Library>(R"({"name":"n","downloads":{},"rules":null})");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->rules.has_value());
  auto empty = read_json_document<Library>(R"({"name":"n","downloads":{},"rules":[]})");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->rules.has_value());
  EXPECT_TRUE(empty->rules->empty());
  // Parts missing from the input are written out in full: a null artifact, empty maps, and an
  // extract object with an empty exclude list.
  EXPECT_EQ(write_json_compact(*none),
            R"({"name":"n","downloads":{"artifact":null,"classifiers":{}},"rules":null,)"
            R"("natives":{},"extract":{"exclude":[]}})");
  EXPECT_THAT(write_json_compact(*empty), HasSubstr(R"("rules":[])"));

  // natives is a plain map, not an optional: leaving it out gives an empty map, but null is an
  // error.
  EXPECT_THAT(error_of<Library>(R"({"name":"n","downloads":{},"natives":null})"),
              HasSubstr("invalid type: null, expected a map"));

  // An older library with natives per system and archive parts left out.
  auto natives = read_json_document<Library>(R"({
    "name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4",
    "downloads": {"classifiers": {
      "natives-windows": {"url": "w", "sha1": "1", "size": 3, "path": "p/w.jar"},
      "natives-linux": {"url": "l", "sha1": "2", "size": 4, "path": "p/l.jar"}}},
    "natives": {"windows": "natives-windows", "linux": "natives-linux"},
    "extract": {"exclude": ["META-INF/"]},
    "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]})");
  ASSERT_TRUE(natives.has_value()) << natives.error().full_text();
  std::string written = write_json_compact(*natives);
  // The input names windows first, so finding linux earlier in the output shows that keys are
  // sorted. The first search matches only the natives key, because the opening quote rules out
  // "natives-linux"; the second matches only the classifiers key, because of the brace after it.
  EXPECT_LT(written.find("\"linux\""), written.find("\"windows\""));
  EXPECT_LT(written.find("natives-linux\":{"), written.find("natives-windows\":{"));
  EXPECT_EQ(natives->extract.exclude, std::vector<std::string>{"META-INF/"});
  expect_round_trip(*natives);
}

TEST(Artifact, PathDefaultsToEmptyAndIsWrittenBack) {
  // The keys arrive as size, sha1, url and leave in the record's own order, with the defaulted
  // path written as an empty string.
  auto artifact = read_json_document<Artifact>(R"({"size":5,"sha1":"s","url":"u"})");
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(write_json_compact(*artifact), R"({"url":"u","sha1":"s","size":5,"path":""})");
}

// Goes from record to tree and back without any text in between. The nested artifact must equal
// the tree built from that artifact alone.
TEST(Artifact, WrittenIntoATree) {
  LibraryDownloads downloads{Artifact{"u", "s", 3, "a/b.jar"}, {}};
  records::JsonValue tree = to_json_tree(downloads);
  const records::JsonValue* artifact = tree.find("artifact");
  ASSERT_NE(artifact, nullptr);
  EXPECT_EQ(*artifact, to_json_tree(*downloads.artifact));
  EXPECT_EQ(*artifact->find("size")->as_u64(), 3u);
  auto back = records::read_json_from_value<LibraryDownloads>(tree);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, downloads);
}

TEST(Rule, CompactFormAndFeatures) {
  auto rule = read_json_document<Rule>(R"({"action":"allow"})");
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(write_json_compact(*rule), R"({"action":"allow","os":null,"features":{}})");
  // The keys come in a different order from the one written, and arch, version and max are
  // missing; the output below puts them in fixed order and fills the gaps with null.
  auto full = read_json_document<Rule>(
      R"({"os":{"versionRange":{"min":"10"},"name":"windows"},"action":"allow",)"
      R"("features":{"is_demo_user":true}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(write_json_compact(*full),
            R"({"action":"allow","os":{"name":"windows","arch":null,"version":null,)"
            R"("versionRange":{"min":"10","max":null}},"features":{"is_demo_user":true}})");
  // A number is not converted to a boolean.
  EXPECT_THAT(error_of<Rule>(R"({"action":"allow","features":{"x":1}})"),
              HasSubstr("expected a boolean"));
}

// Nothing in the JSON names the variant, so its shape alone decides: a string is the plain form,
// an object with "value" the conditional one.
TEST(Argument, UntaggedForms) {
  struct Case {
    const char* json;
    bool ok;
  };
  // A list is accepted only under "value", not as the whole argument. Unknown keys are skipped,
  // but a missing value, a wrong type deep inside a rule and a repeated key each reject the
  // object.
  const Case cases[] = {
      {R"("--demo")", true},
      {R"({"value":"--width"})", true},
      {R"({"rules":null,"value":["--a","--b"]})", true},
      {R"({"rules":[{"action":"allow"}],"value":"x","extra":{"deep":[1]}})", true},
      {"7", false},
      {"null", false},
      {"true", false},
      {R"(["--a","--b"])", false},
      {R"([null,"--a"])", false},
      {R"({"rules":[]})", false},
      {R"({"value":["--a",5]})", false},
      {R"({"value":7})", false},
      {R"({"rules":[{"action":"allow","features":{"x":"yes"}}],"value":"v"})", false},
      {R"({"value":"a","value":"b"})", false},
  };
  for (const Case& c : cases) {
    auto arg = read_json_document<Argument>(c.json);
    EXPECT_EQ(arg.has_value(), c.ok) << c.json;
    // A case accepted by mistake has no error to look at; the EXPECT above has already reported
    // it.
    if (!c.ok && !arg) {
      // rfind with position 0 can match only at the start, so this is a "begins with" test on the
      // root message.
      EXPECT_EQ(
          arg.error().root().rfind("data did not match any variant of untagged enum Argument", 0),
          0u)
          << c.json << ": " << arg.error().full_text();
    }
  }
}

TEST(Argument, WrittenFormsAndOrder) {
  auto args = read_json_document<Arguments>(
      R"({"game":["--a",{"value":"b"}],"jvm":[{"value":["c","d"],"extra":1}]})");
  ASSERT_TRUE(args.has_value());
  const auto& multiple = std::get<ArgumentValue::Multiple>(
      std::get<Argument::Conditional>(args->jvm[0].form).value.value);
  EXPECT_EQ(multiple, (std::vector<std::string>{"c", "d"}));
  // jvm comes out before game although it was read after it, the unknown "extra" key is gone, and
  // the single value "b" stays a string and does not become a list of one.
  EXPECT_EQ(
      write_json_compact(*args),
      R"({"jvm":[{"rules":null,"value":["c","d"]}],"game":["--a",{"rules":null,"value":"b"}]})");
  expect_round_trip(*args);
}

TEST(VersionList, EntriesOfEveryKindAndTheCachedForm) {
  auto list = read_json_document<VersionList>(
      test::read_fixture("records/version_manifest_v2.excerpt.json"));
  ASSERT_TRUE(list.has_value()) << list.error().full_text();
  ASSERT_EQ(list->versions.size(), 4u);
  EXPECT_EQ(list->versions[0].type, "snapshot");
  EXPECT_EQ(list->versions[3].type, "old_alpha");
  // SHA-1 in hexadecimal is 40 characters.
  EXPECT_EQ(list->versions[0].sha1.size(), 40u);
  expect_round_trip(*list);

  VersionEntry entry;
  entry.id = "1.21.1";
  entry.url = "https://piston-meta.example/v1/1.21.1.json";
  entry.sha1 = "0123456789abcdef0123456789abcdef01234567";
  entry.type = "release";
  // Pins the exact text: two spaces per level, keys in the order id, url, sha1, type, and no
  // newline at the end.
  EXPECT_EQ(write_json_pretty(VersionList{{entry}}),
            "{\n  \"versions\": [\n    {\n      \"id\": \"1.21.1\",\n"
            "      \"url\": \"https://piston-meta.example/v1/1.21.1.json\",\n"
            "      \"sha1\": \"0123456789abcdef0123456789abcdef01234567\",\n"
            "      \"type\": \"release\"\n    }\n  ]\n}");

  // Unlike Version, an entry has no default for its type.
  EXPECT_THAT(error_of<VersionEntry>(R"({"id":"a","url":"u","sha1":"s"})"),
              HasSubstr("missing field `type`"));
  EXPECT_THAT(error_of<VersionEntry>(R"({"type":"snapshot","url":"u"})"),
              HasSubstr("missing field `id`"));
  EXPECT_THAT(error_of<VersionList>(R"({"versions":[{"type":"old_beta","id":"b","url":"u"}]})"),
              HasSubstr("missing field `sha1`"));
  // A repeated key is refused even when both values are the same.
  EXPECT_THAT(error_of<VersionEntry>(R"({"type":"a","type":"a","id":"a","url":"u","sha1":"s"})"),
              HasSubstr("duplicate field `type`"));
}

TEST(AssetObjects, ReadsAnIndex) {
  auto index =
      read_json_document<AssetObjects>(test::read_fixture("records/asset-index-17.excerpt.json"));
  ASSERT_TRUE(index.has_value()) << index.error().full_text();
  ASSERT_EQ(index->objects.size(), 4u);
  // at() throws when the name is missing, so a lost entry fails the test and is not created on the
  // spot.
  EXPECT_EQ(index->objects.at("icons/icon_16x16.png").size, 781u);
  EXPECT_THAT(error_of<AssetObjects>(R"({"objects":{"a":{"hash":"h"}}})"),
              HasSubstr("missing field `size`"));
}

}  // namespace
}  // namespace vantor::game::minecraft
