/*
 * Checks the path rules a pack update relies on: which files belong to the player, which enabled
 * or disabled copy of a file is on disk, and how a path below the instance is joined and hashed.
 * The first two tests are pure string and record logic; the rest build small trees in a temporary
 * directory. Locating reports a missing file as a result without a digest, while links, oversized
 * files and conflicting copies are errors.
 */
#include "game/modpack/update/update_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pack_test_support.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using testing::sha512_hex;

const CancelFlag kNever;

// A key without a digest means the file is absent, which is a success and not an error.
std::string outcome(const Result<LocatedPackFile>& r) {
  if (!r) return "error: " + r.error().full_text();
  return r->key + (r->digest ? " present" : " absent");
}

TEST(PackUpdatePaths, UserDataAndDisabledSuffix) {
  struct Case {
    std::string_view path;
    bool user_data;
  };
  // Matching ignores case and applies at the top of the path only, so config/options.txt is not
  // user data. The folder needs its forward slash: saves/ counts, while saves alone or followed by
  // a backslash does not.
  const Case user_data[] = {
      {"options.txt", true},
      {"OPTIONS.TXT", true},
      {"optionsof.txt", true},
      {"servers.dat", true},
      {"servers.dat_old", true},
      {"saves/world/level.dat", true},
      {"Screenshots/a.png", true},
      {"saves\\x", false},
      {"saves", false},
      {"saves/", true},
      {"config/options.txt", false},
      {"optio", false},
      {"mods/a.jar", false},
  };
  for (const auto& c : user_data) EXPECT_EQ(is_user_data_path(c.path), c.user_data) << c.path;

  // The suffix is matched with its exact case, but the extension before it is not. It is stripped
  // only for a file directly in a folder that takes that extension, so mods/sub and a .jar in
  // shaderpacks stay unchanged.
  const std::pair<std::string_view, std::string_view> stripped[] = {
      {"mods/a.jar.disabled", "mods/a.jar"},
      {"mods/a.JAR.disabled", "mods/a.JAR"},
      {"resourcepacks/r.zip.disabled", "resourcepacks/r.zip"},
      {"mods/a.jar.DISABLED", "mods/a.jar.DISABLED"},
      {"config/a.jar.disabled", "config/a.jar.disabled"},
      {"mods/sub/a.jar.disabled", "mods/sub/a.jar.disabled"},
      {"shaderpacks/s.jar.disabled", "shaderpacks/s.jar.disabled"},
      {".disabled", ".disabled"},
  };
  for (const auto& [in, out] : stripped) EXPECT_EQ(strip_disabled_suffix(in), out) << in;
}

TEST(PackUpdatePaths, ReceiptFileProjectPrefersFtbAndNeedsManagedPath) {
  ReceiptFile f;
  f.path = "mods/a.jar";
  f.project_id = "P1";
  f.ftb_project = "123";
  EXPECT_EQ(receipt_file_project(f), (ProjectIdentity{ContentKind::Mod, "123"}));
  f.ftb_project.reset();
  EXPECT_EQ(receipt_file_project(f), (ProjectIdentity{ContentKind::Mod, "P1"}));
  f.path = "resourcepacks/r.zip.disabled";
  EXPECT_EQ(receipt_file_project(f), (ProjectIdentity{ContentKind::ResourcePack, "P1"}));
  // Outside a managed content folder there is no kind to pair the id with, so the identity is
  // empty although P1 is still set.
  f.path = "config/a.toml";
  EXPECT_EQ(receipt_file_project(f), std::nullopt);
  f.path = "mods/a.jar";
  f.project_id.reset();
  EXPECT_EQ(receipt_file_project(f), std::nullopt);
}

TEST(PackUpdatePaths, LocateFindsTheCopyThatExists) {
  test::TempDir dir;
  dir.write("game/mods/on.jar", "on");
  dir.write("game/mods/off.jar.disabled", "off");
  dir.write("game/mods/both.jar", "1");
  dir.write("game/mods/both.jar.disabled", "2");
  // Were the suffix tried for every path, looking up config/x.toml would find this file; the
  // lookup must report the plain name as absent.
  dir.write("game/config/x.toml.disabled", "not a managed path");
  const std::pair<std::string_view, std::string> cases[] = {
      {"mods/on.jar", "game/mods/on.jar present"},
      {"mods/off.jar", "game/mods/off.jar.disabled present"},
      {"mods/off.jar.disabled", "game/mods/off.jar.disabled present"},
      {"mods/gone.jar", "game/mods/gone.jar absent"},
      {"mods/both.jar", "error: Both enabled and disabled copies exist: mods/both.jar"},
      {"config/x.toml", "game/config/x.toml absent"},
      {"nowhere/deep/f.txt", "game/nowhere/deep/f.txt absent"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(outcome(locate_pack_file(dir.path(), path, kNever)), want) << path;
  auto on = locate_pack_file(dir.path(), "mods/on.jar", kNever);
  ASSERT_TRUE(on && on->digest);
  EXPECT_EQ(*on->digest, (FileDigest{sha512_hex("on"), 2}));
}

TEST(PackUpdatePaths, LinksInPlaceOfDirectoriesOrFilesAreRefused) {
  test::TempDir dir;
  dir.write("elsewhere/a.jar", "x");
  fs::create_directories(dir / "game");
  // The link leads to a folder that does hold a.jar, so following it would succeed; the refusal
  // names the link itself.
  fs::create_directory_symlink(dir / "elsewhere", dir / "game/mods");
  auto r = locate_pack_file(dir.path(), "mods/a.jar", kNever);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(),
            "Modpack path has an unsafe parent: " + (dir / "game/mods").string());
  EXPECT_FALSE(join_pack_path(dir.path(), "game/mods/new/b.jar", true));
  // Asking to create parents must fail before anything is made through the link.
  EXPECT_FALSE(fs::exists(dir / "elsewhere/new"));

  fs::create_symlink(dir / "elsewhere/a.jar", dir / "game/link.txt");
  auto linked = hash_bounded_file(dir / "game/link.txt", kNever);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().full_text(),
            "Modpack path is not a bounded regular file: " + (dir / "game/link.txt").string());
  EXPECT_FALSE(hash_bounded_file(dir / "game", kNever));
}

TEST(PackUpdatePaths, JoinCreatesMissingParentsOnlyWhenAskedAndReportsThem) {
  test::TempDir dir;
  fs::create_directories(dir / "game");
  auto plain = join_pack_path(dir.path(), "game/a/b/c.txt", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, dir / "game/a/b/c.txt");
  EXPECT_FALSE(fs::exists(dir / "game/a"));
  std::vector<fs::path> created;
  ASSERT_TRUE(join_pack_path(dir.path(), "game/a/b/c.txt", true, &created));
  // Outermost first, and without game, which already existed.
  EXPECT_EQ(created, (std::vector<fs::path>{dir / "game/a", dir / "game/a/b"}));
  EXPECT_TRUE(fs::is_directory(dir / "game/a/b"));
  EXPECT_FALSE(fs::exists(dir / "game/a/b/c.txt"));
}

TEST(PackUpdatePaths, HashAcceptsExactlyTwoGibibytes) {
  test::TempDir dir;
  const fs::path exact = dir / "exact.bin";
  const fs::path over = dir / "over.bin";
  { std::ofstream(exact).put('\0'); }
  { std::ofstream(over).put('\0'); }
  // Growing a one-byte file with truncate sets its size without writing the data.
  ASSERT_EQ(::truncate(exact.c_str(), static_cast<off_t>(kMaxBoundedPackFileBytes)), 0);
  ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(kMaxBoundedPackFileBytes + 1)), 0);
  auto big = hash_bounded_file(over, kNever);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().full_text(),
            "Modpack path is not a bounded regular file: " + over.string());
  // The exact size is accepted: a cancelled flag stops it in the hashing, past the size check.
  CancelFlag cancelled;
  cancelled.cancel();
  auto exact_result = hash_bounded_file(exact, cancelled);
  ASSERT_FALSE(exact_result);
  EXPECT_TRUE(exact_result.error().is_cancelled());
  // A missing file is a success with no digest, distinct from the refusals above.
  auto absent = hash_bounded_file(dir / "none", kNever);
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
}

}  // namespace
}  // namespace vantor::game::modpack
