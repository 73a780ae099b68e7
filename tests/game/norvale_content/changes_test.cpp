/*
 * Exercises enabling, disabling and removing content in a Norvale instance by running the
 * operations on real files and then checking both the returned status and what is left on disk.
 * Each test puts items into the fixture's instance, passes their paths as one selection, and
 * inspects file names, the mods list or the receipts afterwards. Several tests check that a
 * selection is handled as a unit: a refusal moves nothing, and a failure midway moves earlier
 * items back. The removal hook and the content page hooks are set through free functions rather
 * than the fixture, so they have to be cleared again after use.
 */
#include "game/norvale_content/changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "game/content/listing.h"
#include "game/content/local_changes.h"
#include "game/norvale_content/hooks.h"
#include "platform/faults.h"

namespace vantor::game::norvale_content {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class NorvaleChanges : public ::testing::Test {
 protected:
  void TearDown() override { set_removal_hook({}); }
  fs::path in_game(std::string_view rel) const { return at.game() / rel; }
  Status change(ContentKind kind, std::vector<fs::path> paths, bool enable) {
    return change_norvale_content_items(at.data_dir(), at.kId, kind, paths, enable);
  }
  Status remove(ContentKind kind, std::vector<fs::path> paths) {
    return remove_norvale_content_items(at.data_dir(), at.kId, kind, paths);
  }
  std::string mods_list() const { return test::read_file(in_game("norvale-mods.txt")); }
  test::NorvaleInstance at;
};

TEST_F(NorvaleChanges, PackagesAndPackDirectoriesMoveBetweenTheirStates) {
  // A package changes state by gaining or losing the .disabled suffix, while a pack directory
  // moves into a parallel tree: resourcepacks/P becomes .vantor-disabled/resourcepacks/P.
  const fs::path off = at.resource_pack("resourcepacks/x.zip.disabled", "x");
  const fs::path dir = at.put("resourcepacks/P/pack.mcmeta", "{}").parent_path();
  ASSERT_TRUE(change(ContentKind::ResourcePack, {off, dir}, true)) << "enable is a no-op for P";
  EXPECT_TRUE(fs::exists(in_game("resourcepacks/x.zip")));
  EXPECT_FALSE(fs::exists(off));
  EXPECT_TRUE(fs::exists(dir));

  // The package has to be selected by its new name, since enabling it renamed x.zip.disabled to
  // x.zip; P was already enabled and kept its path.
  auto done = change(ContentKind::ResourcePack, {in_game("resourcepacks/x.zip"), dir}, false);
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_TRUE(fs::exists(off));
  EXPECT_TRUE(fs::exists(in_game(".vantor-disabled/resourcepacks/P/pack.mcmeta")));
  EXPECT_FALSE(fs::exists(dir));
  ASSERT_TRUE(
      change(ContentKind::ResourcePack, {in_game(".vantor-disabled/resourcepacks/P")}, true));
  EXPECT_TRUE(fs::exists(dir / "pack.mcmeta"));
}

TEST_F(NorvaleChanges, NothingMovesWhenTheSelectionCannotAllBeDone) {
  const fs::path off = at.resource_pack("resourcepacks/x.zip.disabled", "x");
  const fs::path other = at.resource_pack("resourcepacks/y.zip.disabled", "y");
  at.resource_pack("resourcepacks/x.zip", "taken");
  // The blocked item comes second, so y.zip.disabled would already have been renamed if
  // destinations were checked one at a time during the moves.
  auto taken = change(ContentKind::ResourcePack, {other, off}, true);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().full_text(), "Content destination already exists");
  // The double slash spells the same file as the first path, so comparing the raw strings would
  // miss the duplicate.
  auto twice =
      change(ContentKind::ResourcePack, {other, in_game("resourcepacks//y.zip.disabled")}, true);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().full_text(), "Duplicate content selection");
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(in_game("resourcepacks/y.zip")));
}

TEST_F(NorvaleChanges, ModsRecordTheirStateAndKeepTheirNameWhenDisabled) {
  const fs::path on = at.mod("norvale-mods/a.nvmod", "alpha");
  const fs::path off = at.mod("norvale-mods/b.nvmod.disabled", "beta");
  at.mods_list("# kept\nmod.alpha:true\n");
  // Disabling a mod changes only its line in the list, so the file stays a.nvmod. Enabling
  // b.nvmod.disabled does both: it drops the suffix and records mod.beta as true.
  ASSERT_TRUE(change(ContentKind::Mod, {on}, false));
  EXPECT_TRUE(fs::exists(on));
  EXPECT_EQ(mods_list(), "# kept\nmod.alpha:false\n");
  ASSERT_TRUE(change(ContentKind::Mod, {off}, true));
  EXPECT_TRUE(fs::exists(in_game("norvale-mods/b.nvmod")));
  // Existing lines, including the comment, keep their place, and a mod with no line yet is
  // appended at the end.
  EXPECT_EQ(mods_list(), "# kept\nmod.alpha:false\nmod.beta:true\n");

  // A manifest that fails validation stops the whole selection before anything moves.
  const fs::path reserved = at.mod("norvale-mods/r.nvmod.disabled", "vantor_lumwing");
  const fs::path fine = at.mod("norvale-mods/c.nvmod.disabled", "gamma");
  auto refused = change(ContentKind::Mod, {fine, reserved}, true);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_text(), HasSubstr("reserved Lumwing integration name"));
  EXPECT_TRUE(fs::exists(fine));
}

TEST_F(NorvaleChanges, AFailedRenameMovesTheEarlierOnesBack) {
  std::vector<fs::path> picked;
  for (std::string name : {"a", "b", "c"})
    picked.push_back(at.resource_pack("resourcepacks/" + name + ".zip", name));
  struct Case {
    int failing_calls;  // the 2nd rename fails, and with 2 also moving the 1st back
    std::string expected;
  };
  // The order of the cases matters: the first restores a.zip, so the second starts from the same
  // files, but the second leaves a.zip disabled.
  for (const Case& c : {Case{1, "Rename"}, Case{2, "Restore Norvale content after failure"}}) {
    SCOPED_TRACE(c.expected);
    platform::faults::Scope faults;
    // With one failing call, a moves, b fails and a moves back. With two, the move back fails as
    // well, so a stays as a.zip.disabled. In both cases c is left untouched.
    platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, c.failing_calls, 1);
    auto failed = change(ContentKind::ResourcePack, picked, false);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().short_text(), HasSubstr(c.expected));
    EXPECT_THAT(failed.error().root(), HasSubstr("os error 5"));
    EXPECT_FALSE(fs::exists(in_game("resourcepacks/b.zip.disabled")));
    EXPECT_TRUE(fs::exists(picked[2]));
    EXPECT_EQ(fs::exists(picked[0]), c.failing_calls == 1);
    EXPECT_EQ(fs::exists(in_game("resourcepacks/a.zip.disabled")), c.failing_calls == 2);
  }
}

TEST_F(NorvaleChanges, RemovalDropsReceiptsAndRecordsRemovedModsAsDisabled) {
  const fs::path dir = at.put(".vantor-disabled/resourcepacks/P/pack.mcmeta", "{}").parent_path();
  const fs::path zip = at.resource_pack("resourcepacks/x.zip.disabled", "x");
  // Receipts name the enabled path, so removing the disabled P and x.zip.disabled must match
  // resourcepacks/P and resourcepacks/x.zip. X.zip differs only in case and must stay, and the
  // bare 3 must not make the removal fail.
  at.put("mod-browser.json", R"({"owner":"tool","entries":[
    {"file":"resourcepacks/P","project":"p"},
    {"file":"resourcepacks/X.zip","project":"case"},
    {"file":"resourcepacks/x.zip","project":"x"}, 3],"after":true})");
  auto removed = remove(ContentKind::ResourcePack, {dir, zip});
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(zip));
  const std::string receipts = test::read_file(in_game("mod-browser.json"));
  EXPECT_THAT(receipts, HasSubstr("\"owner\": \"tool\""));
  EXPECT_THAT(receipts, HasSubstr("\"after\": true"));
  EXPECT_THAT(receipts, HasSubstr("resourcepacks/X.zip"));
  EXPECT_THAT(receipts, ::testing::Not(HasSubstr("resourcepacks/P")));
  // The quoted x matches only the project value of the dropped entry; the X.zip entry has the
  // project "case".
  EXPECT_THAT(receipts, ::testing::Not(HasSubstr("\"x\"")));

  const fs::path mod = at.mod("norvale-mods/a.nvmod", "alpha");
  // This file is no archive, so it yields no mod name to record: removal succeeds and the list
  // stays as it was.
  const fs::path unreadable = at.put("norvale-mods/bad.nvmod", "not an archive");
  at.mods_list("mod.alpha:true\n");
  fs::remove(in_game("mod-browser.json"));
  ASSERT_TRUE(remove(ContentKind::Mod, {unreadable}));
  EXPECT_EQ(mods_list(), "mod.alpha:true\n");
  ASSERT_TRUE(remove(ContentKind::Mod, {mod}));
  // The line for a removed mod is set to false, not deleted.
  EXPECT_EQ(mods_list(), "mod.alpha:false\n");
  EXPECT_FALSE(fs::exists(in_game("mod-browser.json"))) << "no receipts, none written";
}

TEST_F(NorvaleChanges, ALinkSwappedInBeforeRemovalDeletesNothingOutside) {
  const fs::path kept = at.write_outside("precious/file.txt", "keep me");
  const fs::path dir = at.put("resourcepacks/P/pack.mcmeta", "{}").parent_path();
  const fs::path zip = at.resource_pack("resourcepacks/z.zip", "z");
  // The hook runs for each item before it is deleted and puts a link to the outside directory in
  // its place, so following the link would delete file.txt.
  set_removal_hook([&](const fs::path& item) {
    fs::remove_all(item);
    fs::create_directory_symlink(kept.parent_path(), item);
  });
  auto removed = remove(ContentKind::ResourcePack, {dir, zip});
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_EQ(test::read_file(kept), "keep me");
  // symlink_status examines the entry itself, so a leftover link would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << "the link itself goes";
  EXPECT_FALSE(fs::exists(fs::symlink_status(zip)));

  // A content folder swapped for a link is no longer the instance's folder at all.
  const fs::path again = at.put("resourcepacks/Q/pack.mcmeta", "{}").parent_path();
  // Here the parent is swapped instead of the item. Creating Q in the outside directory keeps
  // resourcepacks/Q resolving to a real directory, so only a check of the parent can stop the
  // deletion.
  set_removal_hook([&](const fs::path&) {
    fs::rename(in_game("resourcepacks"), in_game("moved"));
    fs::create_directory_symlink(kept.parent_path(), in_game("resourcepacks"));
    fs::create_directory(kept.parent_path() / "Q");
  });
  auto refused = remove(ContentKind::ResourcePack, {again});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_text(), HasSubstr("Content directory is not a real directory"));
  EXPECT_TRUE(fs::exists(kept.parent_path() / "Q"));
  EXPECT_EQ(test::read_file(kept), "keep me");
}

TEST_F(NorvaleChanges, TheContentPageReachesTheCompanionOperations) {
  install_norvale_content_hooks();
  const fs::path zip = at.resource_pack("resourcepacks/x.zip", "x");
  auto disabled =
      content::change_content_items(at.data_dir(), at.kId, ContentKind::ResourcePack, {zip}, false);
  ASSERT_TRUE(disabled) << disabled.error().full_text();
  EXPECT_TRUE(fs::exists(in_game("resourcepacks/x.zip.disabled")));
  ASSERT_TRUE(content::remove_content_items(at.data_dir(), at.kId, ContentKind::ResourcePack,
                                            {in_game("resourcepacks/x.zip.disabled")}));
  EXPECT_FALSE(fs::exists(in_game("resourcepacks/x.zip.disabled")));
  auto listed = content::list_instance_content(at.data_dir(), at.kId, ContentKind::ResourcePack);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // TearDown resets only the removal hook, so the hooks installed for this test are cleared here
  // to keep them from reaching later tests.
  content::set_companion_content_changes({});
  content::set_norvale_content_lister({});
}

}  // namespace
}  // namespace vantor::game::norvale_content
