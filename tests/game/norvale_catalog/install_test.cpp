#include "game/norvale_catalog/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/norvale/build_install.h"
#include "game/norvale_catalog/shader.h"
#include "install_fixture.h"
#include "records/json.h"
#include "support/probe_run.h"

namespace vantor::game::norvale_catalog {
namespace {

namespace fs = std::filesystem;
using testing::catalog_json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::error_of;
using ::testing::HasSubstr;
using testing::kInstance;
using ::testing::Not;
using testing::project_json;
using testing::shader_package;
using ::testing::StartsWith;
using testing::TestRelease;

// Made-up digests of the right form, 64 lower-case hex digits. They let a test decide which
// releases count as the same artifact without preparing real bytes.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// Returns a copy, since the catalog it is found in is local to this call. A document that cannot
// be read or a missing id throws, which GoogleTest reports as a failure of the running test.
CatalogProject read_project(const std::string& document, std::string_view id) {
  auto catalog = read_norvale_catalog(document, testing::kWebSite);
  if (!catalog) throw std::runtime_error(catalog.error().full_text());
  for (const CatalogProject& project : (*catalog)->projects)
    if (project.id == id) return project;
  throw std::runtime_error("no such project");
}

// The entry that pinning adds for one artifact. Key order and the lack of spaces matter, because
// the tests compare whole documents as text.
std::string revocation(std::string_view id, std::string_view sha256) {
  return fmt::format(R"({{"id":"{}","sha256":"{}","reason":"{}"}})", id, sha256,
                     kOtherArtifactReason);
}

TEST(NorvaleProjectCheck, KindAndCurrentRelease) {
  // The defaults fill in the rest: the bytes are "x", the game is 26.3 and the digest is computed
  // from those bytes.
  const std::vector<TestRelease> fine = {{"1.0", "glow.zip"}};
  struct Case {
    std::string label;
    std::string kind;
    std::vector<TestRelease> releases;
    // The kind of page the install is started from, which has to agree with the project's own
    // kind.
    ContentKind page;
    std::string revoked = "[]";
    std::string error = "";  // empty: accepted
  };
  // A revoked release and a broken one are treated differently. With 2.0 revoked through digest C,
  // 1.0 becomes the current release and is accepted. With 2.0 merely carrying an unusable file
  // name, it stays current and the project is refused. Such a name does not stop the catalog from
  // being read; it surfaces only in this check.
  const Case cases[] = {
      {"shader from a resource pack page", "shaderpack", fine, ContentKind::ResourcePack, "[]",
       std::string(kWrongProjectKind)},
      {"a resource pack from its page", "resourcepack", fine, ContentKind::ResourcePack},
      {"no release for 26.3",
       "shaderpack",
       {{"1.0", "glow.zip", "x", "26.2"}},
       ContentKind::Shader,
       "[]",
       "Glow cannot be installed: No available release for the selected Minecraft version"},
      // The older release would fit, but only the current one is offered.
      {"current release has a problem",
       "shaderpack",
       {{"2.0", "glow.exe"}, {"1.0", "glow.zip"}},
       ContentKind::Shader,
       "[]",
       "Glow cannot be installed: The registry file metadata is invalid"},
      {"revoked newest gives way to the next",
       "shaderpack",
       {{"2.0", "glow-2.zip", "x", "26.3", kC}, {"1.0", "glow.zip"}},
       ContentKind::Shader,
       fmt::format(R"([{{"id":"glow","sha256":"{}","reason":"bad"}}])", kC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string document =
        catalog_json({project_json("glow", c.kind, "Glow", c.releases)}, c.revoked);
    auto checked = check_norvale_project_kind(read_project(document, "glow"), c.page,
                                              companion_install_revision());
    // Success is turned into an empty string, so a single comparison covers accepted and refused
    // cases.
    EXPECT_EQ(checked ? "" : checked.error().full_text(), c.error);
  }
}

TEST(NorvaleProjectPin, RevokesEveryOtherArtifactAndKeepsTheDocumentAsWritten) {
  // Keys out of the usual order, text that must stay unescaped UTF-8 or be escaped, and a
  // project before the chosen one whose versions must not be touched.
  const std::string other = project_json("other", "mod", "Other", {{"1.0", "o.nvmod", "o"}});
  // Version 3.0 is current and has digest A, 2.0 has B, and 1.0 has A again. Revocation goes by
  // digest, so an entry for 1.0 would also block 3.0. Pinning therefore has to add an entry for B
  // alone.
  const std::string versions = fmt::format(
      R"([{{"file":{{"sha256":"{0}","size":1,"name":"s-3.nvmod",)"
      R"("url":"https://cdn.example.org/3"}},"game":"26.3","api":"a","version":"3.0"}},)"
      R"({{"version":"2.0","api":"a","game":"26.3","file":{{"name":"s-2.nvmod",)"
      R"("url":"https://cdn.example.org/2","size":1,"sha256":"{1}"}}}},)"
      R"({{"version":"1.0","api":"a","game":"26.3","file":{{"name":"s-1.nvmod",)"
      R"("url":"https://cdn.example.org/1","size":1,"sha256":"{2}"}}}}])",
      kA, kB, kA);
  const std::string sky = R"({"versions":)" + versions +
                          R"(,"id":"sky","kind":"mod","name":"Sky é/\u0001\"q\"",)"
                          R"("summary":"a\\b","license":"MIT","source":""})";
  struct Case {
    std::string label;
    std::string document;
    std::string expected;
  };
  // Where the revoked key ends up depends on the input: a new list goes behind the last key, while
  // an existing one keeps its place in the object and grows at its end.
  const Case cases[] = {
      {"no revocations yet: appended after the last key",
       R"({"schema":1,"projects":[)" + other + "," + sky + R"(],"note":"x"})",
       R"({"schema":1,"projects":[)" + other + "," + sky + R"(],"note":"x","revoked":[)" +
           revocation("sky", kB) + "]}"},
      {"existing revocations stay first",
       R"({"revoked":[{"id":"other","reason":"r"}],"schema":1,"projects":[)" + sky + "]}",
       R"({"revoked":[{"id":"other","reason":"r"},)" + revocation("sky", kB) +
           R"(],"schema":1,"projects":[)" + sky + "]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CatalogProject project = read_project(c.document, "sky");
    auto pinned = parse_norvale_registry(c.document, project, companion_install_revision());
    ASSERT_TRUE(pinned) << error_of(pinned);
    // Compared as text and not as a parsed tree, so a changed key order, spacing or escape fails
    // too.
    EXPECT_EQ(*pinned, c.expected);
  }

  // A revoked current release: the next one is kept, and the revoked one is revoked again.
  const std::string document =
      catalog_json({project_json("sky", "mod", "Sky",
                                 {{"3.0", "s-3.nvmod", "x", "26.3", kC},
                                  {"2.0", "s-2.nvmod", "x", "26.3", kA},
                                  {"1.0", "s-1.nvmod", "x", "26.3", kB},
                                  {"0.9", "s-0.nvmod", "x", "26.2", kB}})},
                   fmt::format(R"([{{"id":"sky","sha256":"{}","reason":"bad"}}])", kC));
  auto pinned =
      parse_norvale_registry(document, read_project(document, "sky"), companion_install_revision());
  ASSERT_TRUE(pinned) << error_of(pinned);
  // The array below is a reference into this tree, so the parsed value is kept in a local for the
  // rest of the test.
  const records::JsonValue tree = *records::read_json_value(*pinned);
  const records::JsonArray& revoked = *tree.find("revoked")->as_array();
  ASSERT_EQ(revoked.size(), 4u);
  std::vector<std::string> digests;
  for (const records::JsonValue& entry : revoked)
    digests.push_back(*entry.find("sha256")->as_string());
  // The first C is the entry the document already had. The others follow the release list: C for
  // 3.0, B for 1.0 and B for 0.9, while 2.0 with digest A is kept. Repeated digests are not
  // merged, and a release for another game version is revoked as well.
  EXPECT_THAT(digests, ElementsAre(kC, kC, kB, kB));
}

TEST(NorvaleProjectPin, Refusals) {
  // The second release has other bytes, "t" instead of "x", so its digest differs and there is
  // something to revoke.
  const std::string sky =
      project_json("sky", "mod", "Sky", {{"1.0", "s.nvmod"}, {"0.9", "t.nvmod", "t"}});
  // The project is read from an intact document and then pinned against different ones, as when
  // the catalog changes between the two steps.
  const CatalogProject project = read_project(catalog_json({sky}), "sky");
  struct Case {
    std::string label;
    std::string document;
    std::string error;
  };
  const Case cases[] = {
      {"revocations an object", R"({"schema":1,"projects":[)" + sky + R"(],"revoked":{}})",
       std::string(kInvalidRevocations)},
      {"project left the document", catalog_json({}), std::string(kMissingProjectVersions)},
      {"not a catalog", "[]", ""},  // the document check's own message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto pinned = parse_norvale_registry(c.document, project, companion_install_revision());
    ASSERT_FALSE(pinned);
    if (!c.error.empty()) {
      EXPECT_EQ(pinned.error().full_text(), c.error);
    }
  }
  // Installability is judged first, whatever the document says.
  CatalogProject stale = project;
  // The first release is the current one, so its problem decides. The text "[]" would be refused
  // as well, which is why getting this message proves the order of the two checks.
  stale.releases[0].problem = "Taken down: bad";
  EXPECT_EQ(error_of(parse_norvale_registry("[]", stale, companion_install_revision())),
            "Sky cannot be installed: Taken down: bad");
}

TEST(NorvaleProjectPin, FindsTheFirstVersionObjectByItsText) {
  // The number 5 and the numeric version 1 must be passed over, not treated as errors. Of the two
  // "1.0" objects the first wins, which n tells apart, and "1.00" is a different version because
  // the text is compared.
  const records::JsonValue versions = *records::read_json_value(
      R"([5,{"version":1},{"version":"1.0","n":1},{"version":"1.0","n":2},{"version":"1.00"}])");
  // The result points into the parsed array, so it is usable only while versions exists.
  const records::JsonValue* found = find_catalog_version_value(*versions.as_array(), "1.0");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->find("n")->as_u64(), 1u);
  // Asking for the text "1" must not match the number 1.
  EXPECT_EQ(find_catalog_version_value(*versions.as_array(), "1"), nullptr);
  EXPECT_EQ(find_catalog_version_value(*versions.as_array(), "2.0"), nullptr);
}

// GoogleTest builds a new fixture object for each test, so the temporary directory, the fake
// servers and the catalog cache start afresh and nothing installed by one test is seen by another.
class NorvaleProjectInstall : public ::testing::Test, public testing::CompanionCatalogWorld {
 protected:
  // Runs the real install with the setup of this world, whose services and connections lead to the
  // fakes. The instance can be replaced to try one that has no record.
  Status install(ContentKind kind, std::string_view id, SharedCancelFlag cancel,
                 const ProgressSink& sink = {}, uint64_t instance = kInstance) {
    return install_norvale_project(data.path(), instance, kind, id, std::move(cancel), sink, setup);
  }
  Status install(ContentKind kind, std::string_view id) {
    return install(kind, id, make_cancel_flag());
  }
  // Names of the installed shader files, sorted because a directory is listed in no fixed order.
  // With the error code, a folder that does not exist yet gives an empty list instead of an
  // exception, so a test can ask before anything was installed.
  std::vector<std::string> shader_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(game_dir() / "shaderpacks", ec))
      if (!entry.path().filename().native().starts_with("."))  // the listing's cache
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(NorvaleProjectInstall, RefusalsComeBeforeAnyInstallerStarts) {
  serve({project("glow", "shaderpack", "Glow", {{"1.0", "glow.zip", shader_package("1")}}),
         project("late", "shaderpack", "Late", {{"1.0", "late.zip", "x", "26.2"}})});
  struct Case {
    std::string label;
    ContentKind kind;
    std::string id;
    std::string error;
    // Cases use the pinned instance unless they name another; 99 has no record in this world.
    uint64_t instance = kInstance;
  };
  const Case cases[] = {
      {"id outside the rule", ContentKind::Shader, "Glow", std::string(kInvalidNorvaleProjectId)},
      {"not a companion instance", ContentKind::Shader, "glow",
       std::string(norvale_bridge::kNotNorvaleInstance), 99},
      {"wrong page", ContentKind::ResourcePack, "glow", std::string(kWrongProjectKind)},
      {"project left the catalog", ContentKind::Shader, "gone", std::string(kProjectGone)},
      {"nothing for 26.3", ContentKind::Shader, "late",
       "Late cannot be installed: No available release for the selected Minecraft version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An unexpected success reads "(no error)" here, so it fails the comparison like a wrong
    // message would.
    EXPECT_EQ(error_of(install(c.kind, c.id, make_cancel_flag(), {}, c.instance)), c.error);
  }

  // Cancelled once the check has begun: the catalog's own message, and nothing installed.
  const SharedCancelFlag cancel = make_cancel_flag();
  // The sink cancels from inside the first progress event. Finding a single label afterwards shows
  // that the install stopped without reporting another step.
  std::vector<std::string> labels;
  auto cancelled = install(ContentKind::Shader, "glow", cancel, [&](ProgressEvent event) {
    labels.push_back(event.label);
    cancel->cancel();
  });
  EXPECT_EQ(error_of(cancelled), kBrowsingCancelled);
  EXPECT_THAT(labels, ElementsAre(std::string(kCheckingProject)));
  EXPECT_TRUE(shader_files().empty());
  // The journal belongs to the whole test, so this also covers the refused cases above.
  EXPECT_TRUE(runs().empty());
}

TEST_F(NorvaleProjectInstall, ShaderReleaseFromTheCurrentCatalog) {
  const std::string v1 = shader_package("1");
  // The page saw a catalog without the project; the install reads the catalog again.
  serve({});
  // Fills the cache that the install will share with a catalog that has no projects. If the
  // install relied on that copy, it would not find glow.
  ASSERT_TRUE(parse_norvale_catalog(
      *norvale_catalog_client(make_cancel_flag(),
                              {std::string(testing::kCatalogSite), std::string(testing::kWebSite)},
                              setup.tool.test, setup.cache),
      false));
  // The newer release is revoked by its listed digest, so 1.0 is the one to install.
  serve({project(
            "glow", "shaderpack", "Glow",
            {{"2.0", "glow-2.zip", shader_package("2"), "26.3", kC}, {"1.0", "glow-1.zip", v1}})},
        fmt::format(R"([{{"id":"glow","sha256":"{}","reason":"bad"}}])", kC));
  std::vector<std::string> labels;
  auto installed = install(ContentKind::Shader, "glow", make_cancel_flag(),
                           [&](ProgressEvent event) { labels.push_back(event.label); });
  ASSERT_TRUE(installed) << error_of(installed);
  EXPECT_THAT(shader_files(), ElementsAre("glow-1.zip"));
  EXPECT_EQ(test::read_file(game_dir() / "shaderpacks/glow-1.zip"), v1);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), kCheckingProject);
  // One request came from the read that stands for the page and one from the install, which proves
  // that the cached document was not simply reused.
  EXPECT_EQ(catalog_requests(), 2);
  EXPECT_TRUE(runs().empty());  // shaders never go to the tool
}

TEST_F(NorvaleProjectInstall, ModsGoToTheToolWithThePinnedCatalog) {
  // Digest A appears twice on purpose: 3.0 is current, and 1.0 shares its artifact and must stay
  // unrevoked.
  serve({project("sky", "mod", "Sky",
                 {{"3.0", "s-3.nvmod", "x", "26.3", kA},
                  {"2.0", "s-2.nvmod", "x", "26.3", kB},
                  {"1.0", "s-1.nvmod", "x", "26.3", kA}})});
  auto installed = install(ContentKind::Mod, "sky");
  ASSERT_TRUE(installed) << error_of(installed);
  ASSERT_FALSE(runs().empty());
  // Only the last run is compared, so earlier calls of the tool would not matter. The check for an
  // empty journal has to come first, since back() needs an element.
  EXPECT_THAT(runs().back().args, ElementsAre("mods", "install", "sky", "--source", "norvale",
                                              "--instance", "norvale"));
  EXPECT_TRUE(fs::exists(norvale::norvale_build_dir(data.path(), build) / "vantor-install.json"));
  // What the tool was handed: the document with B, and only B, revoked.
  const std::string expected =
      served().substr(0, served().size() - 2) + revocation("sky", kB) + "]}";
  // The served text ends in "revoked":[]}, so cutting its last two characters reopens the list for
  // the one new entry. Everything before it has to reach the tool byte for byte.
  EXPECT_EQ(test::read_file(game_dir() / "mod-browser/norvale-index.json"), expected);
}

TEST_F(NorvaleProjectInstall, ShaderUpdateOutcomes) {
  const std::string v1 = shader_package("1");
  const std::string v2 = shader_package("2");
  const std::string glow = project(
      "glow", "shaderpack", "Glow",
      {{"2.0", "glow-2.zip", v2}, {"1.0", "glow-1.zip", v1}, {"0.5", "glow-0.zip", "x", "26.2"}});
  serve({glow});
  const CatalogProject project = read_project(served(), "glow");
  // Installs 1.0 by name although 2.0 is current, which gives the update cases an older shader to
  // start from.
  ASSERT_TRUE(install_registry_shader(data.path(), kInstance, project, "1.0", served(),
                                      make_cancel_flag(), {}, setup.tool.test));
  using Files = std::vector<std::string>;
  struct Case {
    std::string label;
    std::string id;
    std::string installed;
    bool check_only;
    // No value means there is nothing to update, which is not an error; otherwise the text names
    // the project and both versions.
    std::optional<std::string> outcome;
    Files files_after;
  };
  // The cases share one game directory, so their order counts: the only one that replaces a file
  // comes last, and those before it must still find glow-1.zip. The installed version is taken
  // from the argument and not from the folder, which is why "2.0" counts as current while the 1.0
  // file is there. Version 0.5 is for game 26.2 but is still recognised as an older release.
  const Case cases[] = {
      {"unknown version", "glow", "9.9", true, std::nullopt, {"glow-1.zip"}},
      {"at the current release", "glow", "2.0", false, std::nullopt, {"glow-1.zip"}},
      {"project left the catalog", "gone", "1.0", false, std::nullopt, {"glow-1.zip"}},
      {"older release, check only", "glow", "1.0", true, "Glow: 1.0 → 2.0", {"glow-1.zip"}},
      {"older release, any game version", "glow", "0.5", true, "Glow: 0.5 → 2.0", {"glow-1.zip"}},
      {"older release, installed", "glow", "1.0", false, "Glow: 1.0 → 2.0", {"glow-2.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto outcome = resolve_install_candidate(data.path(), kInstance, c.id, c.installed,
                                             c.check_only, make_cancel_flag(), {}, setup);
    ASSERT_TRUE(outcome) << error_of(outcome);
    EXPECT_EQ(*outcome, c.outcome);
    // After the real update the old file has to be gone, not just joined by the new one.
    EXPECT_EQ(shader_files(), c.files_after);
  }
  EXPECT_EQ(test::read_file(game_dir() / "shaderpacks/glow-2.zip"), v2);
}

TEST_F(NorvaleProjectInstall, TheProbeInstallsAProjectAndPrintsItsProgress) {
  serve({project("glow", "shaderpack", "Glow", {{"1.0", "glow-1.zip", shader_package("1")}})});
  // The probe is a separate program, so it gets the services, keys and fake connections as
  // command-line options instead of through setup.
  test::ProbeRun run =
      test::run_probe("norvale project install " + probe_options() + " --kind shader glow");
  // The exit code means something only if the process ended normally, hence the order of the two
  // tests.
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  EXPECT_THAT(run.out, StartsWith(std::string(kCheckingProject) + "\n"));
  EXPECT_THAT(run.out, EndsWith("\ninstalled\n"));
  EXPECT_THAT(shader_files(), ElementsAre("glow-1.zip"));

  // The same project asked for as a resource pack. The word "installed" must be missing from the
  // whole output, so a success line after the error would fail as well.
  run = test::run_probe("norvale project install " + probe_options() + " --kind resourcepack glow");
  EXPECT_THAT(run.out, HasSubstr("error: " + std::string(kWrongProjectKind) + "\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("installed")));
}

}  // namespace
}  // namespace vantor::game::norvale_catalog
