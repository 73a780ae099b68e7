#include "platform/tree_removal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;

// Each entry goes by what it is itself; whatever a link inside or at the entry points at stays.
TEST(RemoveEntryNofollow, RemovesTheEntryAndNothingItPointsAt) {
  test::TempDir dir;
  const fs::path kept = dir.write("outside/kept.txt", "keep");
  const fs::path folder = dir / "folder";
  dir.write("folder/file.zip", "x");
  dir.write("folder/tree/deep/a.txt", "a");
  fs::create_directory_symlink(kept.parent_path(), folder / "tree/deep/inner-link");
  fs::create_directory_symlink(kept.parent_path(), folder / "dir-link");
  fs::create_symlink(kept, folder / "file-link");
  for (const char* name : {"file.zip", "tree", "dir-link", "file-link"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(remove_entry_nofollow(folder, name));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name)));
  }
  EXPECT_EQ(test::read_file(kept), "keep");

  auto missing = remove_entry_nofollow(folder, "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  // The folder itself given as a link is refused, not entered.
  fs::create_directory_symlink(kept.parent_path(), dir / "folder-link");
  EXPECT_FALSE(remove_entry_nofollow(dir / "folder-link", "kept.txt"));
  for (const char* bad : {"", ".", "..", "a/b"})
    EXPECT_FALSE(remove_entry_nofollow(folder, bad)) << bad;
  EXPECT_EQ(test::read_file(kept), "keep");
}

}  // namespace
}  // namespace vantor::platform
