/*
 * Runs the probe command line and compares its printed text and exit status. Offline commands
 * expose the address and naming rules, file commands work on a temporary directory, and network
 * commands are pointed at a fake Modrinth server through extra arguments. Errors appear in the
 * same captured output, after the prefix "error: ".
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_modrinth.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

using vantor::test::ProbeRun;
using vantor::test::run_probe;

TEST(ModrinthProbe, OfflineCommands) {
  struct Case {
    std::string args;
    std::string out;
  };
  // Each filter becomes a facet group of its own: the encoded text reads
  // [["project_type:mod"],["versions:1.20.1"],["categories:fabric"]]. Offset 0 and limit 20 apply
  // when not given, while an explicit limit of 0 is refused and not replaced by the default.
  const Case cases[] = {
      {"modrinth search-url --kind mod --version 1.20.1 --loader fabric",
       "https://api.modrinth.com/v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C"
       "%5B%22versions%3A1.20.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D&index=relevance"
       "&offset=0&limit=20\n"},
      {"modrinth search-url --kind shader --limit 0", "error: Search page size must be 1\u2013100\n"},
      {"modrinth rule id AANobbMI", "yes\n"},
      {"modrinth rule id fabric-api", "no\n"},
      {"modrinth rule slug fabric-api", "yes\n"},
      {"modrinth rule file-name CON.jar", "no\n"},
      {"modrinth rule cdn-url https://cdn.modrinth.com/data/a.jar", "yes\n"},
      {"image allowed https://192.168.1.1/a.png", "no\n"},
      {"image allowed https://cdn.modrinth.com/a.png", "yes\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_probe(c.args).out, c.out) << c.args;
}

TEST(ModrinthProbe, FilesAndFingerprints) {
  vantor::test::TempDir dir;
  auto file = dir.write("f.json", R"({"filename":"a.jar","url":"https://cdn.modrinth.com/a.jar",
                                      "size":3,"hashes":{"sha1":"0123456789012345678901234567890123456789"}})");
  EXPECT_EQ(run_probe("modrinth installable " + file.string()).out, "yes\n");
  auto jar = dir.write("a.jar", "abc");
  // The fingerprint contains the modification time, so it is set to a fixed second. The size of 3
  // comes from the content "abc".
  std::filesystem::last_write_time(
      jar, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  EXPECT_EQ(run_probe("content-cache fingerprint " + jar.string()).out,
            "3 1700000000.000000000 - true 3\n");
  // The JSON file is not an image, which gives "none" and not an error.
  EXPECT_EQ(run_probe("icon normalize " + file.string()).out, "none\n");
  ProbeRun link = run_probe("content-cache fingerprint " + dir.path().string() + "/missing");
  EXPECT_NE(link.status, 0);
  EXPECT_THAT(link.out, HasSubstr("error: "));
}

TEST(ModrinthProbe, NetworkCommands) {
  vantor::test::FakeModrinth fake;
  fake.add_project(vantor::test::read_fixture("modrinth/project-fabric-api.json"));
  // A title that would forge a line and clear the terminal if printed as it came.
  fake.add_project(R"({"id":"FORGED01","slug":"forged","title":"Evil\nid: X\u001b[2J","project_type":"mod",
                      "client_side":"required","server_side":"optional"})");
  // Every network command needs these arguments: the test authority to accept the fake's
  // certificate, and the redirections that lead the API's host name to the fake.
  std::string net = " --ca " + vantor::test::test_ca_file();
  for (const auto& c : fake.connect_to()) net += " --connect-to " + c;
  EXPECT_EQ(run_probe("modrinth project fabric-api" + net).out,
            "id: P7dR8mSH\ntitle: \"Fabric API\"\n");
  // The line break and the escape byte are printed as visible escapes, so the title stays on its
  // own line.
  EXPECT_EQ(run_probe("modrinth project forged" + net).out,
            "id: FORGED01\ntitle: \"Evil\\nid: X\\u{1b}[2J\"\n");
  // An unknown id in a list is left out of the output, whereas the single lookup further down
  // fails with a 404.
  EXPECT_EQ(run_probe("modrinth projects P7dR8mSH nothere" + net).out, "P7dR8mSH\t\"Fabric API\"\n");
  EXPECT_EQ(run_probe("modrinth projects FORGED01" + net).out,
            "FORGED01\t\"Evil\\nid: X\\u{1b}[2J\"\n");
  ProbeRun missing = run_probe("modrinth version abc" + net);
  EXPECT_NE(missing.status, 0);
  EXPECT_THAT(missing.out, HasSubstr("error: Modrinth HTTP 404 Not Found"));
}

}  // namespace
