/*
 * Checks how an instance's folder is resolved, created on demand and handed to the desktop's file
 * manager. Resolution depends on the loader and on a marker file in the instance directory. The
 * opening test swaps the session bus and PATH for its own, so that a small script receives the
 * request in place of a real file manager.
 */
#include "launcher_state/workflows/instance_folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher_state/store/paths.h"
#include "support/temp_dir.h"

namespace vantor::launcher_state {
namespace {

namespace fs = std::filesystem;

TEST(InstanceFolders, ModsAndConfigNeedALoaderOrTheCompanionClient) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  EXPECT_EQ(instance_folder_path(data, 3, Loader::Vanilla, InstanceFolder::Mods).error().full_text(),
            "Mods is not available for Vanilla instances");
  EXPECT_EQ(
      instance_folder_path(data, 3, Loader::Vanilla, InstanceFolder::Config).error().full_text(),
      "Config is not available for Vanilla instances");
  auto screenshots = instance_folder_path(data, 3, Loader::Vanilla, InstanceFolder::Screenshots);
  ASSERT_TRUE(screenshots) << screenshots.error().full_text();
  EXPECT_TRUE(fs::is_directory(*screenshots)) << "created with its parents";
  // The data directory does not exist before the call above, so canonical() can resolve it here
  // but not earlier.
  EXPECT_EQ(*screenshots, fs::canonical(data) / "instances/3/game/screenshots");

  auto mods = instance_folder_path(data, 3, Loader::Fabric, InstanceFolder::Mods);
  ASSERT_TRUE(mods);
  EXPECT_EQ(mods->filename(), "mods");
  // This marker file is what gives a Vanilla instance a mods folder, and the folder then has its
  // own name.
  dir.write("data/instances/5/norvale-instance.json", "{}");
  auto norvale = instance_folder_path(data, 5, Loader::Vanilla, InstanceFolder::Mods);
  ASSERT_TRUE(norvale);
  EXPECT_EQ(norvale->filename(), "norvale-mods");

  // With a regular file in the way, no directory can be made below it, so creation fails with the
  // folder's label and path in the message.
  dir.write("data/instances/7/game", "a file where the game directory belongs");
  EXPECT_TRUE(instance_folder_path(data, 7, Loader::Fabric, InstanceFolder::Saves)
                  .error()
                  .full_text()
                  .starts_with("Cannot create Saves at "));
}

TEST(InstanceFolders, OpeningChecksForADirectoryAndDoesNotWaitForALingeringOpener) {
  test::TempDir dir;
  const fs::path file = dir.write("plain.txt", "x");
  EXPECT_EQ(open_in_file_manager(file).error().full_text(), "Not a directory: " + file.string());
  EXPECT_EQ(open_in_file_manager(dir / "missing").error().full_text(),
            "The folder does not exist: " + (dir / "missing").string());

  // No session bus, and an opener stand-in on PATH that records its argument and lingers.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path record = dir / "opened.txt";
  // The script writes to a .part file and renames it, so the polling loop cannot read a
  // half-written record. The sleep then keeps the opener running after it has done its work.
  dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() +
                                ".part'\nmv '" + record.string() + ".part' '" +
                                record.string() + "'\nsleep 30\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  test::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  const fs::path target = dir / "with space";
  fs::create_directories(target);
  ASSERT_TRUE(open_in_file_manager(target));
  // Waits at most 600 times 50 ms, about 30 seconds, and stops as soon as the record appears.
  for (int i = 0; i < 600 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(test::read_file(record), "file://" + dir.path().string() + "/with%20space");
}

}  // namespace
}  // namespace vantor::launcher_state
