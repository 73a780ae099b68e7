/*
 * Runs the probe program and compares what it prints and its exit code. One test takes a signed
 * build through `norvale build` with different key lists, then writes it as an instance record and
 * reads it back. The other starts a scripted companion program through `norvale helper` and checks
 * the reported events, the exit and the log file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "game/norvale/build_trust.h"
#include "platform/companion_names.h"
#include "records/json.h"
#include "support/companion_programs.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::test {
namespace {

// Gives -1 when the probe did not exit by itself, so that a crash does not pass for exit code 0 or
// 1.
int exit_code(const ProbeRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

TEST(NorvaleProbe, BuildCheckAndInstanceRecord) {
  TempDir dir;
  TestSigner signer;
  // The comment line and the trailing line feed have to be skipped by the key reader; the other
  // key list is written without them.
  const auto official = dir.write("official.keys", "# test key\n" + signer.key_line() + "\n");
  const auto other = dir.write("other.keys", TestSigner().key_line());
  const auto build = dir.write("build.json", records::write_json_pretty(signed_build(signer)));
  const std::string file = " " + build.string() + " ";

  ProbeRun run =
      run_probe("norvale build" + file + "--file " + std::string(platform::kNorvaleClientArchive) +
                " --official-keys " + official.string());
  // The first line names the list whose key matched. The second is the checksum of the file asked
  // for with `--file`, here 64 times "a"; without that option it is left out, as in the next call.
  EXPECT_EQ(run.out, "official\n" + std::string(64, 'a') + "\n");
  EXPECT_EQ(exit_code(run), 0);
  EXPECT_EQ(probe_output("norvale build" + file + "--official-keys " + other.string() +
                         " --legacy-keys " + official.string()),
            "legacy\n");
  run = run_probe("norvale build" + file + "--official-keys " + other.string());
  EXPECT_EQ(run.out, "error: " + std::string(game::norvale::kNoKeyMatches) + "\n");
  EXPECT_EQ(exit_code(run), 1);
  // The message appears where no key at all is available, so it is checked just when both built-in
  // lists are empty.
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
  // The stored record is verified on reading as well. With another key it is an error and not
  // "none", the answer for a missing record.
  EXPECT_EQ(probe_output("norvale record read" + where + " --official-keys " + other.string()),
            "error: " + std::string(game::norvale::kNoKeyMatches) + "\n");
}

TEST(NorvaleProbe, HelperShowsEventsExitAndOutput) {
  TempDir dir;
  // The first rule applies to a run with `--fail` and the second, which names no arguments, to the
  // other run.
  const std::string script = R"({"programs":{"norvale-prepare":[
    {"args":["--fail"],"steps":[{"stdout":"no\n"}],"exit":2},
    {"steps":[{"progress":{"message":"Indexing","fraction":0.25}},{"stderr":"to the log\n"}]}]}})";
  const auto program =
      install_companion_programs(dir / "build", {"norvale-prepare"}, script) / "norvale-prepare";
  const std::string log = (dir / "logs" / "installer.log").string();
  // Words after the separator belong to the program, even when they look like the probe's.
  auto run = run_probe("norvale helper --log " + log + " --timeout 60 -- " + program.string() +
                       " --timeout 1");
  EXPECT_EQ(exit_code(run), 0) << run.out;
  // The fraction is printed in thousandths: 0.25 * 1000 = 250.
  EXPECT_EQ(run.out,
            "stage: Indexing\nprogress: 250/1000\nexit: success\noutput:\n"
            "{\"message\":\"Indexing\",\"fraction\":0.25}\n");
  // The child appends its standard error itself; the copied output follows at the next look.
  const std::string logged = read_file(log);
  EXPECT_NE(logged.find("to the log\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("{\"message\":\"Indexing\",\"fraction\":0.25}\n"), std::string::npos)
      << logged;

  run =
      run_probe("norvale helper --log " + log + " --timeout 60 -- " + program.string() + " --fail");
  EXPECT_EQ(run.out, "exit: failure\noutput:\nno\n");
}

}  // namespace
}  // namespace vantor::test
