/*
 * Checks that importing picked files into a companion instance is all or nothing. A pick is
 * validated, copied to a staging file in its target folder, published by hard link, and for mods
 * recorded as enabled in norvale-mods.txt. The tests break that path at different points: refused
 * picks, failed system calls, a source that changes during the copy, and a process killed midway.
 * After each they compare the files in the game directory, hidden staging files included, because
 * leftovers matter as much as the error text. The last test enters through the general content
 * module instead.
 */
#include "game/norvale_content/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "files_support.h"
#include "game/content/listing.h"
#include "game/content/local_changes.h"
#include "game/norvale_content/files.h"
#include "game/norvale_content/hooks.h"
#include "platform/faults.h"
#include "platform/file_locks.h"
#include "support/content_tree.h"
#include "support/crash_harness.h"

namespace vantor::game::norvale_content {
namespace {

using test_support::error_text;
using test_support::mod_package;
using test_support::mod_package_api;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantor::test::ZipEntry;

class NorvaleImportTest : public ::testing::Test {
 protected:
  // No lister is handed to the content module: the import reads the companion listing itself,
  // whether or not the module was told of it.
  NorvaleImportTest() { g.mark_companion(); }
  // The copy hook outlives a test unless it is cleared, and the one set below refers to locals of
  // the test body, so a later import would call into dead variables.
  ~NorvaleImportTest() override { set_import_copy_hook({}); }

  // Picks lie beside the instance in the same temporary directory, outside what tree() walks, so
  // sources do not show up in its result.
  fs::path pick(std::string_view name, const std::vector<ZipEntry>& entries) const {
    return g.dir.write("picked/" + std::string(name), vantor::test::make_zip(entries));
  }
  Result<uint64_t> import(ContentKind kind, const std::vector<fs::path>& paths) const {
    return import_norvale_content_files(g.data(), 7, kind, paths);
  }
  // Every name in the game directory's content folders, staging files included; the listing's
  // metadata caches are left out.
  std::vector<std::string> tree() const {
    std::vector<std::string> names;
    if (!fs::exists(g.game())) return names;
    for (auto it = fs::recursive_directory_iterator(g.game()); it != fs::end(it); ++it) {
      // Only the descent into .index is stopped. Directories are not listed themselves, so an
      // import that leaves an empty folder behind still compares equal to an empty tree.
      if (it->is_directory() && it->path().filename() == ".index") {
        it.disable_recursion_pending();
      } else if (!it->is_directory()) {
        names.push_back(it->path().lexically_relative(g.game()).string());
      }
    }
    // Directory iteration has no fixed order. Sorted by bytes, norvale-mods.txt comes before
    // norvale-mods/a.nvmod because '.' is less than '/', and hidden names come before plain ones;
    // the expected lists below follow that.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Members are destroyed in reverse order, so the fault scope ends before g and its temporary
  // directory go.
  test_support::CompanionGame g;
  platform::faults::Scope faults;
};

TEST_F(NorvaleImportTest, PublishesEveryPickAndEnablesTheMods) {
  const fs::path a = pick("a.nvmod", mod_package("alpha"));
  // The two package forms go to different folders in one import, and B keeps the case of its file
  // name.
  const fs::path b = pick("B.nvnmod", {{"norvale-native.json", R"({"id":"beta"})"}});
  g.write("norvale-mods.txt", "mod.other:false\n");
  auto count = import(ContentKind::Mod, {a, b});
  ASSERT_TRUE(count) << error_text(count);
  EXPECT_EQ(*count, 2u);
  EXPECT_THAT(tree(), ElementsAre("norvale-mods.txt", "norvale-mods/a.nvmod",
                                  "norvale-native-mods/B.nvnmod"));
  EXPECT_EQ(vantor::test::read_file(g.in_game("norvale-mods/a.nvmod")), vantor::test::read_file(a));
  // The foreign entry stays, and the new states follow in the order of the picks under the ids
  // from the manifests, not the file names.
  EXPECT_EQ(vantor::test::read_file(g.in_game("norvale-mods.txt")),
            "mod.other:false\nmod.alpha:true\nmod.beta:true\n");

  const fs::path shader = pick("s.nvshader", {{"shaders/a.fsh", "x"}});
  const fs::path pack = pick("p", {{"pack.mcmeta", R"({"pack":{"description":"x"}})"}});
  auto shaders = import(ContentKind::Shader, {shader});
  ASSERT_TRUE(shaders) << error_text(shaders);
  // The upper-case extension must be accepted, and the published file keeps it as p.ZIP.
  fs::rename(pack, g.dir / "picked/p.ZIP");
  auto packs = import(ContentKind::ResourcePack, {g.dir / "picked/p.ZIP"});
  ASSERT_TRUE(packs) << error_text(packs);
  EXPECT_THAT(tree(), ElementsAre("norvale-mods.txt", "norvale-mods/a.nvmod",
                                  "norvale-native-mods/B.nvnmod", "resourcepacks/p.ZIP",
                                  "shaderpacks/s.nvshader"));
}

TEST_F(NorvaleImportTest, RefusalsLeaveTheInstanceAsItWas) {
  // A disabled mod still occupies its enabled name: x.nvmod is refused because of this file,
  // although its id, fresh, is not in use.
  g.write_zip("norvale-mods/x.nvmod.disabled", mod_package("xmod"));
  g.write_zip("norvale-mods/installed.nvmod", mod_package("taken"));
  fs::create_directories(g.dir / "picked/dir.nvmod");
  const fs::path good = pick("good.nvmod", mod_package("good"));
  // Same id as good.nvmod under another file name, so only a comparison of ids within the batch
  // can refuse the pair.
  const fs::path other = pick("other.nvmod", mod_package("good"));
  fs::create_symlink(good, g.dir / "picked/link.nvmod");
  const fs::path big = g.dir.write("picked/big.nvmod", "");
  // One byte over the cap. Growing an empty file sets its size without writing that much data.
  fs::resize_file(big, kMaxImportedFileBytes + 1);
  const fs::path jar = g.dir.write("picked/m.jar", "jar");
  const std::string java =
      "Norvale mods use .nvmod or .nvnmod; Java mod JARs cannot run in Norvale";
  const std::string regular = "Content must be a regular file of at most 64 MiB";
  struct Case {
    ContentKind kind;
    std::vector<fs::path> picked;
    std::string error;
  };
  // Several rows put the valid good.nvmod first, so the failure comes from a later pick and the
  // tree check shows that the earlier one was not published on the way.
  const std::vector<Case> cases = {
      {ContentKind::Mod,
       {good, pick("x.nvmod", mod_package("fresh"))},
       "Content already exists: x.nvmod"},
      {ContentKind::Mod, {good, good}, "Content already exists: good.nvmod"},
      {ContentKind::Mod, {good, jar}, java},
      {ContentKind::ResourcePack, {g.dir.write("picked/p.rar", "rar")}, java},
      {ContentKind::Mod,
       {pick("d.nvmod.disabled", mod_package("d"))},
       "Import an enabled Norvale archive"},
      {ContentKind::Mod,
       {pick("again.nvmod", mod_package("taken"))},
       "A mod with id taken is already installed"},
      {ContentKind::Mod, {good, other}, "A mod with id good is already installed"},
      {ContentKind::Mod, {g.dir / "picked/link.nvmod"}, regular},
      {ContentKind::Mod, {g.dir / "picked/dir.nvmod"}, regular},
      {ContentKind::Mod, {big}, regular},
      {ContentKind::Mod,
       {good, pick("old.nvmod", mod_package_api("old", "0.1"))},
       "This Norvale mod requires an unsupported API"},
      {ContentKind::Mod, {g.dir / "picked/gone.nvmod"}, "?"},
  };
  const auto before = tree();
  for (const auto& c : cases) {
    auto result = import(c.kind, c.picked);
    // The question mark stands for a failure whose text is left open, here that of a file that
    // does not exist.
    if (c.error == "?") {
      EXPECT_FALSE(result) << c.picked.back();
    } else {
      EXPECT_EQ(error_text(result), c.error) << c.picked.back();
    }
    // Compared after each row, because a file left by one refusal could change the reason for the
    // next.
    EXPECT_EQ(tree(), before) << c.picked.back();
  }
}

TEST_F(NorvaleImportTest, FailedPublicationTakesBackWhatWasPublished) {
  const std::vector<fs::path> picked = {pick("a.nvmod", mod_package("a")),
                                        pick("b.nvmod", mod_package("b"))};
  // The fault lets the first hard link through and fails the second: a.nvmod is already published
  // when b.nvmod fails, so there is something to take back.
  platform::faults::inject(platform::FaultPoint::HardLink, EIO, 1, 1);
  EXPECT_THAT(error_text(import(ContentKind::Mod, picked)), StartsWith("Publish "));
  EXPECT_THAT(tree(), ElementsAre());

  // The mod states cannot be written: both files are taken back.
  platform::faults::inject(platform::FaultPoint::Rename, EIO);
  EXPECT_FALSE(import(ContentKind::Mod, picked));
  EXPECT_THAT(tree(), ElementsAre());

  // Taking back fails too: the rollback failure names the file left behind.
  platform::faults::inject(platform::FaultPoint::HardLink, EIO, 1, 1);
  platform::faults::inject(platform::FaultPoint::Unlink, EACCES);
  // The rollback failure leads the message, ahead of the publication error that caused it, since
  // it tells the user which path still holds a file.
  const std::string text = error_text(import(ContentKind::Mod, picked));
  EXPECT_THAT(text,
              StartsWith("Rollback failed for " + g.in_game("norvale-mods/a.nvmod").string()));
  EXPECT_THAT(text, HasSubstr("Partial files may remain; inspect the destination before retrying"));
  EXPECT_THAT(tree(), ElementsAre("norvale-mods/a.nvmod"));
}

TEST_F(NorvaleImportTest, AFileChangedWhileItIsCopiedIsNotPublished) {
  // The padding comes first, so the first chunk read holds only padding and the manifest
  // lies beyond it, where the rewritten file has its own.
  auto package = [](char fill, size_t size) {
    std::vector<ZipEntry> entries = mod_package("grown");
    // The padding must be longer than the 65536 bytes copied before the change. With 100000 bytes
    // of it, at least 34464 remain unread at that point, so the copy is still under way.
    entries.insert(entries.begin(), ZipEntry("pad.bin", std::string(size, fill)));
    return vantor::test::make_zip(entries);
  };
  const struct {
    const char* what;
    uint64_t at;  // bytes copied when the file changes
    std::function<void(const fs::path&)> change;
    std::string error;
  } cases[] = {
      {"grows past the cap after its size was read", 0,
       [](const fs::path& p) { fs::resize_file(p, kMaxImportedFileBytes + 1); },
       "Content exceeds 64 MiB"},
      {"rewritten in place, larger, during the copy", 65536,
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::trunc) << package('b', 150000);
       },
       std::string(kChangedWhileImported)},
      {"appended to during the copy", 65536,
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << std::string(1000, 'z');
       },
       std::string(kChangedWhileImported)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path picked = g.dir.write("picked/grown.nvmod", package('a', 100000));
    bool changed = false;
    set_import_copy_hook([&](const fs::path& path, uint64_t copied) {
      // The hook is called with the number of bytes copied so far, 0 meaning before the first
      // chunk. The flag limits it to one change, so the append does not repeat.
      if (path != picked || copied != c.at || changed) return;
      changed = true;
      c.change(path);
    });
    EXPECT_EQ(error_text(import(ContentKind::Mod, {picked})), c.error);
    // Without this a different chunk size, never stopping at exactly 65536, would leave the source
    // untouched and the row would not test a change at all.
    EXPECT_TRUE(changed);
    EXPECT_THAT(tree(), ElementsAre()) << "nothing published, no staging file left";
  }
}

TEST_F(NorvaleImportTest, StagingThatACrashedImportLeftIsSwept) {
  const std::string stale_mod = "norvale-mods/.vantor-import-AbC123.nvmod";
  const std::string stale_native = "norvale-native-mods/.vantor-import-Zz9Yy8.nvnmod";
  const std::string live = "norvale-mods/.vantor-import-LiVe01.nvmod";
  const std::string other_shape = "norvale-mods/.vantor-import-AbC123";
  // The four files differ in what the sweep may conclude. The two stale ones have the full staging
  // name and no lock, so they go, the native one too although only a .nvmod is imported. The one
  // without an extension is not a staging name and stays.
  for (const auto& rel : {stale_mod, stale_native, live, other_shape}) g.write(rel, "partial");
  // Another import, still running, holds its staging file's lock.
  auto held = platform::try_lock_whole_file(g.in_game(live));
  ASSERT_TRUE(held && *held);

  const fs::path a = pick("a.nvmod", mod_package("a"));
  auto count = import(ContentKind::Mod, {a});
  ASSERT_TRUE(count) << error_text(count);
  EXPECT_THAT(tree(), ElementsAre("norvale-mods.txt", other_shape, live, "norvale-mods/a.nvmod"));
}

// An import killed at any step is finished as far as it got: the next import takes back files
// a killed one published before it recorded their mods, so the folders and norvale-mods.txt
// agree and nothing of the killed run is left.
TEST_F(NorvaleImportTest, AKilledImportLeavesTheModsAndTheirStatesInAgreement) {
  const std::vector<fs::path> picked = {pick("a.nvmod", mod_package("alpha")),
                                        pick("b.nvmod", mod_package("beta"))};
  const fs::path instance = g.data() / "instances/7";
  // Restores the starting point: an empty game directory but for a list with one foreign entry.
  // The companion record lies above the game directory and survives the removal.
  const auto put_back = [&] {
    fs::remove_all(g.game());
    g.write("norvale-mods.txt", "mod.other:false\n");
  };
  put_back();
  const auto import_both = [&] { return import(ContentKind::Mod, picked).has_value(); };
  ASSERT_TRUE(import_both());
  // The result of an undisturbed import is the reference. It is taken over the whole instance
  // directory, so remains outside the game directory would show as well.
  const auto after = vantor::test::content_tree(instance);
  put_back();

  // These are the steps that make an import last: the link that publishes a file, the sync of a
  // directory, and the rename that replaces the list.
  for (auto point : {platform::FaultPoint::HardLink, platform::FaultPoint::FsyncDir,
                     platform::FaultPoint::Rename}) {
    const int kills = vantor::test::kill_at_each_step(point, import_both, [&](int) {
      // The next import: it finishes the work, or finds it done and refuses the duplicates.
      const auto again = import(ContentKind::Mod, picked);
      // Both answers are right, depending on the step. Killed before the states were recorded, the
      // published files are taken back and imported anew; killed after, the names are taken and
      // the import refuses them. The tree must equal the reference either way.
      EXPECT_TRUE(again || error_text(again).starts_with("Content already exists"))
          << error_text(again);
      const auto left = vantor::test::content_tree(instance);
      EXPECT_EQ(left, after) << vantor::test::describe_difference(left, after);
      // The next kill has to start from the same state, or its import would only meet the
      // duplicates of this round.
      put_back();
    });
    // If the import never reached the point, the check above would not have run and the loop would
    // pass without testing anything.
    EXPECT_GT(kills, 0) << static_cast<int>(point);
  }
}

TEST_F(NorvaleImportTest, TheContentModuleHandsCompanionImportsHere) {
  install_norvale_content_hooks();
  const fs::path a = pick("a.nvmod", mod_package("a"));
  auto imported = content::import_content_files(g.data(), 7, ContentKind::Mod, {a});
  // The handler is process-wide, so it is cleared before the assertion, which would return from
  // the test early and leave it set for later ones.
  content::set_companion_content_changes({});
  ASSERT_TRUE(imported) << error_text(imported);
  // The companion listing ran after the import: the folder's metadata cache holds the item.
  EXPECT_THAT(tree(), ElementsAre("norvale-mods.txt", "norvale-mods/a.nvmod"));
  // tree() skips .index, so the cache file has to be checked on its own.
  EXPECT_TRUE(fs::is_regular_file(g.in_game("norvale-mods/.index/metadata.json")));
}

}  // namespace
}  // namespace vantor::game::norvale_content
