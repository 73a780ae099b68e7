/*
 * Runs the probe's content commands and compares what they print, mostly character for character,
 * so changes to column order, tabs or error wording show up here. One test needs only local files.
 * The other sends requests to a fake Modrinth and depends on its order: the cached command prints
 * nothing until discover has stored an answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "game/content_install/storage.h"
#include "support/fake_https_server.h"
#include "support/fake_modrinth.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vantor::test::probe_output;

TEST(ContentProbe, ListIndexMetadataAndKeys) {
  vantor::test::TempDir dir;
  const std::string data = dir.path().string();
  auto jar = dir.write("instances/2/game/mods/a.jar",
                       vantor::test::make_zip({{"fabric.mod.json", R"({"name":"Alpha","version":"1","authors":["X"]})"}}));
  // Computed from the jar just written, so the expected line follows whatever bytes the zip helper
  // produces.
  const std::string digest = *vantor::game::content_install::hash_managed_file(jar);
  EXPECT_EQ(probe_output("content list --data-dir " + data + " --instance 2 --kind mod"),
            "a.jar\tyes\tno\tno\t" + std::to_string(fs::file_size(jar)) + "\t" + digest + "\tAlpha\t1\t\n");
  EXPECT_EQ(probe_output("content metadata " + jar.string() + " --kind mod"),
            "name: Alpha\nversion: 1\ndescription: \nauthors: [\"X\"]\nartwork: none\n");

  const fs::path fixture = vantor::test::fixture_path("content/content-index.json");
  const fs::path out = dir.path() / "written.json";
  EXPECT_EQ(probe_output("content index check " + fixture.string() + " --write " + out.string()), "entries: 2\n");
  // Reading and rewriting the index must give the same bytes, which fixes member order and
  // formatting as well as the values.
  EXPECT_EQ(vantor::test::read_file(out), vantor::test::read_file(fixture));
  auto bad = dir.write("bad.json", R"({"schema":2,"entries":[]})");
  EXPECT_EQ(probe_output("content index check " + bad.string()), "error: Unsupported content index schema\n");

  auto toml = dir.write("mods.toml", "[[mods]]\ndisplayName=\"Shown\"\n");
  EXPECT_EQ(probe_output("content toml-key " + toml.string() + " displayName"), "Shown\n");
}

TEST(ContentProbe, DiscoverAndCached) {
  vantor::test::FakeModrinth fake;
  fake.add_project(R"({"id":"proj","slug":"proj","title":"Proj","project_type":"mod"})");
  // 128 hex digits is the length of a SHA-512 digest; 'c' is a valid digit, so the hash passes the
  // format check.
  const std::string hash(128, 'c');
  fake.add_versions("proj", R"([{"id":"ver","project_id":"proj","version_number":"1","files":[{"filename":"p.jar",)"
                            R"("url":"https://cdn.modrinth.com/data/proj/versions/ver/p.jar","size":7,"primary":true,)"
                            R"("hashes":{"sha512":")" + hash + R"("}}]}])");
  vantor::test::TempDir dir;
  std::string net = " --ca " + vantor::test::test_ca_file();
  // Connections are redirected to the fake while the URLs keep their real host names, hence the
  // extra CA file for TLS.
  for (const auto& c : fake.connect_to()) net += " --connect-to " + c;
  const std::string data = " --data-dir " + dir.path().string();
  const std::string line = hash + "\tproj\tver\thttps://cdn.modrinth.com/data/proj/versions/ver/p.jar\n";
  EXPECT_EQ(probe_output("content cached" + data + " " + hash + ":7:mod"), "");
  // The second hash is well formed but unknown to the service; it adds neither a line nor an
  // error.
  EXPECT_EQ(probe_output("content discover" + data + net + " " + hash + ":7:mod " + std::string(128, 'd') + ":1:mod"), line);
  // No network options are given, so the line comes from the data directory. Asking for the same
  // hash with size 8 adds no second line.
  EXPECT_EQ(probe_output("content cached" + data + " " + hash + ":7:mod " + hash + ":8:mod"), line);
  EXPECT_THAT(probe_output("content discover" + data + net + " nothex:1:mod"), HasSubstr("Invalid discovery hash"));
  // Instance 9 was not created, and that counts as nothing to identify.
  EXPECT_EQ(probe_output("content identify" + data + net + " --instance 9"), "unidentified: 0\n");
}

}  // namespace
