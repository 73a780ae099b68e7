/*
 * Reads the two JSON documents of an update feed: an envelope, and the manifest it carries as a
 * string. Both go through records::read_json_document, the manifest in a second call on text taken
 * from the first result. Refusals are matched by their message text.
 */
#include "launcher_update/feed_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantor::launcher_update {
namespace {

using ::testing::HasSubstr;

TEST(UpdateFeedRecords, EnvelopeCarriesTheManifestText) {
  // The backslashes belong to the JSON, not to C++: reading the envelope turns them into plain
  // quotes, and the result is the text for the second read.
  auto envelope = records::read_json_document<Envelope>(
      R"({"signature":"c2ln","manifest":"{\"schema\":1,\"version\":\"0.2.0\",)"
      R"(\"targets\":{\"windows-x64\":{\"sha256\":\"ab\",\"size\":7}}}"})");
  ASSERT_TRUE(envelope.has_value()) << envelope.error().full_text();
  auto manifest = records::read_json_document<Manifest>(envelope->manifest);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().full_text();
  EXPECT_EQ(manifest->version, "0.2.0");
  EXPECT_EQ(manifest->targets.at("windows-x64"), (Payload{"ab", 7}));

  auto no_size = records::read_json_document<Manifest>(
      R"({"schema":1,"version":"0.2.0","targets":{"t":{"sha256":"ab"}}})");
  ASSERT_FALSE(no_size.has_value());
  EXPECT_THAT(no_size.error().full_text(), HasSubstr("missing field `size`"));
}

TEST(UpdateFeedRecords, TheManifestVersionMustBeASemanticVersion) {
  // A null message marks a version that must be accepted. Leading zeros are refused in the three
  // numbers and in a numeric pre-release part, as in "1.0.0-01", but build metadata such as
  // "build.05" may have them.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.0", nullptr},
      {"0.2.0-beta.1+build.05", nullptr},
      {"1.0", "unexpected end of input while parsing patch version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-", "unexpected end of input while parsing pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0+", "unexpected end of input while parsing build metadata"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {"", "empty string, expected a semantic version"},
      {"1.0.99999999999999999999", "value of patch version number exceeds"},
  };
  for (const auto& [version, message] : cases) {
    // Doubled braces are literal braces to fmt. The version is pasted in unescaped, so a case must
    // not contain quotes or backslashes.
    auto manifest = records::read_json_document<Manifest>(
        fmt::format(R"({{"schema":1,"version":"{}","targets":{{}}}})", version));
    if (!message) {
      EXPECT_TRUE(manifest.has_value()) << version << ": " << manifest.error().full_text();
      continue;
    }
    ASSERT_FALSE(manifest.has_value()) << version;
    EXPECT_THAT(manifest.error().full_text(), HasSubstr(message)) << version;
  }
}

}  // namespace
}  // namespace vantor::launcher_update
