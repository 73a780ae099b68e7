/*
 * Pins the JSON form of the modpack records: which keys may be absent, which values are refused
 * and with what message, and the exact text written. Reading goes through read_json_document and
 * writing through write_json_pretty. Receipts are also written and read back, so the two
 * directions have to agree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/modpack/records.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

using records::read_json_document;
using records::write_json_pretty;
using ::testing::HasSubstr;

// T cannot be deduced from the text, so callers name it. If the text is accepted, the helper
// records a failure and returns an empty string, which then fails the caller's substring match as
// well.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json_document<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().full_text();
}

TEST(PackIndex, ReadsARealIndex) {
  auto index = read_json_document<Index>(test::read_fixture("records/modrinth.index.excerpt.json"));
  ASSERT_TRUE(index.has_value()) << index.error().full_text();
  EXPECT_EQ(index->format_version, 1u);
  EXPECT_EQ(index->game, "minecraft");
  EXPECT_EQ(index->summary, "");
  ASSERT_EQ(index->files.size(), 3u);
  // Stops the test before the optional is dereferenced on the next lines.
  ASSERT_TRUE(index->files[0].env.has_value());
  EXPECT_EQ(index->files[0].env->client, SideSupport::Required);
  EXPECT_EQ(index->files[0].env->server, SideSupport::Unsupported);
  EXPECT_EQ(index->dependencies.count("minecraft"), 1u);
}

TEST(PackIndex, EnvironmentAndSpellings) {
  // The object is left open on purpose: a test appends "}" for the bare form, or more keys and
  // then the brace.
  const std::string head = R"({"path":"mods/a.jar","hashes":{},"downloads":[],"fileSize":1)";
  auto no_env = read_json_document<IndexFile>(head + "}");
  ASSERT_TRUE(no_env.has_value());
  EXPECT_FALSE(no_env->env.has_value());
  // env may be missing as a whole, but once present it needs both sides.
  EXPECT_THAT(error_of<IndexFile>(head + R"(,"env":{"client":"optional"}})"),
              HasSubstr("missing field `server`"));
  EXPECT_THAT(error_of<IndexFile>(head + R"(,"env":{"client":"Required","server":"optional"}})"),
              HasSubstr("unknown variant `Required`, expected one of `required`, `optional`, "
                        "`unsupported`"));
  // A null summary is not treated like an absent one: a plain string key refuses null.
  EXPECT_THAT(error_of<Index>(R"({"formatVersion":1,"game":"minecraft","versionId":"1",)"
                              R"("name":"n","summary":null,"files":[],"dependencies":{}})"),
              HasSubstr("invalid type: null, expected a string"));
}

TEST(PackAnswers, KindsOfTheKeys) {
  auto hit = read_json_document<PackHit>(
      R"({"project_id":"p","title":"t","description":"d","author":"a","downloads":3})");
  ASSERT_TRUE(hit.has_value());
  EXPECT_FALSE(hit->icon_url.has_value());
  EXPECT_THAT(error_of<PackHit>(R"({"project_id":"p","title":"t","description":"d","author":"a"})"),
              HasSubstr("missing field `downloads`"));
  const std::string version = R"({"id":"i","name":"n","version_number":"1","date_published":"d")";
  // An absent version_type reads as an empty string, while the null in the next check is an error.
  EXPECT_EQ(read_json_document<PackVersion>(version + "}")->version_type, "");
  EXPECT_THAT(error_of<PackVersion>(version + R"(,"version_type":null})"),
              HasSubstr("invalid type: null"));
  EXPECT_THAT(error_of<RemoteVersion>(R"({"id":"i","project_id":"p","files":[],"changelog":null})"),
              HasSubstr("invalid type: null"));
}

TEST(PackReceipt, WrittenOrderAndLeftOutKeys) {
  ReceiptHints receipt;
  receipt.schema = 1;
  receipt.format = "mrpack";
  receipt.name = "Pack";
  // The first file leaves its optional values and download list empty and the second fills them
  // all, so one text shows both forms.
  receipt.files = {{"mods/a.jar", "ab", 3, std::nullopt, std::nullopt, {}, std::nullopt},
                   {"mods/b.jar", "cd", 4, "P", "V", {"https://cdn.example/b.jar"}, "7"}};
  std::string text = write_json_pretty(receipt);
  // Key order, two-space indentation and the missing final newline are all part of the
  // expectation. Empty values differ by level: provider and origin are written as null, whereas a
  // file entry drops its unset keys.
  EXPECT_EQ(text,
            "{\n  \"schema\": 1,\n  \"format\": \"mrpack\",\n  \"provider\": null,\n"
            "  \"name\": \"Pack\",\n  \"version\": \"\",\n  \"minecraft\": \"\",\n"
            "  \"loader\": \"\",\n  \"loader_version\": \"\",\n  \"archive_sha512\": \"\",\n"
            "  \"origin\": null,\n  \"files\": [\n"
            "    {\n      \"path\": \"mods/a.jar\",\n      \"sha512\": \"ab\",\n"
            "      \"size\": 3\n    },\n"
            "    {\n      \"path\": \"mods/b.jar\",\n      \"sha512\": \"cd\",\n"
            "      \"size\": 4,\n      \"project_id\": \"P\",\n      \"version_id\": \"V\",\n"
            "      \"downloads\": [\n        \"https://cdn.example/b.jar\"\n      ],\n"
            "      \"ftb_project\": \"7\"\n    }\n  ]\n}");
  auto back = read_json_document<ReceiptHints>(text);
  ASSERT_TRUE(back.has_value()) << back.error().full_text();
  // Equality after the round trip shows that dropped keys come back as the same empty values.
  EXPECT_EQ(*back, receipt);

  // Repeats the round trip with the two keys that were null above.
  receipt.provider = launcher_state::InstanceProvider::Modrinth;
  receipt.origin = RemoteOrigin{"modrinth", "P", "V"};
  back = read_json_document<ReceiptHints>(write_json_pretty(receipt));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, receipt);

  // Only schema, format and files are given here; the other keys may be absent.
  auto minimal = read_json_document<ReceiptHints>(R"({"schema":1,"format":"f","files":[]})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->provider || minimal->origin);
  EXPECT_THAT(error_of<ReceiptHints>(R"({"schema":1,"format":"f","provider":"Local","files":[]})"),
              HasSubstr("unknown variant `Local`, expected one of `local`, `modrinth`, `ftb`"));
}

TEST(ProviderMarker, ReadsAndWrites) {
  Marker marker{1, launcher_state::InstanceProvider::Ftb};
  EXPECT_EQ(write_json_pretty(marker), "{\n  \"schema\": 1,\n  \"provider\": \"ftb\"\n}");
  // The keys come in the opposite order to the written form, so reading must not depend on order.
  EXPECT_EQ(*read_json_document<Marker>(R"({"provider":"ftb","schema":1})"), marker);
  EXPECT_THAT(error_of<Marker>(R"({"schema":1,"provider":1})"), HasSubstr("expected value"));
}

}  // namespace
}  // namespace vantor::game::modpack
