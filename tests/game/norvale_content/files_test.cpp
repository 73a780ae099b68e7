/*
 * Checks the rules that decide where an instance's content may live and which mods are on. A file
 * name and kind select a folder, a relative path is resolved without following links, and a
 * content file is accepted only as a direct item of a folder that suits it. The other half covers
 * norvale-mods.txt: reading it under a size cap, picking the enabled ids, and replacing it as a
 * whole. Each test builds its own temporary game directory, so none depends on another.
 */
#include "game/norvale_content/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files_support.h"
#include "platform/faults.h"

namespace vantor::game::norvale_content {
namespace {

using test_support::CompanionGame;
using test_support::error_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The folder follows from kind and extension together: .zip goes to resourcepacks or shaderpacks
// by kind and is no mod at all. Only a lower-case .disabled is taken off before the extension is
// compared, so x.nvmod.DISABLED has no known extension and gets no folder.
TEST(NorvaleContentFolder, ExtensionsCompareWithoutCaseAndTheSuffixExactly) {
  struct Case {
    std::string name;
    ContentKind kind;
    std::optional<std::string_view> folder;
  };
  const std::vector<Case> cases = {
      {"X.NVMOD", ContentKind::Mod, "norvale-mods"},
      {"x.nvmod.disabled", ContentKind::Mod, "norvale-mods"},
      {"x.nvmod.DISABLED", ContentKind::Mod, std::nullopt},
      {"Y.NVNMOD", ContentKind::Mod, "norvale-native-mods"},
      {"y.nvnmod.disabled", ContentKind::Mod, "norvale-native-mods"},
      {"m.jar", ContentKind::Mod, std::nullopt},
      {"p.zip", ContentKind::Mod, std::nullopt},
      {"p.ZIP.disabled", ContentKind::ResourcePack, "resourcepacks"},
      {"p.nvshader", ContentKind::ResourcePack, std::nullopt},
      {"s.NvShader", ContentKind::Shader, "shaderpacks"},
      {"s.zip", ContentKind::Shader, "shaderpacks"},
      {"s.rar", ContentKind::Shader, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(norvale_content_folder(c.name, c.kind), c.folder) << c.name;
}

TEST(NorvaleInstancePath, MakesRealDirectoriesAndRefusesLinksOnTheWay) {
  CompanionGame g;
  // Leading, doubled and trailing slashes are dropped, so this odd spelling resolves to the plain
  // path below the game directory, and create makes both levels.
  auto made = norvale_instance_path(g.data(), 7, "/.vantor-disabled//resourcepacks/", true);
  ASSERT_TRUE(made) << error_text(made);
  EXPECT_EQ(*made, g.in_game(".vantor-disabled/resourcepacks"));
  EXPECT_TRUE(fs::is_directory(*made));

  // Without create the tail may be missing.
  auto absent = norvale_instance_path(g.data(), 7, "shaderpacks/x", false);
  ASSERT_TRUE(absent) << error_text(absent);
  EXPECT_FALSE(fs::exists(g.in_game("shaderpacks")));

  // A link on the way, even to a directory inside the instance, and a file in the way.
  fs::create_directories(g.in_game("elsewhere"));
  fs::create_directory_symlink(g.in_game("elsewhere"), g.in_game("norvale-mods"));
  g.write("shaderpacks", "a file");
  // The refusal does not depend on create, so a lookup is as strict as a write.
  for (std::string_view rel : {"norvale-mods", "shaderpacks/inner"}) {
    for (bool create : {false, true}) {
      auto refused = norvale_instance_path(g.data(), 7, rel, create);
      // The error names the component that blocked the walk, not the whole request: for
      // shaderpacks/inner it is shaderpacks. With no slash, find gives npos and substr keeps the
      // whole name.
      const std::string step(rel.substr(0, rel.find('/')));
      EXPECT_EQ(error_text(refused),
                "Content directory is not a real directory: " + g.in_game(step).string())
          << rel;
    }
  }
}

TEST(CheckNorvaleContentFile, AcceptsOnlyDirectItemsOfTheKindsFolders) {
  CompanionGame g;
  g.write("norvale-mods/a.nvmod", "zip");
  g.write("norvale-mods/a.nvmod.disabled", "zip");
  g.write("norvale-native-mods/n.nvnmod", "zip");
  g.write("norvale-mods/n.nvnmod", "zip");
  g.write("norvale-mods/inner/b.nvmod", "zip");
  fs::create_directories(g.in_game("norvale-mods/dirmod"));
  fs::create_directories(g.in_game(".vantor-disabled/resourcepacks/packdir"));
  fs::create_directories(g.in_game(".vantor-disabled/norvale-mods/moddir"));
  g.write(".vantor-disabled/resourcepacks/p.zip", "zip");
  g.write("resourcepacks/r.zip", "zip");
  fs::create_symlink(g.in_game("resourcepacks/r.zip"), g.in_game("resourcepacks/link.zip"));
  // A link to a directory that would itself be accepted. It does not count as a directory, so its
  // name is judged like a file's and fails for want of an extension, which is why its expected
  // error differs from link.zip's.
  fs::create_directory_symlink(g.in_game(".vantor-disabled/resourcepacks/packdir"),
                               g.in_game("resourcepacks/linkdir"));
  g.write("elsewhere/o.zip", "zip");

  const std::string outside = "Content file is outside this instance or is a symbolic link";
  struct Case {
    std::string rel;
    ContentKind kind;
    std::string error;  // empty: accepted
  };
  // Directories need no extension, as dirmod shows. The disabled folder is for resource pack
  // directories alone: a zip is disabled by its suffix and stays in resourcepacks, so p.zip below
  // .vantor-disabled is refused, and so is a mod directory there.
  const std::vector<Case> cases = {
      {"norvale-mods/a.nvmod", ContentKind::Mod, ""},
      {"norvale-mods/a.nvmod.disabled", ContentKind::Mod, ""},
      {"norvale-native-mods/n.nvnmod", ContentKind::Mod, ""},
      {"norvale-mods/dirmod", ContentKind::Mod, ""},
      {".vantor-disabled/resourcepacks/packdir", ContentKind::ResourcePack, ""},
      {"resourcepacks/r.zip", ContentKind::ResourcePack, ""},
      // A native package in the plain mod folder, a nested item, the disabled folder for
      // a file or a mod, links, and items of another instance folder.
      {"norvale-mods/n.nvnmod", ContentKind::Mod, outside},
      {"norvale-mods/inner/b.nvmod", ContentKind::Mod, outside},
      {".vantor-disabled/resourcepacks/p.zip", ContentKind::ResourcePack, outside},
      {".vantor-disabled/norvale-mods/moddir", ContentKind::Mod, outside},
      {"resourcepacks/link.zip", ContentKind::ResourcePack, outside},
      {"resourcepacks/linkdir", ContentKind::ResourcePack, "Unsupported Norvale file"},
      {"elsewhere/o.zip", ContentKind::ResourcePack, outside},
      {"resourcepacks/r.zip", ContentKind::Mod, "Unsupported Norvale file"},
      {"norvale-mods/..", ContentKind::Mod, "Invalid content file name"},
      {"norvale-mods/.", ContentKind::Mod, "Invalid content file name"},
  };
  for (const auto& c : cases) {
    auto checked = check_norvale_content_file(g.data(), 7, c.kind, g.in_game(c.rel));
    EXPECT_EQ(checked ? std::string() : checked.error().full_text(), c.error) << c.rel;
  }
  // A well-placed name with no file behind it reports the system's own error, 2 being ENOENT,
  // rather than one of the content messages above.
  EXPECT_THAT(error_text(check_norvale_content_file(g.data(), 7, ContentKind::Mod,
                                                    g.in_game("norvale-mods/gone.nvmod"))),
              HasSubstr("os error 2"));
}

TEST(NorvaleModsList, ReadsUpToItsCapAndPicksEnabledLines) {
  CompanionGame g;
  // The game directory exists but holds no list; that reads as an empty text, not as a failure.
  fs::create_directories(g.game());
  auto absent = read_norvale_mods_list(g.data(), 7);
  ASSERT_TRUE(absent) << error_text(absent);
  EXPECT_EQ(*absent, "");

  // Only an exact mod.<id>:true line counts. A carriage return before the line break is tolerated,
  // but beta fails on its trailing space, MOD.gamma on its case, and mod.: on its empty id.
  const std::string text =
      "mod.alpha:true\r\nmod.beta:true \nMOD.gamma:true\nmod.delta:false\nmod.:true\n"
      "mod.eps:true";
  // Newlines pad the file to exactly the cap, which must still be read; the write further down is
  // one byte longer and must be refused.
  g.write("norvale-mods.txt", text + std::string(kMaxModStatesBytes - text.size(), '\n'));
  auto read = read_norvale_mods_list(g.data(), 7);
  ASSERT_TRUE(read) << error_text(read);
  EXPECT_THAT(enabled_norvale_mod_ids(*read), ElementsAre("alpha", "eps"));

  g.write("norvale-mods.txt", std::string(kMaxModStatesBytes + 1, '\n'));
  EXPECT_EQ(error_text(read_norvale_mods_list(g.data(), 7)), "Invalid Norvale mod settings");
  fs::remove(g.in_game("norvale-mods.txt"));
  g.write("real.txt", "mod.a:true\n");
  // The link's target is a small, well-formed list, so the link itself is the only ground for this
  // refusal.
  fs::create_symlink(g.in_game("real.txt"), g.in_game("norvale-mods.txt"));
  EXPECT_EQ(error_text(read_norvale_mods_list(g.data(), 7)), "Invalid Norvale mod settings");
}

TEST(WriteNorvaleModStates, KeepsOtherLinesAndAppendsTheStatesInOrder) {
  CompanionGame g;
  auto first = write_norvale_mod_states(g.data(), 7, {{"a", true}});
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_EQ(vantor::test::read_file(g.in_game("norvale-mods.txt")), "mod.a:true\n");

  // Lines for the ids being written are removed wherever they stand and the new states go to the
  // end. Ids match whole, so writing a keeps mod.ab. The carriage return goes, and mod.c needs no
  // line break after it to be recognised.
  g.write("norvale-mods.txt", "# comment\r\nmod.b:true\nmod.a:true\nmod.ab:false\nmod.c:true");
  // Id a is given twice and both lines are written in the order given, so the result holds
  // mod.a:false and later mod.a:true.
  auto written = write_norvale_mod_states(g.data(), 7, {{"a", false}, {"c", true}, {"a", true}});
  ASSERT_TRUE(written) << error_text(written);
  EXPECT_EQ(vantor::test::read_file(g.in_game("norvale-mods.txt")),
            "# comment\nmod.b:true\nmod.ab:false\nmod.a:false\nmod.c:true\nmod.a:true\n");

  // A failed replacement keeps the old list and leaves no temporary behind.
  platform::faults::Scope scope;
  // The new list takes the old one's place by a rename, so failing that step must leave the old
  // text whole.
  platform::faults::inject(platform::FaultPoint::Rename, EIO);
  EXPECT_FALSE(write_norvale_mod_states(g.data(), 7, {{"b", false}}));
  EXPECT_EQ(vantor::test::read_file(g.in_game("norvale-mods.txt")),
            "# comment\nmod.b:true\nmod.ab:false\nmod.a:false\nmod.c:true\nmod.a:true\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(g.game())) ++entries;
  // The one entry is norvale-mods.txt itself; a leftover temporary file would make it two.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vantor::game::norvale_content
