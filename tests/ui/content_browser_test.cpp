// The content browser window over a real Session and the loopback Modrinth fake: its entry
// points, the picker with its preview and download queue, the endless result list and the
// close that asks before it drops a queue.
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTextBrowser>
#include <future>
#include <set>

#include "browser_fixture.h"
#include "records/json_value.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/content/picker/content_picker.h"
#include "ui/content/picker/download_review.h"
#include "ui/content/picker_state.h"

namespace vantor::ui::content {
namespace {

// Goes through the JSON writer, so a body with newlines or tabs is escaped properly. The body and
// the description are set apart, which lets a test tell which of the two a page shows. The slug is
// made from the id: BLANKBODY gives BLANKBODY-slug.
std::string project_doc(const std::string& id, const std::string& title, const std::string& body,
                        const std::string& description, const std::string& type = "mod") {
  records::JsonObject doc;
  doc.insert("id", id);
  doc.insert("slug", id + "-slug");
  doc.insert("title", title);
  doc.insert("project_type", type);
  doc.insert("client_side", "required");
  doc.insert("server_side", "optional");
  doc.insert("body", body);
  doc.insert("description", description);
  return records::write_json_compact(records::JsonValue(std::move(doc)));
}

// Adds the steps a user takes in the browser window: loading it, clicking a row, choosing a menu
// entry, scrolling to the end. The helpers work on browser_, so open_browser() or a direct
// assignment must have set it first. An ASSERT that fails inside a helper leaves that helper, not
// the test that called it.
class ContentBrowserTest : public BrowserTest {
 protected:
  // Waits until the results are loaded and the page reports idle; the extra event round lets the
  // widgets take in the new state before a test looks at them. A timeout is recorded as a failure,
  // but the page is still returned.
  ContentPage& open_loaded_browser(ContentKind kind = ContentKind::Mods) {
    ContentPage& page = open_browser(kind);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded && page.idle(); }, 15000))
        << page.state().error.value_or("");
    QCoreApplication::processEvents();
    return page;
  }
  QListView* list() { return find<QListView>("catalog-visible-results"); }
  // Searches the rows the model holds at the moment, so a project on a page not loaded yet gives
  // -1.
  int row_of(const std::string& project_id) {
    auto* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, 0).data(kProjectIdRole).toString().toStdString() == project_id)
        return row;
    return -1;
  }
  void click_row(const std::string& project_id, bool twice = false) {
    const int row = row_of(project_id);
    ASSERT_GE(row, 0) << project_id;
    // The row must be scrolled into view first: the click goes to a point of the viewport, and
    // visualRect() gives the row's place there after scrolling.
    list()->scrollTo(list()->model()->index(row, 0));
    const QPoint at = list()->visualRect(list()->model()->index(row, 0)).center();
    if (twice)
      QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    else
      QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
  }
  // Compares the project id, not just the presence of a project, because the details of an earlier
  // preview may still be in the state. The wait_idle() after it lets the rest of the work end, so
  // the version menu can be read at once.
  void preview(ContentPage& page, const std::string& project_id) {
    click_row(project_id);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return page.state().project && page.state().project->project.id == project_id; },
        10000))
        << page.state().error.value_or("");
    wait_idle(page);
  }
  // Unlike label(), this does not look at visibility: a hidden button still gives its text.
  std::string text_of(const char* id) {
    auto* button = find<QAbstractButton>(id);
    return button ? button->text().toStdString() : "<missing>";
  }
  void choose(const char* button_id, const QString& entry) {
    auto* button = find<QPushButton>(button_id);
    ASSERT_TRUE(button && button->menu()) << button_id;
    // The menu is not opened on screen, so its signal is emitted by hand; a menu that builds its
    // entries when about to show would otherwise be empty or out of date.
    emit button->menu()->aboutToShow();
    for (QAction* action : button->menu()->actions())
      if (action->text() == entry) return action->trigger();
    FAIL() << "no entry " << entry.toStdString();
  }
  // The open question of the browser window, when there is one.
  QMessageBox* discard_question() {
    // An answered question can remain a child of the window while hidden, so visibility decides,
    // not existence.
    for (auto* box : browser_->findChildren<QMessageBox*>("discard-downloads-dialog"))
      if (box->isVisible()) return box;
    return nullptr;
  }
  // Publishes Sodium with `versions` (those named in `with_changes` carrying a changelog) and
  // opens it in the browser as "Change Version" does, once the project has arrived.
  ContentPage& open_on_sodium(const std::vector<test::PublishedVersion>& versions,
                              const std::set<std::string>& with_changes) {
    fake_.add_project(test::project_json("SODIUM01", "Sodium", "mod"));
    std::string array = "[";
    for (const auto& v : versions) {
      std::string doc = test::version_json(v);
      // Position 1 is right after the opening brace, and the inserted text ends with a comma, so
      // this needs a version object with at least one field of its own.
      if (with_changes.contains(v.id)) doc.insert(1, R"("changelog":"- Faster chunk meshing",)");
      array += (array.size() > 1 ? "," : "") + doc;
      fake_.serve_file(test::cdn_path(v), std::make_shared<const std::string>(v.bytes));
    }
    fake_.add_versions("SODIUM01", array + "]");
    // The project is asked for on the editor's page before the browser is opened, and the browser
    // opened next takes it up.
    open_editor().open_selected_project("SODIUM01");
    ContentPage& page = open_browser();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
        << page.state().error.value_or("");
    wait_idle(page);
    return page;
  }
  void scroll_to_end() {
    QScrollBar* bar = list()->verticalScrollBar();
    // A scroll bar reports a change of value only when there is one. Going to 0 first makes the
    // move to the maximum count even when the list already stood at its end, which the checks of
    // repeated loading depend on.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
  }
};

TEST(ContentPickerRulesTest, WebAddressesAndVersionLabels) {
  struct Case {
    const char* address;
    bool accepted;
  };
  for (const Case& c :
       {Case{"https://modrinth.com/mod/sodium", true}, Case{"http://example.org/x", true},
        Case{"javascript:alert(1)", false}, Case{"ftp://example.org/file", false},
        Case{"https:///no-host", false}, Case{"file:///etc/passwd", false}, Case{"", false}})
    EXPECT_EQ(checked_web_url(c.address).has_value(), c.accepted) << c.address;
  game::modrinth::Version version;
  version.version_number = "0.5.8";
  version.version_type = "beta";
  EXPECT_EQ(version_option_label(version), "0.5.8 [beta]");
}

// The texts are derived from the arguments so that a row can be recognised: NEW00003 with the
// title New three gives About New three and author of NEW00003.
CatalogHit catalog_hit(const std::string& id, const std::string& title) {
  return CatalogHit{id, title, "About " + title, "author of " + id, std::nullopt};
}

// The model keeps looking at the state it was built on, so the test changes that state and calls
// reload() instead of making a second model. Going from two rows to three checks that texts kept
// for the old rows are not shown for the new ones and that the added row has its own.
TEST(CatalogListTest, ANewSearchWithMoreRowsShowsItsOwnRowsThroughout) {
  ContentPageState state;
  state.results = {catalog_hit("OLD00001", "Old one"), catalog_hit("OLD00002", "Old two")};
  CatalogResultsModel model(state, nullptr);
  model.reload();
  ASSERT_EQ(model.rowCount({}), 2);
  // A later search replaces the rows and brings more of them than the one before.
  state.results = {catalog_hit("NEW00001", "New one"), catalog_hit("NEW00002", "New two"),
                   catalog_hit("NEW00003", "New three")};
  // The queued row and the previewed row are different ones, so a mix-up of the two roles would
  // show: row 0 is queued, row 1 previewed and row 2 neither.
  state.picker.queue["NEW00001"] = PickerQueueEntry{"New one", std::nullopt};
  auto details = std::make_shared<ProjectDetails>();
  details->project.id = "NEW00002";
  state.project = details;
  model.reload();
  ASSERT_EQ(model.rowCount({}), 3);
  const auto at = [&](int row, int role) { return model.index(row).data(role); };
  EXPECT_EQ(at(0, Qt::DisplayRole).toString(), "New one");
  EXPECT_EQ(at(1, Qt::DisplayRole).toString(), "New two");
  EXPECT_EQ(at(2, kProjectIdRole).toString(), "NEW00003");
  EXPECT_EQ(at(0, Qt::AccessibleTextRole).toString(), "New one, selected for download");
  EXPECT_EQ(at(1, Qt::AccessibleTextRole).toString(), "New two");
  EXPECT_EQ(at(1, Qt::ToolTipRole).toString(), "New two\nAbout New two");
  EXPECT_TRUE(at(0, kQueuedRole).toBool());
  EXPECT_FALSE(at(1, kQueuedRole).toBool());
  EXPECT_TRUE(at(1, kPreviewedRole).toBool());
  EXPECT_FALSE(at(0, kPreviewedRole).toBool());
  ASSERT_NE(model.text(2), nullptr);
  EXPECT_EQ(model.text(2)->below, "author of NEW00003 · About New three");
}

TEST(CatalogListTest, EveryRowIsDrawnWithItsOwnLook) {
  test_app::ensure_application();
  ContentPageState state;
  state.results = {catalog_hit("ROW00001", "Plain"), catalog_hit("ROW00002", "Previewed"),
                   catalog_hit("ROW00003", "Plain again")};
  auto details = std::make_shared<ProjectDetails>();
  details->project.id = "ROW00002";
  state.project = details;
  CatalogResultsModel model(state, nullptr);
  model.reload();
  CatalogHitDelegate delegate(32, nullptr);
  // One picture per row, painted in turn by the same delegate as a view would.
  const auto draw = [&](int row, bool focused) {
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    option.palette = QApplication::palette();
    option.rect = QRect(0, 0, 300, 60);
    if (focused) option.state |= QStyle::State_HasFocus;
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // The black ground lets the first check below tell a painted pixel from an untouched one.
    image.fill(Qt::black);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(row));
    painter.end();
    return image;
  };
  // The order matters: row 2 is drawn right after the previewed row by the same delegate, so a
  // colour or border left over from row 1 would show in it.
  const QImage plain = draw(0, false);
  const QImage previewed = draw(1, false);
  const QImage plain_again = draw(2, false);
  const QImage focused = draw(2, true);
  // Inside the card right of the texts, and on its top edge.
  const QPoint inside(295, 30), edge(150, 2);
  EXPECT_NE(plain.pixel(inside), QColor(Qt::black).rgb());
  EXPECT_NE(previewed.pixel(inside), plain.pixel(inside));
  EXPECT_NE(previewed.pixel(edge), plain.pixel(edge));
  EXPECT_EQ(plain_again.pixel(inside), plain.pixel(inside));
  EXPECT_EQ(plain_again.pixel(edge), plain.pixel(edge));
  // Focus changes the border alone. The inside stays that of a plain row, while the edge takes the
  // same colour as the previewed row's.
  EXPECT_EQ(focused.pixel(inside), plain.pixel(inside));
  EXPECT_EQ(focused.pixel(edge), previewed.pixel(edge));
}

TEST_F(ContentBrowserTest, EachEntryPointOpensOneBrowserOnItsKind) {
  // One project per kind is enough to tell the kinds apart: a browser that searched for the wrong
  // one would show another project id. They need no versions, since nothing is previewed here.
  publish("MODA0001", "A Mod", {});
  publish("PACKA001", "A Pack", {}, "resourcepack");
  publish("SHADERA1", "A Shader", {}, "shader");
  ContentPage& editor = open_editor();
  struct Entry {
    InstanceSection section;
    game::ContentKind kind;
    const char* project;
    const char* title;
  };
  LauncherWindow* first = nullptr;
  for (const Entry& entry :
       {Entry{InstanceSection::Content, game::ContentKind::Mod, "MODA0001", "Download Mods"},
        Entry{InstanceSection::Resources, game::ContentKind::ResourcePack, "PACKA001",
              "Download Resource Packs"},
        Entry{InstanceSection::Shaders, game::ContentKind::Shader, "SHADERA1",
              "Download Shader Packs"}}) {
    editor_->view().open_instance_section(1, entry.section);
    wait_idle(editor);
    // Asked for twice: one window, brought forward.
    click("content-download", editor_);
    click("content-download", editor_);
    // From the second round on the window already exists and this returns at once. That is why the
    // wait below also asks for the new kind: results_loaded could still be true from the kind
    // before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->browser_window(1) != nullptr; }, 5000));
    browser_ = session_->browser_window(1);
    ContentPage& page = page_of(browser_);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return page.state().kind == entry.kind && page.state().results_loaded && page.idle();
        },
        15000))
        << page.state().error.value_or("");
    QCoreApplication::processEvents();
    EXPECT_EQ(session_->browser_windows().size(), 1u);
    if (!first) first = browser_;
    EXPECT_EQ(browser_.data(), first);
    EXPECT_TRUE(page.in_browser());
    EXPECT_EQ(page.state().kind, entry.kind);
    EXPECT_EQ(label("content-title"), std::string(entry.title) + " — Modrinth");
    ASSERT_EQ(page.state().results.size(), 1u) << entry.title;
    EXPECT_EQ(page.state().results[0].project_id, entry.project);
    // The editor's own page stays on its installed content.
    EXPECT_FALSE(editor.state().catalog_mode);
    EXPECT_TRUE(editor.state().results.empty());
  }
}

TEST_F(ContentBrowserTest, ChangeVersionOpensTheProjectInTheBrowser) {
  publish("SODIUM01", "Sodium",
          {{"v2sod", "SODIUM01", "sodium-2.jar", test::content_bytes("s2"), "2.0", "beta"},
           {"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "1.0"}});
  ContentPage& editor = open_editor();
  editor.open_selected_project("SODIUM01");
  ContentPage& page = open_browser();
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  wait_idle(page);
  EXPECT_EQ(page.state().project->project.id, "SODIUM01");
  // The first fitting release, not the newer beta.
  EXPECT_EQ(text_of("content-picker-version"), "1.0 [release]");
  EXPECT_FALSE(editor.state().project);
}

// "Change Version" opens the project on its Versions tab: every version with what it is, the
// chosen one marked, the ones that do not fit the instance out of reach; choosing a row is the
// version menu's choice, and a version's changes open under its row.
TEST_F(ContentBrowserTest, TheVersionsTabListsEveryVersionAndChoosesOne) {
  // The instance runs Fabric, so the third version, made for Forge, is the one that does not fit.
  // v2sod is first because it is newest, but v1sod is the release chosen at the start.
  const std::vector<test::PublishedVersion> versions = {
      {"v2sod", "SODIUM01", "sodium-2.jar", test::content_bytes("s2"), "2.0", "beta"},
      {"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "1.0"},
      {"v0sod",
       "SODIUM01",
       "sodium-forge.jar",
       test::content_bytes("s0"),
       "0.9",
       "release",
       "[]",
       {"forge"}}};
  ContentPage& page = open_on_sodium(versions, {"v2sod"});
  ASSERT_TRUE(page.state().project);
  QCoreApplication::processEvents();

  auto* tabs = find<QTabBar>("content-picker-tabs");
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_TRUE(find("content-picker-versions")->isVisibleTo(browser_));
  auto rows = [&]() {
    std::vector<std::pair<std::string, bool>> seen;
    for (int i = 0; i < 3; ++i) {
      const std::string id = "content-picker-select-version" + std::to_string(i);
      auto* select = find<QPushButton>(id.c_str());
      if (!select) return seen;
      seen.emplace_back(select->text().toStdString(), select->isEnabled());
    }
    return seen;
  };
  using Seen = std::vector<std::pair<std::string, bool>>;
  // The rows stand in published order: 2.0 can be selected, 1.0 is the present choice, and the
  // Forge build is shown but disabled.
  EXPECT_EQ(rows(), (Seen{{"Select", true}, {"Selected", true}, {"Incompatible", false}}));

  click("content-picker-select-version0");
  QCoreApplication::processEvents();
  EXPECT_EQ(page.state().selected_version_id, "v2sod");
  EXPECT_EQ(text_of("content-picker-version"), "2.0 [beta]");
  EXPECT_EQ(rows(), (Seen{{"Selected", true}, {"Select", true}, {"Incompatible", false}}));
  click("content-picker-toggle");
  ASSERT_EQ(page.state().picker.queue.size(), 1u);
  EXPECT_EQ(page.state().picker.queue.at("SODIUM01").version->id, "v2sod");

  auto* changelog = find<QTextBrowser>("content-picker-changelog-v2sod");
  ASSERT_TRUE(changelog);
  // The changelog exists from the start and is merely hidden, so it can be looked up before the
  // button is pressed.
  EXPECT_FALSE(changelog->isVisibleTo(browser_));
  click("content-picker-version-changes0");
  EXPECT_TRUE(changelog->isVisibleTo(browser_));
  EXPECT_EQ(text_of("content-picker-version-changes0"), "Hide changes");
  EXPECT_FALSE(find("content-picker-version-changes1")) << "a version without changes";

  tabs->setCurrentIndex(0);
  EXPECT_TRUE(find("content-readme-SODIUM01")->isVisibleTo(browser_));
  EXPECT_FALSE(find("content-picker-versions")->isVisibleTo(browser_));
}

// The smallest window the launcher allows still shows every version row whole: the preview
// takes the larger share of the window, and a row folds its texts before its buttons leave
// the column.
TEST_F(ContentBrowserTest, TheVersionRowsFitTheSmallestWindow) {
  // Rows as long as a real catalog's: a long name, its facts, and changes to show.
  ContentPage& page = open_on_sodium(
      {{"v2sod", "SODIUM01", "sodium-2.jar", test::content_bytes("s2"), "Sodium 0.6.0-beta.2",
        "beta"},
       {"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "Sodium 0.5.11"}},
      {"v2sod", "v1sod"});
  ASSERT_TRUE(page.state().project);
  browser_->resize(browser_->minimumSize());
  QCoreApplication::processEvents();
  ASSERT_EQ(browser_->size(), QSize(800, 560));

  auto* scroll = find<QScrollArea>("content-preview-scroll");
  ASSERT_TRUE(scroll);
  QWidget* viewport = scroll->viewport();
  for (const char* id : {"content-picker-select-version0", "content-picker-select-version1",
                         "content-preview-meta"}) {
    auto* widget = find(id);
    ASSERT_TRUE(widget) << id;
    // The rectangle is in viewport coordinates. QRect::right() is the last column inside, left
    // plus width minus 1, so a widget that ends flush with the viewport still passes.
    const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    EXPECT_LE(shown.right(), viewport->rect().right()) << id;
    EXPECT_GE(shown.left(), 0) << id;
  }

  // At a large scale the rows still fit the column without scrolling sideways: a long name is
  // cut short on its one line (whole when hovered), never broken inside.
  const test_app::ScaleReset reset;
  session_->state().workspace.preferences.ui_scale = 1.75f;
  // The preference is written straight into the session state, so the windows have to be told by
  // notify().
  session_->notify();
  browser_->resize(1000, 700);
  for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  for (const char* id : {"content-picker-select-version0", "content-picker-select-version1"}) {
    auto* button = find(id);
    ASSERT_TRUE(button) << id;
    const QRect shown(button->mapTo(viewport, QPoint(0, 0)), button->size());
    EXPECT_LE(shown.right(), viewport->rect().right()) << id;
    // A button may not be squeezed below the width its text asks for; fitting the column by
    // cutting the button would fail here.
    EXPECT_GE(button->width(), button->sizeHint().width()) << id;
    auto* name = button->parentWidget()->findChild<QLabel*>("version-name");
    ASSERT_TRUE(name) << id;
    EXPECT_FALSE(name->wordWrap()) << id;
  }
  // The label keeps the full name as its text, so shortening it must be a matter of drawing.
  EXPECT_EQ(find(("content-picker-select-version0"))
                ->parentWidget()
                ->findChild<QLabel*>("version-name")
                ->text(),
            "Sodium 0.6.0-beta.2");
  session_->state().workspace.preferences.ui_scale = 1.0f;
  session_->notify();
  QCoreApplication::processEvents();
}

// A download on the way adds its progress and files under the results and the preview; the
// preview keeps its share of the window and its version rows show their texts whole.
TEST_F(ContentBrowserTest, TheVersionRowsStayWholeWhileADownloadRuns) {
  const std::vector<test::PublishedVersion> versions = {
      {"v2sod", "SODIUM01", "sodium-2.jar", test::content_bytes("s2"), "Sodium 0.6.0-beta.2",
       "beta"},
      {"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "Sodium 0.5.11"}};
  ContentPage& page = open_on_sodium(versions, {"v2sod", "v1sod"});
  ASSERT_TRUE(page.state().project);
  browser_->resize(browser_->minimumSize());
  QCoreApplication::processEvents();
  // This queues 1.0, the release chosen by default, which is versions[1]; the answer held below is
  // therefore for that file's path.
  click("content-picker-toggle");
  ASSERT_EQ(page.state().picker.queue.size(), 1u);
  // The file is held on the server until the rows are looked at.
  auto held = std::make_shared<std::promise<void>>();
  // A shared_future can be copied into the answer's callback, which a plain future could not. The
  // callback waits at most 60 seconds, so a test that fails before releasing it does not hang for
  // good.
  std::shared_future<void> released = held->get_future().share();
  fake_.script(test::cdn_path(versions[1]),
               test::ScriptedAnswer(200, versions[1].bytes, {}, false,
                                    [released] { released.wait_for(std::chrono::seconds(60)); }));
  open_download_review(page);
  // The review has to finish its request before it is confirmed; confirming starts the operation
  // the next wait looks for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.state().request_task; }, 10000));
  confirm_review_downloads(page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.state().operation_task.has_value(); }, 10000));
  for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();

  auto* scroll = find<QScrollArea>("content-preview-scroll");
  ASSERT_TRUE(scroll);
  QWidget* viewport = scroll->viewport();
  // The finished dependency check leaves its status in the results' busy row, which keeps its
  // place while hidden: the results still take no more than their two fifths.
  auto* split = find<QSplitter>("content-picker-split");
  ASSERT_TRUE(split);
  const QList<int> shares = split->sizes();
  // In whole numbers this says that the results take at most two fifths plus 2 pixels of slack:
  // with 800 in total, 5 times the share may reach 1610, so 322 passes and 323 does not.
  EXPECT_LE(shares[0] * 5, (shares[0] + shares[1]) * 2 + 10)
      << shares[0] << " beside " << shares[1];
  for (size_t i = 0; i < versions.size(); ++i) {
    QWidget* select = find(("content-picker-select-version" + std::to_string(i)).c_str());
    ASSERT_TRUE(select) << i;
    QWidget* row = select->parentWidget();
    const QRect shown(row->mapTo(viewport, QPoint(0, 0)), row->size());
    EXPECT_LE(shown.right(), viewport->rect().right()) << i;
    for (auto* label : row->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      // A wrapped text needs more height the narrower it is; a label lower than heightForWidth()
      // would cut off its last line.
      EXPECT_GE(label->height(), label->heightForWidth(label->width()))
          << label->text().toStdString();
      // Checks the words one by one, because a text may wrap between words but not within one:
      // Sodium and 0.5.11 must each fit the label's width.
      for (const QString& word : label->text().split(QRegularExpression("\\s+")))
        EXPECT_LE(label->fontMetrics().horizontalAdvance(word), label->contentsRect().width())
            << word.toStdString() << " in " << label->text().toStdString();
    }
  }
  held->set_value();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page.state().operation_task; }, 20000));
}

// At the smallest window a download's progress is a compact block over the lower edge of the
// results and the preview: the list keeps its place and size, no line of the block stands empty,
// and a file with nothing arrived yet shows no empty bar.
TEST_F(ContentBrowserTest, ADownloadStartingLeavesTheResultListWhereItIs) {
  // With a single version there is nothing to choose: the toggle queues versions[0], and its path
  // is the one held below.
  const std::vector<test::PublishedVersion> versions = {
      {"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "Sodium 0.5.11"}};
  for (int i = 0; i < 8; ++i) publish(fmt::format("STAY{:04}", i), fmt::format("Stay {}", i), {});
  ContentPage& page = open_on_sodium(versions, {});
  ASSERT_TRUE(page.state().project);
  browser_->resize(browser_->minimumSize());
  page.start_catalog_search(0);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return page.state().results.size() >= 8 && page.idle(); }, 15000));
  QCoreApplication::processEvents();
  ASSERT_EQ(browser_->size(), QSize(800, 560));
  ASSERT_TRUE(list()->isVisibleTo(browser_));
  click("content-picker-toggle");
  ASSERT_EQ(page.state().picker.queue.size(), 1u);
  QCoreApplication::processEvents();
  const auto where = [&] { return QRect(list()->mapTo(browser_, QPoint(0, 0)), list()->size()); };
  // Measured after queueing, so a change of layout caused by the queue itself is not counted
  // against the download. Position and size are both compared.
  const QRect before = where();

  auto held = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = held->get_future().share();
  fake_.script(test::cdn_path(versions[0]),
               test::ScriptedAnswer(200, versions[0].bytes, {}, false,
                                    [released] { released.wait_for(std::chrono::seconds(60)); }));
  open_download_review(page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.state().request_task; }, 10000));
  confirm_review_downloads(page);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Each poll syncs the page with an empty event before looking, so progress reported
        // meanwhile gets shown without waiting for another trigger.
        page.sync({});
        return find("content-download-files")->isVisibleTo(browser_);
      },
      10000));
  for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();

  EXPECT_EQ(where(), before);
  QWidget* block = find("content-feedback");
  ASSERT_TRUE(block);
  ASSERT_TRUE(block->isVisibleTo(browser_));
  // The limit is counted in lines of the block's own font, so it follows the font in use: at 16
  // pixels a line the block may be 128 high.
  const int line = block->fontMetrics().height();
  // The status row, the bar, the lines of totals and the file: no room for an empty line.
  EXPECT_LE(block->height(), 8 * line) << block->height() << " for lines of " << line;
  for (auto* text : block->findChildren<QLabel*>()) {
    if (!text->isVisibleTo(browser_)) continue;
    EXPECT_FALSE(text->text().trimmed().isEmpty()) << text->objectName().toStdString();
  }
  auto* bar = find("content-file-progress0");
  ASSERT_TRUE(bar);
  EXPECT_FALSE(bar->isVisibleTo(browser_)) << "nothing of the file has arrived";
  held->set_value();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page.state().operation_task; }, 20000));
}

TEST_F(ContentBrowserTest, ThePickerQueuesTheChosenVersionOfThePreviewedProject) {
  publish("SODIUM01", "Sodium",
          {{"v2sod", "SODIUM01", "sodium-2.jar", test::content_bytes("s2"), "2.0", "beta"},
           {"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "1.0"}});
  // This project needs its body and description to differ, which is why it has its own document
  // instead of going through publish(). Its version list is empty.
  fake_.add_project(project_doc("BLANKBODY", "Blank", " \n\t ", "Only a summary"));
  fake_.add_versions("BLANKBODY", "[]");
  publish("FORGEONL", "Forge Only",
          {{"v1fo",
            "FORGEONL",
            "forge-only.jar",
            test::content_bytes("fo"),
            "1.0",
            "release",
            "[]",
            {"forge"}}});
  open_editor();
  ContentPage& page = open_loaded_browser();
  EXPECT_EQ(label("content-no-preview", find("content-project-document")),
            "Select a result to preview it and choose a version.");

  preview(page, "SODIUM01");
  EXPECT_EQ(text_of("content-picker-version"), "1.0 [release]");
  EXPECT_EQ(text_of("content-project-web"), "Open Sodium website");
  EXPECT_TRUE(find<QPushButton>("content-project-web")->isEnabled());
  struct Step {
    const char* action;          // "toggle", "version 2.0 [beta]", "double", "enter"
    const char* queued_version;  // "" when not queued
    const char* toggle_text;
  };
  // The steps build on each other, since the queue carries over. Choosing 2.0 while 1.0 is queued
  // leaves v1sod in the queue, but the button offers Select again; the next toggle replaces the
  // entry with v2sod instead of removing it. The double click then takes v2sod out, and Enter puts
  // it back, which leaves one entry for the checks after the loop.
  for (const Step& step : {Step{"toggle", "v1sod", "Deselect mod for download"},
                           Step{"toggle", "", "Select mod for download"},
                           Step{"toggle", "v1sod", "Deselect mod for download"},
                           // Another version offers Select again and replaces the entry.
                           Step{"version", "v1sod", "Select mod for download"},
                           Step{"toggle", "v2sod", "Deselect mod for download"},
                           // A double click or Enter on the previewed row toggles it too.
                           Step{"double", "", "Select mod for download"},
                           Step{"enter", "v2sod", "Deselect mod for download"}}) {
    const std::string action = step.action;
    if (action == "toggle") {
      click("content-picker-toggle");
    } else if (action == "version") {
      choose("content-picker-version", "2.0 [beta]");
    } else if (action == "double") {
      click_row("SODIUM01", true);
    } else {
      // The row is made current first because the key press acts on the list's current row.
      list()->setCurrentIndex(list()->model()->index(row_of("SODIUM01"), 0));
      QTest::keyClick(list(), Qt::Key_Return);
    }
    QCoreApplication::processEvents();
    const auto& queue = page.state().picker.queue;
    if (*step.queued_version) {
      ASSERT_EQ(queue.size(), 1u) << action;
      EXPECT_EQ(queue.at("SODIUM01").version->id, step.queued_version) << action;
      EXPECT_EQ(label("content-queue-count"), "1 selected") << action;
      EXPECT_EQ(list()->model()->index(row_of("SODIUM01"), 0).data(Qt::AccessibleTextRole),
                "Sodium, selected for download");
    } else {
      EXPECT_TRUE(queue.empty()) << action;
      // An empty text is expected, not the marker label() gives for a hidden widget: the count
      // stays visible when nothing is queued.
      EXPECT_EQ(label("content-queue-count"), "") << action;
    }
    EXPECT_EQ(text_of("content-picker-toggle"), step.toggle_text) << action;
  }
  EXPECT_TRUE(find<QPushButton>("content-review-queue-button")->isEnabled());

  // A body of only white space shows the summary instead.
  preview(page, "BLANKBODY");
  auto* readme = find<QTextBrowser>("content-readme-BLANKBODY");
  ASSERT_TRUE(readme);
  EXPECT_EQ(readme->toPlainText().trimmed().toStdString(), "Only a summary");
  // A project none of whose versions fits cannot be chosen or queued, and says why.
  preview(page, "FORGEONL");
  EXPECT_EQ(text_of("content-picker-version"), "No compatible version");
  EXPECT_FALSE(find<QPushButton>("content-picker-version")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("content-picker-toggle")->isEnabled());
  EXPECT_EQ(label("content-picker-problem"),
            "Choose a compatible version with a verified download.");
  // The queue survives previews and searches; a sort starts a new search with its key.
  choose("content-sort", "Downloads");
  wait_idle(page);
  EXPECT_EQ(text_of("content-sort"), "Sort by Downloads");
  const auto log = fake_.log();
  // The log also holds the search made when the browser opened, so it is walked from the end to
  // find the newest one.
  auto last = std::find_if(log.rbegin(), log.rend(),
                           [](const auto& request) { return request.path == "/v2/search"; });
  ASSERT_NE(last, log.rend());
  EXPECT_NE(last->target.find("index=downloads"), std::string::npos) << last->target;
  EXPECT_EQ(page.state().picker.queue.size(), 1u);
  // So does the preview, with its version choice.
  ASSERT_TRUE(page.state().project);
  EXPECT_EQ(page.state().project->project.id, "FORGEONL");
  EXPECT_TRUE(find("content-readme-FORGEONL"));
}

// Work that starts beside the results never moves them: a search says so in the summary row,
// and a download's progress and its files grow in below the results and the preview.
TEST_F(ContentBrowserTest, TheResultsStayPutWhileWorkRunsBesideThem) {
  for (int i = 0; i < 8; ++i) publish(fmt::format("STAY{:04}", i), fmt::format("Stay {}", i), {});
  open_editor();
  ContentPage& page = open_loaded_browser();
  ASSERT_GE(list()->model()->rowCount(), 8);
  const auto where = [&] {
    // Where the list and its first row stand (the row's width follows the list's own bar).
    return std::pair{list()->mapTo(browser_, QPoint(0, 0)),
                     list()->visualRect(list()->model()->index(0, 0)).topLeft()};
  };
  const auto before = where();

  // A held search: the summary row says what runs.
  auto held = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = held->get_future().share();
  // The held answer is an empty result, so the rows vanish once it arrives; that is why another
  // search has to refill the list before the positions are compared.
  fake_.script(
      "/v2/search",
      test::ScriptedAnswer(200, R"({"hits":[],"offset":0,"limit":20,"total_hits":0})", {}, false,
                           [released] { released.wait_for(std::chrono::seconds(60)); }));
  click("content-search");
  EXPECT_EQ(label("content-busy-status"), "Searching catalog…");
  EXPECT_TRUE(find("content-busy-cancel")->isVisibleTo(browser_));
  held->set_value();
  wait_idle(page);
  EXPECT_EQ(label("content-busy-status"), "<hidden>");
  page.start_catalog_search(0);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return page.state().results.size() >= 8 && page.idle(); }, 15000));
  QCoreApplication::processEvents();
  ASSERT_EQ(where(), before);

  // A download with its files on the way.
  auto go_on = std::make_shared<std::promise<void>>();
  std::shared_future<void> finish = go_on->get_future().share();
  // Runs a made-up operation instead of a real download, which fixes what it reports: three files
  // with 1 of 4 done give 3 of 12 in total. It reports once, then stays open until the test lets
  // it go, so the progress is on screen while positions are compared.
  page.begin_content_operation(
      "Downloading files", true,
      [finish](const SharedCancelFlag&,
               const game::ProgressSink& progress) -> Result<ContentOutcome> {
        auto files = std::make_shared<game::TransferSnapshot>();
        for (const char* name : {"a.jar", "b.jar", "c.jar"})
          files->items.push_back(
              {std::make_shared<const std::string>(name), 1, 4, game::TransferState::Downloading});
        game::ProgressEvent event = game::progress_transfer_event("Downloading files", 3, 12);
        event.detail = "a.jar";
        event.items = files;
        progress(std::move(event));
        finish.wait_for(std::chrono::seconds(60));
        return ContentOutcome(Summary{"Done."});
      });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        page.sync({});
        return find("content-download-files")->isVisibleTo(browser_);
      },
      10000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(find("content-progress")->isVisibleTo(browser_));
  EXPECT_EQ(where(), before);
  go_on->set_value();
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(where(), before) << "nor does the notice that follows";
}

TEST_F(ContentBrowserTest, AnFtbInstanceSearchesNothing) {
  open_editor();
  // The provider is set after the editor opened but before the browser does, so the browser finds
  // an FTB instance from the start.
  session_->state().workspace.instance_providers[1] = ls::InstanceProvider::Ftb;
  ContentPage& page = open_browser();
  // No search runs here, so results_loaded would be the wrong thing to wait for; listing_loaded is
  // awaited instead.
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().listing_loaded && page.idle(); }, 15000));
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-ftb"), "FTB instances support local files only.");
  for (const char* id : {"content-search", "content-filter-options", "content-sort"})
    EXPECT_FALSE(find<QPushButton>(id)->isEnabled()) << id;
  // Disabled buttons alone would not show it: the count proves that the browser did not search by
  // itself on opening.
  EXPECT_EQ(fake_.count("/v2/search"), 0u);
}

TEST_F(ContentBrowserTest, TheEndlessListLoadsOnePageAtTheEndAndRetriesAFailure) {
  // 45 projects and pages of 20 give three loads: 20, 40 and then 45 rows, the last page being a
  // short one.
  for (int i = 0; i < 45; ++i) {
    const std::string id = fmt::format("PROJ{:04}", i);
    publish(id, fmt::format("Project {}", i), {});
  }
  open_editor();
  ContentPage& page = open_loaded_browser();
  ASSERT_EQ(page.state().results.size(), 20u);
  // The later steps need a list that can scroll; with a maximum of 0 scroll_to_end() would move
  // nothing and load nothing.
  ASSERT_GT(list()->verticalScrollBar()->maximum(), 0) << "the first page fits the list";
  EXPECT_EQ(fake_.count("/v2/search"), 1u);

  // With the review open nothing loads.
  page.edit_state().picker.review.open = true;
  scroll_to_end();
  // A load started by scrolling would show in more_task right after scroll_to_end(), so no wait is
  // needed to see that none began.
  EXPECT_FALSE(page.state().more_task);
  page.edit_state().picker.review.open = false;

  scroll_to_end();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.state().results.size() == 40; }, 10000))
      << page.state().load_more_error.value_or("");
  wait_idle(page);
  EXPECT_EQ(fake_.count("/v2/search"), 2u);
  // Row 20 is the first of the second page; its id shows that the page follows on without a gap or
  // a repeat.
  EXPECT_EQ(page.state().results[20].project_id, "PROJ0020");

  // A failure shows its row and stops the list from asking until Retry.
  fake_.script("/v2/search", test::ScriptedAnswer(400, R"({"description":"try later"})"));
  scroll_to_end();
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().load_more_error.has_value(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-page-error-title"), "Could not load more results");
  EXPECT_NE(label("content-page-error-text").find("try later"), std::string::npos);
  // Reaching the end again would normally load; with the error shown it must not.
  scroll_to_end();
  EXPECT_FALSE(page.state().more_task);
  // The scripted refusal answered one request, so the retry gets the real third page, which adds
  // the last 5 rows.
  click("content-retry-page");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results.size() == 45; }, 10000))
      << page.state().load_more_error.value_or("");
  wait_idle(page);
  EXPECT_EQ(label("content-page-error-title"), "<hidden>");
  EXPECT_FALSE(page.state().has_more);
  const size_t asked = fake_.count("/v2/search");
  scroll_to_end();
  EXPECT_FALSE(page.state().more_task);
  EXPECT_EQ(fake_.count("/v2/search"), asked);
}

TEST_F(ContentBrowserTest, AnInstanceChangedElsewhereIsSearchedAgain) {
  open_editor();
  ContentPage& page = open_loaded_browser();
  ASSERT_EQ(fake_.count("/v2/search"), 1u);
  page.edit_state().picker.queue["AANobbMI"] = PickerQueueEntry{"Sodium", std::nullopt};

  // Another window moves the instance to another game version.
  ls::Instance& instance = session_->state().workspace.instances.front();
  // Switches to whichever of the two versions the instance does not have, so it is a real change
  // whatever the fixture set up.
  instance.version = instance.version == "1.20.1" ? "1.21.1" : "1.20.1";
  SessionEvent changed;
  changed.changed = true;
  page.sync(changed);
  // Checked before any wait: sync() itself must drop the queue.
  EXPECT_TRUE(page.state().picker.queue.empty()) << "the queue was chosen for the old version";
  // The count is awaited first, because results_loaded may still be true from the first search.
  // Once a second request has been made, the wait below is for the results of the new version.
  EXPECT_TRUE(QTest::qWaitFor([&] { return fake_.count("/v2/search") == 2u; }, 15000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded && page.idle(); }, 15000));
  EXPECT_EQ(page.state().target->version, instance.version);
}

TEST_F(ContentBrowserTest, ClosingWithAQueueAsksBeforeItDiscards) {
  open_editor();
  ContentPage& page = open_loaded_browser();
  for (const char* id : {"AAA", "BBB", "CCC"})
    page.edit_state().picker.queue[id] = PickerQueueEntry{id, std::nullopt};
  // The entries went straight into the state, so render() is needed to bring the window in line
  // with it.
  page.render();

  // The click returns while the question is still open, so the test can look at the box and answer
  // it from the same thread.
  click("close-content-browser");
  QMessageBox* box = discard_question();
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text().toStdString(), "3 selected project(s) will be removed from the queue.");
  // A second request while it asks opens no second question.
  EXPECT_FALSE(browser_->close());
  EXPECT_EQ(browser_->findChildren<QMessageBox*>().size(), 1u);
  EXPECT_EQ(discard_question(), box);
  box->reject();
  QCoreApplication::processEvents();
  ASSERT_TRUE(browser_);
  EXPECT_TRUE(browser_->isVisible());
  EXPECT_EQ(page.state().picker.queue.size(), 3u);

  // With the review open, a close request closes only the review.
  const DownloadReviewHooks saved = download_review_hooks();
  // The review's hooks are replaced by a pair whose close function counts its calls and clears the
  // open flag. That function refers to this local variable, so the saved hooks must be back before
  // the test ends.
  int review_closes = 0;
  register_download_review({{}, [&](PickerHost& reviewed) {
                              ++review_closes;
                              reviewed.edit_state().picker.review.open = false;
                            }});
  page.edit_state().picker.review.open = true;
  EXPECT_FALSE(browser_->close());
  register_download_review(saved);
  EXPECT_EQ(review_closes, 1);
  EXPECT_TRUE(browser_->isVisible());

  EXPECT_FALSE(browser_->close());
  box = discard_question();
  ASSERT_TRUE(box);
  box->findChild<QPushButton*>("discard-downloads")->click();
  // browser_ turns null if the window is deleted, and a window that is merely hidden counts as
  // closed as well.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !browser_ || !browser_->isVisible(); }, 5000));

  // Nothing queued: the window closes at once.
  open_loaded_browser();
  // The newly loaded browser starts with an empty queue, so close() is accepted without a
  // question.
  EXPECT_TRUE(browser_->close());
}

}  // namespace
}  // namespace vantor::ui::content
