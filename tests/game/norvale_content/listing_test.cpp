/*
 * Checks which files of a game folder are listed as mods, packs and shaders, in what order,
 * whether they count as enabled, and where their titles, icons and hashes come from. Tests lay out
 * real files through the fixture's `at`, list them through its `list`, and reduce the items to
 * short strings or pick one by file name. The cache test depends on its order of calls, because
 * the first listing writes the cache files that later listings are compared with. The fingerprint
 * of enabled native mods and the size-limited reader of optional JSON documents are tested last.
 */
#include "game/norvale_content/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "game/content/storage.h"
#include "game/content_cache/cache.h"
#include "game/download/verified_download.h"
#include "game/image_http/icons.h"

namespace vantor::game::norvale_content {
namespace {

namespace fs = std::filesystem;
using content::ContentItem;
using ::testing::UnorderedElementsAre;

std::vector<std::string> states(const std::vector<ContentItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.file_name + (i.enabled ? " on" : " off"));
  return out;
}

// A dash stands for an item without an icon address, so a missing icon can be matched as plain
// text.
std::vector<std::string> icon_urls(const std::vector<ContentItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.file_name + " " + i.icon_url.value_or("-"));
  return out;
}

// The listed item of that name; a missing one fails the test with an empty record.
ContentItem named(const std::vector<ContentItem>& items, std::string_view name) {
  // The match is returned by value, so calls such as named(list(...), "a.nvmod") may pass a
  // temporary list.
  for (const auto& item : items)
    if (item.file_name == name) return item;
  // ADD_FAILURE marks the test as failed but lets it run on; the fatal assertions cannot be used
  // here, as they need a function that returns void.
  ADD_FAILURE() << "no item " << name;
  return {};
}

// A 1x1 PNG as the icon entry of a package.
std::string tiny_png() {
  return *image_http::base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
}

class NorvaleListing : public ::testing::Test {
 protected:
  // A failed listing is recorded without stopping the test and becomes an empty vector, so a
  // caller that indexes the result relies on its own size assertion.
  std::vector<ContentItem> list(ContentKind kind, const std::optional<IconHint>& hint = {}) {
    auto items = list_norvale_content(at.data_dir(), at.kId, kind, hint);
    EXPECT_TRUE(items) << items.error().full_text();
    return items ? *items : std::vector<ContentItem>{};
  }
  test::NorvaleInstance at;
};

TEST_F(NorvaleListing, ModsFollowTheirFoldersAndTheModStateList) {
  at.mod("norvale-mods/a.nvmod", "alpha", "Alpha");
  at.mod("norvale-mods/b.nvmod", "beta");
  at.mod("norvale-mods/c.nvmod.disabled", "gamma");
  at.mod("norvale-native-mods/n.nvnmod", "native_one");
  at.mod("norvale-native-mods/stray.nvmod", "stray");      // an .nvmod belongs to norvale-mods
  at.put("norvale-mods/old.jar", "x");                     // Java mods never run here
  at.put("norvale-mods/.vantor-import-abc123.nvmod", "");  // staging files stay hidden
  at.put("norvale-native-mods/folder/x", "");              // no directories among native mods
  fs::create_symlink(at.game() / "norvale-mods/a.nvmod", at.game() / "norvale-mods/l.nvmod");
  // A plain open of a pipe for reading blocks until a writer appears, so a listing that tried to
  // read this entry would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((at.game() / "norvale-mods/pipe.nvmod").c_str(), 0644), 0);
  // A blank after ":true" and an upper-case prefix enable nothing; CRLF lines work.
  at.mods_list(
      "mod.alpha:true\r\nmod.beta:true \nMOD.beta:true\nmod.gamma:true\nmod.native_one:true\n");

  auto mods = list(ContentKind::Mod);
  // Two enabled names and one .disabled name from norvale-mods plus one native package make four;
  // the jar, the stray, the staging file, the directory, the link and the pipe all drop out.
  ASSERT_EQ(mods.size(), 4u);
  // gamma is :true in the list and still off, because the .disabled ending of its file decides
  // first.
  const auto seen = states(mods);
  // The folder's own order within it, but norvale-mods before norvale-native-mods.
  EXPECT_THAT(std::vector<std::string>(seen.begin(), seen.begin() + 3),
              UnorderedElementsAre("a.nvmod on", "b.nvmod off", "c.nvmod.disabled off"));
  EXPECT_EQ(seen[3], "n.nvnmod on");
  const ContentItem a = named(mods, "a.nvmod");
  EXPECT_EQ(a.title, "Alpha");
  EXPECT_EQ(a.version, "2.0");
  EXPECT_EQ(a.size, fs::file_size(at.game() / "norvale-mods/a.nvmod"));
  EXPECT_EQ(a.sha512, "");  // hashed only for resource packs of an indexed instance
  EXPECT_FALSE(a.managed);
  EXPECT_EQ(named(mods, "b.nvmod").title, "b.nvmod");  // no manifest name
}

TEST_F(NorvaleListing, PacksInBothPlacesWithReceiptsAndRegistryIcons) {
  at.resource_pack("resourcepacks/pack.zip.disabled", "zipped");
  at.put("resourcepacks/P/pack.mcmeta", R"({"pack":{"description":"folder"}})");
  at.put(".vantor-disabled/resourcepacks/Q/pack.mcmeta", R"({"pack":{"description":"off"}})");
  at.put("resourcepacks/NoManifest/readme.txt", "");  // a pack directory needs a manifest
  at.put("resourcepacks/plain.zip", test::make_zip({{"x", "y"}}));  // a package need not
  // Receipts name a file as it is called when enabled: pack.zip matches the listed
  // pack.zip.disabled, and resourcepacks/Q matches the folder kept below .vantor-disabled. The
  // number and the string among the entries are passed over. plain.ZIP does not match plain.zip,
  // since case counts, so that pack stays without an icon.
  at.put("mod-browser.json", R"({"entries":[
    7, "text",
    {"file":"resourcepacks/pack.zip","project":"zipped"},
    {"file":"resourcepacks/Q","project":"quiet"},
    {"file":"resourcepacks/P","project":"ported"},
    {"file":"resourcepacks/plain.ZIP","project":"zipped"}]})");
  // P has a matching receipt and project but still gets no icon: its address differs from the
  // others in naming port 8443, and such an address is dropped.
  at.put("mod-browser/norvale-index.json", R"({"projects":[
    {"id":"zipped","icon":"https://cdn.example/z.png"},
    {"id":"quiet","icon":"https://cdn.example/q.png"},
    {"id":"ported","icon":"https://cdn.example:8443/p.png"}]})");

  auto packs = list(ContentKind::ResourcePack);
  EXPECT_THAT(icon_urls(packs),
              UnorderedElementsAre("pack.zip.disabled https://cdn.example/z.png", "P -",
                                   "Q https://cdn.example/q.png", "plain.zip -"));
  ASSERT_EQ(packs.back().file_name, "Q");  // the disabled directory comes after the folder
  EXPECT_FALSE(packs.back().enabled);
  EXPECT_EQ(packs.back().description, "off");
  EXPECT_FALSE(named(packs, "pack.zip.disabled").enabled);

  // Without receipts the registry cache is never read, and a bad registry path costs nothing.
  fs::remove(at.game() / "mod-browser.json");
  const std::string registry = test::read_file(at.game() / "mod-browser/norvale-index.json");
  fs::remove_all(at.game() / "mod-browser");
  at.write_outside("registry/norvale-index.json", registry);
  fs::create_symlink(at.outside("registry"), at.game() / "mod-browser");
  for (const auto& p : list(ContentKind::ResourcePack)) EXPECT_FALSE(p.icon_url) << p.file_name;
  // An empty entries array is already enough to have the registry read, and then the linked
  // directory fails the whole listing rather than just leaving the icons out.
  at.put("mod-browser.json", R"({"entries":[]})");
  auto refused = list_norvale_content(at.data_dir(), at.kId, ContentKind::ResourcePack);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_text(),
              ::testing::HasSubstr("Content directory is not a real directory"));
}

TEST_F(NorvaleListing, IconsComeFromThePackageTheHintOrTheCache) {
  at.put("shaderpacks/s.nvshader",
         test::make_zip({{"norvale-shaders.toml", "id = \"shade\"\nname = \"Shade\"\n"},
                         {"pack.png", tiny_png()}}));
  at.put("shaderpacks/plain.zip", test::make_zip({{"shaders/a.fsh", ""}}));
  // This receipt ties plain.zip to the project id "plain"; the hint below names the same id, which
  // is how its icon reaches this file.
  at.put("mod-browser.json", R"({"entries":[{"file":"shaderpacks/plain.zip","project":"plain"}]})");
  auto shaders = list(ContentKind::Shader);
  ASSERT_EQ(shaders.size(), 2u);
  EXPECT_TRUE(named(shaders, "s.nvshader").icon) << "the package's own pack.png";
  EXPECT_FALSE(named(shaders, "plain.zip").icon);
  const IconHint hint{"plain", *image_http::normalize_content_icon(tiny_png())};
  EXPECT_TRUE(named(list(ContentKind::Shader, hint), "plain.zip").icon) << "the install's icon";
}

TEST_F(NorvaleListing, ASecondListingIsServedFromAnUnchangedCache) {
  at.mod("norvale-mods/a.nvmod", "alpha", "Alpha");
  at.mod("norvale-mods/b.nvmod", "beta", "Beta");
  at.put("resourcepacks/P/pack.mcmeta", R"({"pack":{"description":"folder"}})");
  auto first = list(ContentKind::Mod);
  (void)list(ContentKind::ResourcePack);
  // Each listed folder keeps its own cache file, so both are read before the second round of
  // listings.
  const fs::path cache = at.game() / "norvale-mods/.index/metadata.json";
  const fs::path pack_cache = at.game() / "resourcepacks/.index/metadata.json";
  const std::string bytes = test::read_file(cache);
  const std::string pack_bytes = test::read_file(pack_cache);
  // Makes sure there is something to compare: two empty strings would also be equal below.
  ASSERT_THAT(bytes, ::testing::HasSubstr("active:a.nvmod"));

  EXPECT_EQ(list(ContentKind::Mod), first);
  (void)list(ContentKind::ResourcePack);
  EXPECT_EQ(test::read_file(cache), bytes);
  EXPECT_EQ(test::read_file(pack_cache), pack_bytes);

  // Another package of the same size and time is not read again: the entry still serves.
  const fs::path a = at.game() / "norvale-mods/a.nvmod";
  const auto stamp = fs::last_write_time(a);
  const auto size = fs::file_size(a);
  // Alpha and Omega both have five letters, which keeps the package at the same length; the
  // assertion after it confirms this, as a new size could give the change away.
  at.mod("norvale-mods/a.nvmod", "alpha", "Omega");
  ASSERT_EQ(fs::file_size(a), size);
  // Writing the package moved its time, so the old one is put back; only the content now differs
  // from what the cache describes.
  fs::last_write_time(a, stamp);
  EXPECT_EQ(named(list(ContentKind::Mod), "a.nvmod").title, "Alpha");
  // A changed time is a changed item; a removed one leaves the cache.
  fs::last_write_time(a, stamp + std::chrono::seconds(5));
  fs::remove(at.game() / "norvale-mods/b.nvmod");
  auto after = list(ContentKind::Mod);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].title, "Omega");
  EXPECT_THAT(test::read_file(cache), ::testing::Not(::testing::HasSubstr("b.nvmod")));
}

TEST_F(NorvaleListing, ResourcePacksOfAnIndexedInstanceAreHashedAndMerged) {
  const fs::path zip = at.resource_pack("resourcepacks/r.zip", "red");
  const std::string digest = *content::hash_content_file(zip);
  // The index lies one level above the game folder. Its entry agrees with the pack in name, kind
  // and digest, and the listed item then takes over its project id and title and counts as
  // managed.
  at.put("../content-index.json",
         R"({"entries":[{"filename":"r.zip","kind":"resourcepack","sha512":")" + digest +
             R"(","project_id":"P1","title":"Red"}]})");
  auto packs = list(ContentKind::ResourcePack);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].sha512, digest);
  EXPECT_TRUE(packs[0].managed);
  EXPECT_EQ(packs[0].project_id, "P1");
  EXPECT_EQ(packs[0].title, "Red");
  EXPECT_EQ(list(ContentKind::ResourcePack)[0].sha512, digest);  // also from the cache
}

TEST_F(NorvaleListing, NativeModsFingerprintCountsOnlyEnabledNativePackages) {
  at.mods_list("mod.one:true\nmod.two:true\nmod.caps:true\nmod.plain:true\n");
  // The call succeeds and holds nullopt: having no enabled native package is an answer, not an
  // error.
  EXPECT_EQ(*fingerprint_native_mods(at.data_dir(), at.kId), std::nullopt);
  const fs::path one = at.mod("norvale-native-mods/one.nvnmod", "one");
  at.mod("norvale-native-mods/off.nvnmod", "off");  // not :true
  // Each package from here on is :true in the list but misses another condition: this one ends in
  // .disabled, CAPS has an upper-case extension, and plain lies in norvale-mods.
  at.mod("norvale-native-mods/gone.nvnmod.disabled", "two");
  at.mod("norvale-native-mods/CAPS.NVNMOD", "caps");
  at.mod("norvale-mods/plain.nvmod", "plain");

  // The expected value is built by hand: SHA-512 over the bare file name, without its folder,
  // followed directly by the bytes of the package. one.nvnmod is the only contributor.
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  const std::string bytes = test::read_file(one);
  download::update_digest(digest, std::span<const char>(std::string_view("one.nvnmod")));
  download::update_digest(digest, std::span<const char>(bytes));
  auto print = fingerprint_native_mods(at.data_dir(), at.kId);
  ASSERT_TRUE(print) << print.error().full_text();
  EXPECT_EQ(*print, download::finish_digest_hex(digest));

  // The bytes stay the same, so the new fingerprint comes from the name alone.
  fs::rename(one, at.game() / "norvale-native-mods/uno.nvnmod");
  EXPECT_NE(*fingerprint_native_mods(at.data_dir(), at.kId), *print);
}

TEST(NorvaleOptionalDocument, AnyFailureIsNone) {
  test::TempDir dir;
  const fs::path good = dir.write("good.json", R"({"a":1})");
  dir.write("broken.json", "{");
  // One bracket, 20 blanks and one bracket make 22 bytes of valid JSON, over the limit of 16 used
  // below; only the size can fail it.
  dir.write("big.json", "[" + std::string(20, ' ') + "]");
  fs::create_symlink(good, dir / "link.json");
  fs::create_directory(dir / "dir.json");
  // The document is exactly 7 bytes long, so the limit is inclusive: 7 reads it, and the 6 used in
  // the loop does not.
  EXPECT_TRUE(read_optional_json_document(good, 7));
  for (std::string_view name :
       {"good.json", "broken.json", "big.json", "link.json", "dir.json", "none.json"})
    EXPECT_FALSE(read_optional_json_document(dir / name, name == "good.json" ? 6 : 16)) << name;
}

}  // namespace
}  // namespace vantor::game::norvale_content
