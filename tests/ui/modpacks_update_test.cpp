// The Modpacks page's update mode and its FTB catalog: "Update modpack…" opens the linked
// pack's releases with the installed one marked, the update review says what changes, the
// update runs in the operation panel and comes back to the releases; FTB search, detail and
// review through scripted operations, and once through the built-in ones against the FTB fake.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include "game/download/verified_download.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/workflows/modpack_operations.h"
#include "modpack_doubles.h"
#include "page_session_test.h"
#include "support/fake_ftb.h"
#include "test_application.h"
#include "ui/content/preview_image.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/modpacks/modpacks_page.h"
#include "ui/session.h"

namespace vantor::ui::modpacks {
namespace {

namespace ls = launcher_state;
using namespace doubles;

class ModpacksUpdateTest : public PageSessionTest {
 protected:
  void SetUp() override {
    test_app::ensure_application();
    install_launcher_pages();
  }
  void open(bool scripted = true) {
    if (scripted) modpacks_ = ops_;
    ls::Workspace workspace;
    ls::Instance linked;
    linked.id = 3;
    linked.name = "Linked";
    linked.version = "1.20.1";
    ls::Instance plain = linked;
    plain.id = 4;
    plain.name = "Plain";
    workspace.instances = {linked, plain};
    workspace.instance_providers[3] = ls::InstanceProvider::Modrinth;
    workspace.instance_providers[4] = ls::InstanceProvider::Modrinth;
    workspace.selected = 3;
    workspace.next_id = 5;
    start_session(workspace);
    window_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    window_->resize(1000, 700);
    window_->show();
    // The library's Update button first reads whether the selected instance's receipt links a
    // release; the page's own calls are what these tests follow.
    auto* note = find<QLabel>("update-modpack-note");
    auto* update = find<QPushButton>("update-modpack");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          session_->notify();
          return update->isEnabled() || note->isVisibleTo(window_);
        },
        60000));
    ops_->forget_calls();
  }
  void TearDown() override {
    ops_->gate.open();
    stop_view_workers();
    delete window_.data();
    session_.reset();
  }

  ModpacksPage& page() {
    return *static_cast<ModpacksPage*>(window_->view().page_widget(PageTag::Modpacks));
  }
  void wait_idle() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session_->instance_operation_running(); }, 60000));
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const QString& id) {
    return window_->findChild<T*>(id);
  }
  std::string text(const char* id) {
    auto* label = find<QLabel>(id);
    return label && label->isVisibleTo(window_) ? label->text().toStdString() : "<hidden>";
  }
  bool shown(const char* id) {
    auto* widget = find(id);
    return widget && widget->isVisibleTo(window_);
  }
  void click(const QString& id) {
    auto* button = find<QPushButton>(id);
    ASSERT_TRUE(button) << id.toStdString();
    ASSERT_TRUE(button->isVisibleTo(window_)) << id.toStdString();
    ASSERT_TRUE(button->isEnabled()) << id.toStdString();
    button->click();
  }
  std::string operation_error() {
    const auto& status = session_->state().operation_status;
    return status && status->error_text ? *status->error_text : "";
  }
  QTreeWidget* versions() { return find<QTreeWidget>("pack-version-scroll"); }

  std::shared_ptr<ScriptedPacks> ops_ = std::make_shared<ScriptedPacks>();
  QPointer<LauncherWindow> window_;
};

TEST(ModpacksUpdateChanges, CountsWhatTheUpdateDoesToEachInstalledFile) {
  using game::modpack::InstalledPackFile;
  auto snapshot = std::make_shared<game::modpack::PackSnapshot>();
  auto listed = [&](std::string path, std::string sha512) {
    game::modpack::IndexFile f;
    f.path = std::move(path);
    f.hashes["sha512"] = std::move(sha512);
    snapshot->index.files.push_back(std::move(f));
  };
  listed("mods/a.jar", "AA2");
  listed("mods/same.jar", "5A");
  listed("mods/edited.jar", "E2");
  game::modpack::PreparedPack release;
  release.files = {{"mods/a.jar", 1, false},      {"mods/b.jar", 1, true},
                   {"mods/a.jar", 1, false},      {"mods/same.jar", 1, false},
                   {"mods/edited.jar", 1, false}, {"mods/lost.jar", 1, false}};
  release.overrides = {
      {"config/y.toml", 1, false}, {"config/same.toml", 1, false}, {"options.txt", 1, false}};
  snapshot->overrides = {{"config/y.toml", 1, 1, "f2"}, {"config/same.toml", 2, 1, "5C"}};
  release.snapshot = snapshot;
  const InstalledPackFile unchanged{"", true, false};
  const std::map<std::string, InstalledPackFile> installed = {
      {"mods/a.jar", {"aa1", true, false}},
      {"mods/same.jar", {"5a", true, false}},          // the bytes it already has
      {"mods/edited.jar", {"e1", true, true}},         // changed by the player: left alone
      {"config/x.toml", {"c1", true, true}},           // edited, dropped by the release: kept
      {"config/y.toml", unchanged},                    // an override: replaced
      {"config/same.toml", {"5c", true, false}},       // an override of the same bytes
      {"options.txt", {"o1", true, false}},            // user data: never replaced
      {"saves/world/level.dat", {"w1", true, false}},  // user data: never removed
      {"mods/gone.jar", unchanged},
      {"mods/missing.jar", {"m1", false, false}},  // no copy: nothing to remove
      {"mods/lost.jar", {"l1", false, false}},     // no copy: placed again
      {"mods/z.jar", unchanged}};
  const PackChanges changes = pack_update_changes(release, installed);
  // A path listed twice is one file.
  EXPECT_EQ(changes.replaced, 2u);  // mods/a.jar, config/y.toml
  EXPECT_EQ(changes.added, 2u);     // mods/b.jar, mods/lost.jar
  EXPECT_EQ(changes.removed, (std::vector<std::string>{"mods/gone.jar", "mods/z.jar"}));
}

TEST_F(ModpacksUpdateTest, UpdateModeReviewsAppliesAndReturnsToTheReleases) {
  open();
  click("update-modpack");
  ModpacksPage& packs = page();
  ASSERT_EQ(window_->view().page().tag, PageTag::Modpacks);
  ASSERT_TRUE(packs.update_mode());
  wait_idle();
  ASSERT_EQ(operation_error(), "");
  EXPECT_EQ(text("pack-update-title"), "Update Linked");
  EXPECT_EQ(text("pack-update-installed"), "Installed \u00b7 1.0");
  EXPECT_FALSE(shown("pack-back")) << "the import page's header stays hidden";
  EXPECT_FALSE(shown("pack-detail-tabs"));
  // The linked pack's releases, the installed one marked and out of reach.
  ASSERT_EQ(versions()->topLevelItemCount(), 3);
  EXPECT_EQ(versions()->topLevelItem(2)->text(0).toStdString(), "Loop 1.0 \u00b7 Installed");
  EXPECT_FALSE(versions()->topLevelItem(2)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(versions()->topLevelItem(1)->text(0).toStdString(), "Loop 2.0");
  // Review update without a chosen release says so on the page.
  click("review-pack-update");
  EXPECT_EQ(text("pack-update-error"), "Choose a pack version to review.");
  packs.choose_version(2);
  EXPECT_FALSE(packs.state().selected_version);
  // A release of another type than "release" says so beside the button.
  packs.choose_version(0);
  EXPECT_EQ(text("pack-update-release-warning"), "beta release");
  packs.choose_version(1);
  EXPECT_EQ(text("pack-update-release-warning"), "");
  EXPECT_EQ(ops_->calls(), (std::vector<std::string>{"link 3", "read 7"}));

  click("review-pack-update");
  wait_idle();
  ASSERT_EQ(packs.state().step, PackStep::Review) << operation_error();
  EXPECT_EQ(text("pack-review-title"), "Loop Pack \u00b7 2.0");
  EXPECT_EQ(text("pack-review-game"), "Minecraft 1.21.1 \u00b7 NeoForge 21.1.265");
  ASSERT_TRUE(shown("pack-update-changelog"));
  EXPECT_EQ(find<QTextBrowser>("update-release-changelog")->toPlainText().toStdString(),
            "Fixed the loop.");
  EXPECT_EQ(text("pack-update-changes"), "3 replaced \u00b7 2 added \u00b7 1 removed");
  EXPECT_EQ(text("pack-update-removed"), "Removed by this update:\nmods/old.jar");
  EXPECT_FALSE(shown("pack-instance-name"));
  // The optional file the instance has stays chosen.
  EXPECT_EQ(packs.state().optional_selection, std::set<std::string>{"mods/extra.jar"});
  EXPECT_EQ(text("pack-review-files-header"), "Files \u00b7 1/2 optional selected");
  EXPECT_EQ(find<QPushButton>("install-reviewed-pack")->text(), "Apply update");

  // The update runs in the operation panel, cancellable, with the page locked.
  ops_->hold_update = true;
  constexpr uint64_t kMiB = 1024 * 1024;
  ops_->update_transfer = std::make_shared<const game::TransferSnapshot>(
      game::TransferSnapshot{{{std::make_shared<const std::string>("pack.mrpack"), 48 * kMiB,
                               212 * kMiB, game::TransferState::Downloading}},
                             48 * kMiB,
                             212 * kMiB,
                             0});
  click("install-reviewed-pack");
  ASSERT_TRUE(session_->instance_operation_running()) << session_->status_message().value_or("");
  EXPECT_TRUE(QTest::qWaitFor([&] { return ops_->gate.entered(); }, 15000));
  EXPECT_EQ(session_->instance_operation_target(), std::optional<InstanceId>(3));
  auto* panel = packs.findChild<QWidget*>("operation-panel");
  ASSERT_TRUE(panel && panel->isVisibleTo(window_));
  // One file's bytes show once, on its row; the summary above it only counts.
  auto* files = packs.findChild<QTreeWidget*>("operation-files");
  ASSERT_TRUE(files);
  EXPECT_TRUE(QTest::qWaitFor([&] { return files->topLevelItemCount() == 1; }, 15000));
  EXPECT_EQ(files->topLevelItem(0)->text(1).toStdString(), "48.0 MiB / 212.0 MiB");
  EXPECT_EQ(text("operation-transfers"), "0 of 1 files verified");
  EXPECT_TRUE(packs.findChild<QPushButton*>("cancel-operation")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("pack-update-back")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("install-reviewed-pack")->isEnabled());
  ops_->gate.open();
  wait_idle();
  ASSERT_EQ(operation_error(), "");
  EXPECT_EQ(session_->state().operation_status->progress.label, "Update modpack complete");
  // Back at the releases, with the new one installed.
  EXPECT_EQ(packs.state().step, PackStep::Detail);
  EXPECT_EQ(text("pack-update-installed"), "Installed \u00b7 2.0");
  EXPECT_EQ(versions()->topLevelItem(1)->text(0).toStdString(), "Loop 2.0 \u00b7 Installed");
  const ls::Instance& updated = *session_->find_instance(3);
  EXPECT_EQ(updated.version, "1.21.1");
  EXPECT_EQ(updated.loader, ls::Loader::NeoForge);
  EXPECT_EQ(ops_->calls().back(), "link 3");
  EXPECT_EQ(ops_->calls()[ops_->calls().size() - 2], "update 3 2.0 mods/extra.jar");

  // Back leaves update mode for the library.
  click("pack-update-back");
  EXPECT_EQ(window_->view().page().tag, PageTag::Library);
  EXPECT_FALSE(page().update_mode());
}

// The player edited a config file of the pack and the game's options: the update keeps both,
// and the review neither counts them as replaced nor lists them as removed.
TEST_F(ModpacksUpdateTest, TheReviewOfAnUpdateOverEditedFilesSaysTheyAreKept) {
  using game::modpack::InstalledPackFile;
  const InstalledPackFile unchanged{"", true, false}, edited{"", true, true};
  ops_->installed_paths = {"mods/core.jar",    "mods/old.jar",     "mods/extra.jar",
                           "config/loop.toml", "config/mine.toml", "options.txt"};
  ops_->installed_files = std::map<std::string, InstalledPackFile>{
      {"mods/core.jar", unchanged}, {"mods/old.jar", unchanged},  {"mods/extra.jar", unchanged},
      {"config/loop.toml", edited}, {"config/mine.toml", edited}, {"options.txt", unchanged}};
  open();
  review_modpack_update(window_->view(), 3);
  wait_idle();
  page().choose_version(1);
  click("review-pack-update");
  wait_idle();
  ASSERT_EQ(page().state().step, PackStep::Review) << operation_error();
  EXPECT_EQ(text("pack-update-changes"), "2 replaced \u00b7 2 added \u00b7 1 removed");
  EXPECT_EQ(text("pack-update-removed"), "Removed by this update:\nmods/old.jar");
}

TEST_F(ModpacksUpdateTest, BackFromTheUpdateReviewDropsItThenLeaves) {
  open();
  review_modpack_update(window_->view(), 3);
  wait_idle();
  ModpacksPage& packs = page();
  packs.choose_version(0);
  click("review-pack-update");
  wait_idle();
  ASSERT_EQ(packs.state().step, PackStep::Review);
  click("pack-update-back");
  EXPECT_EQ(packs.state().step, PackStep::Detail);
  EXPECT_FALSE(session_->state().packs.prepared_pack);
  EXPECT_EQ(versions()->topLevelItemCount(), 3);
  // An import entry afterwards starts a fresh import page, not the update.
  window_->view().navigate_to_page(LauncherPage::of(PageTag::Modpacks));
  EXPECT_FALSE(packs.update_mode());
  wait_idle();
  EXPECT_TRUE(shown("pack-back"));
}

TEST_F(ModpacksUpdateTest, AnInstanceWithoutALinkIsToldSoAndNeverSearches) {
  ops_->link_failure = "This instance has no installed modpack receipt";
  open();
  // The library does not offer an update it knows cannot work, and says why.
  EXPECT_FALSE(find<QPushButton>("update-modpack")->isEnabled());
  EXPECT_EQ(text("update-modpack-note"), "This instance has no installed modpack receipt");
  // The page itself still answers a request that comes another way.
  review_modpack_update(window_->view(), 3);
  wait_idle();
  ModpacksPage& packs = page();
  EXPECT_TRUE(packs.update_mode());
  EXPECT_EQ(operation_error(), "This instance has no installed modpack receipt");
  EXPECT_EQ(session_->status_message(), "This instance has no installed modpack receipt");
  EXPECT_FALSE(shown("pack-version-scroll"));
  EXPECT_EQ(text("pack-update-empty"),
            "No releases to choose from: the pack this instance came from could not be checked.");
  EXPECT_FALSE(shown("review-pack-update"));
  EXPECT_FALSE(shown("pack-update-installed"));
  // The panel names the check once, without a line that repeats its title.
  EXPECT_EQ(text("operation-title"), "Check modpack releases");
  EXPECT_FALSE(shown("operation-label"));
  EXPECT_EQ(ops_->calls(), std::vector<std::string>{"link 3"});
}

TEST_F(ModpacksUpdateTest, WhileAnotherOperationRunsTheUpdateEntryIsRefused) {
  open();
  ops_->hold_update = true;
  // Hold an update of the other instance on the worker.
  review_modpack_update(window_->view(), 4);
  wait_idle();
  page().choose_version(0);
  click("review-pack-update");
  wait_idle();
  click("install-reviewed-pack");
  ASSERT_TRUE(QTest::qWaitFor([&] { return ops_->gate.entered(); }, 15000));
  window_->view().navigate_to_page(LauncherPage::library());
  session_->select_instance(3);
  QCoreApplication::processEvents();
  EXPECT_FALSE(find<QPushButton>("update-modpack")->isEnabled());
  review_modpack_update(window_->view(), 3);
  EXPECT_EQ(window_->view().page().tag, PageTag::Library);
  EXPECT_EQ(window_->view().notice, "Wait for the current operation to finish");
  ops_->gate.open();
  wait_idle();
}

TEST_F(ModpacksUpdateTest, FtbSearchDetailAndReviewThroughTheSamePaths) {
  open();
  window_->view().navigate_to_page(LauncherPage::of(PageTag::Modpacks));
  wait_idle();
  ModpacksPage& packs = page();
  auto* ftb = find<QPushButton>("pack-provider-ftb");
  ASSERT_TRUE(ftb->isEnabled());
  find<QLineEdit>("pack-search-input")->setText("loop");
  ftb->click();
  wait_idle();
  EXPECT_EQ(packs.state().provider, PackProvider::Ftb);
  ASSERT_TRUE(find(QStringLiteral("pack-result:7")));
  packs.open_pack_detail(session_->state().packs.hits[0]);
  wait_idle();
  EXPECT_EQ(text("pack-project-line"), "FTB \u00b7 maker \u00b7 12 downloads");
  packs.choose_detail_tab(DetailTab::Versions);
  packs.choose_version(1);
  click("review-pack");
  wait_idle();
  ASSERT_EQ(packs.state().step, PackStep::Review) << operation_error();
  EXPECT_TRUE(shown("pack-review-ftb"));
  EXPECT_TRUE(shown("pack-instance-name"));
  EXPECT_FALSE(shown("pack-update-changelog"));
  EXPECT_EQ(find<QPushButton>("install-reviewed-pack")->text(), "Create instance");
  // Without an open link the review fetches no changelog.
  EXPECT_EQ(ops_->calls(),
            (std::vector<std::string>{"search ", "search ftb loop", "read 7", "prepare 7 v2"}));
}

// Beside an open FTB pack the compact column lists the FTB results in their short form; once
// another window searches Modrinth, those Modrinth hits are not offered as FTB packs.
TEST_F(ModpacksUpdateTest, TheCompactColumnListsOnlyTheOpenCatalogsResults) {
  ops_->ftb_hits = {{"79", "Stone Block", "Skyblock in stone", "FTB Team", 5000, std::nullopt},
                    {"80", "Direwolf", "Kitchen sink", "FTB Team", 9000, std::nullopt}};
  open();
  window_->resize(1100, 700);
  window_->view().navigate_to_page(LauncherPage::of(PageTag::Modpacks));
  wait_idle();
  ModpacksPage& packs = page();
  find<QLineEdit>("pack-search-input")->setText("stone");
  packs.choose_pack_provider(PackProvider::Ftb);
  wait_idle();
  packs.open_pack_detail(session_->state().packs.hits[0]);
  wait_idle();
  auto* compact = find<QScrollArea>("pack-compact-results");
  ASSERT_TRUE(compact);
  ASSERT_TRUE(compact->isVisibleTo(window_));
  auto row = [&](const char* id) { return compact->findChild<QWidget*>(QString::fromUtf8(id)); };
  ASSERT_TRUE(row("pack-result:79"));
  ASSERT_TRUE(row("pack-result:80"));
  EXPECT_EQ(compact->findChild<QLabel*>("pack-title:79")->text().toStdString(), "Stone Block");
  EXPECT_EQ(compact->findChild<QLabel*>("pack-summary:80")->text().toStdString(), "Kitchen sink");
  EXPECT_FALSE(row("pack-author:79"));
  EXPECT_FALSE(row("pack-downloads:79"));

  // Another window's Modrinth search replaces the Session's hits.
  ASSERT_TRUE(session_->run([](ls::LauncherState& state) {
    return ls::start_modpack_search(state, PackProvider::Modrinth, "", 0);
  }));
  wait_idle();
  window_->view().render();
  EXPECT_FALSE(row("pack-result:7"));
  EXPECT_FALSE(compact->isVisibleTo(window_));
  // Back on the results, the FTB list shows none of them either.
  click("pack-all-results");
  EXPECT_FALSE(find(QStringLiteral("pack-result:7")));
}

// The FTB catalog's answer as its result rows show it: the authors joined, installs as bare
// digits, the square art fetched through the image client, an icon over plain HTTP never
// asked for, and a pack without authors, installs or art still listed.
TEST_F(ModpacksUpdateTest, FtbResultRowsFromTheCatalogsAnswer) {
  test::FtbFake fake;
  QImage square(36, 36, QImage::Format_ARGB32);
  square.fill(Qt::darkGreen);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  square.save(&buffer, "PNG");
  fake.file("/files/icon.png", png.toStdString());
  fake.document("/modpack/search/1000/detailed/?term=stone", test::ftb_success(R"("packs":[
        {"id":79,"name":"Stone Block","synopsis":"Skyblock in stone","installs":1234567,
         "authors":[{"name":"Ann"},7,{"name":"Bo"}],"specs":[],
         "art":[{"type":"splash","url":"https://edge.forgecdn.net/files/splash.png"},
                {"type":"square","url":"https://edge.forgecdn.net/files/icon.png"}]},
        {"id":80,"name":"Plain","specs":[],
         "art":[{"type":"square","url":"http://edge.forgecdn.net/files/icon.png"}]},
        {"id":81,"name":"Bare"}])"));
  game::download::HttpTestOptions options = fake.options();
  options.connect_to.push_back("api.modrinth.com=127.0.0.1:9");
  ls::workflows::set_modpack_network_test_options(options);
  game::download::HttpTestOptions images = fake.options();
  images.resolve = {"edge.forgecdn.net=93.184.216.34"};
  content::set_preview_image_test_options(images);
  open(false);
  window_->view().navigate_to_page(LauncherPage::of(PageTag::Modpacks));
  wait_idle();
  find<QLineEdit>("pack-search-input")->setText("stone");
  page().choose_pack_provider(PackProvider::Ftb);
  wait_idle();
  ls::workflows::set_modpack_network_test_options(std::nullopt);
  auto* row = find(QStringLiteral("pack-result:79"));
  ASSERT_TRUE(row) << operation_error();
  EXPECT_EQ(row->accessibleName(), "Choose Stone Block");
  EXPECT_EQ(text("pack-title:79"), "Stone Block");
  EXPECT_EQ(text("pack-summary:79"), "Skyblock in stone");
  EXPECT_EQ(text("pack-author:79"), "Ann, Bo");
  EXPECT_EQ(text("pack-downloads:79"), "1,234,567");
  EXPECT_EQ(text("pack-author:81"), "");
  EXPECT_EQ(text("pack-downloads:81"), "0");
  const auto icon_state = [&](const char* id) {
    auto* icon = find(QString::fromUtf8(id))->findChild<QWidget*>("pack-icon");
    return icon ? icon->property("image-state").toString().toStdString() : "<none>";
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return icon_state("pack-result:79") != "loading"; }, 20000));
  EXPECT_EQ(icon_state("pack-result:79"), "ready");
  EXPECT_EQ(icon_state("pack-result:80"), "failed");
  EXPECT_EQ(icon_state("pack-result:81"), "failed");
  EXPECT_EQ(fake.file_requests("/files/icon.png"), 1);
  EXPECT_EQ(fake.file_requests("/files/splash.png"), 0);

  // The opened pack shows the icon of its own document beside its title.
  fake.file("/files/pack.png", png.toStdString());
  fake.document("/modpack/79", test::ftb_success(R"("id":79,"name":"Stone Block","versions":[],
      "art":[{"type":"square","url":"https://edge.forgecdn.net/files/pack.png"}])"));
  ls::workflows::set_modpack_network_test_options(options);
  page().open_pack_detail(session_->state().packs.hits[0]);
  wait_idle();
  ls::workflows::set_modpack_network_test_options(std::nullopt);
  const auto detail_icon = [&] {
    auto* icon = find(QStringLiteral("pack-project-icon"));
    return icon ? icon->property("image-state").toString().toStdString() : "<none>";
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return detail_icon() != "loading"; }, 20000));
  EXPECT_EQ(detail_icon(), "ready") << operation_error();
  EXPECT_EQ(fake.file_requests("/files/pack.png"), 1);
  content::set_preview_image_test_options(std::nullopt);
}

std::string sha1(const std::string& bytes) {
  auto digest = game::download::RunningDigest::start(game::download::DigestKind::Sha1);
  game::download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return game::download::finish_digest_hex(digest);
}

TEST_F(ModpacksUpdateTest, FtbThroughTheBuiltInOperations) {
  test::FtbFake fake;
  fake.document("/modpack/search/1000/detailed/?term=loop",
                test::ftb_success(R"("packs":[{"id":7,"name":"Loop Pack","installs":12,)"
                                  R"("specs":[]}])"));
  fake.document("/modpack/7", test::ftb_success(R"("id":7,"name":"Loop Pack","synopsis":"S",
      "specs":[],"versions":[{"id":70,"name":"1.2.0","type":"release","released":86400}])"));
  const std::string mod = "bytes of a.jar";
  fake.file("/files/a.jar", mod);
  fake.document("/modpack/7/70", test::ftb_success(R"("id":70,"parent":7,"name":"1.2.0",
      "specs":{"id":1,"minimum":4096,"recommended":6144},
      "targets":[{"id":1,"name":"minecraft","version":"1.21.1","type":"game","updated":1},
                 {"id":2,"name":"neoforge","version":"21.1.265","type":"modloader","updated":1}],
      "files":[{"path":"mods/","name":"a.jar","url":"https://edge.forgecdn.net/files/a.jar",
                "sha1":")" + sha1(mod) + R"(","size":)" +
                                                   std::to_string(mod.size()) +
                                                   R"(,"serveronly":false,"optional":false,
                "type":"mod","curseforge":{"project":"101","file":"9"}}])"));
  game::download::HttpTestOptions options = fake.options();
  // The page's first search goes to Modrinth; a closed loopback port answers it.
  options.connect_to.push_back("api.modrinth.com=127.0.0.1:9");
  ls::workflows::set_modpack_network_test_options(options);
  test::ScopedEnv java("VANTOR_FTB_JAVA", "/usr/bin/java");
  open(false);
  window_->view().navigate_to_page(LauncherPage::of(PageTag::Modpacks));
  wait_idle();
  ModpacksPage& packs = page();
  find<QLineEdit>("pack-search-input")->setText("loop");
  packs.choose_pack_provider(PackProvider::Ftb);
  wait_idle();
  ASSERT_TRUE(find(QStringLiteral("pack-result:7"))) << operation_error();
  packs.open_pack_detail(session_->state().packs.hits[0]);
  wait_idle();
  // An FTB pack has no README; its description stands in for one.
  auto* readme = find<QTextBrowser>("pack-readme:7");
  ASSERT_TRUE(readme) << operation_error();
  EXPECT_EQ(readme->toPlainText().trimmed().toStdString(), "S");
  packs.choose_detail_tab(DetailTab::Versions);
  ASSERT_EQ(versions()->topLevelItemCount(), 1) << operation_error();
  packs.choose_version(0);
  click("review-pack");
  wait_idle();
  ls::workflows::set_modpack_network_test_options(std::nullopt);
  ASSERT_EQ(packs.state().step, PackStep::Review) << operation_error();
  EXPECT_TRUE(shown("pack-review-ftb"));
  EXPECT_EQ(text("pack-review-game"), "Minecraft 1.21.1 \u00b7 NeoForge 21.1.265");
  EXPECT_EQ(find<QTableWidget>("review-pack-files")->item(0, 0)->text().toStdString(),
            "mods/a.jar");
}

}  // namespace
}  // namespace vantor::ui::modpacks
