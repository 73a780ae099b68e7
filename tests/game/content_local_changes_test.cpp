/*
 * Runs enable, disable, import and remove operations for one instance's content files against a
 * real directory tree in a temp dir. Tests write files by literal path, call the operation through
 * a short wrapper, then compare the error text and the sorted folder listing. Faults injected into
 * renames and unlinks break a batch halfway, which makes rollback, or the lack of it, visible on
 * disk. The literal "instances/7" paths must agree with the fixture's instance number, because
 * files are written through one and looked up through the other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/content/local_changes.h"
#include "platform/faults.h"
#include "platform/file_info.h"
#include "support/temp_dir.h"

namespace vantor::game::content {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes any result type with an error branch. An unexpected success is recorded as a non-fatal
// failure and gives an empty string, so the absent error is not read.
template <class R>
std::string error_text(const R& result) {
  EXPECT_FALSE(result.has_value());
  return result ? std::string() : result.error().full_text();
}

class LocalChangesTest : public ::testing::Test {
 protected:
  // Has to match the "7" directory in game(), which is spelled out as text there.
  static constexpr uint64_t kInstance = 7;
  LocalChangesTest() {
    fs::create_directories(folder(ContentKind::Mod));
    fs::create_directories(folder(ContentKind::ResourcePack));
  }
  fs::path game() const { return dir.path() / "instances" / "7" / "game"; }
  fs::path folder(ContentKind kind) const {
    return game() / std::string(content_kind_folder(kind));
  }
  fs::path mod(std::string_view name) const { return folder(ContentKind::Mod) / name; }
  // The listing is sorted because directory iteration order is unspecified while ElementsAre
  // compares by position. A missing folder counts as empty, and the ".index" entry is left out so
  // that listings hold content only.
  std::vector<std::string> names(const fs::path& at) const {
    std::vector<std::string> out;
    if (!fs::exists(at)) return out;
    for (const auto& e : fs::directory_iterator(at))
      if (e.path().filename() != ".index") out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  Status change(std::vector<fs::path> paths, bool enable, ContentKind kind = ContentKind::Mod) {
    return change_content_items(dir.path(), kInstance, kind, paths, enable);
  }
  test::TempDir dir;
};

TEST_F(LocalChangesTest, ArchivesAndPackFoldersGoBackAndForth) {
  dir.write("instances/7/game/mods/a.jar", "aaa");
  // An archive is disabled in place: the file stays in the mods folder and gains the ".disabled"
  // suffix, with its bytes unchanged.
  ASSERT_TRUE(change({mod("a.jar")}, false));
  EXPECT_THAT(names(folder(ContentKind::Mod)), ElementsAre("a.jar.disabled"));
  EXPECT_EQ(test::read_file(mod("a.jar.disabled")), "aaa");
  ASSERT_TRUE(change({mod("a.jar.disabled")}, true));
  ASSERT_TRUE(change({mod("a.jar")}, true));  // already enabled: nothing to do
  EXPECT_THAT(names(folder(ContentKind::Mod)), ElementsAre("a.jar"));

  dir.write("instances/7/game/resourcepacks/pack/pack.mcmeta", "{}");
  const fs::path pack = folder(ContentKind::ResourcePack) / "pack";
  ASSERT_TRUE(change({pack}, false, ContentKind::ResourcePack));
  // A pack folder gets no suffix. It moves to a parallel tree beside the content folders, and
  // enabling it takes the path inside that tree.
  const fs::path disabled = game() / ".vantor-disabled" / "resourcepacks" / "pack";
  EXPECT_EQ(test::read_file(disabled / "pack.mcmeta"), "{}");
  ASSERT_TRUE(change({disabled}, true, ContentKind::ResourcePack));
  EXPECT_TRUE(fs::exists(pack / "pack.mcmeta"));
}

TEST_F(LocalChangesTest, SelectionsAreRefusedBeforeAnythingChanges) {
  dir.write("instances/7/game/mods/a.jar", "a");
  dir.write("instances/7/game/mods/b.jar", "b");
  // Occupies the name that disabling b.jar would need, so that case collides.
  dir.write("instances/7/game/mods/b.jar.disabled", "old b");
  dir.write("instances/7/game/mods/sub/c.jar", "c");
  dir.write("instances/7/game/mods/readme.txt", "r");
  dir.write("elsewhere/d.jar", "d");
  // Gives a.jar a second spelling through a linked parent, so the duplicate can't be found by
  // comparing path text alone.
  fs::create_directory_symlink(folder(ContentKind::Mod), dir.path() / "link");
  // The link itself is a direct child of the mods folder and ends in .jar, which leaves its being
  // a link as the reason for refusal.
  fs::create_symlink(dir.path() / "elsewhere" / "d.jar", mod("e.jar"));
  struct Case {
    std::vector<fs::path> paths;
    std::string error;
  };
  const Case cases[] = {
      {{mod("a.jar"), dir.path() / "link" / "a.jar"}, "The same content item was selected twice"},
      {{mod("b.jar")}, "Destination already exists: "},
      {{mod("sub") / "c.jar"},
       "Content must be a direct child of this instance's content directory"},
      {{dir.path() / "elsewhere" / "d.jar"},
       "Content must be a direct child of this instance's content directory"},
      {{mod("e.jar")}, "Content actions do not follow symbolic links"},
      {{mod("sub")}, "Mods must be JAR files"},
      {{mod("readme.txt")}, "Unsupported content archive"},
      {{mod(".vantor-x.jar")}, "Reserved content file name"},
  };
  // One listing serves all cases: a refused selection must leave the folder as it was, so the
  // cases can share a tree.
  const auto before = names(folder(ContentKind::Mod));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_THAT(error_text(change(c.paths, false)), HasSubstr(c.error));
    EXPECT_EQ(names(folder(ContentKind::Mod)), before);
  }
}

TEST_F(LocalChangesTest, ASecondMoveThatFailsUndoesTheFirst) {
  for (auto name : {"a.jar", "b.jar", "c.jar"})
    dir.write("instances/7/game/mods/" + std::string(name), name);
  platform::faults::Scope faults;
  // With these counts the first rename goes through, the second fails with EIO, and the renames
  // that undo the first work again.
  platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 1, 1);
  auto result = change({mod("a.jar"), mod("b.jar"), mod("c.jar")}, false);
  EXPECT_THAT(error_text(result), StartsWith("Publish "));
  // This text would mean that the undo had failed as well; its absence tells a full rollback from
  // a partial one.
  EXPECT_THAT(error_text(result), Not(HasSubstr("Some content could not be restored")));
  EXPECT_THAT(names(folder(ContentKind::Mod)), ElementsAre("a.jar", "b.jar", "c.jar"));
  EXPECT_EQ(test::read_file(mod("a.jar")), "a.jar");
}

TEST_F(LocalChangesTest, ImportsCheckEveryFileFirstAndRollBack) {
  dir.write("picked/x.jar", "x");
  dir.write("picked/y.jar", "y");
  dir.write("other/x.jar", "x2");
  dir.write("picked/readme.txt", "r");
  dir.write("picked/z.jar.disabled", "z");
  dir.write("instances/7/game/mods/taken.jar", "t");
  dir.write("picked/taken.jar", "t2");
  auto import = [&](std::vector<fs::path> paths) {
    return import_content_files(dir.path(), kInstance, ContentKind::Mod, paths);
  };
  EXPECT_EQ(error_text(import({dir / "picked/readme.txt"})),
            "Unsupported file for Mods: readme.txt");
  // An archive with the disabled suffix can be enabled in place but not imported.
  EXPECT_EQ(error_text(import({dir / "picked/z.jar.disabled"})),
            "Unsupported file for Mods: z.jar.disabled");
  // Duplicates are judged by file name, since both files would land at mods/x.jar although their
  // source folders differ.
  EXPECT_EQ(error_text(import({dir / "picked/x.jar", dir / "other/x.jar"})),
            "Selected files have duplicate names: x.jar");
  EXPECT_THAT(error_text(import({dir / "picked/taken.jar"})),
              HasSubstr("Destination already exists: "));
  {
    // The block ends this object's lifetime before the import below, which has to succeed.
    platform::faults::Scope faults;
    platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 1, 1);
    EXPECT_THAT(error_text(import({dir / "picked/x.jar", dir / "picked/y.jar"})),
                StartsWith("Publish "));
  }
  EXPECT_THAT(names(folder(ContentKind::Mod)), ElementsAre("taken.jar"));
  ASSERT_TRUE(import({dir / "picked/x.jar", dir / "picked/y.jar"}));
  EXPECT_THAT(names(folder(ContentKind::Mod)), ElementsAre("taken.jar", "x.jar", "y.jar"));
}

TEST_F(LocalChangesTest, RemovalStopsAtTheFirstFailureAndRefusesPacksWithLinks) {
  dir.write("instances/7/game/resourcepacks/p/pack.mcmeta", "{}");
  fs::create_symlink("/etc/hostname", folder(ContentKind::ResourcePack) / "p" / "link");
  dir.write("instances/7/game/resourcepacks/q.zip", "q");
  auto remove = [&](std::vector<fs::path> paths) {
    return remove_content_items(dir.path(), kInstance, ContentKind::ResourcePack, paths);
  };
  const fs::path packs = folder(ContentKind::ResourcePack);
  // The valid q.zip comes first in the selection and still survives, so links are looked for in
  // the whole selection before anything is deleted.
  EXPECT_THAT(error_text(remove({packs / "q.zip", packs / "p"})),
              HasSubstr("Pack directories cannot contain symbolic links"));
  EXPECT_THAT(names(packs), ElementsAre("p", "q.zip"));
  fs::remove(packs / "p" / "link");
  dir.write("instances/7/game/resourcepacks/r.zip", "r");
  platform::faults::Scope faults;
  // Removal has no rollback: p and q.zip stay deleted when r.zip fails, and the error names the
  // item it stopped at.
  platform::faults::inject(platform::FaultPoint::Unlink, EBUSY, 1, 1);
  EXPECT_THAT(error_text(remove({packs / "p", packs / "q.zip", packs / "r.zip"})),
              StartsWith(format_context("Remove {}", packs / "r.zip")));
  EXPECT_THAT(names(packs), ElementsAre("r.zip"));
}

}  // namespace
}  // namespace vantor::game::content
