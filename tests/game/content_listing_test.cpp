/*
 * Checks how an instance's content folders become a list of items: which files and folders count,
 * how the stored index adds to them, and how a cache spares archive reads and hashing. Tests write
 * files below one instance of a temporary data directory, list a kind and compare names, titles
 * and managed or modified flags. The cache carries over between listings within a test, so the
 * order of writes and listings matters there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "game/content/listing.h"
#include "game/content/storage.h"
#include "game/content_install/storage.h"
#include "game/modpack/instance_provider.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::content {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// File names keep their .disabled suffix, and the marker is added from the enabled flag. A
// disabled pack folder has no suffix, so the marker alone separates it from its enabled twin.
std::vector<std::string> names(const std::vector<ContentItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.file_name + (i.enabled ? "" : " (off)"));
  return out;
}

// Every helper works on instance 1. Files go below its game folder, but the index sits one level
// higher, next to that folder.
class ContentListing : public ::testing::Test {
 protected:
  fs::path game() const { return dir.path() / "instances/1/game"; }
  fs::path put(std::string_view rel, std::string_view bytes) const {
    return dir.write("instances/1/game/" + std::string(rel), bytes);
  }
  // A failed listing is recorded as a test failure and returned as an empty list. Tests that
  // expect an error call list_instance_content directly.
  std::vector<ContentItem> list(ContentKind kind) {
    auto items = list_instance_content(dir.path(), 1, kind);
    EXPECT_TRUE(items) << items.error().full_text();
    return items ? *items : std::vector<ContentItem>{};
  }
  void index(std::string_view text) const { dir.write("instances/1/content-index.json", text); }
  test::TempDir dir;
};

TEST_F(ContentListing, OnlyArchivesOfTheKindAndPackFoldersAreItems) {
  put("mods/a.jar", test::make_zip({{"x", "y"}}));
  put("mods/b.jar.disabled", "not a zip");
  put("mods/c.zip", "");
  put("mods/readme.txt", "");
  put("mods/A.JAR", "");
  put("mods/x.disabled", "");
  put("mods/.jar", "");
  put("mods/folder/inner.jar", "");
  put("mods/.vantor-staging-abc123/a.jar", "");
  put("mods/.INDEX/metadata.json", "{}");
  // A named pipe with a matching name is not a regular file, and opening one for reading with no
  // writer would normally block.
  ASSERT_EQ(::mkfifo((game() / "mods/pipe.jar").c_str(), 0644), 0);
  // The link leads to an archive that is itself listed, so it is skipped for being a link.
  fs::create_symlink(game() / "mods/a.jar", game() / "mods/link.jar");
  auto mods = list(ContentKind::Mod);
  EXPECT_THAT(names(mods), ElementsAre("a.jar", "b.jar.disabled (off)"));
  // With no readable metadata the title falls back to the file name without .jar.disabled.
  EXPECT_EQ(mods[1].title, "b");
  EXPECT_EQ(mods[0].sha512, *content_install::hash_managed_file(game() / "mods/a.jar"));
  EXPECT_FALSE(mods[0].managed);

  put("resourcepacks/P/pack.mcmeta", R"({"pack":{"description":"on"}})");
  // Pack folders are disabled by moving them to a parallel tree, so P can exist in both places and
  // gives two items. The q.zip placed there is not listed, since archives use the suffix instead.
  put(".vantor-disabled/resourcepacks/P/pack.mcmeta", R"({"pack":{"description":"off"}})");
  put(".vantor-disabled/resourcepacks/q.zip", "");
  put("resourcepacks/b.zip.disabled", "");
  put("resourcepacks/b.zip", "");
  put("resourcepacks/Z.zip", "");
  auto packs = list(ContentKind::ResourcePack);
  // Upper case sorts before lower case, which puts Z.zip ahead of b.zip, and an enabled item comes
  // before its disabled namesake.
  EXPECT_THAT(names(packs), ElementsAre("P", "P (off)", "Z.zip", "b.zip", "b.zip.disabled (off)"));
  EXPECT_EQ(packs[0].description, "on");
  EXPECT_EQ(packs[1].description, "off");
  // A folder is not a single file to hash, so its digest stays empty.
  EXPECT_EQ(packs[0].sha512, "");
  EXPECT_TRUE(list(ContentKind::Shader).empty());
}

TEST_F(ContentListing, SecondListingReadsNoArchiveAndHashesNothing) {
  put("mods/a.jar", test::make_zip({{"fabric.mod.json", R"({"name":"Alpha","version":"2"})"}}));
  put("mods/b.jar", test::make_zip({{"x", "y"}}));
  auto first = list(ContentKind::Mod);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].title, "Alpha");
  EXPECT_EQ(first[0].version, "2");
  // The counters are compared with an earlier reading instead of with zero, because the first
  // listing has already added to them.
  const ContentReadCounts before = content_read_counts();
  auto second = list(ContentKind::Mod);
  const ContentReadCounts after = content_read_counts();
  EXPECT_EQ(after.hashes, before.hashes);
  EXPECT_EQ(after.archive_opens, before.archive_opens);
  EXPECT_EQ(second, first);
  // A removed item loses its cache entry at the next listing.
  fs::remove(game() / "mods/b.jar");
  EXPECT_EQ(list(ContentKind::Mod).size(), 1u);
  EXPECT_THAT(test::read_file(game() / "mods/.index/metadata.json"), ::testing::Not(::testing::HasSubstr("b.jar")));
}

TEST_F(ContentListing, MergeWithTheIndex) {
  const fs::path a = put("mods/a.jar", "aaa");
  put("mods/b.jar.disabled", "bbb");
  put("resourcepacks/P/pack.mcmeta", "{}");
  std::string digest = *content_install::hash_managed_file(a);
  // The index will carry the digest in upper case while hashing yields lower case, so a match has
  // to ignore case.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string b_digest = *content_install::hash_managed_file(game() / "mods/b.jar.disabled");
  // The a.jar entry matches despite the kind being spelt "MODS". The b.jar entry covers the
  // disabled file by its enabled name, but its digest differs, so the item is managed and modified
  // and takes no title or project. The later entry with the right digest does not change that. P
  // has no digest and also counts as modified.
  index(R"({"entries":[{"filename":"a.jar","kind":"MODS","sha512":")" + upper +
        R"(","project_id":"P1","version_id":"V1","title":"  Index title ","version_number":"9",)"
        R"("icon_url":"https://cdn.example/i.png"},)"
        R"({"filename":"b.jar","kind":"mod","sha512":")" + std::string(128, '0') +
        R"(","title":"not taken","project_id":"P2"},)"
        R"({"filename":"P","kind":"resourcepack","sha512":""},)"
        R"({"filename":"b.jar.disabled","kind":"mod","sha512":")" + b_digest + R"("}]})");
  auto mods = list(ContentKind::Mod);
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_TRUE(mods[0].managed);
  EXPECT_FALSE(mods[0].modified);
  // The surrounding spaces of the stored title are trimmed.
  EXPECT_EQ(mods[0].title, "Index title");
  EXPECT_EQ(mods[0].version, "9");
  EXPECT_EQ(mods[0].project_id, "P1");
  EXPECT_EQ(mods[0].icon_url, "https://cdn.example/i.png");
  EXPECT_TRUE(mods[1].managed);
  EXPECT_TRUE(mods[1].modified);
  EXPECT_EQ(mods[1].title, "b");
  EXPECT_FALSE(mods[1].project_id);
  auto packs = list(ContentKind::ResourcePack);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_TRUE(packs[0].managed && packs[0].modified);

  // The merge is called directly here on a handmade item, with the entries as a bare array. The
  // disabled name still has to match the entry for a.jar.
  ContentItem item;
  item.file_name = "a.jar.disabled";
  item.sha512 = digest;
  // Plain http, an explicit port, user info and excessive length each cost the item its icon only.
  // It stays managed, and its 5000-character title is cut to 4096.
  for (std::string url : std::vector<std::string>{"http://x.example/i.png", "https://x.example:8443/i.png", "https://u@x.example/i.png",
                          "https://x.example/" + std::string(4096, 'i')}) {
    ContentItem copy = item;
    merge_index_with_files(copy, ContentKind::Mod,
                           *records::read_json_document<records::JsonValue>(
                               R"([{"filename":"a.jar","kind":"mod","sha512":")" + digest +
                               R"(","icon_url":")" + url + R"(","title":")" + std::string(5000, 't') + "\"}]"));
    EXPECT_TRUE(copy.managed) << url;
    EXPECT_FALSE(copy.icon_url) << url;
    EXPECT_EQ(copy.title, std::string(4096, 't'));
  }
  // Shapes the managed reader would refuse still list.
  for (std::string shape : std::vector<std::string>{R"({"schema":9})", R"([1,2])", R"({"records":[{"filename":"a.jar","kind":"mod"}]})"}) {
    // Each shape is valid JSON, so the two files on disk are still listed. Only text that does not
    // parse, as below, makes the listing fail.
    index(shape);
    EXPECT_EQ(list(ContentKind::Mod).size(), 2u) << shape;
  }
  index("{not json");
  auto broken = list_instance_content(dir.path(), 1, ContentKind::Mod);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().full_text(), StartsWith("Read content index"));
}

TEST_F(ContentListing, FtbInstancesListUnmanaged) {
  const fs::path a = put("mods/a.jar", "aaa");
  index(R"({"entries":[{"filename":"a.jar","kind":"mod","sha512":")" + *content_install::hash_managed_file(a) +
        R"("}]})");
  // Shows first that the entry does match, so the change after publishing the provider can only
  // come from the provider.
  EXPECT_TRUE(list(ContentKind::Mod)[0].managed);
  ASSERT_TRUE(modpack::publish_instance_provider(dir.path(), 1, launcher_state::InstanceProvider::Ftb));
  EXPECT_FALSE(list(ContentKind::Mod)[0].managed);
}

TEST_F(ContentListing, StrictFolders) {
  // A missing game folder and a missing mods folder both give an empty list, not an error.
  EXPECT_TRUE(list(ContentKind::Mod).empty());
  fs::create_directories(game());
  EXPECT_TRUE(list(ContentKind::Mod).empty());
  // Something other than a real directory under the expected name is an error, unlike a missing
  // folder. The linked folder below gets the same answer.
  put("mods", "a file");
  auto refused = list_instance_content(dir.path(), 1, ContentKind::Mod);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "Expected a real directory, not a symbolic link: " + (fs::canonical(game()) / "mods").string());
  fs::remove(game() / "mods");
  fs::create_directories(dir.path() / "real-mods");
  fs::create_directory_symlink(dir.path() / "real-mods", game() / "mods");
  EXPECT_THAT(list_instance_content(dir.path(), 1, ContentKind::Mod).error().full_text(),
              StartsWith("Expected a real directory, not a symbolic link: "));
  // With the create flag the whole path down to shaderpacks is made, including the missing data
  // directory.
  auto made = active_content_dir(dir.path() / "new/data", 4, ContentKind::Shader, true);
  ASSERT_TRUE(made && *made);
  EXPECT_TRUE(fs::is_directory(dir.path() / "new/data/instances/4/game/shaderpacks"));
  EXPECT_EQ(*hash_content_file(dir.write("empty", "")),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST_F(ContentListing, InstalledFilesAreCachedWithoutHashing) {
  const fs::path a = put("mods/new.jar", test::make_zip({{"fabric.mod.json", R"({"name":"New"})"}}));
  std::string digest = *content_install::hash_managed_file(a);
  InstalledFile file{"new.jar", digest, fs::file_size(a)};
  // The archive is larger than one byte, so the stated size contradicts the file. The scan still
  // succeeds but writes no cache.
  InstalledFile wrong_size{"new.jar", digest, 1};
  ASSERT_TRUE(scan_content_directory(dir.path(), 1, ContentKind::Mod, {wrong_size}, {}));
  EXPECT_FALSE(fs::exists(game() / "mods/.index/metadata.json"));
  // The second name leads out of the mods folder. It neither fails the scan nor shows up in the
  // listing.
  ASSERT_TRUE(scan_installed_files(dir.path(), 1, ContentKind::Mod, {file, {"../x.jar", digest, 1}}));
  const ContentReadCounts before = content_read_counts();
  auto mods = list(ContentKind::Mod);
  // The digest passed in was used from the cache, so the listing had nothing to hash, and the
  // title still matches the archive's metadata.
  EXPECT_EQ(content_read_counts().hashes, before.hashes);
  ASSERT_EQ(mods.size(), 1u);
  EXPECT_EQ(mods[0].title, "New");
  EXPECT_EQ(mods[0].sha512, digest);
}

}  // namespace
}  // namespace vantor::game::content
