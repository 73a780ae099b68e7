// The content page and the content browser of a companion instance against its own catalog: a
// catalog cache filled by the test stands in for the catalog site (one test reads the site's
// loopback fake instead), and doubles of the project install and the registry update record
// what they were asked.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <map>
#include <mutex>

#include "browser_fixture.h"
#include "game/instance_files/storage.h"
#include "launcher_state/store/paths.h"
#include "layout_check.h"
#include "support/fake_norvale_catalog_site.h"
#include "support/temp_dir.h"
#include "ui/content/content_page.h"

namespace vantor::ui::content {
namespace {

namespace nc = game::norvale_catalog;

// One commit id serves as the revision every build resolves to and as the one the native release
// names, so the two match by construction.
const std::string kCommit(40, 'a');
// Its host is the name that use_sites() maps to the loopback fake; kWeb is the separate address
// that project pages are opened under.
constexpr std::string_view kSite = "https://localhost/";
constexpr std::string_view kWeb = "https://pages.example.org/";

// The default game version is the one that fits the test instance; a release made with "26.2" is
// reported as requiring Minecraft 26.2.
nc::CatalogRelease release(std::string version, std::string game = "26.3") {
  nc::CatalogRelease r;
  r.version = std::move(version);
  r.game = std::move(game);
  r.published = "2026-11-02";
  return r;
}

nc::CatalogProject project(std::string id, std::string name, game::ContentKind kind,
                           uint64_t downloads, std::vector<nc::CatalogRelease> releases) {
  nc::CatalogProject p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = kind;
  p.downloads = downloads;
  // Reads `p.name`, because the parameter `name` has already been moved from.
  p.summary = "About " + p.name;
  p.authors = "Ana, Bo";
  p.license = "MIT";
  p.releases = std::move(releases);
  return p;
}

// A native release for the instance's own revision that the registry saw fail to build, and
// an older one for another Minecraft version; a project whose current release has a problem;
// a plain mod, a shader pack and a resource pack.
std::vector<nc::CatalogProject> catalog_projects() {
  auto native = release("1.1");
  native.changelog = "Faster clouds";
  // The failure entry is keyed by the same commit as the build, so the page finds E42 for the
  // instance's own revision and still treats the release as installable.
  native.native = nc::NativeCompatibility{kCommit, {{kCommit, "E42"}}, 3};
  auto sky =
      project("sky", "Sky Mod", game::ContentKind::Mod, 50, {native, release("1.0", "26.2")});
  sky.description = "# Sky\nBig clouds.";
  sky.source = "https://example.org/sky";
  auto broken = release("2.0");
  // The problem sits on the only release of "rain": it drops the project from a compatible-only
  // search and blocks its install.
  broken.problem = "The registry file metadata is invalid";
  auto rain = project("rain", "Rain", game::ContentKind::Mod, 10, {broken});
  // An http address, unlike the https one of "sky", so the button for the project's web page stays
  // disabled for "rain".
  rain.source = "http://example.org/rain";
  // The vector runs sky, rain, wind, but the unfiltered mod search is expected to give sky, wind,
  // rain, which follows the downloads 50, 20, 10. The shader and the resource pack are there to be
  // left out by kind.
  return {sky, rain, project("wind", "Wind", game::ContentKind::Mod, 20, {release("3.0")}),
          project("glow", "Glow", game::ContentKind::Shader, 99, {release("1.0")}),
          project("leaf", "Leaf Pack", game::ContentKind::ResourcePack, 5, {release("1.0")})};
}

// What the install double was asked for, one entry per call, including calls it refuses.
struct InstallCall {
  uint64_t instance;
  game::ContentKind kind;
  std::string project;
};

// SetUp() fills `options_` with a ready catalog and with doubles for resolving, installing and
// updating, then publishes it for the works the page starts. A test that changes `options_` later
// has to publish it again. The doubles log their calls under `mutex_`, and the tests read the logs
// through installs() and updates().
class NorvaleCatalogTest : public BrowserTest {
 protected:
  void SetUp() override {
    // A clock that stands still keeps the stored catalog fresh for the whole test.
    const auto now = std::chrono::steady_clock::now();
    auto cache = std::make_shared<nc::CatalogCache>([now] { return now; });
    auto catalog = std::make_shared<nc::NorvaleCatalog>();
    catalog->projects = catalog_projects();
    // With the catalog already in the cache, a search needs no site at all; only a test that calls
    // use_sites() with a fake reads one.
    cache->store(catalog);
    NorvaleContentTestOptions norvale;
    norvale.cache = cache;
    // Whatever version is asked for, the answer is kCommit, so release 1.1 of "sky" counts as
    // built for the instance's revision.
    norvale.resolve = [](const nc::NorvaleCatalogClient&, const game::norvale::Build&,
                         std::string_view version) -> Result<nc::NorvaleRevision> {
      return nc::NorvaleRevision{std::string(version), kCommit, std::nullopt, 4};
    };
    // The call is logged before the refusal is decided, so a failed install still shows up in
    // installs(). `failing_` is read at call time, which lets a test set it after SetUp().
    norvale.install = [this](const fs::path&, uint64_t instance, game::ContentKind kind,
                             const std::string& id, const SharedCancelFlag&,
                             const game::ProgressSink&) -> Status {
      std::lock_guard lock(mutex_);
      installs_.push_back({instance, kind, id});
      if (id == failing_) return fail("The companion tool refused it");
      return {};
    };
    // A check returns a report and a real update returns a closing message. The report carries a
    // code fence of its own, to show that outside text cannot end the block it is displayed in.
    norvale.update = [this](const fs::path&, uint64_t, bool check_only, const SharedCancelFlag&,
                            const game::ProgressSink&) -> Result<std::string> {
      std::lock_guard lock(mutex_);
      updates_.push_back(check_only);
      return check_only ? std::string("Sky Mod: 1.0 → 1.1\n```\nnot code\n")
                        : std::string("Updated sky\n");
    };
    // Modrinth needs its fake here too, because a companion instance's resource packs start out on
    // the Modrinth catalog.
    options_.modrinth = fake_.options(
        std::make_shared<game::modrinth::ModrinthRequestState>(std::chrono::steady_clock::now()));
    options_.downloads.extra_ca_file = test::test_ca_file();
    options_.downloads.connect_to = fake_.connect_to();
    options_.norvale = std::move(norvale);
    set_content_network_test_options(options_);
  }
  // The companion works from now on see these sites, and read the catalog through `site`
  // (with a cache of their own) when it is given.
  void use_sites(std::string web_site, test::FakeNorvaleCatalogSite* site = nullptr) {
    // The catalog site comes first and the site for project pages second; only the second differs
    // between tests.
    options_.norvale->sites = {std::string(kSite), std::move(web_site)};
    if (site) {
      options_.norvale->http.extra_ca_file = test::test_ca_file();
      // Redirects the host of kSite to the running fake, so the address the client asks for stays
      // the same.
      options_.norvale->http.connect_to = {site->connect_to("localhost")};
      // The new cache is empty. With the one from SetUp() the search would be answered from the
      // prepared catalog and never reach the site.
      options_.norvale->cache = std::make_shared<nc::CatalogCache>();
    }
    set_content_network_test_options(options_);
  }

  // Opens the editor of instance 1 on the given section. Options a test wants in force for the
  // first search have to be published before the content view is opened.
  ContentPage& open_companion(InstanceSection section) {
    // As a companion instance on disk has it: the build record, which the online gate holds
    // against a Java instance only.
    dir_.write(fs::relative(ls::instance_dir(dir_ / "data", 1) /
                                std::string(game::instance_files::kNorvaleBuildFileName),
                            dir_.path())
                   .string(),
               "{}");
    // The loader is plain Vanilla; it is the Norvale runtime that makes this a companion instance.
    return open_editor(section, ls::Loader::Vanilla,
                       ls::Runtime::norvale(game::norvale::Build{"4.2", "t", "c", "s"}));
  }
  // Returns a copy taken under the lock, so a test never walks the vector while the double appends
  // to it.
  std::vector<InstallCall> installs() {
    std::lock_guard lock(mutex_);
    return installs_;
  }
  std::vector<bool> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  // Lookups in the editor window.
  std::string editor_label(const char* id) { return label(id, editor_.data()); }
  void editor_click(const char* id) { click(id, editor_.data()); }
  // Allows 10 seconds for the notice and prints the page's error if none comes. The idle wait
  // after it keeps the following checks from reading a state that is still changing.
  void wait_for_notice(ContentPage& page) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 10000))
        << page.state().error.value_or("");
    wait_idle(page);
  }

  // A member rather than a local of SetUp(), so that a test can change one part and publish the
  // whole again.
  ContentNetworkTestOptions options_;
  // Guards the two call logs between the doubles and the accessors above.
  std::mutex mutex_;
  std::vector<InstallCall> installs_;
  // One entry per update call: true for a check, false for a real update.
  std::vector<bool> updates_;
  // Id of the project whose install the double refuses.
  std::string failing_;
};

TEST_F(NorvaleCatalogTest, SearchListsCompanionHitsAndAProjectShowsItsReleases) {
  ContentPage& page = open_companion(InstanceSection::Content);
  EXPECT_TRUE(find<QPushButton>("content-download", editor_.data())->isEnabled());
  // Without a project id the view opens on its search; with one, as in the install test, it opens
  // on that project.
  page.open_content_view(game::ContentKind::Mod, std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  EXPECT_EQ(editor_label("content-title"), "Download Mods — Norvale");
  // Only the mods, in the catalog's order; compatible only hides the broken one.
  std::vector<std::string> ids;
  // "rain" is missing because of its release problem, "glow" and "leaf" because they are not mods.
  for (const auto& hit : page.state().results) ids.push_back(hit.project_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sky", "wind"}));
  ASSERT_TRUE(find("content-hit-sky", editor_.data()));
  EXPECT_EQ(page.state().results[0].author, "Ana, Bo");

  page.edit_state().compatible_only = false;
  page.start_catalog_search(0);
  // `results_loaded` was already true after the first search, so the wait is for the page to
  // become idle.
  wait_idle(page);
  ids.clear();
  for (const auto& hit : page.state().results) ids.push_back(hit.project_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sky", "wind", "rain"}));

  QTest::mouseClick(find("content-hit-sky", editor_.data()), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  // Provider, authors and license are joined by " · ".
  EXPECT_EQ(editor_label("content-project-meta"), "Norvale · Ana, Bo · MIT");
  EXPECT_EQ(editor_label("content-version-line"), "Latest compatible release");
  EXPECT_EQ(find<QPushButton>("content-install", editor_.data())->text().toStdString(),
            "Install latest");
  EXPECT_TRUE(find<QPushButton>("content-install", editor_.data())->isEnabled());
  EXPECT_TRUE(find<QPushButton>("content-project-web", editor_.data())->isEnabled());
  // Tab 1 holds the versions. Their widgets are numbered in release order, so 0 is release 1.1 and
  // 1 is release 1.0.
  find<QTabBar>("content-detail-tabs", editor_.data())->setCurrentIndex(1);
  // The resolved revision judges each release: a build failure alone is only a note.
  EXPECT_EQ(editor_label("content-release-status0"), "Native build");
  // The code in brackets comes from the failure entry that catalog_projects() stored under
  // kCommit.
  EXPECT_EQ(editor_label("content-release-note0"),
            "The registry reports a build failure on this Norvale revision (E42)");
  EXPECT_EQ(editor_label("content-release-status1"), "Incompatible");
  EXPECT_EQ(editor_label("content-release-note1"), "Requires Minecraft 26.2");
  auto* changelog = find<QTextBrowser>("norvale-changelog-1.1", editor_.data());
  ASSERT_TRUE(changelog);
  // The changelog starts folded; the click below unfolds it in place.
  EXPECT_FALSE(changelog->isVisibleTo(editor_));
  editor_click("content-version-changes0");
  EXPECT_TRUE(changelog->isVisibleTo(editor_));

  // A project whose current release has a problem cannot be installed, and says why.
  page.request_project_details("rain");
  // The details of "sky" are still loaded, so a non-null project would prove nothing; the id has
  // to change as well.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return page.state().project && page.state().project->project.id == "rain"; }, 10000));
  wait_idle(page);
  EXPECT_EQ(editor_label("content-install-blocker"), "The registry file metadata is invalid");
  EXPECT_FALSE(find<QPushButton>("content-install", editor_.data())->isEnabled());

  // A project of another kind is refused as a Modrinth one would be.
  page.request_project_details("glow");
  // No project is expected to arrive, so there is nothing to wait for but the end of the work.
  wait_idle(page);
  EXPECT_EQ(page.state().error, "This project has a different content type. Search again.");
  EXPECT_TRUE(installs().empty());
}

// What the catalog says about a project reaches the window as one plain line: no control,
// line break or override survives in a name, a version or a take-down reason.
TEST_F(NorvaleCatalogTest, OutsideTextIsShownAsOnePlainLine) {
  // The length 9 is needed because the first literal holds a NUL: a, escape, [, 2, J, NUL, b,
  // newline, c. Without it the string would end after the J. The later literals are split because
  // d and e are hex digits and would otherwise be read as part of the escape before them.
  const std::string hostile = std::string("a\x1B[2J\0b\nc", 9) +
                              "\xE2\x80\xA8"
                              "d\xE2\x80\xAE"
                              "e";
  // Traced through: the escape character and the NUL each become U+FFFD, the newline and the line
  // separator U+2028 each become a space, and the right-to-left override U+202E becomes U+FFFD.
  // The printable "[2J" stays, harmless without its escape character.
  const std::string shown =
      "a\xEF\xBF\xBD[2J\xEF\xBF\xBD"
      "b c d\xEF\xBF\xBD"
      "e";
  // The same text goes in as version, take-down reason and project name, so each path to the
  // window is tried with it.
  auto taken = release(hostile);
  taken.problem = "Taken down: " + hostile;
  auto catalog = std::make_shared<nc::NorvaleCatalog>();
  catalog->projects = {project("evil", hostile, game::ContentKind::Mod, 1, {taken})};
  const auto now = std::chrono::steady_clock::now();
  // A second cache holding only this project takes the place of the one from SetUp(), and the
  // options are published again so that the works see it.
  options_.norvale->cache = std::make_shared<nc::CatalogCache>([now] { return now; });
  options_.norvale->cache->store(catalog);
  set_content_network_test_options(options_);

  ContentPage& page = open_companion(InstanceSection::Content);
  page.open_content_view(game::ContentKind::Mod, std::nullopt);
  // The release has a problem, so a compatible-only search would hide the project; the filter is
  // switched off and the search started anew.
  page.edit_state().compatible_only = false;
  page.start_catalog_search(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000));
  wait_idle(page);
  ASSERT_EQ(page.state().results.size(), 1u);
  EXPECT_EQ(page.state().results[0].title, shown);
  page.request_project_details("evil");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000));
  wait_idle(page);
  // The fixed prefix passes unchanged, and the install blocker and the release note below must
  // show the same cleaned text.
  EXPECT_EQ(editor_label("content-install-blocker"), "Taken down: " + shown);
  find<QTabBar>("content-detail-tabs", editor_.data())->setCurrentIndex(1);
  EXPECT_EQ(editor_label("content-release-note0"), "Taken down: " + shown);
}

TEST_F(NorvaleCatalogTest, SearchAndProjectComeFromTheCatalogSite) {
  test::FakeNorvaleCatalogSite site(test::read_fixture("norvale_catalog/catalog.json"));
  // The fake has to run before use_sites() asks it for the address to connect to.
  site.start();
  use_sites(std::string(kWeb), &site);
  ContentPage& page = open_companion(InstanceSection::Content);
  page.open_content_view(game::ContentKind::Mod, std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000))
      << page.state().error.value_or("");
  wait_idle(page);
  std::vector<std::string> ids;
  for (const auto& hit : page.state().results) ids.push_back(hit.project_id);
  // Only the native mod built for the instance's revision fits.
  EXPECT_EQ(ids, std::vector<std::string>{"deep_caves"});
  ASSERT_TRUE(find("content-hit-deep_caves", editor_.data()));

  QTest::mouseClick(find("content-hit-deep_caves", editor_.data()), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  wait_idle(page);
  EXPECT_EQ(editor_label("content-project-title"), "Deep Caves");
  // The fixture's project shows no authors; their place stays empty between the two separators.
  EXPECT_EQ(editor_label("content-project-meta"), "Norvale ·  · MIT");
  EXPECT_EQ(editor_label("content-version-line"), "Latest compatible release");
  EXPECT_TRUE(find<QPushButton>("content-install", editor_.data())->isEnabled());
  // The project came from the catalog the search had just read.
  EXPECT_EQ(site.index_requests(), 1);
}

// "View Homepage" of one selected file: the companion site's page for a companion instance's
// mods and shaders, Modrinth's for its resource packs; nothing without a usable site.
TEST_F(NorvaleCatalogTest, ViewHomepageOpensTheCompanionProjectPage) {
  std::vector<std::string> opened;
  ContentPage& page = open_companion(InstanceSection::Content);
  // The opener records the address instead of starting a browser. Fully encoded text keeps %20 and
  // %3F visible for the comparison.
  session_->set_url_opener(
      [&](const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); });
  // In the second case "a/b c?d" becomes "a/b%20c%3Fd": the slash still separates path parts,
  // while the space and the question mark are encoded so that no query begins. A resource pack
  // needs no companion site, since its page is on Modrinth. An empty site, a scheme other than the
  // web's, or an address carrying a login leaves the button disabled.
  const struct {
    game::ContentKind kind;
    std::string web_site;
    std::string project;
    std::optional<std::string> expected;  // none: the button stays disabled
  } cases[] = {
      {game::ContentKind::Mod, std::string(kWeb), "sky", "https://pages.example.org/mods/sky"},
      {game::ContentKind::Shader, std::string(kWeb), "a/b c?d",
       "https://pages.example.org/mods/a/b%20c%3Fd"},
      {game::ContentKind::ResourcePack, "", "leaf", "https://modrinth.com/resourcepack/leaf"},
      {game::ContentKind::Mod, "", "sky", std::nullopt},
      {game::ContentKind::Mod, "ftp://pages.example.org/", "sky", std::nullopt},
      {game::ContentKind::Mod, "https://me:pw@pages.example.org/", "sky", std::nullopt},
  };
  for (const auto& c : cases) {
    use_sites(c.web_site);
    // The listing is written into the state by hand, so no such file has to exist on disk.
    game::content::ContentItem item;
    item.path = "/instance/item.jar";
    item.file_name = "item.jar";
    item.title = "Item";
    item.project_id = c.project;
    ContentPageState& state = page.edit_state();
    state.kind = c.kind;
    state.instance_provider = ls::InstanceProvider::Local;
    store_listing(state, {item});
    // Exactly one selected file, which is what the button asks for.
    state.selection = {item.path};
    // The edited state reaches the button only through a render.
    page.render();
    auto* button = find<QPushButton>("content-homepage", editor_.data());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->isEnabled(), c.expected.has_value()) << c.project << " " << c.web_site;
    if (!c.expected) {
      EXPECT_EQ(button->toolTip(), "Select one file that came from the Norvale catalog.")
          << c.web_site;
    }
    // Cleared in each round, so the comparison sees this case's click alone. A disabled button is
    // not clicked and must leave the list empty.
    opened.clear();
    if (c.expected) button->click();
    EXPECT_EQ(opened,
              c.expected ? std::vector<std::string>{*c.expected} : std::vector<std::string>{})
        << c.web_site;
  }
}

TEST_F(NorvaleCatalogTest, InstallLatestInstallsTheProjectAsThePagesKind) {
  ContentPage& page = open_companion(InstanceSection::Shaders);
  // Giving the id opens the project directly, without a search before it.
  page.open_content_view(game::ContentKind::Shader, std::string("glow"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  wait_idle(page);
  editor_click("content-install");
  wait_for_notice(page);
  EXPECT_EQ(*page.state().notice, "Installed the latest compatible Norvale release.");
  const auto calls = installs();
  ASSERT_EQ(calls.size(), 1u);
  // The id of the instance that open_companion() prepares.
  EXPECT_EQ(calls[0].instance, 1u);
  EXPECT_EQ(calls[0].kind, game::ContentKind::Shader);
  EXPECT_EQ(calls[0].project, "glow");
}

TEST_F(NorvaleCatalogTest, TheUpdateCheckShowsItsReportAndUpdatesOnlyAfterConfirmation) {
  ContentPage& page = open_companion(InstanceSection::Content);
  editor_click("content-check-updates");
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return page.state().norvale_update_output.has_value(); }, 10000))
      << page.state().error.value_or("");
  wait_idle(page);
  // The report outlives the end of the check that brought it.
  ASSERT_TRUE(page.state().norvale_update_output);
  // A single call, and it only checked: showing the report must not update anything.
  EXPECT_EQ(updates(), std::vector<bool>{true});
  auto* output = find<QTextBrowser>("norvale-update-output", editor_.data());
  ASSERT_TRUE(output && output->isVisibleTo(editor_));
  // The report's own fence cannot end the code block early.
  const std::string shown = output->toPlainText().toStdString();
  EXPECT_NE(shown.find("Sky Mod: 1.0 → 1.1"), std::string::npos) << shown;
  // The fence in the double's report was three backticks; here it must appear as three tildes.
  EXPECT_NE(shown.find("~~~"), std::string::npos) << shown;
  // Each run of three backticks turns into three tildes. The last four therefore give "~~~" and
  // one backtick left over, too few to close the fence around the text.
  EXPECT_EQ(norvale_update_markdown("a```b````"), "```text\na~~~b~~~`\n```");

  auto* confirmation = find("content-norvale-update-confirmation", editor_.data());
  EXPECT_FALSE(confirmation->isVisibleTo(editor_));
  editor_click("content-norvale-update");
  EXPECT_TRUE(confirmation->isVisibleTo(editor_));
  EXPECT_EQ(editor_label("content-norvale-update-question"),
            "Update enabled content to the latest compatible releases?");
  {
    // At a large scale the report keeps a few lines and the question and its buttons show whole.
    const test_app::ScaleReset reset;
    // Set in the shared workspace preferences; notify() is what makes the open windows take it up.
    session_->state().workspace.preferences.ui_scale = 1.75f;
    session_->notify();
    // Handling one layout event can post another, so a single pass might measure sizes that are
    // not final.
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    EXPECT_GE(output->height(), 3 * output->fontMetrics().lineSpacing());
    auto* question = find<QLabel>("content-norvale-update-question", editor_.data());
    // For a wrapping label, heightForWidth() is the height its text needs at the current width;
    // anything less would cut off a line.
    EXPECT_GE(question->height(), question->heightForWidth(question->width()));
    for (const char* id : {"content-cancel-norvale-update", "content-confirm-norvale-update"}) {
      auto* button = find<QPushButton>(id, editor_.data());
      EXPECT_GE(button->width(), button->sizeHint().width()) << id;
      EXPECT_GE(button->height(), button->sizeHint().height()) << id;
    }
    session_->state().workspace.preferences.ui_scale = 1.0f;
    session_->notify();
    QCoreApplication::processEvents();
  }
  {
    // A long line wraps inside the report rather than running past its edge.
    const auto kept = page.state().norvale_update_output;
    // Wrapping at the space is not enough here: the 200 x form one word with no place to break, so
    // the view has to break inside it.
    page.edit_state().norvale_update_output = std::string(30, 'w') + " " + std::string(200, 'x');
    // The report and its generation counter are changed together, here and at the restore below,
    // both before render().
    ++page.edit_state().updates_generation;
    page.render();
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    EXPECT_EQ(output->horizontalScrollBar()->maximum(), 0);
    // The run is found whole, so wrapping is a matter of layout and puts no characters into the
    // text.
    EXPECT_NE(output->toPlainText().toStdString().find(std::string(200, 'x')), std::string::npos);
    page.edit_state().norvale_update_output = kept;
    ++page.edit_state().updates_generation;
    page.render();
  }
  editor_click("content-cancel-norvale-update");
  EXPECT_FALSE(confirmation->isVisibleTo(editor_));
  // Cancelling made no further call to the double.
  EXPECT_EQ(updates(), std::vector<bool>{true});

  editor_click("content-norvale-update");
  editor_click("content-confirm-norvale-update");
  // Checked before waiting, because confirming has to close the question at once and not when the
  // update ends.
  EXPECT_FALSE(page.state().norvale_update_confirmation_open);
  wait_for_notice(page);
  EXPECT_EQ(*page.state().notice, "Updated sky\n");
  // The whole exchange is one check followed by one real update.
  EXPECT_EQ(updates(), (std::vector<bool>{true, false}));
}

// The report above the installed table takes its room before the table grows past one row,
// and the table keeps that row: in a window too short for both, the report scrolls only once
// the table is down to one row.
TEST_F(NorvaleCatalogTest, TheReportTakesItsRoomBeforeTheTableGrows) {
  ContentPage& page = open_companion(InstanceSection::Content);
  game::content::ContentItem item;
  item.path = "/instance/item.jar";
  item.file_name = "item.jar";
  item.title = "Item";
  // Gives the table one row to keep.
  store_listing(page.edit_state(), {item});
  editor_click("content-check-updates");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return page.state().norvale_update_output.has_value(); }, 10000));
  wait_idle(page);
  auto* notes = find<QScrollArea>("content-installed-notes", editor_.data());
  auto* table = find<QTableView>("installed-content-table", editor_.data());
  ASSERT_TRUE(notes && table);
  const test_app::ScaleReset reset;
  for (const float scale : {1.0f, 1.75f}) {
    session_->state().workspace.preferences.ui_scale = scale;
    session_->notify();
    // Seven heights from 560 to 800 at each of the two scales, to pass through the point where the
    // report starts to fit.
    for (int height = 560; height <= 800; height += 40) {
      editor_->resize(800, height);
      for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
      const std::string where = std::to_string(height) + " px at " + std::to_string(scale);
      // The least height that still shows a full row: the header, the frame on both edges and one
      // row of default height.
      const int one_row = table->horizontalHeader()->height() + 2 * table->frameWidth() +
                          table->verticalHeader()->defaultSectionSize();
      EXPECT_GE(table->height(), one_row) << where;
      // A maximum above zero means the report does not fit and scrolls. Then the table may not
      // hold even a pixel more than one row; when the report fits, the table may be taller.
      if (notes->verticalScrollBar()->maximum() > 0) {
        EXPECT_EQ(table->height(), one_row)
            << "the report scrolls beside a taller table, " << where;
      }
    }
  }
  // The preference goes back to 1.0 and is applied before the fixture is torn down.
  session_->state().workspace.preferences.ui_scale = 1.0f;
  session_->notify();
  QCoreApplication::processEvents();
}

// The confirmations are drawn over the installed table's lower edge: opening them moves nothing
// on the page, and their buttons are in view without a scroll, also in the smallest window and
// at the largest scale.
TEST_F(NorvaleCatalogTest, TheConfirmationsShowTheirButtonsAndMoveNothing) {
  ContentPage& page = open_companion(InstanceSection::Content);
  editor_click("content-check-updates");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return page.state().norvale_update_output.has_value(); }, 10000));
  wait_idle(page);
  game::content::ContentItem item;
  item.path = "/instance/item.jar";
  item.file_name = "item.jar";
  item.title = "Item";
  store_listing(page.edit_state(), {item});
  page.edit_state().selection = {item.path};
  // The size the editor opens with is tried as well as the small one.
  const QSize opened = editor_->size();
  const auto settle = [] {
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
  };
  // Maps each visible widget to its top-left corner in window coordinates. Hidden ones are left
  // out, so the confirmations, closed when this is taken, are not compared.
  const auto positions = [&] {
    std::map<QWidget*, QPoint> out;
    for (QWidget* widget : editor_->findChildren<QWidget*>())
      if (widget->isVisible()) out[widget] = widget->mapTo(editor_.data(), QPoint(0, 0));
    return out;
  };
  const test_app::ScaleReset reset;
  for (const float scale : {1.0f, 1.75f}) {
    session_->state().workspace.preferences.ui_scale = scale;
    session_->notify();
    for (const QSize size : {opened, QSize(800, 560)}) {
      const std::string where = std::to_string(size.width()) + " x " +
                                std::to_string(size.height()) + " at " + std::to_string(scale);
      // The round before left both confirmations open; they must be closed before the resting
      // positions are taken.
      page.edit_state().remove_confirmation_open = false;
      page.edit_state().norvale_update_confirmation_open = false;
      page.render();
      editor_->resize(size);
      settle();
      const auto before = positions();
      // One confirmation is opened by its button and the other through the state, so both are up
      // at the same time and must share the space.
      editor_click("content-norvale-update");
      page.edit_state().remove_confirmation_open = true;
      page.render();
      settle();
      // The map holds plain pointers, so opening the confirmations must not replace any of these
      // widgets either.
      for (const auto& [widget, at] : before)
        EXPECT_EQ(widget->mapTo(editor_.data(), QPoint(0, 0)), at)
            << test_layout::describe(widget) << " moved, " << where;
      for (const char* id : {"content-keep-files", "content-confirm-remove",
                             "content-cancel-norvale-update", "content-confirm-norvale-update"}) {
        auto* button = find<QPushButton>(id, editor_.data());
        ASSERT_TRUE(button && button->isVisible()) << id << ", " << where;
        const QRect shown(button->mapTo(editor_.data(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(editor_->rect().contains(shown)) << id << ", " << where;
        EXPECT_GE(button->height(), button->sizeHint().height()) << id << " squeezed, " << where;
        // childAt() gives the topmost widget at a point. A neighbour lying over the button, or a
        // parent cutting it off, would give another widget at one of these points.
        for (const QPoint corner : {shown.topLeft(), shown.bottomRight(), shown.center()})
          EXPECT_EQ(editor_->childAt(corner), button) << id << " covered or cut, " << where;
      }
      EXPECT_EQ(test_layout::layout_faults(editor_), std::vector<std::string>{}) << where;
    }
  }
  session_->state().workspace.preferences.ui_scale = 1.0f;
  session_->notify();
  settle();
}

TEST_F(NorvaleCatalogTest, TheBrowserQueuesCompanionProjectsAndInstallsThemOneByOne) {
  // Called for its effect: it sets up the companion instance that the browser is then opened for.
  open_companion(InstanceSection::Content);
  ContentPage& browser = open_browser(ContentKind::Mods);
  EXPECT_TRUE(QTest::qWaitFor([&] { return browser.state().results_loaded; }, 10000))
      << browser.state().error.value_or("");
  wait_idle(browser);
  // Mods of a companion instance start on its own catalog, while resource packs, in the next test,
  // start on Modrinth.
  EXPECT_TRUE(browser.state().use_norvale_catalog);
  EXPECT_EQ(label("content-title"), "Download Mods — Norvale");
  EXPECT_EQ(label("content-provider-name"), "Norvale");
  // The companion catalog has neither a sort order nor shader engines to choose.
  EXPECT_FALSE(find("content-sort")->isVisibleTo(browser_));
  // Changed without a render, because the menu fills itself from the current state when it is
  // about to show. Emitting that signal fills it without popping it up. The kind is set back
  // before the projects are opened.
  browser.edit_state().kind = game::ContentKind::Shader;
  auto* filter = find<QPushButton>("content-filter-options");
  emit filter->menu()->aboutToShow();
  QStringList entries;
  for (QAction* action : filter->menu()->actions()) entries << action->text();
  EXPECT_EQ(entries, QStringList{"Compatible only"});
  browser.edit_state().kind = game::ContentKind::Mod;
  for (const std::string id : {"sky", "wind"}) {
    browser.request_project_details(id);
    // In the second round "sky" is still loaded, so the id is compared and not only the pointer.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return browser.state().project && browser.state().project->project.id == id; },
        10000));
    wait_idle(browser);
    EXPECT_EQ(label("content-picker-latest"), "Latest compatible release");
    // Only "sky" has a source address; "wind" was made without one.
    if (id == "sky") {
      EXPECT_TRUE(find<QPushButton>("content-project-web")->isEnabled());
    }
    click("content-picker-toggle");
    ASSERT_TRUE(browser.state().picker.queue.contains(id));
    // A queue entry without a version stands for the latest compatible release.
    EXPECT_FALSE(browser.state().picker.queue.at(id).version);
  }
  find<QTabBar>("content-picker-tabs")->setCurrentIndex(1);
  // "wind" is open now. Its release has no native part, so it reads "Compatible" where the one of
  // "sky" reads "Native build".
  EXPECT_EQ(label("content-picker-release-status0"), "Compatible");
  // A project whose current release cannot be installed is not queued.
  browser.request_project_details("rain");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return browser.state().project && browser.state().project->project.id == "rain"; },
      10000));
  wait_idle(browser);
  EXPECT_FALSE(find<QPushButton>("content-picker-toggle")->isEnabled());
  // A plain-web address is one the browser is never handed, so it is not offered.
  EXPECT_FALSE(find<QPushButton>("content-project-web")->isEnabled());

  // The second project in the queue fails, which leaves one success before the stop.
  failing_ = "wind";
  click("content-review-queue-button");
  auto* dialog = browser_->findChild<QWidget*>("content-review-dialog");
  ASSERT_TRUE(dialog);
  // No dependency check: each project comes at its latest compatible release.
  EXPECT_FALSE(browser.state().request_task);
  EXPECT_FALSE(find<QPushButton>("content-retry-review", dialog)->isVisibleTo(dialog));
  EXPECT_FALSE(find("content-review-optional", dialog)->isVisibleTo(dialog));
  auto* confirm = find<QPushButton>("content-confirm-install", dialog);
  ASSERT_TRUE(confirm && confirm->isEnabled());
  confirm->click();
  // The review ends with the start of the installs, however fast they are.
  EXPECT_FALSE(browser.state().picker.review.open);
  wait_for_notice(browser);
  // In queue order, stopping at the first failure; what was installed leaves the queue.
  const auto calls = installs();
  // The refused call counts too, since the double logs it before it fails.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].project, "sky");
  EXPECT_EQ(calls[0].kind, game::ContentKind::Mod);
  EXPECT_EQ(calls[1].project, "wind");
  // A partial success sets both messages: the notice counts the one that went in, and the error
  // names the project that failed, followed by the double's own text.
  EXPECT_EQ(*browser.state().notice, "Installed 1 projects.");
  EXPECT_EQ(browser.state().error, "Wind: The companion tool refused it");
  EXPECT_FALSE(browser.state().picker.queue.contains("sky"));
  EXPECT_TRUE(browser.state().picker.queue.contains("wind"));
  // "wind" is still queued after its failure, so the test empties the queue itself.
  browser.edit_state().picker.queue.clear();
}

TEST_F(NorvaleCatalogTest, ACompanionInstancesResourcePacksChooseTheirCatalog) {
  open_companion(InstanceSection::Resources);
  ContentPage& browser = open_browser(ContentKind::ResourcePacks);
  EXPECT_TRUE(QTest::qWaitFor([&] { return browser.state().results_loaded; }, 10000));
  wait_idle(browser);
  EXPECT_FALSE(browser.state().use_norvale_catalog);
  auto* norvale = find<QPushButton>("content-source-norvale");
  ASSERT_TRUE(norvale && norvale->isVisibleTo(browser_));
  EXPECT_TRUE(norvale->isEnabled());
  // Choosing the other catalog starts a new search by itself; the test does not ask for one.
  norvale->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return browser.state().results_loaded; }, 10000))
      << browser.state().error.value_or("");
  wait_idle(browser);
  EXPECT_TRUE(browser.state().use_norvale_catalog);
  EXPECT_TRUE(norvale->isChecked());
  ASSERT_EQ(browser.state().results.size(), 1u);
  // The only resource pack in the prepared catalog.
  EXPECT_EQ(browser.state().results[0].project_id, "leaf");

  // With a project queued the catalog stays.
  browser.edit_state().picker.queue["leaf"] = PickerQueueEntry{"Leaf Pack", std::nullopt};
  browser.render();
  EXPECT_FALSE(find<QPushButton>("content-source-modrinth")->isEnabled());
  // A direct call passes by the disabled button, so the method itself has to refuse the change
  // while something is queued.
  browser.set_catalog_provider(false);
  EXPECT_TRUE(browser.state().use_norvale_catalog);
  browser.edit_state().picker.queue.clear();
}

}  // namespace
}  // namespace vantor::ui::content
