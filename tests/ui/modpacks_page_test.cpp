// The Modpacks page over a real Session: the catalog search, a pack's detail and releases, the
// review and the import as a new instance, against a loopback Modrinth; and pack files picked
// from disk.
#include "ui/modpacks/modpacks_page.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <atomic>
#include <fstream>

#include "game/download/verified_download.h"
#include "game/modpack/prepared_pack.h"
#include "game/modrinth/client.h"
#include "launcher_state/instance_operation.h"
#include "launcher_state/launcher_state.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"
#include "test_application.h"
#include "ui/content/preview_image.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/pages/page_parts.h"
#include "ui/session.h"

namespace vantor::ui::modpacks {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using namespace doubles;

// Gives the hex digest of the bytes in the chosen kind, for the hashes the fake version answer has
// to state.
std::string sha(game::download::DigestKind kind, const std::string& bytes) {
  auto digest = game::download::RunningDigest::start(kind);
  game::download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return game::download::finish_digest_hex(digest);
}

// A Modrinth pack with two override files and no downloads.
std::string small_mrpack() {
  // An empty files list means that importing this pack needs no download beyond the archive
  // itself.
  const std::string index = R"({"formatVersion":1,"game":"minecraft","versionId":"2.0.0",
    "name":"Loopback Pack","summary":"A pack for tests","files":[],
    "dependencies":{"minecraft":"1.21.1","fabric-loader":"0.16.5"}})";
  // The two overrides hold 13 and 6 bytes, which is where the "2 files" and "19 B" of the review
  // come from.
  return test::make_zip({{"modrinth.index.json", index},
                         {"overrides/config/loop.txt", "loop settings"},
                         {"overrides/options.txt", "fov:90"}});
}

// Builds a search answer whose ids and titles count on from the offset: three hits from offset 0
// are O4o4mKaq, p1 and p2. The total is passed separately because it counts matches, not the hits
// on this page.
std::string hits_json(int count, int offset, int total) {
  std::string hits;
  for (int i = 0; i < count; ++i) {
    if (i) hits += ",";
    // The first hit is the pack the fake serves in full.
    const std::string id = offset + i == 0 ? "O4o4mKaq" : "p" + std::to_string(offset + i);
    hits += "{\"project_id\":\"" + id + "\",\"title\":\"Pack " + std::to_string(offset + i) +
            "\",\"description\":\"d\",\"author\":\"maker\",\"downloads\":123456,\"icon_url\":null}";
  }
  return "{\"hits\":[" + hits + "],\"offset\":" + std::to_string(offset) +
         ",\"limit\":20,\"total_hits\":" + std::to_string(total) + "}";
}

// Gives each test a real Session and a library window whose Modrinth traffic ends at a loopback
// server. Tests open the page with open_page(), act through widgets or page methods, and call
// wait_idle() before looking at the result of an operation.
class ModpacksPageTest : public PageSessionTest {
 protected:
  void SetUp() override {
    // The fixture describes a mod, so its type is rewritten to make it a modpack. If the fixture
    // no longer held that exact text, find() would return npos and replace() would throw, so the
    // change cannot be missed silently.
    project_ = test::read_fixture("modrinth/project-griefprevention.json");
    const std::string mod = R"("project_type": "mod")";
    project_.replace(project_.find(mod), mod.size(), R"("project_type": "modpack")");
    mrpack_ = small_mrpack();
    // One handler answers all GET paths and gives 404 for those it does not know. It reads
    // project_ and mrpack_ at request time, so a test may still change them after SetUp, provided
    // no request that uses them is under way.
    server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& path = req.path;
      if (path == "/v2/search") {
        ++searches_;
        const int offset = req.has_param("offset") ? std::stoi(req.get_param_value("offset")) : 0;
        res.set_content(hits_json(req.get_param_value("query") == "none" ? 0 : 3, offset, 3),
                        "application/json");
      } else if (path == "/v2/project/O4o4mKaq") {
        res.set_content(project_, "application/json");
      } else if (path == "/v2/project/O4o4mKaq/version") {
        res.set_content(test::read_fixture("modrinth/project-griefprevention-versions.json"),
                        "application/json");
      } else if (path == "/v2/version/iaJtn30B") {
        // Size and hashes are worked out from the very bytes served below, so the download passes
        // its checks whatever small_mrpack() contains.
        res.set_content(
            R"({"id":"iaJtn30B","project_id":"O4o4mKaq","changelog":"","files":[{"url":"https://cdn.modrinth.com/data/O4o4mKaq/pack.mrpack","filename":"pack.mrpack","primary":true,"size":)" +
                std::to_string(mrpack_.size()) + R"(,"hashes":{"sha1":")" +
                sha(game::download::DigestKind::Sha1, mrpack_) + R"(","sha512":")" +
                sha(game::download::DigestKind::Sha512, mrpack_) + R"("}}]})",
            "application/json");
      } else if (path == "/data/O4o4mKaq/pack.mrpack") {
        res.set_content(mrpack_, "application/octet-stream");
      } else {
        res.status = 404;
      }
    });
    server_.start();
    game::download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    // The real host names stay in the requests, since the version answer names the cdn host in its
    // file URL, and only the connections are led to the fake server. The extra CA file makes its
    // certificate acceptable.
    for (const char* host : {"api.modrinth.com", "cdn.modrinth.com"})
      options.connect_to.push_back(server_.connect_to(host));
    ls::workflows::set_modpack_network_test_options(options);
    // Answers stay in the process's Modrinth cache for a minute, and the tests serve the same
    // project with different bodies.
    auto requests = game::modrinth::shared_modrinth_request_state();
    requests->locked([&] {
      requests->cache.clear();
      requests->cache_bytes = 0;
    });

    // Qt needs the application object before the first widget is made, and the window is built on
    // the session, so these steps keep this order.
    test_app::ensure_application();
    install_launcher_pages();
    start_session(ls::Workspace{});
    window_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    window_->resize(1000, 700);
    window_->show();
  }
  // Undoes the setup from the outside in. The hook and the network options live outside the
  // fixture and would reach the next test. The workers stop before the window goes, the window
  // goes before the session it refers to, and the server stops last.
  void TearDown() override {
    set_archive_picker_hook({});
    ls::workflows::set_modpack_network_test_options(std::nullopt);
    stop_view_workers();
    delete window_.data();
    session_.reset();
    server_.stop();
  }

  // The cast is unchecked, so the widget registered under this tag has to be a ModpacksPage.
  ModpacksPage& page() {
    return *static_cast<ModpacksPage*>(window_->view().page_widget(PageTag::Modpacks));
  }
  ModpacksPage& open_page() {
    window_->view().navigate_to_page(LauncherPage::of(PageTag::Modpacks));
    wait_idle();
    return page();
  }
  // Waits up to 15 seconds for the running operation, then handles the events it left so that the
  // widgets show the result. A timeout is recorded but does not stop the test. It returns at once
  // when nothing is running, so the operation must have been started before.
  void wait_idle() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session_->instance_operation_running(); }, 15000));
    QCoreApplication::processEvents();
  }
  // Looks through the window's whole widget tree by object name. The result is null when no widget
  // has that name or when it is not a T.
  template <class T = QWidget>
  T* find(const QString& id) {
    return window_->findChild<T*>(id);
  }
  // A missing label and a hidden one both give "<hidden>", which keeps them apart from a visible
  // label with empty text.
  std::string text(const char* id) {
    auto* label = find<QLabel>(id);
    return label && label->isVisibleTo(window_) ? label->text().toStdString() : "<hidden>";
  }
  // Goes through the button's own click, so a disabled button fails the check instead of being
  // bypassed. The assertions leave only this helper; the test itself runs on after a failure here.
  void click(const QString& id) {
    auto* button = find<QPushButton>(id);
    ASSERT_TRUE(button) << id.toStdString();
    ASSERT_TRUE(button->isEnabled()) << id.toStdString();
    button->click();
  }
  // Empty both when there is no status and when the status carries no error, so comparing with ""
  // means no failure and prints the error text otherwise.
  std::string operation_error() {
    const auto& status = session_->state().operation_status;
    return status && status->error_text ? *status->error_text : "";
  }

  test::FakeHttpsServer server_;
  std::string project_;
  std::string mrpack_;
  // Atomic because the server's handler counts while the test reads.
  std::atomic<int> searches_{0};
  // Becomes null if the window is deleted elsewhere, and deleting null in TearDown is then
  // harmless.
  QPointer<LauncherWindow> window_;
};

TEST(ModpacksPageTexts, RangesDatesAndSearchText) {
  // The arguments are offset, hits shown and total. With no hits shown only the total is given.
  EXPECT_EQ(pack_range_text(0, 0, 0), "0 results");
  EXPECT_EQ(pack_range_text(0, 0, 57), "57 results");
  // The range is counted from one: offset 20 with 20 hits runs from 20 + 1 = 21 to 20 + 20 = 40.
  EXPECT_EQ(pack_range_text(20, 20, 57), "21\u201340 of 57 results");
  // The offset is the largest 32-bit value, so adding one must be done in a wider type; in 32 bits
  // the range would wrap to 0.
  EXPECT_EQ(pack_range_text(4294967295u, 1, 4294967295u),
            "4294967296\u20134294967296 of 4294967295 results");
  EXPECT_EQ(published_date("2025-10-06T04:44:30Z"), "2025-10-06");
  EXPECT_EQ(published_date("2025-10-06"), "2025-10-06");
  // 256 characters is the longest text accepted; the list below starts with 257.
  EXPECT_TRUE(valid_pack_search_text(std::string(256, 'a')));
  // The no-break space U+00A0 comes directly after the control range U+0080 to U+009F, so it must
  // pass while U+0085 is refused.
  EXPECT_TRUE(valid_pack_search_text("caf\u00e9 \u00a0pack"));
  for (const std::string& bad : {std::string(257, 'a'), std::string("two\twords"),
                                 std::string("del\x7f"), std::string("c1 \u0085 next")})
    EXPECT_FALSE(valid_pack_search_text(bad)) << bad;
}

TEST_F(ModpacksPageTest, SearchOpenReviewAndImportAsANewInstance) {
  ModpacksPage& packs = open_page();
  // The first opening searches once; the results answer the empty query.
  EXPECT_EQ(searches_.load(), 1);
  ASSERT_TRUE(find(QStringLiteral("pack-result:O4o4mKaq")));
  EXPECT_EQ(find<QLabel>("pack-downloads:p1")->text(), "123,456");
  EXPECT_EQ(text("pack-range"), "1\u20133 of 3 results");
  // Three hits of three fit on one page, so there is nothing to turn to in either direction.
  EXPECT_FALSE(find<QPushButton>("previous-packs")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("next-packs")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("pack-provider-ftb")->isEnabled());

  // Leaving and coming back keeps the results without a new search.
  window_->view().navigate_to_page(LauncherPage::library());
  open_page();
  EXPECT_EQ(searches_.load(), 1);

  // A refused search keeps the results and shows why, once, on the page that asked.
  find<QLineEdit>("pack-search-input")->setText("two\twords");
  click("search-packs");
  // There is no wait after the click: the refusal is expected back before click() returns, without
  // an operation being started.
  EXPECT_EQ(session_->status_message(), "Search text is too long or contains controls");
  EXPECT_EQ(packs.state().notice, "Search text is too long or contains controls");
  EXPECT_EQ(text("pack-error"), "Search text is too long or contains controls");
  EXPECT_EQ(text("state-error"), "<hidden>") << "not said twice";
  EXPECT_TRUE(find(QStringLiteral("pack-result:p2")));

  // Opening a pack loads it; its releases come in catalog order with their dates.
  packs.open_pack_detail(session_->state().packs.hits[0]);
  EXPECT_EQ(packs.state().step, PackStep::Detail);
  // The message of the refused search must not follow the user into the pack's detail.
  EXPECT_EQ(text("pack-error"), "<hidden>");
  wait_idle();
  // The newest release comes chosen, so the main action is ready at once.
  EXPECT_EQ(text("pack-selected-version"), "Version 16.18.5");
  EXPECT_TRUE(find<QPushButton>("review-pack")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("pack-project-web")->isVisibleTo(window_));
  // The results stay beside the pack in a window of 1064 px and more.
  auto* beside = find("pack-compact-results");
  EXPECT_FALSE(beside->isVisibleTo(window_));
  // SetUp made the window 1000 px wide, so this crosses the limit from below. The new layout
  // arrives with later events, hence the wait.
  window_->resize(1064, 700);
  EXPECT_TRUE(QTest::qWaitFor([&] { return beside->isVisibleTo(window_); }, 5000));
  {
    // At a large interface scale they grow with their text, as far as leaves the pack its
    // reading width.
    const test_app::ScaleReset reset;
    window_->resize(1100, 760);
    // The large scale comes first and 1.0 last, which also checks that the results shrink back and
    // leaves the rest of the test at normal scale.
    for (const float scale : {1.75f, 1.0f}) {
      session_->state().workspace.preferences.ui_scale = scale;
      session_->notify();
      // Handling a layout change can post further layout events, so a single turn may not reach
      // the final widths.
      for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
      // Compares two truths: the list must be wider than 250 px at 1.75 and no wider than that at
      // 1.0.
      EXPECT_EQ(beside->width() > 250, scale > 1) << beside->width() << " at " << scale;
      // Matched by the start of the name, and exactly one may exist, so a rebuild that left an old
      // text view behind would fail here.
      const auto readme = window_->findChildren<QTextBrowser*>(QRegularExpression("^pack-readme"));
      ASSERT_EQ(readme.size(), 1);
      EXPECT_EQ(readme[0]->width(), kReadingWidth) << scale;
    }
  }
  // One pixel under the limit, so together with the 1064 above it pins the exact width at which
  // the list disappears.
  window_->resize(1063, 700);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !beside->isVisibleTo(window_); }, 5000));
  packs.choose_detail_tab(DetailTab::Versions);
  auto* versions = find<QTreeWidget>("pack-version-scroll");
  ASSERT_EQ(versions->topLevelItemCount(), 7);
  // Column 2 holds the release date, cut down to the day.
  EXPECT_EQ(versions->topLevelItem(0)->text(2), "2025-10-06");
  EXPECT_FALSE(text("pack-compact-title").empty());
  packs.choose_version(0);
  EXPECT_EQ(text("pack-selected-version"), "Version 16.18.5");

  // The review of the release, then the import.
  click("review-pack");
  wait_idle();
  // Asserted rather than expected, because the review checks below mean nothing if the preparation
  // failed; the error text then appears in the output.
  ASSERT_EQ(operation_error(), "");
  ASSERT_EQ(packs.state().step, PackStep::Review);
  EXPECT_EQ(text("pack-review-title"), "Loopback Pack");
  EXPECT_EQ(text("pack-review-game"), "Minecraft 1.21.1 \u00b7 Fabric 0.16.5");
  EXPECT_EQ(text("pack-review-files-header"), "Files");
  EXPECT_EQ(find<QTableWidget>("review-pack-files")->rowCount(), 2);
  EXPECT_EQ(find<QTableWidget>("review-pack-files")->item(0, 1)->text(), "Override");
  EXPECT_EQ(text("pack-review-total"), "2 files \u00b7 19 B");
  EXPECT_EQ(find<QLineEdit>("pack-instance-name")->text(), "Loopback Pack");
  {
    // The group's field grows with the text it holds at a large interface scale.
    const test_app::ScaleReset reset;
    // The width is 180 px times the scale, so 315 at 1.75 and 180 at 1.0.
    for (const float scale : {1.75f, 1.0f}) {
      session_->state().workspace.preferences.ui_scale = scale;
      session_->notify();
      QCoreApplication::processEvents();
      EXPECT_EQ(find("pack-instance-group")->width(), std::lround(180 * scale)) << scale;
    }
  }
  find<QLineEdit>("pack-instance-group")->setText("Tests");
  click("install-reviewed-pack");
  // Checked straight after the click: the import must already count as running and the button must
  // be disabled, so a second click cannot start another import.
  EXPECT_TRUE(session_->instance_operation_running());
  EXPECT_FALSE(find<QPushButton>("install-reviewed-pack")->isEnabled());
  wait_idle();
  ASSERT_EQ(operation_error(), "");
  ASSERT_EQ(session_->workspace().instances.size(), 1u);
  const ls::Instance& made = session_->workspace().instances[0];
  EXPECT_EQ(made.name, "Loopback Pack");
  EXPECT_EQ(made.version, "1.21.1");
  // Comes from the fabric-loader entry among the index's dependencies.
  EXPECT_EQ(made.loader, ls::Loader::Fabric);
  // The folder is named after the id the new instance was given, so the path is built from the
  // result and not from a fixed number.
  const fs::path game = dir_ / "data/instances" / std::to_string(made.id) / "game";
  // The leading overrides folder is dropped: overrides/config/loop.txt in the archive lands as
  // config/loop.txt in the game folder.
  EXPECT_TRUE(fs::exists(game / "config/loop.txt"));
  // The new instance is shown in the library; the page no longer holds the used review.
  EXPECT_EQ(window_->view().page().tag, PageTag::Library);
  EXPECT_FALSE(page().state().review);
}

// At the smallest window and at a large interface scale the chosen release and Review install
// stay in view below the scrolled body, the release columns hold their headings and texts, and
// the icons grow with the scale.
TEST_F(ModpacksPageTest, TheReleaseRowAndColumnsFitTheSmallestWindowAndALargeScale) {
  ModpacksPage& packs = open_page();
  packs.open_pack_detail(session_->state().packs.hits[0]);
  wait_idle();
  packs.choose_detail_tab(DetailTab::Versions);
  auto* versions = find<QTreeWidget>("pack-version-scroll");
  ASSERT_EQ(versions->topLevelItemCount(), 7);
  // True only when the widget is shown, has no scroll area among its ancestors and lies wholly
  // inside the window. The walk up the parents matters because a widget in a scrolled body could
  // be inside the window now and be scrolled away later.
  const auto in_reach = [&](const char* id) {
    QWidget* widget = find(QString::fromUtf8(id));
    if (!widget || !widget->isVisibleTo(window_)) return false;
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
      if (qobject_cast<QScrollArea*>(up)) return false;
    const QRect place(widget->mapTo(window_.data(), QPoint(0, 0)), widget->size());
    return window_->rect().contains(place);
  };
  // Compares the column's width with its heading and with the text of each row, adding the style's
  // header margin on both sides, so that a column wide enough for its heading but not for a date
  // still fails.
  const auto text_fits = [&](int column) {
    QHeaderView* header = versions->header();
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    bool fits =
        header->sectionSize(column) >=
        header->fontMetrics().horizontalAdvance(versions->headerItem()->text(column)) + margins;
    for (int row = 0; row < versions->topLevelItemCount(); ++row)
      fits = fits && header->sectionSize(column) >= versions->fontMetrics().horizontalAdvance(
                                                        versions->topLevelItem(row)->text(column)) +
                                                        margins;
    return fits;
  };
  const test_app::ScaleReset reset;
  // Ends at 1.75 on purpose: the result rows checked after the loop are expected at that scale.
  for (const float scale : {1.0f, 1.75f}) {
    session_->state().workspace.preferences.ui_scale = scale;
    session_->notify();
    window_->resize(800, 560);
    QCoreApplication::processEvents();
    for (const char* id : {"pack-selected-version", "review-pack"})
      EXPECT_TRUE(in_reach(id)) << id << " at scale " << scale;
    EXPECT_EQ(text("pack-selected-version"), "Version 16.18.5");
    for (const int column : {1, 2}) EXPECT_TRUE(text_fits(column)) << column << " at " << scale;
    // The pack's icon grows with the scale, as the text beside it does.
    EXPECT_EQ(find("pack-project-icon")->width(), std::lround(48 * scale));
  }
  // So do the icons of the result rows.
  ASSERT_TRUE(packs.step_back());
  QCoreApplication::processEvents();
  // The rows drawn at scale 1 go on the next turn of the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The old rows have to be gone by now, since a search by name could otherwise return the one
  // drawn at scale 1.
  auto* row = find(QStringLiteral("pack-result:p1"));
  ASSERT_TRUE(row);
  // 36 px at 1.75 gives 63, while a row left at scale 1 would still measure 36.
  EXPECT_EQ(row->findChild<QWidget*>("pack-icon")->width(), std::lround(36 * 1.75));
  session_->state().workspace.preferences.ui_scale = 1.0f;
  session_->notify();
  QCoreApplication::processEvents();
}

TEST_F(ModpacksPageTest, AGalleryPictureThatCannotLoadSaysSo) {
  // Pictures are fetched with options of their own, so the ones SetUp gave to the modpack
  // operations do not cover them and the host has to be redirected again.
  game::download::HttpTestOptions images;
  images.extra_ca_file = test::test_ca_file();
  images.connect_to = {server_.connect_to("cdn.modrinth.com")};
  images.resolve = {"cdn.modrinth.com=93.184.216.34"};
  content::set_preview_image_test_options(images);
  const std::string none = R"("gallery": [])";
  // Done before the pack is opened, so the first project answer already contains the picture. Its
  // path is unknown to the fake server, which answers 404.
  project_.replace(project_.find(none), none.size(),
                   R"("gallery": [{"url": "https://cdn.modrinth.com/gallery/gone.png",)"
                   R"( "title": "Shot", "featured": false, "ordering": 0}])");
  ModpacksPage& packs = open_page();
  packs.open_pack_detail(session_->state().packs.hits[0]);
  wait_idle();
  packs.choose_detail_tab(DetailTab::Gallery);
  auto* picture = find<QLabel>("pack-gallery-image:0");
  ASSERT_TRUE(picture);
  // Waits for the loading state to end in whatever way, and leaves it to the text below to tell
  // failure from success.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return picture->property("image-state").toString() != "loading"; }, 20000));
  EXPECT_EQ(picture->text(), "Image unavailable");
  content::set_preview_image_test_options(std::nullopt);
}

TEST_F(ModpacksPageTest, ArchivePickerCancelsRefusesAndReviews) {
  ModpacksPage& packs = open_page();
  // A cancelled dialog changes nothing and shows nothing.
  int dialogs = 0;
  std::optional<fs::path> answer;
  // The hook captures both locals by reference, so assigning answer later decides what the next
  // dialog returns, and an empty answer stands for a cancelled dialog.
  set_archive_picker_hook([&] {
    ++dialogs;
    return answer;
  });
  click("import-pack");
  packs.pick_import_archive();  // a second press while the dialog is open opens none
  // The picker still counts as open after the click returns, which is why the button shows this
  // text and the second press is ignored.
  EXPECT_EQ(find<QPushButton>("import-pack")->text(), "Choosing archive\u2026");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !packs.state().picker_open; }, 5000));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(text("pack-error"), "<hidden>");
  EXPECT_FALSE(session_->instance_operation_running());

  // Another extension reaches the operation, which refuses it.
  dir_.write("picked/pack.zip", mrpack_);
  // The bytes are those of a valid pack, so the extension alone can be the reason for the refusal.
  answer = dir_ / "picked/pack.zip";
  click("import-pack");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !packs.state().picker_open; }, 5000));
  wait_idle();
  EXPECT_NE(operation_error().find("Choose a .mrpack archive"), std::string::npos)
      << operation_error();
  // The failure shows in the operation panel at the bottom of the page, and once only: the
  // status line of the window already says it.
  auto* panel = packs.findChild<QWidget*>("operation-panel");
  ASSERT_TRUE(panel && panel->isVisibleTo(window_));
  EXPECT_NE(session_->status_message().value_or("").find("Choose a .mrpack archive"),
            std::string::npos);
  // A refused archive must not move the page on to a review.
  EXPECT_EQ(packs.state().step, PackStep::Results);

  // An upper-case extension is a pack like any other.
  dir_.write("picked/PACK.MRPACK", mrpack_);
  answer = dir_ / "picked/PACK.MRPACK";
  click("import-pack");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !packs.state().picker_open; }, 5000));
  wait_idle();
  ASSERT_EQ(packs.state().step, PackStep::Review) << operation_error();
  EXPECT_EQ(text("pack-review-title"), "Loopback Pack");
  EXPECT_EQ(find<QPushButton>("pack-back")->text(), "Back to modpacks");
  // Back from the review returns to the results and drops the review.
  click("pack-back");
  EXPECT_EQ(packs.state().step, PackStep::Results);
  EXPECT_FALSE(session_->state().packs.prepared_pack);
}

TEST_F(ModpacksPageTest, ReviewAndArchiveReadKeepWindowsOpenAndTheReviewNeedsStorage) {
  open_page();
  const fs::path picked = dir_.write("picked/pack.mrpack", mrpack_);
  ASSERT_TRUE(session_->run(
      [&](ls::LauncherState& state) { return start_read_instance_archive(state, picked); }));
  // Asked before wait_idle(), because the answer is about the operation while it runs.
  EXPECT_TRUE(ls::operation_keeps_windows_open(session_->state()));
  wait_idle();
  ASSERT_EQ(operation_error(), "");
  // Starts the review by project and release id through the Session, without going through the
  // page's detail step.
  ASSERT_TRUE(session_->run([&](ls::LauncherState& state) {
    return start_pack_review(state, PackProvider::Modrinth, "O4o4mKaq", "iaJtn30B");
  }));
  EXPECT_TRUE(ls::operation_keeps_windows_open(session_->state()));
  wait_idle();
  ASSERT_EQ(operation_error(), "");

  // Without instance storage the review is refused before anything starts.
  auto service = std::move(session_->state().game_service);
  const Status refused =
      start_pack_review(session_->state(), PackProvider::Modrinth, "O4o4mKaq", "iaJtn30B");
  const bool started = session_->instance_operation_running();
  session_->state().game_service = std::move(service);
  // A refused Status converts to false, and error() may be read only in that case, so this has to
  // be an assertion.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Instance storage is unavailable");
  EXPECT_FALSE(started);
}

TEST_F(ModpacksPageTest, ReviewCountsOptionalFilesAndOverrides) {
  ModpacksPage& packs = open_page();
  // Built by hand and placed in the session state, so the counts can be checked without a server
  // answer; the page moves to the review on the notification alone.
  auto pack = std::make_shared<game::modpack::PreparedPack>();
  pack->name = "Counted";
  pack->minecraft = "1.21.1";
  // The last value marks a file as optional. Only core.jar is required, and the optional sizes
  // differ so that the total shows which one was chosen.
  pack->files = {{"mods/core.jar", 1000, false},
                 {"mods/a.jar", 10, true},
                 {"mods/b.jar", 20, true},
                 {"mods/c.jar", 40, true}};
  pack->overrides = {{"config/x.txt", 5, false}};
  pack->warnings = {"One file has no server support"};
  session_->state().packs.prepared_pack = pack;
  session_->notify();
  QCoreApplication::processEvents();
  ASSERT_EQ(packs.state().step, PackStep::Review);
  EXPECT_EQ(text("pack-review-files-header"), "Files \u00b7 0/3 optional selected");
  // Unchosen optional files do not count: 1000 for core.jar and 5 for the override make two files
  // and 1005 bytes.
  EXPECT_EQ(text("pack-review-total"), "2 files \u00b7 1005 B");
  EXPECT_EQ(text("pack-warning0"), "One file has no server support");
  EXPECT_EQ(text("pack-review-game"), "Minecraft 1.21.1 \u00b7 Vanilla ");

  auto* table = find<QTableWidget>("review-pack-files");
  // Four files and one override, with the override in the last row.
  ASSERT_EQ(table->rowCount(), 5);
  EXPECT_EQ(table->item(1, 1)->text(), "Optional");
  // Required files and overrides are always installed, so neither row 0 nor row 4 offers a check
  // box.
  EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(table->item(4, 0)->flags() & Qt::ItemIsUserCheckable);
  // Row 2 is mods/b.jar with 20 bytes, so the total becomes 1025 bytes, just over 1024 and
  // therefore shown as 1.0 KiB.
  table->item(2, 0)->setCheckState(Qt::Checked);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !packs.state().optional_selection.empty(); }, 5000));
  EXPECT_EQ(text("pack-review-files-header"), "Files \u00b7 1/3 optional selected");
  EXPECT_EQ(text("pack-review-total"), "3 files \u00b7 1.0 KiB");
  // Takes the same file off again by its path, which must bring back the earlier total without
  // waiting for events.
  packs.toggle_optional_file("mods/b.jar", false);
  EXPECT_EQ(text("pack-review-total"), "2 files \u00b7 1005 B");

  // The review goes when the Session no longer holds it.
  session_->state().packs.prepared_pack.reset();
  // No events are processed after this, so the page has to leave the review during the
  // notification itself.
  session_->notify();
  EXPECT_EQ(packs.state().step, PackStep::Results);
}

}  // namespace
}  // namespace vantor::ui::modpacks
