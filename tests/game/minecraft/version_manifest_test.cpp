/*
 * Tests the path from a published list of Minecraft versions to a checked version document:
 * filtering release ids, validating entries, loading the list with a cache on disk, and checking a
 * single version's JSON. Downloads go to a fake mirror and files to a temporary directory, so a
 * load sees just what its test has put there. Several tests load more than once and depend on the
 * order, because an earlier load leaves a cache that a later one can fall back to. Errors are
 * compared as text, which makes their wording part of the contract.
 */
#include "game/minecraft/version_manifest.h"

#include <gtest/gtest.h>

#include "game/download/request.h"
#include "records/json.h"
#include "support/fake_game_mirror.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;

class VersionManifestTest : public ::testing::Test {
 protected:
  // Replaces the wait between download retries with one that returns at once while the fixture
  // lives, so tests against a failing mirror do not sleep.
  download::detail::ScopedRetryWait no_wait{
      [](const download::DownloadClient&, uint64_t) -> Status { return {}; }};
  test::TempDir dir;
  fs::path versions() const { return dir / "versions"; }
};

TEST(SupportedRelease, AcceptsOfficialReleasesFrom120) {
  // Parts compare as numbers from the left: "2.0" passes although its second part is below 20. A
  // plus sign and a fourth part are tolerated too.
  for (const char* id : {"1.20", "1.20.4", "1.21", "2.0", "1.+20", "1.20.1.5"}) {
    EXPECT_TRUE(is_supported_release(id)) << id;
  }
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold; it must be refused even
  // though it is numerically above 20. Empty parts, as in "1.21." and "1..20", are refused as
  // well.
  for (const char* id : {"1.19.4", "1", "0.30", "24w14a", "1.21-pre1", "1.21.", "", "1..20",
                         "1.4294967296", "-1.20"}) {
    EXPECT_FALSE(is_supported_release(id)) << id;
  }
}

TEST(SupportedRelease, ValidatesEntries) {
  // Upper-case hex digits are accepted; the last check below drops one digit, and 39 instead of 40
  // is an error.
  const std::string sha(40, 'A');
  EXPECT_TRUE(validate_release_entry({"1.21.1", "u", sha}));
  EXPECT_EQ(validate_release_entry({"1.21 1", "u", sha}).error().full_text(),
            "Invalid path component: \"1.21 1\"");
  EXPECT_EQ(validate_release_entry({"1.19.4", "u", sha}).error().full_text(),
            "Only official Minecraft releases 1.20 and newer are supported");
  EXPECT_EQ(validate_release_entry({"1.21", "u", sha.substr(1)}).error().full_text(),
            "Invalid SHA-1: \"" + sha.substr(1) + "\"");
}

TEST_F(VersionManifestTest, DownloadsChoosesReleasesAndRefreshesTheCache) {
  test::FakeGameMirror mirror;
  const test::TestRelease release = test::add_test_release(mirror);
  auto releases = load_version_manifest(mirror.client(), versions());
  ASSERT_TRUE(releases) << releases.error().full_text();
  // One entry comes back out of the three that the cache is shown to hold further down, so
  // filtering happens after the list is stored.
  ASSERT_EQ(releases->size(), 1u);
  EXPECT_EQ((*releases)[0], release.release);

  // The cache keeps every entry of every channel, in the written form.
  const std::string cache = test::read_file(versions() / "version_manifest_v2.json");
  EXPECT_TRUE(cache.ends_with("}\n"));
  auto cached = records::read_json_document<VersionList>(cache);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->versions.size(), 3u);
  // find returns the first match, so these two lines pin the order of keys in the written file,
  // not just their presence.
  EXPECT_LT(cache.find("\"id\""), cache.find("\"url\""));
  EXPECT_LT(cache.find("\"sha1\""), cache.find("\"type\""));
  EXPECT_EQ(cache.find("complianceLevel"), std::string::npos);

  // Offline: the cached list serves.
  test::FakeGameMirror offline;
  auto fallback = load_version_manifest(offline.client(), versions());
  ASSERT_TRUE(fallback) << fallback.error().full_text();
  EXPECT_EQ(*fallback, *releases);

  // Cancelled: the cache is not consulted.
  auto cancel = make_cancel_flag();
  // The cache from the first load is still on disk here, so a load that wrongly fell back to it
  // would succeed and be caught by the assertion below.
  cancel->cancel();
  auto cancelled = load_version_manifest(offline.client(cancel), versions());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST_F(VersionManifestTest, FailsWithoutUsableCache) {
  test::FakeGameMirror offline;
  auto missing = load_version_manifest(offline.client(), versions());
  ASSERT_FALSE(missing);
  const auto& messages = missing.error().messages();
  EXPECT_TRUE(missing.error().short_text().starts_with("Cannot load Minecraft releases (online: "))
      << missing.error().full_text();
  // A mirror with nothing to serve answers 404, and that online cause must stay visible in the
  // short text beside the cache failure.
  EXPECT_NE(missing.error().short_text().find("404"), std::string::npos);
  // Guards the index below: size() is unsigned, so subtracting 2 from a shorter list would wrap
  // around.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "Cannot read " + display_path(versions() / "version_manifest_v2.json"));

  // The cache file now exists but is cut off, which moves the failure from reading to parsing and
  // changes the expected message.
  dir.write("versions/version_manifest_v2.json", "{\"versions\": [");
  auto broken = load_version_manifest(offline.client(), versions());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().messages()[broken.error().messages().size() - 2],
            "Invalid JSON in " + display_path(versions() / "version_manifest_v2.json"));
}

TEST_F(VersionManifestTest, ChosenEntriesMustBeValid) {
  test::FakeGameMirror mirror;
  const std::string sha39(39, 'a');
  const std::string good(40, 'b');
  auto serve = [&](const std::string& entries) {
    mirror.serve(test::kManifestUrl, "{\"versions\": [" + entries + "]}");
  };
  // Doubled braces are literal braces to fmt. The 1.19.4 entry carries a 39-digit hash, yet the
  // error is about missing releases: hashes of entries that are filtered out are not checked.
  serve(fmt::format(R"({{"id": "1.19.4", "type": "release", "url": "u", "sha1": "{}"}},
                       {{"id": "24w14a", "type": "snapshot", "url": "u", "sha1": "{}"}})",
                    sha39, good));
  auto none = load_version_manifest(mirror.client(), versions());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(), "The Minecraft manifest contains no supported releases");
  // The list was cached even though the load failed, with both unsupported entries in it.
  EXPECT_EQ(records::read_json_document<VersionList>(
                test::read_file(versions() / "version_manifest_v2.json"))
                ->versions.size(),
            2u);

  // This id is supported, so its short hash fails the whole load; the entry is not silently
  // skipped.
  serve(fmt::format(R"({{"id": "1.20.2", "type": "release", "url": "u", "sha1": "{}"}})", sha39));
  auto bad = load_version_manifest(mirror.client(), versions());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), "Invalid SHA-1: \"" + sha39 + "\"");
}

TEST_F(VersionManifestTest, RealVersionListReads) {
  test::FakeGameMirror mirror;
  mirror.serve(test::kManifestUrl, test::read_fixture("minecraft/version_manifest_v2.json"));
  auto releases = load_version_manifest(mirror.client(), versions());
  ASSERT_TRUE(releases) << releases.error().full_text();
  EXPECT_EQ(releases->front().id, "1.21.1");
  EXPECT_EQ(releases->front().sha1, "d1937ef3108629ae7b60e468b3846e6e02ddeebb");
  EXPECT_EQ(releases->back().id, "1.20");
  for (const Release& r : *releases) EXPECT_TRUE(is_supported_release(r.id)) << r.id;
}

TEST_F(VersionManifestTest, VersionDocumentChecks) {
  const std::string real = test::read_fixture("minecraft/1.21.1.json");
  const fs::path real_path = dir.write("real/version.json", real);
  // The expected digest is in upper case to show that the comparison ignores case.
  auto version =
      load_version_document(real_path, "1.21.1", "D1937EF3108629AE7B60E468B3846E6E02DDEEBB");
  ASSERT_TRUE(version) << version.error().full_text();
  EXPECT_EQ(version->java_version.major_version, 21u);

  EXPECT_EQ(load_version_document(real_path, "1.21.1", std::string(40, '0')).error().full_text(),
            "SHA-1 mismatch for " + display_path(real_path));
  EXPECT_EQ(
      load_version_document(dir / "none.json", "1.21.1", std::string(40, '0')).error().short_text(),
      "Missing file " + display_path(dir / "none.json"));
  // The digest matches the file here, so the load gets past that check and fails on the id alone.
  EXPECT_EQ(load_version_document(real_path, "1.21", test::sha1_hex(real)).error().full_text(),
            "Minecraft version metadata does not match requested release");

  struct Case {
    std::string from, to, message;
  };
  const Case cases[] = {
      {"\"type\": \"release\"", "\"type\": \"snapshot\"",
       "Minecraft version metadata does not match requested release"},
      {"\"majorVersion\": 21", "\"majorVersion\": 16",
       "Unsupported Java major version in Minecraft metadata"},
      {"\"majorVersion\": 21", "\"majorVersion\": 101",
       "Unsupported Java major version in Minecraft metadata"},
      {"\"mainClass\": \"net.minecraft.client.main.Main\"", "\"mainClass\": \"net/minecraft\"",
       "Invalid main class"},
      {"\"mainClass\": \"net.minecraft.client.main.Main\"", "\"mainClass\": \"a-b\"",
       "Invalid main class"},
      {"\"sha1\": \"7539055a29f7fe83d630a51a8bbbd132ede6af75\"", "\"sha1\": \"xyz\"",
       "Invalid SHA-1: \"xyz\""},
  };
  for (const Case& c : cases) {
    std::string text = real;
    // Stops the test if the fixture no longer contains the text; otherwise the case would run on
    // an unchanged document.
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    const fs::path path = dir.write("changed/version.json", text);
    // The digest is recomputed for the edited text. With the old one, each case would end in a
    // SHA-1 mismatch before reaching the check it is meant for.
    auto changed = load_version_document(path, "1.21.1", test::sha1_hex(text));
    ASSERT_FALSE(changed) << c.to;
    EXPECT_EQ(changed.error().full_text(), c.message);
  }
  const fs::path broken = dir.write("broken/version.json", "{");
  EXPECT_EQ(load_version_document(broken, "1.21.1", test::sha1_hex("{")).error().messages().back(),
            "Invalid JSON in " + display_path(broken));
}

TEST(FormatUnixDate, Bounds) {
  // Zero gives an empty string instead of 1970-01-01, while one second later already gives that
  // date.
  EXPECT_EQ(format_unix_date(0), "");
  EXPECT_EQ(format_unix_date(1), "1970-01-01");
  EXPECT_EQ(format_unix_date(1723119885), "2024-08-08");
  // 951782400 is 11016 whole days after the epoch: 10957 up to 2000-01-01 and 59 more, which lands
  // on the leap day.
  EXPECT_EQ(format_unix_date(951782400), "2000-02-29");
  EXPECT_EQ(format_unix_date(253402300799), "9999-12-31");
  // One second past the end of 9999 would need a five-digit year, so the result is empty.
  EXPECT_EQ(format_unix_date(253402300800), "");
}

}  // namespace
}  // namespace vantor::game::minecraft
