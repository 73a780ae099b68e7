/*
 * Covers the files the launcher update keeps on disk: the pending and installed version records,
 * the paths of stored releases and the lock files. Records are written and read back through real
 * files in a temporary directory, with faults injected to show that a failed write changes
 * nothing. The remaining tests pin down version ordering, the form of a release identity, where
 * the installation is located and how a second lock holder is turned away.
 */
#include "launcher_update/version_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/faults.h"
#include "support/temp_dir.h"

namespace vantor::launcher_update {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A valid identity is 64 lowercase hexadecimal digits, which ReleaseIdentities checks from both
// sides.
const std::string kIdentity(64, 'a');

// The default size of 7 is the one that appears in the expected JSON text below.
Release release(std::string version, std::string sha = kIdentity, uint64_t size = 7) {
  return Release{std::move(version), Payload{std::move(sha), size}};
}

TEST(LauncherVersionRecords, WritesTheCompactFormsAndReadsThemBack) {
  test::TempDir dir;
  const auto pending = dir / "pending.json";
  ASSERT_TRUE(write_version_record(pending, release("0.2.0-rc.1+b.5")));
  EXPECT_EQ(test::read_file(pending), R"({"version":"0.2.0-rc.1+b.5","payload":{"sha256":")" +
                                          kIdentity + R"(","size":7}})");
  auto read = read_version_record(pending);
  // Two layers are checked: the outer result says whether reading worked, the inner optional
  // whether a record was there at all.
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().full_text());
  EXPECT_EQ(**read, release("0.2.0-rc.1+b.5"));

  const auto installed = dir / "installed.json";
  ASSERT_TRUE(write_installed_record(installed, Installed{release("0.1.0"), std::nullopt}));
  // The writer spells out an absent previous release as null, although the reader also accepts a
  // record that omits the key.
  EXPECT_THAT(test::read_file(installed), testing::EndsWith(R"(,"previous":null})"));
  ASSERT_TRUE(write_installed_record(installed, Installed{release("0.2.0"), release("0.1.0")}));
  auto both = read_installed_record(installed);
  ASSERT_TRUE(both) << both.error().full_text();
  EXPECT_EQ(both->previous, release("0.1.0"));
  // Two writes have replaced installed.json by now, and none of them may leave its temporary file
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_THAT(entry.path().filename().string(), testing::Not(StartsWith(".tmp")));
}

TEST(LauncherVersionRecords, ReadingRules) {
  test::TempDir dir;
  // Holds the payload keys in reverse order plus an unknown key. The sha256 value "x" is accepted
  // here because reading does not check the identity's form; release_executable_path does that
  // when the path is built.
  const std::string body = R"({"version":"1.0.0","payload":{"size":1,"sha256":"x"},"extra":[1]})";
  struct Case {
    const char* name;
    std::string text;
    bool installed;
    const char* error;  // nullptr: accepted
  };
  // The padding is trailing spaces, which JSON allows, so the two cap cases differ only in length:
  // a file of exactly kVersionRecordLimit bytes is read and one more byte is refused. A repeated
  // key is refused even when both values are equal.
  const Case cases[] = {
      {"keys in any order, unknown keys ignored", body, false, nullptr},
      {"exactly the size cap", body + std::string(kVersionRecordLimit - body.size(), ' '), false,
       nullptr},
      {"one byte over the cap", body + std::string(kVersionRecordLimit + 1 - body.size(), ' '),
       false, "Launcher version record is too large"},
      {"duplicate key", R"({"version":"1.0.0","version":"1.0.0","payload":{"sha256":"x","size":1}})",
       false, "duplicate field `version`"},
      {"not a semantic version", R"({"version":"1.0","payload":{"sha256":"x","size":1}})", false,
       "unexpected end of input while parsing patch version number"},
      {"missing size", R"({"version":"1.0.0","payload":{"sha256":"x"}})", false,
       "missing field `size`"},
      {"previous omitted", "{\"active\":" + body + "}", true, nullptr},
      {"previous null", "{\"active\":" + body + ",\"previous\":null}", true, nullptr},
      {"active missing", "{\"previous\":null}", true, "missing field `active`"},
  };
  for (const Case& c : cases) {
    const auto path = dir.write("record.json", c.text);
    // Stays empty when reading succeeds, so accepted cases can be checked by comparing it with "".
    std::string error;
    if (c.installed) {
      auto read = read_installed_record(path);
      if (read) {
        EXPECT_EQ(read->previous, std::nullopt) << c.name;
      } else {
        error = read.error().full_text();
      }
    } else {
      auto read = read_version_record(path);
      if (read) {
        EXPECT_TRUE(read->has_value()) << c.name;
      } else {
        error = read.error().full_text();
      }
    }
    if (!c.error) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
      // Parse failures name the record they come from.
      if (std::string_view(c.error) != "Launcher version record is too large") {
        EXPECT_THAT(error, StartsWith("Read " + path.string() + ": ")) << c.name;
      }
    }
  }
}

TEST(LauncherVersionRecords, MissingRecords) {
  test::TempDir dir;
  auto pending = read_version_record(dir / "pending.json");
  ASSERT_TRUE(pending);
  // No pending record is the normal state and reads as an empty optional, whereas a missing
  // installed record is an error.
  EXPECT_EQ(*pending, std::nullopt);
  auto installed = read_installed_record(dir / "installed.json");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().full_text(), "The installed launcher is missing its version record");
  // A bare file name has no parent directory, and the write is refused for that reason.
  auto nowhere = write_version_record("pending.json", release("1.0.0"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().full_text(), "Missing launcher directory");
}

TEST(LauncherVersionRecords, AFailedWriteKeepsTheOldRecordAndNoTemporary) {
  test::TempDir dir;
  const auto pending = dir / "pending.json";
  ASSERT_TRUE(write_version_record(pending, release("1.0.0")));
  const std::string before = test::read_file(pending);
  // These points make the write fail at different stages. In each of them the old text must still
  // be readable and pending.json must be the only entry, which rules out a leftover temporary
  // file.
  for (auto point : {platform::FaultPoint::Write, platform::FaultPoint::FsyncFile,
                     platform::FaultPoint::Rename}) {
    platform::faults::Scope scope;
    platform::faults::inject(point, EIO);
    EXPECT_FALSE(write_version_record(pending, release("2.0.0")));
    EXPECT_EQ(test::read_file(pending), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
      ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

TEST(LauncherVersionRecords, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Rows with build metadata compare as equal. Numeric pre-release parts compare as numbers, so
  // rc.10 is above rc.9, and they rank below alphabetic ones, so 1.0.0-1 is below 1.0.0-alpha.
  // When all earlier parts match, the longer list wins, as with alpha.1 over alpha.
  const Case cases[] = {
      {"1.2.3+build.5", "1.2.3", 0},     {"1.0.0+a", "1.0.0+b", 0},
      {"1.2.3-rc.1", "1.2.3", -1},       {"1.2.3-rc.10", "1.2.3-rc.9", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.10.0", "1.9.0", 1},
      {"0.1.1-beta.1", "0.1.0", 1},       {"2.0.0", "10.0.0", -1},
  };
  for (const Case& c : cases) {
    auto order = compare_release_versions(c.a, c.b);
    ASSERT_TRUE(order) << c.a;
    // Reduces the ordering to -1, 0 or 1 so it can be compared with the table.
    EXPECT_EQ(*order < 0 ? -1 : *order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  EXPECT_FALSE(is_newer_version("1.2.3+build.5", "1.2.3"));
  // A version that cannot be parsed counts as not newer, so it can never qualify as an update.
  EXPECT_FALSE(is_newer_version("not a version", "0.1.0"));
}

TEST(LauncherVersionRecords, ReleaseIdentities) {
  LauncherInstallation installation = launcher_installation_at("/install");
  auto path = release_executable_path(installation, kIdentity);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::path("/install/versions") / kIdentity /
                       launcher_executable_name());
  // Covers uppercase, one digit short, one too many and a non-hexadecimal letter. The last value
  // is 3 + 61 = 64 characters long, so a length check alone would let it climb out of the versions
  // directory.
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g", std::string("../") + std::string(61, 'a')}) {
    EXPECT_FALSE(is_release_identity(bad)) << bad;
    auto refused = release_executable_path(installation, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "Invalid launcher release identity");
  }
}

TEST(LauncherVersionRecords, TheInstallationLiesUnderTheLocalDataFolder) {
  test::TempDir dir;
  // All three variables point to different folders, so the expected path shows that only
  // XDG_DATA_HOME decides the location.
  test::ScopedEnv local("XDG_DATA_HOME", (dir / "local").c_str());
  test::ScopedEnv roaming("XDG_CONFIG_HOME", (dir / "roaming").c_str());
  test::ScopedEnv data("VANTOR_DATA_DIR", (dir / "elsewhere").c_str());
  auto installation = locate_launcher_installation();
  ASSERT_TRUE(installation) << installation.error().full_text();
  EXPECT_EQ(installation->dir, dir / "local/Morrowfen/Vantor/data/launcher-install");
  EXPECT_EQ(installation->executable, installation->dir / launcher_executable_name());
  EXPECT_FALSE(std::filesystem::exists(installation->dir)) << "locating creates nothing";
}

TEST(LauncherLocks, ASecondHolderIsBusyUntilTheFirstLetsGo) {
  test::TempDir dir;
  // The lock file's content is never touched.
  const auto path = dir.write("running.lock", "left by someone");
  auto first = try_lock_file(path);
  ASSERT_TRUE(first) << first.error().full_text();
  ASSERT_TRUE(std::holds_alternative<HeldLock>(*first));
  // The lock excludes a second attempt even within the same process. Busy is a successful result
  // here, and acquire_running_lock is what turns it into an error.
  auto second = try_lock_file(path);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(*second));
  auto running = acquire_running_lock(path);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().full_text(), "The installed launcher is already running");

  first->emplace<LockBusy>();  // closes the held file
  auto again = acquire_running_lock(path);
  EXPECT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(test::read_file(path), "left by someone");

  // A lock file that does not exist yet is created by the attempt to lock it.
  auto created = try_lock_file(dir / "launcher.lock");
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::holds_alternative<HeldLock>(*created));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "launcher.lock"));
}

}  // namespace
}  // namespace vantor::launcher_update
