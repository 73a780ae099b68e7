#include "launcher_update/feed_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantor::launcher_update {
namespace {

using ::testing::HasSubstr;

TEST(UpdateFeedRecords, EnvelopeCarriesTheManifestText) {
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

}  // namespace
}  // namespace vantor::launcher_update
