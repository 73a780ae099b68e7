/*
 * Checks the install rules that work on plain values, with no instance folder or catalogue behind
 * them. A well-formed file description is built, one property is changed, and the refusal text is
 * compared. Later tests cover the sum of download sizes, the matching of local files to pack
 * records and index entries, and what a staged file leaves in its record. The tests share no
 * state, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "game/content_install/entry_matching.h"
#include "game/content_install/install_commit.h"
#include "game/content_install/install_plan.h"

namespace vantor::game::content_install {
namespace {

using ::testing::HasSubstr;

// EXPECT_FALSE does not stop the test, so a result that unexpectedly succeeded still gets here. It
// then yields an empty string, because error() may not be read while the result holds a value.
template <class R>
std::string error_text(const R& result) {
  EXPECT_FALSE(result.has_value());
  return result ? std::string() : result.error().full_text();
}

// The starting point for the table: with a .jar name and a size in range it passes the mod rules.
// The url is built from the name given here, so a case that later changes filename leaves the url
// as it was.
modrinth::VersionFile cdn_file(std::string name, uint64_t size) {
  modrinth::VersionFile file;
  file.filename = std::move(name);
  file.url = "https://cdn.modrinth.com/data/AAAA/versions/BBBB/" + file.filename;
  file.size = size;
  file.hashes["sha512"] = std::string(128, 'a');
  return file;
}

TEST(ContentFileRules, Table) {
  struct Case {
    std::function<void(modrinth::VersionFile&)> change;
    ContentKind kind = ContentKind::Mod;
    std::string error;  // empty: accepted
  };
  // The size limit is inclusive: exactly kMaxContentFileBytes passes and one byte more fails. Zero
  // is refused with the same message.
  const Case cases[] = {
      {[](auto&) {}, ContentKind::Mod, ""},
      {[](auto& f) { f.size = kMaxContentFileBytes; }, ContentKind::Mod, ""},
      {[](auto& f) { f.size = kMaxContentFileBytes + 1; }, ContentKind::Mod,
       "Content file exceeds the 2 GiB limit or is empty"},
      {[](auto& f) { f.size = 0; }, ContentKind::Mod,
       "Content file exceeds the 2 GiB limit or is empty"},
      {[](auto& f) { f.url = "https://example.com/data/x.jar"; }, ContentKind::Mod,
       "Only official HTTPS Modrinth CDN files may be installed"},
      {[](auto& f) { f.url = "https://cdn.modrinth.com/other/x.jar"; }, ContentKind::Mod,
       "Only official HTTPS Modrinth CDN files may be installed"},
      {[](auto& f) {
         // The sha1 is well formed, yet the file is refused: a malformed sha512 does not make the
         // check fall back to the weaker digest.
         f.hashes = {{"sha512", "xyz"}, {"sha1", std::string(40, 'b')}};
       },
       ContentKind::Mod, "Invalid content checksum"},
      {[](auto& f) {
         // A sha1 alone is enough, and its hex digits may be upper case.
         f.hashes = {{"sha1", std::string(40, 'B')}};
       },
       ContentKind::Mod, ""},
      {[](auto& f) {
         f.hashes = {{"md5", "00"}};
       },
       ContentKind::Mod, "The selected file has no supported published checksum"},
      {[](auto& f) { f.file_type = "sources-jar"; }, ContentKind::Mod,
       "Sources, development files, and signatures cannot be installed as content"},
      {[](auto& f) { f.file_type = "required-resource-pack"; }, ContentKind::Mod, ""},
      {[](auto&) {}, ContentKind::ResourcePack, "Content filename must end with .zip"},
      {[](auto& f) { f.filename = ".vantor-content-x.jar"; }, ContentKind::Mod,
       "Reserved content file name"},
  };
  for (const auto& c : cases) {
    // A fresh file for each case, so one case's change cannot carry over into the next.
    modrinth::VersionFile file = cdn_file("mod.jar", 10);
    c.change(file);
    SCOPED_TRACE(c.error);
    auto checked = check_content_file_rules(file, c.kind);
    if (c.error.empty())
      EXPECT_TRUE(checked) << checked.error().full_text();
    else
      EXPECT_THAT(error_text(checked), HasSubstr(c.error));
  }
}

TEST(ContentFileRules, ChecksumPrefersSha512AndSizesAddUpToFourGiB) {
  modrinth::VersionFile file = cdn_file("a.jar", 1);
  file.hashes["sha1"] = std::string(40, 'c');
  EXPECT_EQ(choose_content_checksum(file)->kind, download::DigestKind::Sha512);

  std::vector<ContentPlanItem> items(2);
  items[0].file.size = kMaxPlanBytes - 1;
  items[1].file.size = 1;
  EXPECT_EQ(*total_download_size(items), kMaxPlanBytes);
  // The sum would wrap: kMaxPlanBytes - 1 plus UINT64_MAX is kMaxPlanBytes - 2 in 64 bits, which a
  // limit check after the addition would let through. Hence overflow has its own error.
  items[1].file.size = UINT64_MAX;
  EXPECT_EQ(error_text(total_download_size(items)), "Download size overflow");
  EXPECT_EQ(error_text(parse_dependency_project_type("modpack")),
            "Unsupported dependency project type: \"modpack\"");
}

TEST(EntryMatching, PathsSizesAndDigests) {
  modpack::ImportedPackIdentity record;
  // The record keeps the .disabled suffix in its path, while the local file has the bare name and
  // a false enabled flag. The digests differ only in letter case and still have to match.
  record.path = "mods/x.jar.disabled";
  record.sha512 = std::string(128, 'A');
  record.project_id = "PPPP";
  record.version_id = "VVVV";
  record.size = 10;
  const std::vector<modpack::ImportedPackIdentity> records{record};
  LocalContentFile disabled{"x.jar", std::string(128, 'a'), false, 10};
  auto match = match_local_file_to_record(ContentKind::Mod, records, disabled);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->first.filename, "x.jar");
  EXPECT_EQ(match->first.project_id, "PPPP");
  EXPECT_FALSE(match->first.enabled);
  EXPECT_EQ(match->second, 10u);
  LocalContentFile enabled = disabled;
  enabled.enabled = true;
  // Each copy from here on differs from the matching file in one property: the enabled state, then
  // the size (11 against 10), then a digest of 127 digits instead of 128.
  EXPECT_FALSE(match_local_file_to_record(ContentKind::Mod, records, enabled));
  LocalContentFile bigger = disabled;
  bigger.size = 11;
  EXPECT_FALSE(match_local_file_to_record(ContentKind::Mod, records, bigger));
  LocalContentFile shorter = disabled;
  shorter.sha512.pop_back();
  EXPECT_FALSE(match_local_file_to_record(ContentKind::Mod, records, shorter));

  InstalledContent pack;
  pack.kind = ContentKind::ResourcePack;
  pack.filename = "x.jar";
  // The kind is part of the key, so a resource pack entry does not answer for a mod of the same
  // filename.
  EXPECT_FALSE(find_entry_for_install_item({pack}, InstallItemKey{ContentKind::Mod, "x.jar", 5}));
  auto carried =
      find_entry_for_install_item({pack}, InstallItemKey{ContentKind::ResourcePack, "x.jar", 5});
  ASSERT_TRUE(carried);
  // The entry was given no size, so the 5 comes from the key.
  EXPECT_EQ(carried->second, 5u);
}

TEST(CommitRecords, IconAndDownloadAddressesAreKeptOnlyWhenSafe) {
  EXPECT_EQ(storable_icon_url("https://cdn.modrinth.com/data/x/icon.png"),
            "https://cdn.modrinth.com/data/x/icon.png");
  EXPECT_FALSE(storable_icon_url("https://cdn.modrinth.com:8443/icon.png"));
  EXPECT_FALSE(storable_icon_url("http://cdn.modrinth.com/icon.png"));
  EXPECT_FALSE(storable_icon_url("https://" + std::string(4100, 'a') + ".com/"));
  StagedContent staged;
  // An address off the CDN does not stop the entry from being made; its download_url is just left
  // empty.
  staged.item.file.url = "https://example.com/data/x.jar";
  staged.staged_sha512 = std::string(128, 'c');
  EXPECT_EQ(entry_for_staged(staged).download_url, "");
  EXPECT_EQ(debug_text(RollbackFailure{"/tmp/s", "Cannot restore a"}),
            "RollbackFailure { path: \"/tmp/s\", error: \"Cannot restore a\" }");
}

}  // namespace
}  // namespace vantor::game::content_install
