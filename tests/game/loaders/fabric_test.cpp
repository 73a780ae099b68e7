/*
 * Checks how Fabric loader catalogues and launch profiles are parsed, validated and cached. The
 * first tests pass JSON straight to the parser and validator; the fixture tests go through the
 * loading functions, with a fake web service and a temporary data directory. A load asks the
 * service, checks the answer, tries to write it to a cache file and returns it. When the service
 * cannot be reached, the cache file answers instead, after its key and contents are checked. Many
 * error texts are compared exactly, so a reworded message or a changed order of checks shows up
 * here.
 */
#include "game/loaders/fabric.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/loaders/loader_fake.h"
#include "game/net_test_support.h"
#include "platform/faults.h"
#include "records/json.h"
#include "support/temp_dir.h"

namespace vantor::game::loaders {
namespace {

namespace fs = std::filesystem;
using minecraft::LoaderBuild;
using records::JsonValue;
using ::testing::ElementsAre;
using testing::FakeLoaderServices;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both address helpers build on this. Their results must equal the addresses the loading functions
// request, since the fake service is set up and counted by address.
constexpr const char* kMeta = "https://meta.fabricmc.net/v2/versions/loader";

std::string catalogue_url(std::string_view mc) { return fmt::format("{}/{}", kMeta, mc); }
std::string profile_url(std::string_view mc, std::string_view loader) {
  return fmt::format("{}/{}/{}/profile/json", kMeta, mc, loader);
}

// Throws on malformed text, which GoogleTest reports as a failure of the running test, so callers
// can use the result as a plain value.
JsonValue json(std::string_view text) {
  auto value = records::read_json_value(text);
  if (!value) throw std::runtime_error(value.error().full_text());
  return *value;
}

// Builds one catalogue element. Doubled braces are the fmt escape for single ones. The version is
// inserted without JSON escaping, so it must not hold quotes or backslashes.
std::string entry(std::string_view version, bool stable) {
  return fmt::format(R"({{"loader": {{"separator": ".", "version": "{}", "stable": {}}},
                         "intermediary": {{"version": "1.21.4"}}}})",
                     version, stable);
}

// Returns relative paths with forward slashes, sorted because directory iteration has no fixed
// order. A missing directory gives an empty list, where the iterator would throw; tests use this
// to show that nothing was written.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).generic_string());
  }
  std::ranges::sort(names);
  return names;
}

// Duplicates are merged first, then stable builds move to the front, and the first build of that
// final order is the recommended one. For 0.16.0 (false), 0.15.0 (false), 0.16.0 (true) the first
// entry takes on the later flag, which leaves two builds with 0.16.0 stable and recommended.
TEST(FabricCatalogue, MergesDuplicatesAndPutsStableBuildsFirst) {
  struct Case {
    std::string entries;
    // The two flags of a LoaderBuild are stable, then recommended: in the case without a stable
    // build, 0.2 is {false, true}.
    std::vector<LoaderBuild> expected;
  };
  const Case cases[] = {
      // One build per version, its stable flags combined, at its first position.
      {entry("0.16.0", false) + "," + entry("0.15.0", false) + "," + entry("0.16.0", true),
       {{"0.16.0", true, true}, {"0.15.0", false, false}}},
      // Stable builds first, each group in the service's order.
      {entry("0.17.0-beta", false) + "," + entry("0.16.2", true) + "," + entry("0.17.1", false) +
           "," + entry("0.16.1", true),
       {{"0.16.2", true, true},
        {"0.16.1", true, false},
        {"0.17.0-beta", false, false},
        {"0.17.1", false, false}}},
      // Without a stable build the first build is recommended.
      {entry("0.2", false) + "," + entry("0.1", false),
       {{"0.2", false, true}, {"0.1", false, false}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto builds = parse_fabric_catalogue(json("[" + c.entries + "]"));
    ASSERT_TRUE(builds) << builds.error().full_text();
    EXPECT_EQ(*builds, c.expected) << c.entries;
  }
}

// A version must be usable as a path component, so a slash in one entry refuses the whole
// catalogue and not just that entry.
TEST(FabricCatalogue, RefusesWhatIsNotALoaderList) {
  EXPECT_EQ(parse_fabric_catalogue(json("[" + entry("0.16/0", true) + "]")).error().full_text(),
            "Invalid Fabric path component: \"0.16/0\"");
  // Covers an object where the list should be, elements with a missing object, and a bare number.
  // The short text names the step that failed, and at least one further message has to give the
  // cause.
  for (const char* text : {R"({"loader": []})", R"([{"loader": {"version": "1"}}])",
                           R"([{"intermediary": {}}])", "[1]"}) {
    auto refused = parse_fabric_catalogue(json(text));
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().short_text(), "Parse Fabric loader catalogue") << text;
    EXPECT_GE(refused.error().messages().size(), 2u) << text;
  }
}

TEST(FabricCatalogue, RealLoaderListReads) {
  auto builds =
      parse_fabric_catalogue(json(test::read_fixture("records/fabric-loaders-1.19.2.json")));
  ASSERT_TRUE(builds) << builds.error().full_text();
  EXPECT_THAT(*builds, ElementsAre(LoaderBuild{"0.14.12", true, true},
                                   LoaderBuild{"0.14.11", false, false}));
}

// A profile in the service's shape, edited by the cases below.
constexpr std::string_view kProfile = R"({
  "id": "fabric-loader-0.16.10-1.21.4", "inheritsFrom": "1.21.4", "type": "release",
  "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
  "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
  "libraries": [{"name": "org.ow2.asm:asm:9.7.1", "url": "https://maven.fabricmc.net/"},
                {"name": "net.fabricmc:intermediary:1.21.4", "url": "https://maven.fabricmc.net/"},
                {"name": "net.fabricmc:fabric-loader:0.16.10", "url": "https://maven.fabricmc.net/"}]
})";

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains the searched text, such as the id extended by /x, is not matched again and the loop
// ends. The searched text must not be empty, because an empty match is found at every position.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each case makes one edit to the accepted kProfile and expects one exact refusal. The profile has
// to agree with the chosen versions in its id, inheritsFrom, intermediary and loader library, and
// has to name a known client entry class.
TEST(FabricProfile, ChecksTheProfileAgainstTheSelectedBuild) {
  // The trailing comma is part of the text, so removing the entry leaves valid JSON.
  const std::string intermediary =
      R"({"name": "net.fabricmc:intermediary:1.21.4", "url": "https://maven.fabricmc.net/"},)";
  struct Case {
    std::string from, to, message;
  };
  // A coordinate has three or four parts: asm with two or with five is refused. The loader and
  // intermediary entries need exactly three, since a fourth such as sources or v2 no longer
  // matches. The libraries case moves the real list under the key x, which keeps the JSON valid
  // while libraries becomes an object.
  const Case cases[] = {
      {R"("id": "fabric-loader-0.16.10-1.21.4")", R"("id": 5)", "Fabric profile has no id"},
      {R"("id": "fabric-loader-0.16.10-1.21.4", )", "", "Fabric profile has no id"},
      {"fabric-loader-0.16.10-1.21.4", "fabric-loader-0.16.10-1.21.4/x",
       "Invalid Fabric path component: \"fabric-loader-0.16.10-1.21.4/x\""},
      {"fabric-loader-0.16.10-1.21.4", "fabric-loader-1.21.4-0.16.10",
       "Fabric profile id does not match the selected loader and Minecraft version"},
      {R"("inheritsFrom": "1.21.4")", R"("inheritsFrom": "1.21.3")",
       "Fabric profile inherits an incompatible Minecraft version"},
      {R"("inheritsFrom": "1.21.4", )", "",
       "Fabric profile inherits an incompatible Minecraft version"},
      {"net.fabricmc.loader.impl.launch.knot.KnotClient", "net.minecraft.client.main.Main",
       "Fabric profile does not specify a Fabric client entry point"},
      {"net.fabricmc.loader.impl.launch.knot.KnotClient",
       "net.fabricmc.loader.impl.launch.knot.KnotServer",
       "Fabric profile does not specify a Fabric client entry point"},
      {R"("libraries": [)", R"("libraries": {}, "x": [)", "Fabric profile has no libraries"},
      {R"({"name": "org.ow2.asm:asm:9.7.1", )", R"({"names": "org.ow2.asm:asm:9.7.1", )",
       "Fabric library has no Maven coordinate"},
      {R"({"name": "org.ow2.asm:asm:9.7.1", "url": "https://maven.fabricmc.net/"})",
       R"("org.ow2.asm:asm:9.7.1")", "Fabric library has no Maven coordinate"},
      {"org.ow2.asm:asm:9.7.1", "org.ow2.asm:asm:9.7.1:natives:linux",
       "Invalid Fabric Maven coordinate: \"org.ow2.asm:asm:9.7.1:natives:linux\""},
      {"org.ow2.asm:asm:9.7.1", "org.ow2.asm:asm",
       "Invalid Fabric Maven coordinate: \"org.ow2.asm:asm\""},
      {"org.ow2.asm:asm:9.7.1", "org..asm:asm:9.7.1", "Invalid path component: \"\""},
      {"org.ow2.asm:asm:9.7.1", "org.ow2.asm:asm:../9.7.1",
       "Unsafe Fabric Maven coordinate: \"org.ow2.asm:asm:../9.7.1\""},
      {"org.ow2.asm:asm:9.7.1", "org.ow2.asm::9.7.1",
       "Unsafe Fabric Maven coordinate: \"org.ow2.asm::9.7.1\""},
      {"net.fabricmc:intermediary:1.21.4", "net.fabricmc:intermediary:1.21.3",
       "Fabric intermediary does not match the selected Minecraft version"},
      {"net.fabricmc:intermediary:1.21.4", "net.fabricmc:intermediary:1.21.4:v2",
       "Fabric intermediary does not match the selected Minecraft version"},
      {"net.fabricmc:fabric-loader:0.16.10", "net.fabricmc:fabric-loader:0.16.10:sources",
       "Fabric library does not match the selected loader version"},
      {"net.fabricmc:fabric-loader:0.16.10", "net.fabricmc:fabric-loader:0.16.9",
       "Fabric library does not match the selected loader version"},
      {"net.fabricmc:fabric-loader:0.16.10", "com.example:fabric-loader:0.16.10",
       "Fabric profile is missing its loader library"},
      {intermediary, "",
       "Fabric profile is missing its intermediary library for obfuscated Minecraft"},
  };
  // The unedited profile has to pass first; otherwise a refusal below could have a cause other
  // than the edit.
  EXPECT_TRUE(validate_fabric_profile("1.21.4", "0.16.10", json(kProfile)));
  for (const Case& c : cases) {
    const std::string text = replaced(std::string(kProfile), c.from, c.to);
    // Catches a search text that does not occur in kProfile, which would leave the case testing
    // the valid profile.
    ASSERT_NE(text, kProfile) << c.from;
    auto refused = validate_fabric_profile("1.21.4", "0.16.10", json(text));
    ASSERT_FALSE(refused) << c.to;
    EXPECT_EQ(refused.error().full_text(), c.message) << c.to;
  }

  // The older entry point, and other libraries of the Fabric group, are accepted.
  EXPECT_TRUE(validate_fabric_profile(
      "1.21.4", "0.16.10",
      json(replaced(std::string(kProfile), "net.fabricmc.loader.impl.launch.knot.KnotClient",
                    "net.fabricmc.loader.launch.knot.KnotClient"))));
  // A fourth coordinate part is fine for other libraries, even in the net.fabricmc group. The
  // exact match applies to the loader and intermediary entries.
  EXPECT_TRUE(validate_fabric_profile(
      "1.21.4", "0.16.10",
      json(replaced(std::string(kProfile), "org.ow2.asm:asm:9.7.1",
                    "net.fabricmc:sponge-mixin:0.15.4+mixin.0.8.7:sources"))));
}

// The intermediary may be absent from major version 26 on. The leading part is compared as a
// number: 100.0 passes although its text sorts before 26, and 026.1 counts as 26. x26.1 has no
// leading number and is treated like an older release that needs the library.
TEST(FabricProfile, OnlyObfuscatedReleasesNeedTheIntermediary) {
  const std::string intermediary =
      R"({"name": "net.fabricmc:intermediary:1.21.4", "url": "https://maven.fabricmc.net/"},)";
  const std::string without = replaced(std::string(kProfile), intermediary, "");
  struct Case {
    std::string minecraft;
    bool passes;
  };
  const Case cases[] = {
      {"26.1", true},  {"26.1-snapshot-1", true}, {"100.0", true},  {"27", true},
      {"25.4", false}, {"1.21.4", false},         {"x26.1", false}, {"026.1", true}};
  for (const Case& c : cases) {
    // Rewrites the version in the id and in inheritsFrom together, so the absent intermediary is
    // the one reason left for a refusal.
    const std::string text = replaced(without, "1.21.4", c.minecraft);
    EXPECT_EQ(validate_fabric_profile(c.minecraft, "0.16.10", json(text)).has_value(), c.passes)
        << c.minecraft;
  }
}

TEST(FabricProfile, RealProfilesPass) {
  struct Case {
    const char* file;
    const char* minecraft;
    const char* loader;
  };
  for (const Case& c :
       {Case{"loaders/fabric-loader-0.14.21-1.20.1.installed-profile.json", "1.20.1", "0.14.21"},
        Case{"loaders/fabric-loader-0.16.10-1.21.4.installed-profile.json", "1.21.4", "0.16.10"}}) {
    const JsonValue profile = json(test::read_fixture(c.file));
    auto checked = validate_fabric_profile(c.minecraft, c.loader, profile);
    EXPECT_TRUE(checked) << c.file << ": " << checked.error().full_text();
    // The same profile must fail for a loader version it does not belong to, which shows that the
    // pass above depends on the versions given.
    EXPECT_FALSE(validate_fabric_profile(c.minecraft, "0.14.22", profile)) << c.file;
  }
}

// GoogleTest creates a new fixture object for each test, so served answers and cached files do not
// carry over. The path helpers spell out the cache layout by hand, independent of the code under
// test: a catalogue sits in the Minecraft version's directory, and each profile one level deeper
// in a directory per loader version.
class FabricServiceTest : public ::testing::Test {
 protected:
  FakeLoaderServices services;
  test::TempDir data;
  fs::path catalogue_cache(std::string_view mc) const {
    return data.path() / "loaders" / "fabric" / mc / "catalogue.json";
  }
  fs::path profile_cache(std::string_view mc, std::string_view loader) const {
    return data.path() / "loaders" / "fabric" / mc / loader / "profile.json";
  }
};

// Runs the whole cycle: load online, inspect the cache file, load with no service, then load
// online again with a changed answer.
TEST_F(FabricServiceTest, CatalogueIsCachedAndServesOffline) {
  const std::string real = test::read_fixture("records/fabric-loaders-1.19.2.json");
  services.serve(catalogue_url("1.19.2"), real);
  auto online = load_fabric_catalogue(services.client(), data.path(), "1.19.2");
  ASSERT_TRUE(online) << online.error().full_text();
  EXPECT_THAT(*online, ElementsAre(LoaderBuild{"0.14.12", true, true},
                                   LoaderBuild{"0.14.11", false, false}));

  // Compact, keyed by the Minecraft version alone, the document kept as received.
  EXPECT_THAT(files_in(data / "loaders"), ElementsAre("fabric/1.19.2/catalogue.json"));
  const std::string cache = test::read_file(catalogue_cache("1.19.2"));
  EXPECT_THAT(
      cache,
      StartsWith(
          R"({"minecraft":"1.19.2","loader_version":null,"value":[{"loader":{"separator":".")"));
  EXPECT_EQ(cache.find('\n'), std::string::npos);
  auto record = records::read_json_document<minecraft::CachedMetadata>(cache);
  ASSERT_TRUE(record);
  // Both sides are parsed values, so the compact cache and the fixture may differ in whitespace.
  EXPECT_EQ(record->value, json(real));

  // With an unreachable client the cache file is the only source left, and it must give the same
  // builds as the online answer.
  auto offline =
      load_fabric_catalogue(FakeLoaderServices::unreachable_client(), data.path(), "1.19.2");
  ASSERT_TRUE(offline) << offline.error().full_text();
  EXPECT_EQ(*offline, *online);

  // A fresh answer replaces the cache.
  services.serve(catalogue_url("1.19.2"), "[" + entry("0.15.0", true) + "]");
  auto refreshed = load_fabric_catalogue(services.client(), data.path(), "1.19.2");
  ASSERT_TRUE(refreshed);
  EXPECT_THAT(*refreshed, ElementsAre(LoaderBuild{"0.15.0", true, true}));
  EXPECT_THAT(test::read_file(catalogue_cache("1.19.2")), HasSubstr("0.15.0"));
}

// When both sources fail, the summary carries the download failure and the message chain carries
// the cache failure, so neither cause is hidden.
TEST_F(FabricServiceTest, OfflineWithoutAnExactCacheNamesBothFailures) {
  const auto offline = FakeLoaderServices::unreachable_client();
  auto none = load_fabric_catalogue(offline, data.path(), "1.20.1");
  ASSERT_FALSE(none);
  // Stops before the cause of the download failure, so the test does not depend on how that is
  // worded.
  const std::string online_prefix =
      fmt::format("Fabric metadata unavailable (online: Download {}: ", catalogue_url("1.20.1"));
  EXPECT_THAT(none.error().short_text(), StartsWith(online_prefix));
  EXPECT_THAT(none.error().short_text(), HasSubstr("; no exact cached metadata)"));
  const auto& messages = none.error().messages();
  ASSERT_GE(messages.size(), 3u);
  // Counted from the end, because the number of messages before it is not fixed: the last one is
  // the root cause, and the one before it names the file.
  EXPECT_EQ(messages[messages.size() - 2], "Read " + display_path(catalogue_cache("1.20.1")));
  EXPECT_EQ(none.error().os_code(), ENOENT);

  // A catalogue recorded for another release, or with a loader version, is not this one.
  for (const char* record : {R"({"minecraft":"1.19.2","loader_version":null,"value":[]})",
                             R"({"minecraft":"1.20.1","loader_version":"0.16.0","value":[]})"}) {
    data.write("loaders/fabric/1.20.1/catalogue.json", record);
    auto other = load_fabric_catalogue(offline, data.path(), "1.20.1");
    ASSERT_FALSE(other) << record;
    EXPECT_THAT(other.error().full_text(), StartsWith(online_prefix));
    EXPECT_EQ(other.error().root(),
              "Fabric cache key does not match the requested Minecraft and loader versions");
  }

  // A cache that does not read fails with the reader's error.
  data.write("loaders/fabric/1.20.1/catalogue.json", R"({"minecraft":"1.20.1"})");
  auto broken = load_fabric_catalogue(offline, data.path(), "1.20.1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Json);
}

// An answer is checked before it is written, so a refused one leaves the older cache untouched.
// The load also fails although a readable cache exists: the cache stands in for an unreachable
// service, not for a bad answer.
TEST_F(FabricServiceTest, BadCataloguesAreNotCached) {
  data.write("loaders/fabric/1.21.4/catalogue.json",
             R"({"minecraft":"1.21.4","loader_version":null,"value":[]})");
  const std::string before = test::read_file(catalogue_cache("1.21.4"));
  services.serve(catalogue_url("1.21.4"), "[" + entry("0.16/0", true) + "]");
  auto refused = load_fabric_catalogue(services.client(), data.path(), "1.21.4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Invalid Fabric path component: \"0.16/0\"");
  EXPECT_EQ(test::read_file(catalogue_cache("1.21.4")), before);

  // A cached catalogue is checked like a fresh one.
  data.write("loaders/fabric/1.21.4/catalogue.json",
             R"({"minecraft":"1.21.4","loader_version":null,"value":{"loader":1}})");
  // The record's key matches the request, so loading gets as far as the value, which is an object
  // where a list is needed.
  auto cached =
      load_fabric_catalogue(FakeLoaderServices::unreachable_client(), data.path(), "1.21.4");
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().short_text(), "Parse Fabric loader catalogue");

  // The Minecraft version is also a directory name in the cache, and ../ would lead out of the
  // Fabric directory.
  auto unsafe = load_fabric_catalogue(services.client(), data.path(), "../1.21.4");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().full_text(), "Invalid path component: \"../1.21.4\"");
}

// A profile load follows the same path as a catalogue load, but its cache is keyed by both
// versions and it reports progress to an event sink.
TEST_F(FabricServiceTest, ProfileIsCheckedCachedAndReported) {
  const std::string real =
      test::read_fixture("loaders/fabric-loader-0.16.10-1.21.4.installed-profile.json");
  services.serve(profile_url("1.21.4", "0.16.10"), real);
  download::testing::EventLog events;
  auto profile =
      load_fabric_profile(services.client(), data.path(), "1.21.4", "0.16.10", events.sink());
  ASSERT_TRUE(profile) << profile.error().full_text();
  EXPECT_EQ(*profile, json(real));
  EXPECT_THAT(events.lines(), ElementsAre("1 Loading Fabric 0.16.10 profile for Minecraft 1.21.4",
                                          "1 Fabric profile ready"));
  // Progress is a single step: 0 of 1 at the start and 1 of 1 once the profile is ready.
  const auto seen = events.events();
  EXPECT_EQ(std::pair(seen[0].done, seen[0].total), std::pair(uint64_t{0}, uint64_t{1}));
  EXPECT_EQ(std::pair(seen[1].done, seen[1].total), std::pair(uint64_t{1}, uint64_t{1}));

  EXPECT_THAT(files_in(data / "loaders"), ElementsAre("fabric/1.21.4/0.16.10/profile.json"));
  EXPECT_THAT(test::read_file(profile_cache("1.21.4", "0.16.10")),
              StartsWith(R"({"minecraft":"1.21.4","loader_version":"0.16.10","value":{)"));

  // Passing {} as the sink is allowed and means that no events are wanted.
  auto offline = load_fabric_profile(FakeLoaderServices::unreachable_client(), data.path(),
                                     "1.21.4", "0.16.10", {});
  ASSERT_TRUE(offline) << offline.error().full_text();
  EXPECT_EQ(*offline, *profile);

  // The record of 0.16.10 placed where 0.16.9 belongs is not used for 0.16.9.
  fs::create_directories(profile_cache("1.21.4", "0.16.9").parent_path());
  // The copy still says 0.16.10 inside, so the key stored in the record, and not the path, is what
  // reveals the mismatch.
  fs::copy_file(profile_cache("1.21.4", "0.16.10"), profile_cache("1.21.4", "0.16.9"));
  auto other = load_fabric_profile(FakeLoaderServices::unreachable_client(), data.path(), "1.21.4",
                                   "0.16.9", {});
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().short_text(),
              StartsWith(fmt::format("Fabric metadata unavailable (online: Download {}: ",
                                     profile_url("1.21.4", "0.16.9"))));
  EXPECT_EQ(other.error().root(),
            "Fabric cache key does not match the requested Minecraft and loader versions");
}

// A good profile is cached first, so the refused download has a file it could damage.
TEST_F(FabricServiceTest, ProfileFailuresLeaveTheCacheAlone) {
  const std::string good(kProfile);
  services.serve(profile_url("1.21.4", "0.16.10"), good);
  ASSERT_TRUE(load_fabric_profile(services.client(), data.path(), "1.21.4", "0.16.10", {}));
  const std::string cached = test::read_file(profile_cache("1.21.4", "0.16.10"));

  // Swaps the loader library for an unrelated one. The text stays valid JSON, so it is refused by
  // the validator and not by the parser.
  services.serve(profile_url("1.21.4", "0.16.10"),
                 replaced(good, "net.fabricmc:fabric-loader:0.16.10", "org.example:other:1"));
  download::testing::EventLog events;
  auto refused =
      load_fabric_profile(services.client(), data.path(), "1.21.4", "0.16.10", events.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Fabric profile is missing its loader library");
  EXPECT_EQ(test::read_file(profile_cache("1.21.4", "0.16.10")), cached);
  // The start is reported before the download, and the ready event must not follow a refused
  // profile.
  EXPECT_THAT(events.lines(), ElementsAre("1 Loading Fabric 0.16.10 profile for Minecraft 1.21.4"));

  // A cached profile is checked again before it serves.
  data.write("loaders/fabric/1.21.4/0.16.10/profile.json", replaced(cached, "KnotClient", "Main"));
  // The edited class name now ends in knot.Main while the record's key still matches, so it is the
  // profile check that refuses it.
  auto stale = load_fabric_profile(FakeLoaderServices::unreachable_client(), data.path(), "1.21.4",
                                   "0.16.10", {});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().full_text(),
            "Fabric profile does not specify a Fabric client entry point");

  // A slash, a parent reference and an empty name would each change the directory the profile is
  // stored in.
  for (const char* loader : {"0.16/10", "..", ""}) {
    auto unsafe = load_fabric_profile(services.client(), data.path(), "1.21.4", loader, {});
    ASSERT_FALSE(unsafe) << loader;
    EXPECT_THAT(unsafe.error().full_text(), StartsWith("Invalid Fabric path component: "))
        << loader;
  }
  // The Minecraft version goes through a different check with its own wording; a single space is
  // enough to refuse it.
  EXPECT_EQ(load_fabric_profile(services.client(), data.path(), "1.21 4", "0.16.10", {})
                .error()
                .full_text(),
            "Invalid path component: \"1.21 4\"");
}

// Covers a cancel that arrives while a request is being answered. The cached catalogue is valid,
// so a fallback to it would succeed; the expected cancel error shows that cancelling is not
// treated as being offline.
TEST_F(FabricServiceTest, CancellingDuringTheDownloadKeepsTheCache) {
  data.write("loaders/fabric/1.21.4/catalogue.json",
             R"({"minecraft":"1.21.4","loader_version":null,"value":[]})");
  data.write("loaders/fabric/1.21.4/0.16.10/profile.json",
             R"({"minecraft":"1.21.4","loader_version":"0.16.10","value":{}})");
  const auto before = test::read_file(catalogue_cache("1.21.4")) +
                      test::read_file(profile_cache("1.21.4", "0.16.10"));
  services.serve(catalogue_url("1.21.4"), "[" + entry("0.16.10", true) + "]");
  services.serve(profile_url("1.21.4", "0.16.10"), std::string(kProfile));

  // The load parameter is generic because the two loading functions return different types. Each
  // call makes its own flag, and the callback keeps a copy so that it can set it from inside the
  // fake service. ASSERT_FALSE leaves only this lambda, so the second load still runs if the first
  // one fails. A count of one shows that the cancelled download is not tried again.
  const auto cancelled_during = [&](const std::string& url, auto load) {
    const auto cancel = make_cancel_flag();
    services.before_answer(url, [cancel] { cancel->cancel(); });
    auto result = load(services.client(cancel));
    ASSERT_FALSE(result) << url;
    EXPECT_TRUE(result.error().is_cancelled()) << url << ": " << result.error().full_text();
    EXPECT_EQ(services.request_count(url), 1u);
  };
  cancelled_during(catalogue_url("1.21.4"), [&](const download::DownloadClient& client) {
    return load_fabric_catalogue(client, data.path(), "1.21.4");
  });
  cancelled_during(profile_url("1.21.4", "0.16.10"), [&](const download::DownloadClient& client) {
    return load_fabric_profile(client, data.path(), "1.21.4", "0.16.10", {});
  });
  EXPECT_EQ(test::read_file(catalogue_cache("1.21.4")) +
                test::read_file(profile_cache("1.21.4", "0.16.10")),
            before);
  // The exact list also rules out temporary files left beside the cached ones.
  EXPECT_THAT(files_in(data / "loaders"),
              ElementsAre("fabric/1.21.4/0.16.10/profile.json", "fabric/1.21.4/catalogue.json"));
}

// Goes through the ways a write can fail: no parent directory, a cancel before it starts, a failed
// rename and a failed flush. Each time there must be no file at all, not a partial one.
TEST_F(FabricServiceTest, CacheWritesAreCompleteOrAbsent) {
  const minecraft::CachedMetadata record{"1.21.4", std::nullopt, json("[]")};
  // A bare file name has an empty parent path, so there is no directory to write into.
  EXPECT_EQ(write_fabric_cache(services.client(), "catalogue.json", record).error().full_text(),
            "Fabric cache has no parent directory");

  const auto cancel = make_cancel_flag();
  cancel->cancel();
  // The flag is already set before the call, so the write must give up without leaving a file.
  auto cancelled = write_fabric_cache(services.client(cancel), catalogue_cache("1.21.4"), record);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_TRUE(files_in(data / "loaders").empty());

  {
    platform::faults::Scope scope;
    platform::faults::inject(platform::FaultPoint::Rename, EACCES);
    EXPECT_FALSE(write_fabric_cache(services.client(), catalogue_cache("1.21.4"), record));
    // An empty listing means that neither the target nor a temporary file is left after the failed
    // rename.
    EXPECT_TRUE(files_in(data / "loaders").empty());
    // Flushed before the rename: a cache that cannot reach the disk never replaces one that did.
    platform::faults::inject(platform::FaultPoint::FsyncFile, EIO);
    EXPECT_FALSE(write_fabric_cache(services.client(), catalogue_cache("1.21.4"), record));
    EXPECT_TRUE(files_in(data / "loaders").empty());

    // Loading swallows the failed write and still answers.
    services.serve(catalogue_url("1.21.4"), "[" + entry("0.16.10", true) + "]");
    platform::faults::inject(platform::FaultPoint::Rename, EACCES);
    // The service's answer is good, so failing to store it must not cost the caller the result.
    // The only loss is that a later offline load finds no file.
    auto loaded = load_fabric_catalogue(services.client(), data.path(), "1.21.4");
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    EXPECT_EQ(loaded->size(), 1u);
    EXPECT_TRUE(files_in(data / "loaders").empty());
  }

  // The same record is written once the fault scope has ended. The text shows the exact format: no
  // spaces, and an absent loader version stored as null.
  ASSERT_TRUE(write_fabric_cache(services.client(), catalogue_cache("1.21.4"), record));
  EXPECT_EQ(test::read_file(catalogue_cache("1.21.4")),
            R"({"minecraft":"1.21.4","loader_version":null,"value":[]})");
}

}  // namespace
}  // namespace vantor::game::loaders
