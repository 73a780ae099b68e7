#include "game/instance_files/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "support/temp_dir.h"

namespace vantor::game::instance_files {
namespace {

namespace fs = std::filesystem;

std::string error_text(const Status& s) { return s ? "" : s.error().full_text(); }

TEST(InstanceStorage, NextIdRisesAboveEveryNumericEntryOfAnyKind) {
  test::TempDir dir;
  const fs::path data = dir / "data";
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

TEST(InstanceStorage, LinkedStorageIsRefused) {
  test::TempDir dir;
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
