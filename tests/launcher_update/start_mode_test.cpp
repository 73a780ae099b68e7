/*
 * Checks how a launcher start is decided from its arguments, the path of the running executable
 * and the state of the installation directory. Every case ends in decide_launcher_start, which
 * yields a decision or an error whose exact text is compared. The fixture builds a real directory
 * tree, because the same arguments are judged differently for an executable under versions/ and
 * for one outside it, and session directories have to exist on disk.
 */
#include "launcher_update/start_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vantor::launcher_update {
namespace {

namespace fs = std::filesystem;

class StartModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(installation_.dir / "session-a1b2c3");
    // Has a valid session name but lies one level too deep, so only the check on its parent
    // directory can refuse it.
    fs::create_directories(installation_.dir / "deeper/session-x");
  }
  Result<CommandLineDecision> decide(std::vector<std::string> args, const fs::path& exe) {
    return decide_launcher_start(args, exe, installation_);
  }
  std::string error_of(std::vector<std::string> args, const fs::path& exe) {
    auto decision = decide(std::move(args), exe);
    return decision ? "(accepted)" : decision.error().full_text();
  }

  // The members below build their paths from dir_, so it has to stay declared first.
  test::TempDir dir_;
  LauncherInstallation installation_ = launcher_installation_at(dir_ / "install");
  fs::path stored_ = dir_.write("install/versions/" + std::string(64, 'a') + "/vantor", "x");
  fs::path portable_ = dir_.write("downloads/vantor", "x");
};

TEST_F(StartModeTest, CommandLineRefusals) {
  const std::string session = (installation_.dir / "session-a1b2c3").string();
  struct Case {
    std::vector<std::string> args;
    fs::path exe;
    const char* error;
  };
  // Each row breaks one rule. "versions" exists directly under the installation but lacks the
  // session- prefix, and the valid session passed with portable_ fails because that executable is
  // not a stored release.
  const Case cases[] = {
      {{"--setup", "x"}, portable_, "Usage: vantor --setup"},
      {{"--install-launcher", "--setup"}, portable_, "Usage: vantor --install-launcher"},
      {{"--SETUP"}, portable_, "Unknown launcher argument"},
      {{"/setup"}, portable_, "Unknown launcher argument"},
      {{"--vantor-managed-session"}, stored_, "Missing launcher session"},
      {{"--vantor-managed-session", session, session}, stored_, "Missing launcher session"},
      {{"--vantor-managed-session", (installation_.dir / "deeper/session-x").string()}, stored_,
       "Invalid launcher session"},
      {{"--vantor-managed-session", (installation_.dir / "versions").string()}, stored_,
       "Invalid launcher session"},
      {{"--vantor-managed-session", session}, portable_, "Invalid launcher session"},
      {{}, stored_, "Open the installed launcher shortcut to start this version"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(c.args, c.exe), c.error) << (c.args.empty() ? "" : c.args[0]);
  // A path that does not exist surfaces the system's own error text, not "Invalid launcher
  // session".
  EXPECT_EQ(error_of({"--vantor-managed-session", (dir_ / "missing").string()}, stored_),
            "No such file or directory (os error 2)");
}

TEST_F(StartModeTest, WindowsThatOpen) {
  auto setup = decide({"--setup"}, portable_);
  ASSERT_TRUE(setup);
  EXPECT_EQ(std::get<StartMode>(*setup).kind, StartMode::Kind::Setup);
  // A setup program opens setup wherever it lies, even inside the release store.
  const fs::path setup_exe = dir_.write("install/versions/" + std::string(64, 'b') + "/vantor-setup", "x");
  auto named = decide({}, setup_exe);
  ASSERT_TRUE(named);
  EXPECT_EQ(std::get<StartMode>(*named).kind, StartMode::Kind::Setup);
  auto portable = decide({}, portable_);
  ASSERT_TRUE(portable);
  EXPECT_EQ(std::get<StartMode>(*portable).kind, StartMode::Kind::Normal);
  // Failing to locate an installation must not stop a portable copy from opening normally.
  auto nowhere = decide_launcher_start({}, portable_, fail("no folders"));
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(std::get<StartMode>(*nowhere).kind, StartMode::Kind::Normal);

  auto managed = decide({"--vantor-managed-session", (installation_.dir / "session-a1b2c3").string()},
                        stored_);
  ASSERT_TRUE(managed) << managed.error().full_text();
  // A reference into managed, which therefore keeps the running lock held until the test ends; the
  // refusal checked last depends on that.
  const StartMode& mode = std::get<StartMode>(*managed);
  EXPECT_EQ(mode.kind, StartMode::Kind::ManagedSession);
  EXPECT_EQ(mode.session_dir, fs::canonical(installation_.dir / "session-a1b2c3"));
  ASSERT_TRUE(mode.running_lock);
  // A second session of the same installation is refused while this one holds the lock.
  EXPECT_EQ(error_of({"--vantor-managed-session", (installation_.dir / "session-a1b2c3").string()},
                     stored_),
            "The installed launcher is already running");
}

TEST_F(StartModeTest, TheStubRunsTheSupervisor) {
  // No installed.json: the supervisor is reached and says so.
  dir_.write("install/vantor", "stub");
  // Starting the installation's own executable without arguments leads to the supervisor, so its
  // error proves which path was taken.
  EXPECT_EQ(error_of({}, installation_.executable),
            "The installed launcher is missing its version record");
}

}  // namespace
}  // namespace vantor::launcher_update
