/*
 * Runs the norvale commands through the probe and compares the printed text and exit code with
 * what a user should get. The catalog comes from a local file or over HTTPS from a loopback fake,
 * which --ca and --connect-to make the probe accept in place of the real host. Errors are expected
 * in the same captured text as results, after the word error. The shader test also reads the data
 * directory, so it follows a release from its catalog entry to the pack file and the receipt.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/fake_https_server.h"
#include "support/fake_lumwing_sessions.h"
#include "support/fake_norvale_catalog_site.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::test {
namespace {

// The first test passes this path on the command line; the site test serves the same fixture's
// bytes from the fake.
const std::string kCatalog = fixture_path("norvale_catalog/catalog.json").string();

TEST(NorvaleCatalogProbe, CheckBrowseAndProjectFromAFile) {
  TempDir dir;
  // The project has no ID or kind and the artifact no digest, yet the error expected below is
  // about HTTPS, so the URL rule has to be reported ahead of the missing fields.
  const auto bad = dir.write(
      "bad.json", R"({"schema":1,"projects":[{"versions":[{"file":{"url":"http://x.org/a"}}]}]})");
  struct Case {
    std::string args;
    std::string out;
    int status;  // exit code
  };
  // The total counts matches before paging: the shader search finds two, --offset 1 skips one and
  // --limit 1 prints one row. LIGHT finding soft_light shows that text search ignores letter case,
  // while project IDs do not: glass is found and Glass refused.
  const Case cases[] = {
      {"norvale catalog check " + kCatalog, "ok\n", 0},
      {"norvale catalog check " + bad.string(),
       "error: Norvale installation requires HTTPS artifact URLs\n", 1},
      {"norvale catalog browse --kind mod --catalog " + kCatalog,
       R"(total: 3
sky_mod	"Sky Mod"	50
deep_caves	"Deep Caves"	0
gone	"Gone"	0
)",
       0},
      {"norvale catalog browse --kind shader --text LIGHT --limit 1 --offset 1 --catalog " +
           kCatalog,
       "total: 2\nsoft_light\t\"Soft Light\"\t0\n", 0},
      {"norvale catalog browse --kind mod --compatible --catalog " + kCatalog,
       "total: 1\ndeep_caves\t\"Deep Caves\"\t0\n", 0},
      {"norvale catalog project glass --catalog " + kCatalog,
       "\"1.0\"\t\n\"0.9\"\tTaken down: Malware found\n", 0},
      {"norvale catalog project Glass --catalog " + kCatalog, "error: Invalid Norvale project ID\n",
       1},
      {"norvale catalog browse --kind mod --catalog-site ''",
       "error: Could not reach the Norvale catalog; try again: not configured in this build\n", 1},
  };
  for (const Case& c : cases) {
    const ProbeRun run = run_probe(c.args);
    EXPECT_EQ(run.out, c.out) << c.args;
    // run.status is a raw wait status, so WIFEXITED comes first: a probe killed by a signal must
    // fail here rather than have its status read as an exit code.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status) << c.args;
  }
}

// Names, versions and take-down reasons are the catalog's: none can clear the terminal, break
// a line or turn the text around.
TEST(NorvaleCatalogProbe, OutsideTextIsShownQuoted) {
  TempDir dir;
  // JSON escapes for ESC, NUL, a line feed, U+2028 and U+202E.
  const std::string hostile = R"(a\u001b[2J\u0000b\nc\u2028d\u202ee)";
  // The hostile text sits in the three places that get printed: the project name, the version and
  // the take-down reason.
  const auto catalog = dir.write(
      "catalog.json", R"({"schema":1,"projects":[{"id":"evil","kind":"mod","name":")" + hostile +
                          R"(","summary":"","license":"","source":"","versions":[{"version":")" +
                          hostile +
                          R"(","api":"1","game":"26.3","file":{"name":"evil.nvmod",)"
                          R"("url":"https://objects.githubusercontent.com/evil.nvmod","size":1,)"
                          R"("sha256":")" +
                          std::string(64, 'a') + R"("}}]}],"revoked":[{"id":"evil","reason":")" +
                          hostile + R"("}]})");
  const std::string quoted = R"("a\u{1b}[2J\0b\nc\u{2028}d\u{202e}e")";
  const ProbeRun browse =
      run_probe("norvale catalog browse --kind mod --catalog " + catalog.string());
  EXPECT_EQ(browse.out, "total: 1\nevil\t" + quoted + "\t0\n");
  const ProbeRun project = run_probe("norvale catalog project evil --catalog " + catalog.string());
  // Prefix and reason are quoted as one string, so substr(1) drops the inner opening quote. A
  // reason that needs no escaping is printed bare, as the fixture's malware reason in the first
  // test shows.
  EXPECT_EQ(project.out, quoted + "\t" + R"("Taken down: )" + quoted.substr(1) + "\n");
}

TEST(NorvaleCatalogProbe, FetchesFromTheCatalogSite) {
  FakeNorvaleCatalogSite fake(read_fixture("norvale_catalog/catalog.json"));
  fake.start();
  TempDir dir;
  const auto services = dir.write("services.json", R"({"catalog_site":"https://localhost/"})");
  const std::string site =
      " --ca " + test_ca_file() + " --connect-to " + fake.connect_to("localhost");
  const ProbeRun run =
      run_probe("norvale catalog project deep_caves --services " + services.string() + site);
  EXPECT_EQ(run.out,
            "\"3.0\"\t\n\"2.0\"\tThe registry file metadata is invalid\n"
            "\"1.0\"\tThe registry file metadata is invalid\n"
            "\"0.9\"\tThe registry file metadata is invalid\n");
  // --catalog-site replaces the services' site, here with none.
  const ProbeRun unset = run_probe("norvale catalog browse --kind mod --services " +
                                   services.string() + " --catalog-site ''" + site);
  EXPECT_EQ(
      unset.out,
      "error: Could not reach the Norvale catalog; try again: not configured in this build\n");
  // The one request belongs to the first run. A second would mean that the empty --catalog-site
  // had fallen back to the site in services.json.
  EXPECT_EQ(fake.index_requests(), 1);
}

TEST(NorvaleShaderProbe, InstallsACatalogShader) {
  const std::string bytes = make_zip({{"shaders/final.fsh", "v2"}});
  FakeHttpsServer fake;
  // The handler holds `bytes` by reference, so `bytes` is declared before the fake and outlives
  // it.
  fake.server().Get("/glow.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/zip");
  });
  fake.start();
  TempDir dir;
  const std::string sha256 = sha256_hex(bytes);
  // Size and digest are taken from the zip actually served, because the download is checked
  // against the catalog's values.
  const auto catalog = dir.write(
      "catalog.json",
      R"({"schema":1,"projects":[{"id":"glow","kind":"shader","name":"Glow","summary":"",)"
      R"("license":"","source":"","versions":[{"version":"2.0","api":"1","game":"26.3",)"
      R"("file":{"name":"glow.zip","url":"https://objects.githubusercontent.com/glow.zip",)"
      R"("size":)" +
          std::to_string(bytes.size()) + R"(,"sha256":")" + sha256 + R"("}}]}]})");
  const auto services = dir.write("services.json", R"({"web_site":"https://pages.example.org/"})");
  // Starts with a space because it is appended straight after the version number. The artifact URL
  // keeps its GitHub host, and --connect-to sends that connection to the fake.
  const std::string common = " --data-dir " + (dir / "data").string() +
                             " --instance 7 --project glow --catalog " + catalog.string() +
                             " --services " + services.string() + " --ca " + test_ca_file() +
                             " --connect-to " + fake.connect_to("objects.githubusercontent.com");
  const ProbeRun run = run_probe("norvale shader install --version 2.0" + common);
  EXPECT_EQ(run.out, "ok\n");
  EXPECT_EQ(read_file(dir / "data/instances/7/game/shaderpacks/glow.zip"), bytes);
  // The page link is the services' web_site followed by mods/ and the project ID. The search is
  // textual, so it also depends on the space the receipt writer puts after the colon.
  EXPECT_NE(read_file(dir / "data/instances/7/game/mod-browser.json")
                .find(R"("page": "https://pages.example.org/mods/glow")"),
            std::string::npos);
  const ProbeRun missing = run_probe("norvale shader install --version 3.0" + common);
  EXPECT_EQ(missing.out, "error: Shader release disappeared from the registry\n");
  EXPECT_TRUE(WIFEXITED(missing.status) && WEXITSTATUS(missing.status) == 1);
}

}  // namespace
}  // namespace vantor::test
