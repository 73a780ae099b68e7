/*
 * Installs, opens, verifies and publishes launcher executables inside temporary directories, with
 * small shell scripts or plain text as the binary. install_launcher_from takes a build, keeps a
 * copy under a path derived from its SHA-256, places the stub at the installation's executable
 * path, and writes installed.json and a start menu entry. The stub, the version record and
 * launcher.lock decide whether it goes ahead, only renews the menu entry or refuses.
 */
#include "launcher_update/installation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "launcher_update/launcher_executable.h"
#include "support/process_table.h"
#include "support/temp_dir.h"

namespace vantor::launcher_update {
namespace {

using ::testing::HasSubstr;

class InstallationTest : public ::testing::Test {
 protected:
  Status install() { return install_launcher_from(installation_, build_, menu_); }
  // Works out the path from what build_ contains at the time of the call, so rewriting build_
  // changes the answer. build_ has to exist by then.
  std::filesystem::path stored() {
    auto digest = sha256_file(build_);
    return *release_executable_path(installation_, digest->sha256);
  }

  // Has to stay the first member: the three below are initialized from it in declaration order.
  test::TempDir dir_;
  std::filesystem::path build_ = dir_.write("build/vantor", "#!/bin/sh\necho launcher one\n");
  std::filesystem::path menu_ = dir_ / "menu";
  // The space in the directory name is deliberate, as it puts the quoting in the menu entry to the
  // test.
  LauncherInstallation installation_ = launcher_installation_at(dir_ / "Vantor Install/launcher-install");
};

TEST_F(InstallationTest, AFreshInstallationStoresRecordsPlacesTheStubAndTheMenuEntry) {
  ASSERT_TRUE(install());
  EXPECT_EQ(test::read_file(installation_.executable), test::read_file(build_));
  EXPECT_EQ(test::read_file(stored()), test::read_file(build_));
  auto installed = read_installed_record(installation_.dir / "installed.json");
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(installed->active.version, VANTOR_VERSION);
  EXPECT_EQ(installed->active.payload.size, test::read_file(build_).size());
  EXPECT_EQ(installed->previous, std::nullopt);
  const std::string entry = test::read_file(menu_ / start_menu_entry_name());
  // Without the quotes, the space in the path would split the command into two arguments.
  EXPECT_THAT(entry, HasSubstr("Exec=\"" + installation_.executable.string() + "\"\n"));
  EXPECT_THAT(entry, HasSubstr("StartupWMClass=org.lumwingteam.vantorkin\n"));
  EXPECT_TRUE(std::filesystem::status(installation_.executable).permissions() >=
              std::filesystem::perms::owner_exec);

  // Installed already: a newer build only writes the menu entry again.
  std::filesystem::remove(menu_ / start_menu_entry_name());
  const auto newer = dir_.write("build/vantor", "#!/bin/sh\necho launcher two\n");
  // The write above went to the same path, so build_ now holds the second script. The stub must
  // still contain the first one.
  ASSERT_TRUE(install());
  EXPECT_TRUE(std::filesystem::exists(menu_ / start_menu_entry_name()));
  EXPECT_THAT(test::read_file(installation_.executable), HasSubstr("launcher one"));
}

TEST_F(InstallationTest, RefusalsAndRepair) {
  // A stub without a version record belongs to someone else.
  test::TempDir other;
  // Uses a directory of its own, so the foreign stub does not get in the way of installation_
  // below.
  LauncherInstallation taken = launcher_installation_at(other / "install");
  other.write("install/" + taken.executable.filename().string(), "not ours");
  auto refused = install_launcher_from(taken, build_, menu_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "The launcher destination is already in use");

  // A running supervisor holds launcher.lock.
  std::filesystem::create_directories(installation_.dir);
  auto lock = try_lock_file(installation_.dir / "launcher.lock");
  // The lock stays held as long as this variant contains a HeldLock. install() runs in the same
  // process and must find it busy all the same.
  ASSERT_TRUE(lock && std::holds_alternative<HeldLock>(*lock));
  auto busy = install();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().full_text(), "The installed launcher is already running");
  // Putting another alternative into the variant destroys the HeldLock and so releases the lock;
  // the install below could not succeed otherwise.
  lock->emplace<LockBusy>();

  // A truncated stored copy of the same release is replaced.
  std::filesystem::create_directories(stored().parent_path());
  // The path carries the right digest while the file holds just the first line of the build, so
  // finding a file there is not enough: its content has to be checked. write() takes a path
  // relative to the temporary directory.
  dir_.write(std::filesystem::relative(stored(), dir_.path()).string(), "#!/bin/sh\n");
  ASSERT_TRUE(install());
  EXPECT_EQ(test::read_file(stored()), test::read_file(build_));
}

TEST_F(InstallationTest, TheOpenedLauncherIsReapedWhenItEndsFirst) {
  // A FIFO passes on the pid without polling: the script's write waits until the test opens the
  // reading end.
  const std::filesystem::path fifo = dir_ / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The script reports its own pid and ends at once, while the test process that started it lives
  // on. It is put in place by hand, with no install beforehand.
  dir_.write(std::filesystem::relative(installation_.executable, dir_.path()).string(),
             "#!/bin/sh\necho $$ > '" + fifo.string() + "'\n");
  std::filesystem::permissions(installation_.executable, std::filesystem::perms::owner_all);
  ASSERT_TRUE(open_launcher_executable(installation_));
  const std::string pid = test::read_fifo(fifo);
  ASSERT_FALSE(pid.empty());
  // On POSIX an ended child stays a zombie until its parent waits for it, so opening the launcher
  // must also arrange for that wait.
  EXPECT_TRUE(test::wait_until_reaped(std::stoi(pid))) << "the ended launcher was left a zombie";
}

TEST(LauncherExecutables, VerifyAndPublish) {
  test::TempDir dir;
  const auto file = dir.write("vantor", "abc");
  auto digest = sha256_file(file);
  ASSERT_TRUE(digest);
  // The published SHA-256 test value for "abc"; it also pins the digest format to lower-case hex.
  EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Payload good{digest->sha256, 3};
  EXPECT_TRUE(verify_launcher_executable(file, good));
  struct Case {
    std::filesystem::path path;
    Payload payload;
    const char* error;
  };
  std::filesystem::create_directories(dir / "folder");
  // The link leads to a file that would pass, yet it is refused: the path itself is examined, not
  // its target.
  std::filesystem::create_symlink(file, dir / "link");
  // The last two cases break one property at a time: the right digest with size 4 instead of 3,
  // then the right size with another digest. That way the size and checksum messages cannot stand
  // in for each other.
  const Case cases[] = {
      {dir / "folder", good, "Launcher executable is not a regular file"},
      {dir / "link", good, "Launcher executable is not a regular file"},
      {file, Payload{good.sha256, 4}, "Launcher executable has the wrong size"},
      {file, Payload{std::string(64, '0'), 3}, "Launcher executable checksum did not match"},
  };
  for (const Case& c : cases) {
    auto refused = verify_launcher_executable(c.path, c.payload);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().full_text(), c.error);
  }
  auto missing = verify_launcher_executable(dir / "missing", good);
  ASSERT_FALSE(missing);
  // A file that is not there reports the system's error code, not one of the messages above.
  EXPECT_EQ(missing.error().os_code(), ENOENT);

  const auto existing = dir.write("out/vantor", "old");
  // The last argument permits replacing an existing file: false refuses and leaves "old" in place,
  // true overwrites it.
  EXPECT_FALSE(publish_launcher_executable(file, existing, false));
  EXPECT_EQ(test::read_file(existing), "old");
  ASSERT_TRUE(publish_launcher_executable(file, existing, true));
  EXPECT_EQ(test::read_file(existing), "abc");
  // Counted after a refused and a successful publish, so leftovers of either one would show.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "out")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary is left";
}

}  // namespace
}  // namespace vantor::launcher_update
