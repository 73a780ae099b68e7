/*
 * Checks how the list of loader builds for one Minecraft release is read, ordered and cached. The
 * first tests cover the rules for build strings, release mapping and version order; the fixture
 * tests then run load_forge_catalogue against faked web services and a temporary data directory.
 * They serve documents by URL, load, and compare the returned listing with the JSON file under
 * loader-catalogues. The returned listing is sorted and without duplicates, while the file keeps
 * the document's order and repeats. Loads through an unreachable client show what the cache
 * answers alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/loaders/forge/catalogue.h"
#include "game/loaders/loader_fake.h"
#include "platform/faults.h"
#include "records/json.h"
#include "support/temp_dir.h"

namespace vantor::game::loaders::forge {
namespace {

namespace fs = std::filesystem;
using launcher_state::Loader;
using loaders::testing::FakeLoaderServices;
using minecraft::LoaderBuild;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kForgeBuilds =
    "https://files.minecraftforge.net/net/minecraftforge/forge/maven-metadata.json";
constexpr const char* kForgePromotions =
    "https://files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json";
constexpr const char* kNeoForgeBuilds =
    "https://maven.neoforged.net/releases/net/neoforged/neoforge/maven-metadata.xml";

// Reduces a listing to its version strings in listing order, for tests where the stable and
// recommended flags do not matter.
std::vector<std::string> versions_of(const std::vector<LoaderBuild>& builds) {
  std::vector<std::string> out;
  for (const LoaderBuild& b : builds) out.push_back(b.version);
  return out;
}

// The metadata element around the versions is needed: the loader refuses a document that lacks its
// opening or closing tag, as MetadataThatArrivesButDoesNotReadIsAnError shows.
std::string neoforge_metadata(std::initializer_list<std::string_view> versions) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>net.neoforged</groupId>\n"
      "  <versioning>\n    <versions>\n";
  for (std::string_view v : versions) xml += fmt::format("      <version>{}</version>\n", v);
  return xml + "    </versions>\n  </versioning>\n</metadata>\n";
}

TEST(LoaderBuildRules, ValidatesBuildStrings) {
  // Digit groups joined by dots may be followed by a dash and a suffix. The suffix may hold dots,
  // plus signs and further dashes, and may even be empty, as in "47.2.0-".
  for (const char* build : {"47.2.0", "21.1.77-beta", "26.1.0.5-beta", "1", "47.2.0-",
                            "26.1.0.0-alpha.1+snapshot-1", "10.13.4.1614-1.7.10"}) {
    EXPECT_TRUE(validate_loader_build(build)) << build;
  }
  // The part before the first dash must consist of nonempty digit groups: "1.2a-beta" fails on its
  // letter, "-1" on the empty number before the dash and "1." on its empty last group.
  for (const char* build : {"abc", "1..2", "1.x", "1.", "-1", ".1", "1.2a-beta", "v47.2.0"}) {
    auto refused = validate_loader_build(build);
    ASSERT_FALSE(refused) << build;
    EXPECT_EQ(refused.error().full_text(), fmt::format("Invalid loader build: \"{}\"", build));
  }
  // These strings break the build rule as well, but they get the path component message, so that
  // check has to run first.
  for (const char* build : {"", "..", "47/2", "47 2"}) {
    auto refused = validate_loader_build(build);
    ASSERT_FALSE(refused) << build;
    EXPECT_THAT(refused.error().full_text(), StartsWith("Invalid path component: ")) << build;
  }
}

TEST(LoaderBuildRules, NeoForgeBuildsNameTheirMinecraftVersion) {
  struct Case {
    const char* build;
    std::optional<std::string> minecraft;
  };
  const Case cases[] = {
      {"20.4.237", "1.20.4"},
      {"20.2.3-beta", "1.20.2"},
      {"21.0.167", "1.21"},
      {"21.0.0-beta", "1.21"},
      {"21.1.77", "1.21.1"},
      {"25.3.1", "1.25.3"},
      {"26.1.0.5-beta", "26.1"},
      {"26.1.2.7-beta", "26.1.2"},
      {"26.1.0.0-alpha.10+snapshot-6", "26.1"},
      {"19.4.1", std::nullopt},
      {"47.1.0", std::nullopt},
      {"26.1.0", std::nullopt},
      {"21.1.1.1", std::nullopt},
      {"26.1.0.5.1", std::nullopt},
      {"20.4", std::nullopt},
      {"20.4.4294967296", std::nullopt},
      {"20.4294967296.1", std::nullopt},
      {"1.20.1-47.1.3", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(neoforge_minecraft_version(c.build), c.minecraft) << c.build;
}

// The digit runs of both strings are compared as numbers first, so 47.10.0 beats 47.9.3 because 10
// is above 9. When the runs tie, the bytes decide: "1-2" and "1.2" both give 1 and 2, and the dash
// (0x2D) sorts before the dot (0x2E). This order alone puts 21.1.77-beta above 21.1.77; the
// catalogue has to rank stable builds first by their flag.
TEST(LoaderBuildRules, OrdersByDigitRunsThenBytes) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"47.10.0", "47.9.3", std::strong_ordering::greater},
      {"21.1.77", "21.1.77-beta", std::strong_ordering::less},
      {"21.1.77-beta", "21.1.77-rc", std::strong_ordering::less},
      {"1.0", "1.0.0", std::strong_ordering::less},
      {"1.2", "1.2", std::strong_ordering::equal},
      {"a1", "b1", std::strong_ordering::less},
      {"1-2", "1.2", std::strong_ordering::less},
      {"26.1.0.10-beta", "26.1.0.9-beta", std::strong_ordering::greater},
      {"26.1.0.0-alpha.10+snapshot-6", "26.1.0.0-alpha.9+snapshot-6",
       std::strong_ordering::greater},
      // A run too large for 64 bits does not count.
      {"99999999999999999999.1", "0.1", std::strong_ordering::greater},
      {"18446744073709551615", "18446744073709551614", std::strong_ordering::greater},
      {"x", "", std::strong_ordering::greater},
  };
  // In the reverse check, putting 0 on the left of an ordering swaps less and greater and leaves
  // equal alone, so one expected value serves both directions.
  for (const Case& c : cases) {
    EXPECT_EQ(compare_loader_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The reverse comparison agrees.
    EXPECT_EQ(compare_loader_versions(c.b, c.a), 0 <=> (c.order <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(LoaderBuildRules, ScansVersionElements) {
  struct Case {
    std::string xml;
    std::vector<std::string> versions;
  };
  // The scan needs the exact tags: a capital letter, a blank inside the closing tag or a missing
  // closing tag yields nothing. An empty element is skipped, but one holding just blanks gives an
  // empty string, so the emptiness test comes before the trimming. An element with a nested tag is
  // skipped without losing the one after it. Trimming also removes Unicode white space, here
  // U+00A0 and U+3000.
  const Case cases[] = {
      {"<version>1</version><version> 2 \n</version>", {"1", "2"}},
      {"<version></version><version>3</version>", {"3"}},
      {"<version>  </version>", {""}},
      {"<version>a<b/></version><version>4</version>", {"4"}},
      {"<versions><version>\n\t5\r\n</version></versions>", {"5"}},
      {"<version>6</versions>", {}},
      {"<version>7</version >", {}},
      {"<version>8", {}},
      {"<Version>9</Version>", {}},
      {"<version>\u00A010\u3000</version>", {"10"}},
  };
  for (const Case& c : cases) EXPECT_EQ(maven_metadata_versions(c.xml), c.versions) << c.xml;
}

// Loads within one test share the data directory, so a listing cached by the first load is there
// for the next. A new fixture object for each test keeps caches and served documents apart.
class ForgeCatalogueTest : public ::testing::Test {
 protected:
  FakeLoaderServices services;
  test::TempDir data;
  // A cache file is named after the loader and the release, such as forge-1.20.1.json.
  fs::path cache(std::string_view name) const { return data.path() / "loader-catalogues" / name; }
  Result<std::vector<LoaderBuild>> load(Loader loader, std::string_view mc) {
    return load_forge_catalogue(services.client(), data.path(), loader, mc);
  }
  // Differs from load() in the client alone, so a listing returned here must have come from the
  // cache file.
  Result<std::vector<LoaderBuild>> load_offline(Loader loader, std::string_view mc) {
    return load_forge_catalogue(FakeLoaderServices::unreachable_client(), data.path(), loader, mc);
  }
};

TEST_F(ForgeCatalogueTest, ForgeListsRecommendedThenNewestAndCachesWhatItRead) {
  // The builds are out of order and 47.9.3 appears twice, so that sorting and removing duplicates
  // both show. The release in front of the dash has to be stripped from each coordinate.
  services.serve(kForgeBuilds, R"({
    "1.20.1": ["1.20.1-47.9.3", "1.20.1-47.10.0", "1.20.1-47.2.0", "1.20.1-47.11.0-beta",
               "1.20.1-47.9.3"],
    "1.20.2": ["1.20.2-48.1.0"]})");
  // 47.10.0 is promoted as latest and 47.2.0 as recommended. The latest promotion sets no flag;
  // the recommended one sets the flag the listing carries.
  services.serve(kForgePromotions, R"({"homepage": "x", "promos": {
    "1.20.1-latest": "47.10.0", "1.20.1-recommended": "47.2.0", "1.20.2-recommended": "48.1.0"}})");
  auto builds = load(Loader::Forge, "1.20.1");
  ASSERT_TRUE(builds) << builds.error().full_text();
  // Recommended builds come first, then stable ones, then the rest, with higher versions first
  // inside a group. This is why 47.2.0 leads although it is the oldest, and 47.11.0-beta comes
  // last although its number is the highest.
  EXPECT_THAT(
      *builds,
      ElementsAre(LoaderBuild{"47.2.0", true, true}, LoaderBuild{"47.10.0", true, false},
                  LoaderBuild{"47.9.3", true, false}, LoaderBuild{"47.11.0-beta", false, false}));
  // The listing as read, compact and unsorted.
  const std::string cached = test::read_file(cache("forge-1.20.1.json"));
  // Both copies of 47.9.3 remain in the file, so sorting and removing duplicates must also happen
  // when a listing is read back; the offline load below depends on it.
  EXPECT_EQ(cached, R"([{"version":"47.9.3","stable":true,"recommended":false},)"
                    R"({"version":"47.10.0","stable":true,"recommended":false},)"
                    R"({"version":"47.2.0","stable":true,"recommended":true},)"
                    R"({"version":"47.11.0-beta","stable":false,"recommended":false},)"
                    R"({"version":"47.9.3","stable":true,"recommended":false}])");

  auto offline = load_offline(Loader::Forge, "1.20.1");
  ASSERT_TRUE(offline) << offline.error().full_text();
  EXPECT_EQ(*offline, *builds);

  // A release without builds is listed, and cached, as empty.
  auto none = load(Loader::Forge, "1.19");
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_EQ(test::read_file(cache("forge-1.19.json")), "[]");

  // A cache that cannot be replaced keeps the previous listing; the fresh one still answers.
  services.serve(kForgeBuilds, R"({"1.20.1": ["1.20.1-47.12.0"]})");
  {
    // The inner block ends the fault scope before the file is read again. The injected rename
    // failure hits the step that puts the new cache file in place, so the load must treat a failed
    // cache write as harmless to its answer.
    platform::faults::Scope scope;
    platform::faults::inject(platform::FaultPoint::Rename, EACCES);
    auto fresh = load(Loader::Forge, "1.20.1");
    ASSERT_TRUE(fresh) << fresh.error().full_text();
    EXPECT_THAT(versions_of(*fresh), ElementsAre("47.12.0"));
  }
  EXPECT_EQ(test::read_file(cache("forge-1.20.1.json")), cached);
  // Listing the directory shows that the failed replacement left no temporary file beside the two
  // caches.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data / "loader-catalogues")) {
    left.push_back(e.path().filename().string());
  }
  // directory_iterator gives its entries in no specified order, so the names are sorted before
  // they are compared.
  std::ranges::sort(left);
  EXPECT_THAT(left, ElementsAre("forge-1.19.json", "forge-1.20.1.json"));
}

TEST_F(ForgeCatalogueTest, RealForgeMetadataReads) {
  services.serve(kForgeBuilds, test::read_fixture("loaders/forge-maven-metadata.json"));
  services.serve(kForgePromotions,
                 test::read_fixture("loaders/forge-promotions_slim.trimmed.json"));
  auto builds = load(Loader::Forge, "1.20.1");
  ASSERT_TRUE(builds) << builds.error().full_text();
  // The count and the versions below describe the stored fixture and have to be updated together
  // with it. With each build stable and none recommended, the order rests on the version alone.
  ASSERT_EQ(builds->size(), 126u);
  EXPECT_EQ(builds->front().version, "47.4.16");
  EXPECT_EQ(builds->back().version, "47.0.0");
  EXPECT_TRUE(std::ranges::all_of(*builds, [](const LoaderBuild& b) { return b.stable; }));
  EXPECT_TRUE(std::ranges::none_of(*builds, [](const LoaderBuild& b) { return b.recommended; }));

  // Old builds carry the release after the build number.
  auto old = load(Loader::Forge, "1.7.10");
  ASSERT_TRUE(old) << old.error().full_text();
  // Just the leading release and its dash are stripped from a coordinate; the trailing "-1.7.10"
  // remains part of the build string.
  EXPECT_EQ(old->front().version, "10.13.4.1614-1.7.10");
}

// A document that was delivered but cannot be used is an error even though a usable cache exists.
// This differs from a failed fetch, where the cache answers.
TEST_F(ForgeCatalogueTest, MetadataThatArrivesButDoesNotReadIsAnError) {
  // Both files hold valid listings, so a wrong fallback to the cache would succeed and trip the
  // ASSERT_FALSE in the loop.
  data.write("loader-catalogues/forge-1.20.1.json",
             R"([{"version":"47.2.0","stable":true,"recommended":true}])");
  data.write("loader-catalogues/neoforge-1.21.json",
             R"([{"version":"21.0.167","stable":true,"recommended":false}])");
  const std::string promotions = R"({"promos": {}})";
  struct Case {
    Loader loader;
    std::string builds, promotions, message;
  };
  // "1.20.10-47.0.1" and "1.20.147.0.1" both begin with "1.20.1" but not with "1.20.1-", so a
  // prefix test without the dash would let them through. The number listed under 1.19 fails the
  // load of 1.20.1, since the whole document is parsed. The broken promotions are noticed even
  // though the release has no builds. The byte 0xFF cannot occur in UTF-8.
  const Case cases[] = {
      {Loader::Forge, R"({"1.20.1": ["1.20.10-47.0.1"]})", promotions,
       "Forge catalogue contains a mismatched Minecraft coordinate"},
      {Loader::Forge, R"({"1.20.1": ["1.20.147.0.1"]})", promotions,
       "Forge catalogue contains a mismatched Minecraft coordinate"},
      {Loader::Forge, R"({"1.20.1": ["1.20.1-abc"]})", promotions, "Invalid loader build: \"abc\""},
      {Loader::Forge, R"({"1.20.1": ["1.20.1-47/1"]})", promotions,
       "Invalid path component: \"47/1\""},
      {Loader::Forge, R"({"1.20.1": ["1.20.1-47.0.1"], "1.19": [1]})", promotions,
       "Parse official Forge catalogue"},
      {Loader::Forge, R"(["1.20.1-47.0.1"])", promotions, "Parse official Forge catalogue"},
      {Loader::Forge, R"({"1.20.1": []})", "{", "Parse official Forge promotions"},
      {Loader::NeoForge, "<metadata><version>21.0.1\xff</version></metadata>", "",
       "NeoForge metadata is not UTF-8"},
      {Loader::NeoForge, "<versions><version>21.0.1</version></versions>", "",
       "Invalid NeoForge Maven metadata"},
      {Loader::NeoForge, "<metadata><version>21.0.1</version>", "",
       "Invalid NeoForge Maven metadata"},
  };
  for (const Case& c : cases) {
    // Joining both files lets one comparison catch a change to either listing after the refused
    // load.
    const std::string before =
        test::read_file(cache("forge-1.20.1.json")) + test::read_file(cache("neoforge-1.21.json"));
    if (c.loader == Loader::Forge) {
      services.serve(kForgeBuilds, c.builds);
      services.serve(kForgePromotions, c.promotions);
    } else {
      services.serve(kNeoForgeBuilds, c.builds);
    }
    auto refused = load(c.loader, c.loader == Loader::Forge ? "1.20.1" : "1.21");
    ASSERT_FALSE(refused) << c.builds;
    EXPECT_EQ(refused.error().short_text(), c.message) << c.builds;
    EXPECT_EQ(
        test::read_file(cache("forge-1.20.1.json")) + test::read_file(cache("neoforge-1.21.json")),
        before);
  }
}

TEST_F(ForgeCatalogueTest, RealNeoForgeMetadataReads) {
  services.serve(kNeoForgeBuilds, test::read_fixture("loaders/neoforge-maven-metadata.xml"));
  struct Case {
    const char* minecraft;
    size_t count;
    size_t stable;
    const char* first;
    const char* second;
    const char* last;
  };
  const Case cases[] = {
      {"1.21", 165, 23, "21.0.167", "21.0.166", "21.0.0-beta"},
      // 21.1.226 comes after 21.1.225 in the document.
      {"1.21.1", 223, 223, "21.1.226", "21.1.225", "21.1.1"},
      {"1.20.4", 244, 83, "20.4.251", "20.4.250", "20.4.0-beta"},
      {"26.1", 33, 0, "26.1.0.19-beta", "26.1.0.18-beta", "26.1.0.0-alpha.1+snapshot-1"},
  };
  for (const Case& c : cases) {
    auto builds = load(Loader::NeoForge, c.minecraft);
    ASSERT_TRUE(builds) << c.minecraft << ": " << builds.error().full_text();
    ASSERT_EQ(builds->size(), c.count) << c.minecraft;
    EXPECT_EQ(static_cast<size_t>(std::ranges::count_if(*builds, &LoaderBuild::stable)), c.stable)
        << c.minecraft;
    EXPECT_EQ((*builds)[0].version, c.first) << c.minecraft;
    EXPECT_EQ((*builds)[1].version, c.second) << c.minecraft;
    EXPECT_EQ(builds->back().version, c.last) << c.minecraft;
    EXPECT_TRUE(std::ranges::none_of(*builds, &LoaderBuild::recommended)) << c.minecraft;
  }
  // NeoForge for 1.20.1 was published under another artifact; 20.2.x and 21.1.x are skipped.
  auto none = load(Loader::NeoForge, "1.20.1");
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_EQ(test::read_file(cache("neoforge-1.20.1.json")), "[]");
}

TEST_F(ForgeCatalogueTest, NeoForgeKeepsOnlyItsReleaseInDocumentOrder) {
  // Four of the seven versions map to 1.21: 21.0.0-beta, 21.0.10, 21.0.9 and 21.0.10 again. The
  // others belong to 1.20.2, 1.21.1 and 26.1. The result therefore has three entries, since the
  // repeat is dropped, and the cache file has four in the order given here.
  services.serve(kNeoForgeBuilds,
                 neoforge_metadata({"21.0.0-beta", "20.2.3-beta", "21.1.77", "21.0.10", "21.0.9",
                                    "26.1.0.1-beta", "21.0.10"}));
  auto builds = load(Loader::NeoForge, "1.21");
  ASSERT_TRUE(builds) << builds.error().full_text();
  EXPECT_THAT(*builds,
              ElementsAre(LoaderBuild{"21.0.10", true, false}, LoaderBuild{"21.0.9", true, false},
                          LoaderBuild{"21.0.0-beta", false, false}));
  EXPECT_EQ(test::read_file(cache("neoforge-1.21.json")),
            R"([{"version":"21.0.0-beta","stable":false,"recommended":false},)"
            R"({"version":"21.0.10","stable":true,"recommended":false},)"
            R"({"version":"21.0.9","stable":true,"recommended":false},)"
            R"({"version":"21.0.10","stable":true,"recommended":false}])");
}

TEST_F(ForgeCatalogueTest, FailedFetchesFallBackToTheCache) {
  // Without a cache the error names the loader, the release and the whole online chain.
  auto none = load_offline(Loader::NeoForge, "1.21");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().short_text(),
              StartsWith(fmt::format(
                  "No cached neoforge catalogue for Minecraft 1.21; online: Download {}: ",
                  kNeoForgeBuilds)));
  // The system error code comes from the cache file that is not there; the download failure is
  // told in the text.
  EXPECT_EQ(none.error().os_code(), ENOENT);
  EXPECT_EQ(none.error().messages().size(), 2u);

  // A failed promotions fetch is a failed fetch too.
  services.serve(kForgeBuilds, R"({"1.20.1": ["1.20.1-47.2.0"]})");
  // The builds were delivered but the promotions URL is not served and answers 404. Without
  // promotions the recommended flags would be unknown, so the load turns to the cache as a whole,
  // which is still absent here.
  auto promotions = load(Loader::Forge, "1.20.1");
  ASSERT_FALSE(promotions);
  EXPECT_EQ(promotions.error().short_text(),
            fmt::format("No cached forge catalogue for Minecraft 1.20.1; online: HTTP 404 Not "
                        "Found: {}",
                        kForgePromotions));

  // The cache answers sorted; Forge entries are only checked for valid builds.
  data.write("loader-catalogues/forge-1.20.1.json",
             R"([{"version":"47.9.3","stable":true,"recommended":false},)"
             R"({"version":"21.0.1-beta","stable":false,"recommended":false},)"
             R"({"version":"47.10.0","stable":true,"recommended":false},)"
             R"({"version":"47.2.0","stable":true,"recommended":true,"extra":1}])");
  // The promotions are still unserved, so this load reads the file just written. 21.0.1-beta
  // passes though it does not look like a build for 1.20.1, because a Forge build string does not
  // name its release. The unknown member "extra" is ignored.
  auto forge = load(Loader::Forge, "1.20.1");
  ASSERT_TRUE(forge) << forge.error().full_text();
  EXPECT_THAT(versions_of(*forge), ElementsAre("47.2.0", "47.10.0", "47.9.3", "21.0.1-beta"));

  data.write("loader-catalogues/neoforge-1.21.json",
             R"([{"version":"21.0.9","stable":true,"recommended":false},)"
             R"({"version":"21.0.10","stable":true,"recommended":false}])");
  auto neoforge = load_offline(Loader::NeoForge, "1.21");
  ASSERT_TRUE(neoforge) << neoforge.error().full_text();
  EXPECT_THAT(versions_of(*neoforge), ElementsAre("21.0.10", "21.0.9"));

  struct Case {
    Loader loader;
    const char* file;
    const char* minecraft;
    std::string content;
    std::string message;
  };
  // A cached NeoForge build must map to the requested release: 21.1.1 belongs to 1.21.1, so one
  // such entry refuses the whole 1.21 listing. A damaged cache reports its own error, without the
  // download failure in front.
  const Case cases[] = {
      {Loader::NeoForge, "neoforge-1.21.json", "1.21",
       R"([{"version":"21.0.9","stable":true,"recommended":false},)"
       R"({"version":"21.1.1","stable":true,"recommended":false}])",
       "Mismatched cached NeoForge catalogue"},
      {Loader::Forge, "forge-1.20.1.json", "1.20.1",
       R"([{"version":"abc","stable":true,"recommended":false}])", "Invalid loader build: \"abc\""},
      {Loader::NeoForge, "neoforge-1.21.json", "1.21",
       R"([{"version":"21.0/9","stable":true,"recommended":false}])",
       "Invalid path component: \"21.0/9\""},
  };
  for (const Case& c : cases) {
    data.write(std::string("loader-catalogues/") + c.file, c.content);
    auto refused = load_offline(c.loader, c.minecraft);
    ASSERT_FALSE(refused) << c.content;
    EXPECT_EQ(refused.error().full_text(), c.message);
  }
  // An entry without its stable and recommended members is a JSON error; the reader does not fill
  // in defaults.
  data.write("loader-catalogues/forge-1.20.1.json", R"([{"version":"47.2.0"}])");
  auto broken = load_offline(Loader::Forge, "1.20.1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Json);
}

TEST_F(ForgeCatalogueTest, CancellingNeverTouchesTheCache) {
  const std::string listing = R"([{"version":"21.0.9","stable":true,"recommended":false}])";
  data.write("loader-catalogues/neoforge-1.21.json", listing);
  services.serve(kNeoForgeBuilds, neoforge_metadata({"21.0.10"}));

  const auto during = make_cancel_flag();
  // The hook cancels after the request has been made and before its answer arrives, so the load
  // must notice the flag in the middle of a fetch. The newer listing must then not be stored, and
  // the cached one not returned.
  services.before_answer(kNeoForgeBuilds, [during] { during->cancel(); });
  auto cancelled =
      load_forge_catalogue(services.client(during), data.path(), Loader::NeoForge, "1.21");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error().full_text();
  EXPECT_EQ(test::read_file(cache("neoforge-1.21.json")), listing);

  const auto before = make_cancel_flag();
  before->cancel();
  // An unreachable client would normally fall back to the cached listing and succeed. A cancelled
  // load must be told apart from a failed fetch and give the cancellation instead.
  auto early = load_forge_catalogue(FakeLoaderServices::unreachable_client(before), data.path(),
                                    Loader::NeoForge, "1.21");
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is_cancelled()) << early.error().full_text();
}

TEST_F(ForgeCatalogueTest, RefusesOtherLoadersAndUnsafeReleases) {
  for (Loader loader : {Loader::Vanilla, Loader::Fabric}) {
    EXPECT_EQ(load(loader, "1.20.1").error().full_text(), "Not a Forge-family loader");
  }
  // The release becomes part of the cache file's name, so it has to pass the path component check
  // first. The request count below shows that the refusal comes before the download.
  EXPECT_EQ(load(Loader::Forge, "../1.20.1").error().full_text(),
            "Invalid path component: \"../1.20.1\"");
  EXPECT_EQ(services.request_count(kForgeBuilds), 0u);
}

}  // namespace
}  // namespace vantor::game::loaders::forge
