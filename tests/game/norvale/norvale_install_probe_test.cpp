/*
 * Runs the probe program's `norvale install` and `norvale ready` commands against a stored
 * workspace with one Norvale and one Java instance. The release comes from a GitHub fake, and the
 * keys and services from files named on the command line. The Norvale instance goes from "not
 * ready" through installation and preparation to "ready", while installing for the Java instance
 * and asking about an unknown id both fail.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "game/norvale/build_install.h"
#include "game/norvale/readiness.h"
#include "launcher_state/store/workspace_records.h"
#include "platform/companion_names.h"
#include "prepared_instance.h"
#include "support/fake_github_releases.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;
namespace ls = launcher_state;

// A probe killed by a signal has no exit code; -1 stands for that and cannot equal a real code,
// which lies in 0 to 255.
int exit_code(const ProbeRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

TEST(NorvaleInstallProbe, InstallsThePinnedBuildOfAWorkspaceInstance) {
  TempDir dir;
  TestSigner signer;
  FakeGitHubReleases github;
  const std::string archive = norvale_build_zip("norvale/");
  const game::norvale::Build build = build_for_archive(signer, archive);
  github.put_asset("vantor-test/norvale", build.tag, platform::kNorvaleClientArchive, archive);

  ls::Workspace workspace;
  ls::Instance companion;
  companion.id = 3;
  companion.name = "Companion";
  companion.runtime = ls::Runtime::norvale(build);
  ls::Instance java;
  java.id = 4;
  java.name = "Java";
  java.version = "1.21";
  workspace.instances = {companion, java};
  workspace.next_id = 5;
  const fs::path data = dir / "data";
  dir.write("data/workspace.json",
            ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}));
  const auto keys = dir.write("official.keys", signer.key_line() + "\n");
  const auto services =
      dir.write("services.json", R"({"official_repository":"vantor-test/norvale"})");
  const std::string options = " --data-dir " + data.string() + " --official-keys " + keys.string() +
                              " --services " + services.string() + github.probe_options();

  EXPECT_EQ(probe_output("norvale ready --data-dir " + data.string() + " --instance 3"),
            "not ready\n");
  ProbeRun run = run_probe("norvale install --instance 3" + options);
  const fs::path build_dir = game::norvale::norvale_build_dir(data, build);
  EXPECT_EQ(run.out, build_dir.string() + "\n");
  EXPECT_EQ(exit_code(run), 0);
  EXPECT_TRUE(fs::is_regular_file(build_dir / std::string(platform::kNorvaleClientProgram)));
  // A single download is enough because `build` already carries its checksums and signature.
  EXPECT_EQ(github.asset_downloads(), 1);
  // Readiness also needs the prepared marker, the instance record and the native client's record,
  // which this call writes.
  prepare_installed_instance(data, companion, game::norvale::TrustKeys{{signer.public_key()}, {}});
  EXPECT_EQ(probe_output("norvale ready --data-dir " + data.string() + " --instance 3"), "ready\n");

  run = run_probe("norvale install --instance 4" + options);
  EXPECT_EQ(run.out, "error: This is not a Norvale instance\n");
  EXPECT_EQ(exit_code(run), 1);
  EXPECT_EQ(probe_output("norvale ready --data-dir " + data.string() + " --instance 4"),
            "not ready\n");
  // Id 9 is in no workspace entry, which is a failure, while the Java instance gets an ordinary
  // "not ready" answer.
  EXPECT_EQ(exit_code(run_probe("norvale ready --data-dir " + data.string() + " --instance 9")), 1);
}

}  // namespace
}  // namespace vantor::test
