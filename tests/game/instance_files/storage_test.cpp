/*
 * Checks the instance storage functions against real directories: choosing the next id, sweeping
 * folders left by crashed operations, validating group names, deleting an instance and preparing
 * its runtime folder. The tests build temporary trees, call the function and compare returned
 * values, exact error text and what remains on disk. Links are a recurring case: storage reached
 * through one is refused, and deletion or sweeping must leave the link's target intact.
 */
#include "game/instance_files/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <limits>
#include <set>

#include "game/instance_files/copy.h"
#include "game/modpack/import_lock.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vantor::game::instance_files {
namespace {

namespace fs = std::filesystem;

std::string error_text(const Status& s) { return s ? "" : s.error().full_text(); }

TEST(InstanceStorage, NextIdRisesAboveEveryNumericEntryOfAnyKind) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  // Names are read as numbers: 0009 counts as 9 and the file +12 below as 12, while -3, backup and
  // the lock name are ignored. The highest is 12, so a minimum of 5 gives 13 and a minimum of 20
  // stays 20.
  for (const char* name : {"7", "0009", "-3", "backup", ".vantor-pack-import.lock"})
    fs::create_directories(data / "instances" / name);
  dir.write("data/instances/+12", "a file counts too");
  const CancelFlag cancel;
  EXPECT_EQ(inspect_instance_storage(data, 5, cancel).value(), 13u);
  EXPECT_EQ(inspect_instance_storage(data, 20, cancel).value(), 20u);

  test::TempDir empty;
  EXPECT_EQ(inspect_instance_storage(empty / "new/data", 1, cancel).value(), 1u)
      << "missing storage is created";
  EXPECT_TRUE(fs::is_directory(empty / "new/data/instances"));

  EXPECT_EQ(inspect_instance_storage(data, 0, cancel).error().full_text(), "Invalid instance ID");
  // This is 2^64 - 1, the largest uint64_t, so one above it cannot be represented and the search
  // reports failure instead of wrapping to 0.
  fs::create_directories(data / "instances/18446744073709551615");
  EXPECT_EQ(inspect_instance_storage(data, 5, cancel).error().full_text(),
            "No unused instance IDs remain");
  EXPECT_EQ(inspect_instance_storage(empty / "new/data", std::numeric_limits<uint64_t>::max(),
                                     cancel)
                .error()
                .full_text(),
            "No unused instance IDs remain")
      << "the largest id is never handed out";

  CancelFlag cancelled;
  cancelled.cancel();
  EXPECT_TRUE(inspect_instance_storage(data, 5, cancelled).error().is_cancelled());
}

TEST(InstanceStorage, OrphanFoldersOfCrashedOperationsGoAndFreeTheirIds) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path instances = data / "instances";
  // 3 and 4 are the workspace's; a killed import left 5 empty, a killed copy left 6 with
  // only its staging; 7 is being copied right now; 8 holds something of the user's.
  for (const char* name : {"3", "4", "5", "6/.vantor-copy-AbC123/game/mods", "7",
                           "8/.vantor-copy-XyZ789", "9/game", "007", "+10"})
    fs::create_directories(instances / name);
  dir.write("data/instances/8/notes.txt", "mine");
  // 6 and 7 both hold nothing but a staging folder; the difference is that this object is alive
  // during the sweep, so it must stay in scope past the call.
  auto running = platform::TempDir::create(instances / "7", std::string(kCopyStagingPrefix));
  ASSERT_TRUE(running);
  // The link leads to a folder that looks like a crashed copy. Following it would delete files
  // outside the storage.
  fs::create_directory_symlink(dir / "elsewhere", instances / "11");
  fs::create_directories(dir / "elsewhere/.vantor-copy-QwE456");

  remove_orphan_instance_folders(data, {3, 4});
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(instances))
    left.insert(e.path().lexically_relative(instances));
  // 8 loses its stale staging folder and keeps the note. The iterator does not descend into
  // directory links, so 11 appears without children.
  const std::set<std::string> expected = {
      "3",   "4",           "7", running->path().lexically_relative(instances).string(),
      "8",   "8/notes.txt", "9", "9/game",
      "007", "+10",         "11"};
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(dir / "elsewhere/.vantor-copy-QwE456"));
  // The ids 5 and 6 are free again.
  fs::remove_all(instances / "7");
  fs::remove_all(instances / "8");
  fs::remove_all(instances / "9");
  fs::remove(instances / "11");
  fs::remove_all(instances / "+10");
  fs::remove_all(instances / "007");
  // The entries cleared above would have raised the next id, so they had to go first. With 3 and 4
  // left, the result is the requested minimum, 5.
  EXPECT_EQ(inspect_instance_storage(data, 5, CancelFlag()).value(), 5u);
}

TEST(InstanceStorage, OrphanFoldersStayWhileAnImportRuns) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "instances/5");
  // Another launcher's import: it keeps the folder it reserved empty until it publishes.
  platform::UniqueFd held(
      ::open((data / "instances" / std::string(modpack::kPackImportLockName)).c_str(),
             O_RDWR | O_CREAT, 0644));
  // flock belongs to the open file description, so this lock conflicts with a separately opened
  // descriptor even within one process and can play the other launcher.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  remove_orphan_instance_folders(data, {});
  EXPECT_TRUE(fs::is_directory(data / "instances/5"));
  held.reset();
  remove_orphan_instance_folders(data, {});
  EXPECT_FALSE(fs::exists(data / "instances/5"));
  // Nothing is created where there is no storage yet.
  remove_orphan_instance_folders(dir / "none", {});
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(InstanceStorage, LinkedStorageIsRefused) {
  test::TempDir dir;
  // The target contains a real instances folder, so the first refusal is due to the link at data
  // itself. The second half puts the link one level lower, at instances.
  fs::create_directories(dir / "elsewhere/instances");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data");
  const CancelFlag cancel;
  EXPECT_EQ(inspect_instance_storage(dir / "data", 1, cancel).error().full_text(),
            "Instance storage is not a real directory");
  EXPECT_EQ(error_text(delete_instance_files(dir / "data", 1)),
            "Instance storage must be a real directory, not a symbolic link");

  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "elsewhere/instances", dir / "real/instances");
  EXPECT_EQ(inspect_instance_storage(dir / "real", 1, cancel).error().full_text(),
            "Instance storage is not a real directory");
}

TEST(InstanceStorage, GroupNamesAreTrimmedAndMayHoldNoControlCharacter) {
  // Length is measured after trimming: 40 letters with two spaces on both sides, 44 characters in
  // all, pass, while 41 letters fail. The trailing tab is refused, so trimming does not hide it,
  // and U+0085 is a control character outside ASCII.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {" Friends ", true},
      {std::string(40, 'a'), true},
      {"  " + std::string(40, 'b') + "  ", true},
      {std::string(41, 'a'), false},
      {"Friends\t", false},
      {"A\u0085B", false},
      {"\u00e9t\u00e9 2024", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_group_name(c.text).has_value(), c.valid) << c.text;
  EXPECT_EQ(error_text(validate_group_name(std::string(41, 'a'))),
            "Enter a group of at most 40 printable characters");
}

TEST(InstanceStorage, DeletionRemovesLinksButNeverWhatTheyPointTo) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  dir.write("data/instances/4/game/mods/a.jar", "jar");
  dir.write("outside/keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", data / "instances/4/game/link");
  fs::create_symlink(dir / "outside/keep.txt", data / "instances/4/file-link");
  ASSERT_TRUE(delete_instance_files(data, 4));
  EXPECT_FALSE(fs::exists(data / "instances/4"));
  EXPECT_EQ(test::read_file(dir / "outside/keep.txt"), "keep");

  EXPECT_TRUE(delete_instance_files(data, 4)) << "already gone counts as deleted";
  EXPECT_TRUE(delete_instance_files(dir / "missing", 4));
  EXPECT_EQ(error_text(delete_instance_files(data, 0)), "Invalid instance ID");

  // Here the instance folder itself is the link, which is refused, unlike links inside a real
  // instance folder, which are removed.
  fs::create_directory_symlink(dir / "outside", data / "instances/5");
  EXPECT_EQ(error_text(delete_instance_files(data, 5)),
            "Expected a real directory, not a file or symbolic link: " +
                (fs::canonical(data) / "instances/5").string());
  EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
}

TEST(InstanceStorage, RuntimeStorageIsCreatedAndItsBuildRecordMustBeAFile) {
  test::TempDir dir;
  const fs::path data = dir / "fresh/data";
  ASSERT_TRUE(inspect_runtime_storage(data, 3));
  EXPECT_TRUE(fs::is_directory(data / "instances/3/game"));
  EXPECT_FALSE(is_norvale_instance(data, 3));

  fs::create_directory(data / "instances/3/norvale-instance.json");
  EXPECT_EQ(error_text(inspect_runtime_storage(data, 3)),
            "Norvale build metadata is not a regular file");
  fs::remove(data / "instances/3/norvale-instance.json");
  // A regular file at this path is enough; {} is accepted here although it lacks the fields a
  // build record needs.
  dir.write("fresh/data/instances/3/norvale-instance.json", "{}");
  EXPECT_TRUE(inspect_runtime_storage(data, 3));
  EXPECT_TRUE(is_norvale_instance(data, 3));

  dir.write("fresh/data/instances/6", "a file in the way");
  EXPECT_EQ(error_text(inspect_runtime_storage(data, 6)),
            "Runtime storage is not a real directory: " + (data / "instances/6").string());
  EXPECT_EQ(error_text(inspect_runtime_storage(data, 0)), "Invalid instance ID");
}

}  // namespace
}  // namespace vantor::game::instance_files
