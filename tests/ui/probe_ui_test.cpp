// `vantor-probe ui` run from the shell as a script would run it: its commands operate the
// launcher's windows as a person does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "launcher_state/paths.h"
#include "launcher_state/workspace_records.h"
#include "page_doubles.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every select a page has can be chosen from: a combo that listens for the user's activation
// (the mod loader), the console's severity filter, which is a menu button, and a tab bar that
// listens for clicks (the console's source).
TEST(ProbeUiTest, ChooseOperatesEverySelect) {
  test::TempDir dir;
  ls::Workspace workspace;
  workspace.instances = {doubles::instance(1, "Probe", "1.21.1")};
  workspace.next_id = 2;
  dir.write("data/workspace.json",
            ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
  // The console starts on the newer log, the game's.
  const fs::path logs = ls::instance_dir(dir / "data", 1);
  dir.write(fs::relative(logs / "installer.log", dir.path()).string(),
            "[INFO] Installer line\n[ERROR] Installer failure\n");
  fs::last_write_time(logs / "installer.log", fs::file_time_type::clock::now() - 1h);
  dir.write(fs::relative(logs / "launcher.log", dir.path()).string(), "[main/INFO] Game line\n");
  dir.write("script.txt",
            "go NewInstance\n"
            "choose loader Fabric\n"
            "wait loader-version\n"
            "go Console 1\n"
            "wait console-output Game line\n"
            "choose console-source Build & install\n"
            "wait console-output Installer line\n"
            "choose log-level Errors\n"
            "dump\n");
  const test::ProbeRun run = test::run_probe(
      "ui --data-dir '" + (dir / "data").string() + "' < '" + (dir / "script.txt").string() + "'",
      "env -u VANTOR_WORKSPACE_FILE -u VANTOR_DATA_DIR");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("W2 log-level on \"Errors\"\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" console-output on \"[ERROR] Installer failure\"\n"), std::string::npos)
      << run.out;
}

// Rows of item views are read and clicked by their place in the list: a Shift click on the
// installed table selects a range, which the dump marks; a resize reaches the window, and a
// file given with `files` answers the Add File dialog.
TEST(ProbeUiTest, RowsModifierClicksResizeAndFileAnswers) {
  test::TempDir dir;
  ls::Workspace workspace;
  workspace.instances = {doubles::instance(1, "Probe", "1.21.1", ls::Loader::Fabric)};
  workspace.next_id = 2;
  dir.write("data/workspace.json",
            ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
  const fs::path mods = ls::instance_dir(dir / "data", 1) / "game/mods";
  for (const char* name : {"alpha.jar", "beta.jar", "gamma.jar"})
    dir.write(fs::relative(mods / name, dir.path()).string(), "jar bytes");
  dir.write("picked/delta.jar", "more jar bytes");
  dir.write("script.txt",
            "go Content 1\n"
            "wait content-title Mods (3 installed)\n"
            "resize 900 640\n"
            "windows\n"
            "click installed-content-table#0\n"
            "click installed-content-table#2 shift\n"
            "dump\n"
            "files " +
                (dir / "picked/delta.jar").string() +
                "\n"
                "click content-import\n"
                "wait content-notice Imported 1 files.\n"
                "wait content-title Mods (4 installed)\n");
  const test::ProbeRun run = test::run_probe(
      "ui --data-dir '" + (dir / "data").string() + "' < '" + (dir / "script.txt").string() + "'",
      "env -u VANTOR_WORKSPACE_FILE -u VANTOR_DATA_DIR");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(" 900x640 active\n"), std::string::npos) << run.out;
  for (const char* row :
       {"#0:2 on selected \"alpha\"", "#1:2 on selected \"beta\"", "#2:2 on selected \"gamma\""})
    EXPECT_NE(run.out.find(std::string("W2 installed-content-table") + row + "\n"),
              std::string::npos)
        << row << "\n"
        << run.out;
  // The enable column reads as a check box; the existing line of the table itself stays.
  EXPECT_NE(run.out.find("W2 installed-content-table#0:0 on checked selected \"\"\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("W2 installed-content-table on \"\"\n"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(mods / "delta.jar"));
}

}  // namespace
}  // namespace vantor::ui
