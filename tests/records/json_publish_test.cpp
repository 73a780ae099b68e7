/*
 * Checks that publishing a JSON file either puts the complete new bytes at the target or leaves
 * the old ones there. Faults are injected at the write, file flush, rename and directory flush
 * steps, and each outcome is judged by the returned result, the target's bytes and a listing of
 * its directory. The listing is what reveals a leftover temporary file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/faults.h"
#include "records/json.h"
#include "support/temp_dir.h"

namespace vantor::records {
namespace {

namespace fs = std::filesystem;
using platform::FaultPoint;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to make lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JsonPublish, ReplacesTheTargetAndCreatesTheParent) {
  test::TempDir dir;
  fs::path target = dir / "sub/dir/workspace.json";
  ASSERT_TRUE(publish_json(target, "{}\n", ".tmp", {.create_parent = true, .flush = true}));
  EXPECT_EQ(test::read_file(target), "{}\n");
  ASSERT_TRUE(publish_json(target, "{\"a\":1}", ".tmp"));
  EXPECT_EQ(test::read_file(target), "{\"a\":1}");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"workspace.json"});
}

TEST(JsonPublish, MissingParentIsRefusedWhenNotCreated) {
  test::TempDir dir;
  EXPECT_FALSE(publish_json(dir / "absent/x.json", "{}", ".tmp", {.create_parent = false}));
  // The listing also shows that the refused call did not create "absent".
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(JsonPublish, FailureLeavesTheOldTargetAndNoTemporaryFile) {
  test::TempDir dir;
  fs::path target = dir.write("identities.json", "old bytes\n");
  platform::faults::Scope scope;
  for (FaultPoint point : {FaultPoint::Rename, FaultPoint::Write, FaultPoint::FsyncFile}) {
    platform::faults::inject(point, EIO);
    // Flushing is requested because the FsyncFile fault needs a file flush to strike.
    auto r = publish_json(target, "new", ".vantor-identities-", {.flush = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code(), EIO);
    EXPECT_EQ(test::read_file(target), "old bytes\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"identities.json"});
  }
  // EXDEV is what rename reports across file systems. The checks below rule out falling back to a
  // copy over the target.
  platform::faults::inject(FaultPoint::Rename, EXDEV);
  EXPECT_FALSE(publish_json(target, "new", ".tmp"));
  EXPECT_EQ(test::read_file(target), "old bytes\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"identities.json"});
}

TEST(JsonPublish, AFailedDirectoryFlushStillPublishes) {
  test::TempDir dir;
  fs::path target = dir.write("identities.json", "old bytes\n");
  platform::faults::Scope scope;
  // The directory is flushed after the rename, when the new bytes are already in place. The call
  // therefore succeeds, and the error is carried in unflushed with durable() false.
  platform::faults::inject(FaultPoint::FsyncDir, EIO);
  auto r = publish_json(target, "new", ".vantor-identities-", {.flush = true});
  ASSERT_TRUE(r) << r.error().full_text();
  ASSERT_FALSE(r->durable());
  EXPECT_EQ(r->unflushed->os_code(), EIO);
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"identities.json"});
}

}  // namespace
}  // namespace vantor::records
