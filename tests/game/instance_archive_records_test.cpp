/*
 * Checks how the manifest, profile and file entries of an instance archive turn into JSON and
 * back. One test builds a full manifest in memory, writes it, compares the exact layout and reads
 * it back; the others feed hand-written JSON to the reader and look at the value or the error
 * text. The error cases depend on exact wording, including the order in which the accepted names
 * are listed, so reordering keys or variants in the reader changes what these tests see.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/instance_archive/records.h"

namespace vantor::game::instance_archive {
namespace {

using records::read_json_document;
using records::write_json_pretty;
using ::testing::HasSubstr;

// A document that parses by mistake is reported here with its text, and the empty string returned
// then also fails the caller's substring match, so error() is never called on a success.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json_document<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().full_text();
}

// Holds every profile key except `runtime`, without braces or a trailing comma, so a test can put
// another key in front and close the object itself.
constexpr std::string_view kProfileKeys =
    R"("name":"Pack","minecraft":"1.20.1","loader":"Fabric","loader_version":"0.15.7",)"
    R"("provider":"modrinth","settings":null,"notes":"","group":"")";

Manifest sample_manifest() {
  Manifest m;
  m.schema = 1;
  m.variant = ArchiveVariant::Metadata;
  m.profile.runtime = launcher_state::Runtime::norvale({"1.2.0", "v1.2.0", "sums", "sig"});
  m.profile.name = "Pack";
  m.profile.minecraft = "1.20.1";
  m.profile.loader = launcher_state::Loader::NeoForge;
  m.profile.loader_version = "21.1.229";
  m.profile.provider = launcher_state::InstanceProvider::Ftb;
  m.profile.settings = launcher_state::InstanceSettings{4, std::nullopt, {}};
  // The two entries cover both shapes: one with a download URL and not embedded, one embedded with
  // no downloads.
  m.files = {{"mods/a.jar", "ab", 3, {"https://cdn.example/a.jar"}, false},
             {"options.txt", "cd", 4, {}, true}};
  return m;
}

TEST(ArchiveIndex, PrettyFormReadsBack) {
  Manifest m = sample_manifest();
  std::string text = write_json_pretty(m);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix. It pins two-space indents, key order and `engine` as the first key of the
  // runtime.
  EXPECT_EQ(text.rfind("{\n  \"schema\": 1,\n  \"variant\": \"metadata\",\n  \"profile\": {\n"
                       "    \"runtime\": {\n      \"engine\": \"norvale\",",
                       0),
            0u);
  EXPECT_THAT(text, HasSubstr("\"downloads\": [],\n      \"embedded\": true"));
  auto back = read_json_document<Manifest>(text);
  ASSERT_TRUE(back.has_value()) << back.error().full_text();
  EXPECT_EQ(*back, m);

  // The two empty optionals are written differently: `runtime` disappears, which makes `name` the
  // first key, while `settings` stays as an explicit null.
  m.profile.runtime.reset();
  m.profile.settings.reset();
  text = write_json_pretty(m.profile);
  EXPECT_EQ(text.rfind("{\n  \"name\": \"Pack\",", 0), 0u);
  EXPECT_THAT(text, HasSubstr("\"settings\": null,"));
}

TEST(ArchiveIndex, ProfileRuntimeAbsentOrNull) {
  for (std::string doc : {"{" + std::string(kProfileKeys) + "}",
                          R"({"runtime":null,)" + std::string(kProfileKeys) + "}"}) {
    auto profile = read_json_document<Profile>(doc);
    ASSERT_TRUE(profile.has_value()) << profile.error().full_text();
    EXPECT_FALSE(profile->runtime.has_value());
  }
  // An explicit java engine is kept as a present value, distinct from the absent runtime above.
  auto java = read_json_document<Profile>(R"({"runtime":{"engine":"java"},)" +
                                          std::string(kProfileKeys) + "}");
  ASSERT_TRUE(java.has_value());
  EXPECT_TRUE(java->runtime && java->runtime->is_java());
}

TEST(ArchiveIndex, RefusesUndefinedKeysAtEveryLevel) {
  // `variant`, `profile` and `files` are missing too, yet the error names the unknown key, so that
  // check must come before the one for missing fields.
  EXPECT_THAT(error_of<Manifest>(R"({"schema":1,"extra":0})"),
              HasSubstr("unknown field `extra`, expected one of `schema`, `variant`, `profile`, "
                        "`files`"));
  EXPECT_THAT(error_of<Profile>(R"({"icon":"x",)" + std::string(kProfileKeys) + "}"),
              HasSubstr("unknown field `icon`, expected one of `runtime`, `name`, `minecraft`, "
                        "`loader`, `loader_version`, `provider`, `settings`, `notes`, `group`"));
  EXPECT_THAT(error_of<ArchiveFile>(R"({"path":"a","url":"u"})"),
              HasSubstr("unknown field `url`, expected one of `path`, `sha512`, `size`, "
                        "`downloads`, `embedded`"));
}

TEST(ArchiveIndex, KindsOfTheFileKeys) {
  // `downloads` may be left out and reads as an empty list, whereas leaving out `embedded` below
  // is an error.
  auto file =
      read_json_document<ArchiveFile>(R"({"path":"a","sha512":"s","size":1,"embedded":true})");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->downloads.empty());
  EXPECT_THAT(error_of<ArchiveFile>(R"({"path":"a","sha512":"s","size":1})"),
              HasSubstr("missing field `embedded`"));
  // Names match by exact case: variants are lower case and loaders capitalised, so `Full` and
  // `neoforge` are both refused.
  EXPECT_THAT(error_of<Manifest>(R"({"schema":1,"variant":"Full"})"),
              HasSubstr("unknown variant `Full`, expected `full` or `metadata`"));
  EXPECT_THAT(error_of<Profile>(R"({"name":"P","minecraft":"1.20.1","loader":"neoforge"})"),
              HasSubstr("unknown variant `neoforge`, expected one of `Vanilla`, `Fabric`, `Forge`, "
                        "`NeoForge`"));
}

}  // namespace
}  // namespace vantor::game::instance_archive
