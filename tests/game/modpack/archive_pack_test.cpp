/*
 * Checks how the manifest of an instance archive becomes a prepared pack. The profile turns into a
 * dependency map, and the manifest's files are split into downloads and overrides with hints about
 * where an override can be fetched. The temporary directory is moved into the call: on success it
 * lives as long as the returned pack, on failure it is gone when the call returns.
 */
#include "game/modpack/archive_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "game/modpack/pack_cleanup.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using launcher_state::InstanceProvider;
using Deps = std::map<std::string, std::string>;

TEST(ArchivePack, DependenciesOfAProfile) {
  instance_archive::Profile p;
  p.minecraft = "1.21.1";
  p.loader_version = "ignored";
  // No loader is set, so its version is left out of the map.
  EXPECT_EQ(build_pack_dependencies(p), (Deps{{"minecraft", "1.21.1"}}));
  p.loader = Loader::NeoForge;
  p.loader_version = "21.1.1";
  EXPECT_EQ(build_pack_dependencies(p), (Deps{{"minecraft", "1.21.1"}, {"neoforge", "21.1.1"}}));
  p.loader = Loader::Fabric;
  EXPECT_EQ(build_pack_dependencies(p), (Deps{{"fabric-loader", "21.1.1"}, {"minecraft", "1.21.1"}}));
  EXPECT_TRUE(validate_profile_game_versions(build_pack_dependencies(p)));
  // The loader entry stays as it was; the game version alone turns the answer to false.
  p.minecraft = "1.19.2";
  EXPECT_FALSE(validate_profile_game_versions(build_pack_dependencies(p)));
}

TEST(ArchivePack, DownloadsOverridesAndHints) {
  test::TempDir dir;
  const std::string sha(128, 'a');
  const std::string url = "https://cdn.modrinth.com/data/AABBCCDD/versions/EEFFGGHH/a.jar";
  instance_archive::Manifest m;
  m.schema = 1;
  m.variant = instance_archive::ArchiveVariant::Metadata;
  m.profile.name = "Archived";
  m.profile.minecraft = "1.20.1";
  m.profile.provider = InstanceProvider::Ftb;
  // The last flag sorts the files: false makes a download, true an override that needs an entry in
  // the map passed below.
  m.files = {{"mods/a.jar", sha, 3, {url}, false},
             {"config/b.txt", sha, 4, {url}, true},
             {"options.txt", sha, 5, {}, true}};
  fs::path kept;
  {
    auto temp = platform::TempDir::create(dir.path(), "pack-");
    ASSERT_TRUE(temp);
    kept = temp->path();
    const fs::path copy = kept / "instance.vantor";
    std::ofstream(copy) << "bytes";
    auto pack = prepare_archive_pack(std::move(*temp), copy, m, {{"config/b.txt", 4}, {"options.txt", 7}},
                                     make_cancel_flag());
    ASSERT_TRUE(pack) << pack.error().full_text();
    EXPECT_EQ(pack->version_id, "vantor-1");
    EXPECT_EQ(pack->files, (std::vector<PackEntry>{{"mods/a.jar", 3, false}}));
    EXPECT_EQ(pack->overrides,
              (std::vector<PackEntry>{{"config/b.txt", 4, false}, {"options.txt", 5, false}}));
    const PackSnapshot& snap = *pack->snapshot;
    // 7 comes from the map passed in, 5 is the size in the manifest; different numbers show that
    // the two are not swapped.
    EXPECT_EQ(snap.overrides[1], (OverrideEntry{"options.txt", 7, 5, sha}));
    EXPECT_EQ(snap.index.files[0].hashes, (Deps{{"sha512", sha}}));
    // Only config/b.txt is an override with a URL. options.txt has none and so gets no hint.
    ASSERT_EQ(snap.receipt_hints.size(), 1u);
    EXPECT_EQ(snap.receipt_hints.at("config/b.txt").downloads, std::vector<std::string>{url});
    EXPECT_TRUE(snap.ftb_pack);
    EXPECT_FALSE(snap.origin);
    EXPECT_TRUE(fs::exists(kept));
  }
  // The pack went out of scope above. Its directory may be removed only later, so the check has to
  // wait for the flush.
  flush_pack_cleanup();
  EXPECT_FALSE(fs::exists(kept));

  auto temp = platform::TempDir::create(dir.path(), "pack-");
  ASSERT_TRUE(temp);
  kept = temp->path();
  // config/b.txt is flagged as an override but absent from this map. No flush follows, so the
  // failing call must itself have removed the directory it was given.
  auto missing = prepare_archive_pack(std::move(*temp), kept / "instance.vantor", m, {{"options.txt", 7}},
                                      make_cancel_flag());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "Missing embedded instance payload");
  EXPECT_FALSE(fs::exists(kept)) << "removed on its own failure";
}

}  // namespace
}  // namespace vantor::game::modpack
