// `vantor-probe ui` run from the shell as a script would run it: its commands operate the
// launcher's windows as a person does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "game/content_changes_support.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/workspace_records.h"
#include "page_doubles.h"
#include "support/fake_modrinth.h"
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

// The download road through the shell: the editor opens the browser, two mods are queued from
// the result list, the review brings the dependency of one along, and confirming installs all
// three as managed content. With a wrong byte on the CDN the installation rolls back, says why
// and leaves no file.
TEST(ProbeUiTest, QueueReviewAndInstallModsFromTheBrowser) {
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "a wrong CDN byte" : "the files as published");
    test::FakeModrinth fake;
    const test::PublishedVersion alpha{
        "va",
        "ALPHA001",
        "alpha.jar",
        test::content_bytes("alpha"),
        "1.0",
        "release",
        R"([{"dependency_type":"required","project_id":"LIBRARY1"}])"};
    const test::PublishedVersion beta{"vb", "BETA0001", "beta.jar", test::content_bytes("beta"),
                                      "2.0"};
    const test::PublishedVersion library{"vl", "LIBRARY1", "library.jar",
                                         test::content_bytes("library"), "3.0"};
    for (const auto& [version, title] :
         {std::pair{&alpha, "Alpha"}, std::pair{&beta, "Beta"}, std::pair{&library, "Library"}}) {
      fake.add_project(test::project_json(version->project, title));
      fake.add_versions(version->project, "[" + test::version_json(*version) + "]");
      std::string bytes = version->bytes;
      if (tampered && version == &library) bytes.back() = static_cast<char>(bytes.back() ^ 1);
      fake.serve_file(test::cdn_path(*version), std::make_shared<const std::string>(bytes));
    }
    test::TempDir dir;
    ls::Workspace workspace;
    workspace.instances = {doubles::instance(1, "Probe", "1.21.1", ls::Loader::Fabric)};
    workspace.next_id = 2;
    dir.write("data/workspace.json",
              ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
    std::string script =
        "go Content 1\n"
        "wait content-title Mods (0 installed)\n"
        "click content-download\n"
        "wait content-picker\n"
        "wait catalog-visible-results\n"
        "dump\n"
        "click catalog-visible-results#0\n"
        "wait content-preview-title Alpha\n"
        "click content-picker-toggle\n"
        "click catalog-visible-results#1\n"
        "wait content-preview-title Beta\n"
        "click content-picker-toggle\n"
        "wait content-queue-count 2 selected\n"
        "click content-review-queue-button\n"
        "wait content-review-dependency-LIBRARY1\n"
        "dump\n"
        "click content-confirm-install\n";
    script += tampered ? "wait content-error\n"
                         "dump\n"
                       : "wait content-notice Installed 3 new\n"
                         "close\n"
                         "wait content-title Mods (3 installed)\n"
                         "dump\n";
    dir.write("script.txt", script);
    std::string options = " --ca '" + test::test_ca_file() + "'";
    for (const auto& rule : fake.connect_to()) options += " --connect-to " + rule;
    const test::ProbeRun run =
        test::run_probe("ui --data-dir '" + (dir / "data").string() + "'" + options + " < '" +
                            (dir / "script.txt").string() + "'",
                        "env -u VANTOR_WORKSPACE_FILE -u VANTOR_DATA_DIR");
    ASSERT_EQ(run.status, 0) << run.out;
    // The review lists both queued projects checked, and the dependency that comes along.
    for (const char* line : {" content-queued-ALPHA001 on checked \"Alpha\"\n",
                             " content-queued-BETA0001 on checked \"Beta\"\n",
                             " content-review-dependency-LIBRARY1 on \"Library\"\n",
                             " content-confirm-install on \"Confirm downloads\"\n"})
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    const fs::path mods = ls::instance_dir(dir / "data", 1) / "game/mods";
    if (!tampered) {
      // Listed by the titles their receipts give, so the editor's table holds managed content.
      for (const char* row : {"#0:2 on \"Alpha\"", "#1:2 on \"Beta\"", "#2:2 on \"Library\""})
        EXPECT_NE(run.out.find(std::string("W2 installed-content-table") + row + "\n"),
                  std::string::npos)
            << row << "\n"
            << run.out;
      for (const char* file : {"alpha.jar", "beta.jar", "library.jar"})
        EXPECT_TRUE(fs::exists(mods / file)) << file;
    } else {
      EXPECT_NE(run.out.find(" content-error on "), std::string::npos) << run.out;
      for (const char* file : {"alpha.jar", "beta.jar", "library.jar"})
        EXPECT_FALSE(fs::exists(mods / file)) << file;
    }
  }
}

}  // namespace
}  // namespace vantor::ui
