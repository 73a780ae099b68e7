/*
 * Runs the content commands of the probe program on an instance in a temporary directory, with a
 * fake Modrinth behind it, and checks the printed text and exit status. The steps build on each
 * other: the plan installs nothing, the install puts both jars in place, and the update and
 * disable commands then act on them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_changes_support.h"
#include "support/probe_run.h"

namespace vantor::game::content_install {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::ProbeRun;

class ContentChangesProbe : public test::ContentChangesTest {
 protected:
  // Adds the data directory and instance to each command. Networked commands also get the test CA
  // and the redirections that lead requests for the real hosts to the fake server.
  ProbeRun probe(const std::string& args, bool networked = true) {
    std::string line = args + " --data-dir " + data_dir.string() + " --instance 1";
    if (networked) {
      line += " --ca " + test::test_ca_file();
      for (const auto& c : fake.connect_to()) line += " --connect-to " + c;
    }
    return test::run_probe(line);
  }
  static constexpr const char* kProfile = " --kind mod --game-version 1.21.1 --loader fabric";
};

TEST_F(ContentChangesProbe, PlansInstallsUpdatesAndDisables) {
  publish("LLLL", "Library", {{"lv1", "LLLL", "lib.jar", test::content_bytes("lib")}});
  // publish expects the newest version first. Only av1 depends on LLLL, so planning av1 has to
  // pull in the library, and it is listed ahead of the version that needs it.
  publish("AAAA", "Alpha",
          {{"av2", "AAAA", "alpha-2.jar", test::content_bytes("a2"), "2.0"},
           {"av1", "AAAA", "alpha-1.jar", test::content_bytes("a1"), "1.0", "release",
            R"([{"dependency_type":"required","project_id":"LLLL"}])"}});
  auto plan = probe(std::string("content plan") + kProfile + " av1");
  EXPECT_EQ(plan.out, "LLLL\tlv1\tlib.jar\tdependency\nAAAA\tav1\talpha-1.jar\tselected\n");
  auto install = probe(std::string("content install") + kProfile + " av1");
  EXPECT_EQ(install.status, 0) << install.out;
  EXPECT_THAT(install.out,
              StartsWith("Checking content destination and managed provenance\tlib.jar\n"));
  EXPECT_THAT(
      install.out,
      EndsWith("Content installation complete\nInstalled 2 new, 0 updated, 0 unchanged.\n"));
  EXPECT_EQ(probe(std::string("content updates") + kProfile).out, "AAAA\tav1\tav2\n");
  EXPECT_THAT(probe(std::string("content update") + kProfile + " AAAA").out,
              EndsWith("Installed 0 new, 1 updated, 0 unchanged.\n"));
  EXPECT_EQ(probe("content disable --kind mod " + (mods() / "lib.jar").string(), false).out,
            "Content disabled.\n");
  // elsewhere.jar is never created; the path is refused for lying outside the mods folder.
  auto refused =
      probe("content enable --kind mod " + (dir.path() / "elsewhere.jar").string(), false);
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.out,
            "error: Content must be a direct child of this instance's content directory\n");
  EXPECT_EQ(probe("content adopt --kind mod").out, "adopted: 0\n");
}

}  // namespace
}  // namespace vantor::game::content_install
