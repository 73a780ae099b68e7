#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/fake_https_server.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

const std::string kCatalog = fixture_path("norvale_catalog/catalog.json").string();

TEST(NorvaleCatalogProbe, CheckBrowseAndProjectFromAFile) {
  TempDir dir;
  const auto bad = dir.write(
      "bad.json", R"({"schema":1,"projects":[{"versions":[{"file":{"url":"http://x.org/a"}}]}]})");
  struct Case {
    std::string args;
    std::string out;
    int status;  // exit code
  };
  const Case cases[] = {
      {"norvale catalog check " + kCatalog, "ok\n", 0},
      {"norvale catalog check " + bad.string(),
       "error: Norvale installation requires HTTPS artifact URLs\n", 1},
      {"norvale catalog browse --kind mod --catalog " + kCatalog,
       "total: 3\nsky_mod\tSky Mod\t50\ndeep_caves\tDeep Caves\t0\ngone\tGone\t0\n", 0},
      {"norvale catalog browse --kind shader --text LIGHT --limit 1 --offset 1 --catalog " +
           kCatalog,
       "total: 2\nsoft_light\tSoft Light\t0\n", 0},
      {"norvale catalog browse --kind mod --compatible --catalog " + kCatalog,
       "total: 1\ndeep_caves\tDeep Caves\t0\n", 0},
      {"norvale catalog project glass --catalog " + kCatalog,
       "1.0\t\n0.9\tTaken down: Malware found\n", 0},
      {"norvale catalog project Glass --catalog " + kCatalog, "error: Invalid Norvale project ID\n",
       1},
      {"norvale catalog browse --kind mod --catalog-site ''",
       "error: Could not reach the Norvale catalog; try again: not configured in this build\n", 1},
  };
  for (const Case& c : cases) {
    const ProbeRun run = run_probe(c.args);
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status) << c.args;
  }
}

TEST(NorvaleCatalogProbe, FetchesFromTheCatalogSite) {
  FakeHttpsServer fake;
  fake.server().Get(
      "/catalog/norvale-mods/index.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(read_fixture("norvale_catalog/catalog.json"), "application/json");
      });
  fake.start();
  const ProbeRun run = run_probe(
      "norvale catalog project deep_caves --catalog-site https://localhost/catalog/ "
      "--ca " +
      test_ca_file() + " --connect-to " + fake.connect_to("localhost"));
  EXPECT_EQ(run.out,
            "3.0\t\n2.0\tThe registry file metadata is invalid\n"
            "1.0\tThe registry file metadata is invalid\n"
            "0.9\tThe registry file metadata is invalid\n");
}

}  // namespace
}  // namespace vantor::test
