#include <gtest/gtest.h>
#include <sys/wait.h>

#include "game/norvale/build_trust.h"
#include "platform/companion_names.h"
#include "records/json.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::test {
namespace {

int exit_code(const ProbeRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

TEST(NorvaleProbe, BuildCheckAndInstanceRecord) {
  TempDir dir;
  TestSigner signer;
  const auto official = dir.write("official.keys", "# test key\n" + signer.key_line() + "\n");
  const auto other = dir.write("other.keys", TestSigner().key_line());
  const auto build = dir.write("build.json", records::write_json_pretty(signed_build(signer)));
  const std::string file = " " + build.string() + " ";

  ProbeRun run =
      run_probe("norvale build" + file + "--file " + std::string(platform::kNorvaleClientArchive) +
                " --official-keys " + official.string());
  EXPECT_EQ(run.out, "official\n" + std::string(64, 'a') + "\n");
  EXPECT_EQ(exit_code(run), 0);
  EXPECT_EQ(probe_output("norvale build" + file + "--official-keys " + other.string() +
                         " --legacy-keys " + official.string()),
            "legacy\n");
  run = run_probe("norvale build" + file + "--official-keys " + other.string());
  EXPECT_EQ(run.out, "error: " + std::string(game::norvale::kNoKeyMatches) + "\n");
  EXPECT_EQ(exit_code(run), 1);
  if (game::norvale::built_in_trust_keys().official.empty() &&
      game::norvale::built_in_trust_keys().legacy.empty()) {
    EXPECT_EQ(probe_output("norvale build" + file),
              "error: " + std::string(game::norvale::kNoReleaseKey) + "\n");
  }

  const std::string where = " --data-dir " + (dir / "data").string() + " --instance 4";
  const std::string keys = " --official-keys " + official.string();
  EXPECT_EQ(probe_output("norvale record read" + where + keys), "none\n");
  run = run_probe("norvale record write" + file + where + keys);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(exit_code(run), 0);
  EXPECT_EQ(probe_output("norvale record read" + where + keys),
            std::string(kTestBuildVersion) + "\n");
  EXPECT_EQ(probe_output("norvale record read" + where + " --official-keys " + other.string()),
            "error: " + std::string(game::norvale::kNoKeyMatches) + "\n");
}

}  // namespace
}  // namespace vantor::test
