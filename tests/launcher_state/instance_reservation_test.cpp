/*
 * Exercises the step that gives a new instance its id and directory on disk, and the publishing of
 * the provider marker inside it. A reservation checks that the storage is made of real
 * directories, picks an id above the numeric names found there, creates that directory and then
 * writes the marker. Failures before the directory exists leave nothing behind; later ones keep
 * the directory and name it in the message. The tests work on real temporary directories and
 * inject faults where a system call has to fail.
 */
#include "launcher_state/instance_reservation.h"

#include <gtest/gtest.h>

#include <limits>

#include "game/modpack/instance_provider.h"
#include "launcher_state/store/paths.h"
#include "platform/faults.h"
#include "support/temp_dir.h"

namespace vantor::launcher_state {
namespace {

// Gives a fixed text for success, so a comparison with an expected message fails readably when the
// call went through.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().full_text();
}

Instance record_with_id(InstanceId id) {
  Instance i;
  i.id = id;
  i.name = "New";
  i.version = "1.21.4";
  return i;
}

// The exact bytes of a marker, with two-space indentation and no newline at the end.
constexpr std::string_view kLocalMarker = "{\n  \"schema\": 1,\n  \"provider\": \"local\"\n}";

TEST(ReserveInstanceDirectory, CreatesTheDataDirectoryAndTheFirstInstance) {
  test::TempDir dir;
  // None of the three levels exists yet; the reservation creates them.
  const fs::path data = dir / "a/b/data";
  CancelFlag cancel;
  auto reserved = reserve_instance_directory(data, record_with_id(1), cancel);
  ASSERT_TRUE(reserved) << error_of(reserved);
  EXPECT_EQ(reserved->id, 1u);
  EXPECT_TRUE(fs::is_directory(data / "instances/1"));
  EXPECT_EQ(test::read_file(data / "instances/1/instance-provider.json"), kLocalMarker);
}

TEST(ReserveInstanceDirectory, IdRisesAboveEveryNumericName) {
  test::TempDir dir;
  const fs::path instances = dir / "instances";
  // Of these, 3, 007 and +12 read as the ids 3, 7 and 12. The others carry a sign, letter or blank
  // that is not accepted, lack digits, or, in the case of the twenty nines, exceed 64 bits.
  for (const char* name : {"3", "007", "+12", "-4", "12a", " 5", "+", "99999999999999999999"})
    fs::create_directories(instances / name);
  dir.write("instances/10", "a file counts too");
  fs::create_symlink("/nonexistent", instances / "11");
  CancelFlag cancel;
  auto reserved = reserve_instance_directory(dir.path(), record_with_id(2), cancel);
  ASSERT_TRUE(reserved) << error_of(reserved);
  // The highest id on disk is 12, so the next one is 13.
  EXPECT_EQ(reserved->id, 13u);
  EXPECT_TRUE(fs::is_directory(instances / "13"));

  // The record's own id wins when it is already higher.
  auto higher = reserve_instance_directory(dir.path(), record_with_id(50), cancel);
  EXPECT_EQ(higher.value().id, 50u);
}

TEST(ReserveInstanceDirectory, TheLastIdIsNeverHandedOut) {
  constexpr InstanceId kLast = std::numeric_limits<InstanceId>::max();
  test::TempDir dir;
  CancelFlag cancel;
  EXPECT_EQ(error_of(reserve_instance_directory(dir.path(), record_with_id(kLast), cancel)),
            "No unused instance IDs remain");
  // This is 2^64 - 1, the largest id, so there is nothing above it.
  fs::create_directories(dir / "instances/18446744073709551615");
  EXPECT_EQ(error_of(reserve_instance_directory(dir.path(), record_with_id(1), cancel)),
            "No unused instance IDs remain");
  fs::remove(dir / "instances/18446744073709551615");
  // One below the largest: the next id would be the largest itself, which is refused as well.
  fs::create_directories(dir / "instances/18446744073709551614");
  EXPECT_EQ(error_of(reserve_instance_directory(dir.path(), record_with_id(1), cancel)),
            "No unused instance IDs remain");
}

TEST(ReserveInstanceDirectory, StorageMustBeRealDirectories) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  // The link leads to a proper directory, so a check that follows links would accept it.
  fs::create_directory_symlink(dir / "real", dir / "linked");
  CancelFlag cancel;
  EXPECT_EQ(error_of(reserve_instance_directory(dir / "linked", record_with_id(1), cancel)),
            "Instance storage is not a real directory: " + (dir / "linked").string());
  dir.write("filed/instances", "");
  EXPECT_EQ(error_of(reserve_instance_directory(dir / "filed", record_with_id(1), cancel)),
            "Instance storage is not a real directory: " + (dir / "filed/instances").string());
  // Nothing was created through the link either.
  EXPECT_FALSE(fs::exists(dir / "real/instances"));
}

TEST(ReserveInstanceDirectory, CancelledBeforeTheDirectoryExistsLeavesNothing) {
  test::TempDir dir;
  CancelFlag cancel;
  cancel.cancel();
  auto r = reserve_instance_directory(dir / "data", record_with_id(1), cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().full_text(), "Operation cancelled");
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST(ReserveInstanceDirectory, FailuresAfterTheDirectoryKeepItAndNameIt) {
  test::TempDir dir;
  fs::create_directories(dir / "instances");
  CancelFlag cancel;
  const std::string os = ErrorChain::os(EIO).full_text();
  {
    platform::faults::Scope faults;
    // Stands for a directory that appears between picking the id and creating it. The reservation
    // fails instead of adopting the directory.
    platform::faults::inject(platform::FaultPoint::CreateDir, EEXIST);
    EXPECT_EQ(error_of(reserve_instance_directory(dir.path(), record_with_id(1), cancel)),
              "Reserve a fresh instance directory without replacing existing files: " +
                  ErrorChain::os(EEXIST).full_text());
  }
  {
    platform::faults::Scope faults;
    // The directory is created first and the marker's temporary file fails after it, so
    // instances/1 remains. The id is 1 again because the block above created nothing.
    platform::faults::inject(platform::FaultPoint::CreateTemp, EIO);
    EXPECT_EQ(error_of(reserve_instance_directory(dir.path(), record_with_id(1), cancel)),
              "Could not initialize the instance. Partial files, if any, remain at " +
                  (dir / "instances/1").string() +
                  ": Publish instance provider without replacing existing metadata: " + os);
    EXPECT_TRUE(fs::is_directory(dir / "instances/1"));
  }
  Instance norvale = record_with_id(2);
  norvale.runtime = Runtime::norvale({"v", "nightly", "c", "s"});
  // A companion instance is refused before anything is reserved.
  EXPECT_FALSE(reserve_instance_directory(dir.path(), norvale, cancel));
  EXPECT_FALSE(fs::exists(dir / "instances/2"));
}

TEST(PublishInstanceProvider, NeverReplacesAnExistingMarker) {
  test::TempDir dir;
  const fs::path marker = dir / "instances/5/instance-provider.json";
  // A missing instance directory is the system's not-found error.
  EXPECT_EQ(
      error_of(game::modpack::publish_instance_provider(dir.path(), 5, InstanceProvider::Local)),
      "No such file or directory (os error 2)");
  fs::create_directories(marker.parent_path());
  ASSERT_TRUE(game::modpack::publish_instance_provider(dir.path(), 5, InstanceProvider::Local));
  EXPECT_EQ(test::read_file(marker), kLocalMarker);
  // The same provider again: nothing to do. Another one: refused, the marker kept.
  EXPECT_TRUE(game::modpack::publish_instance_provider(dir.path(), 5, InstanceProvider::Local));
  // Refusing instead of overwriting keeps the first provider on record, as the unchanged bytes
  // below confirm.
  EXPECT_EQ(
      error_of(game::modpack::publish_instance_provider(dir.path(), 5, InstanceProvider::Modrinth)),
      "Existing instance provider differs; refusing to replace it");
  EXPECT_EQ(test::read_file(marker), kLocalMarker);
  // A marker that cannot be read in full is an error too, not a reason to write a new one. The
  // text is 13 characters long, which gives the column in the message.
  dir.write("instances/5/instance-provider.json", "{\"schema\": 1}");
  EXPECT_EQ(
      error_of(game::modpack::publish_instance_provider(dir.path(), 5, InstanceProvider::Local)),
      "Read existing instance provider: missing field `provider` at line 1 column 13");
}

}  // namespace
}  // namespace vantor::launcher_state
