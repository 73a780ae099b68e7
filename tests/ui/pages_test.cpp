// The launcher's pages in a real window over a Session, offscreen, with doubles for the game
// service and the account side.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "launcher_state/launcher_state.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/workspace_records.h"
#include "launcher_state/workflows/modpack_operations.h"
#include "layout_check.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "support/temp_dir.h"
#include "test_application.h"
#include "ui/app.h"
#include "ui/console/console_page.h"
#include "ui/launcher.h"
#include "ui/model/file_manager.h"
#include "ui/model/view_workers.h"
#include "ui/pages/narrow_layout.h"
#include "ui/session.h"
#include "ui/theme.h"
#include "ui/updates/setup_view.h"
#include "ui/updates/update_panel.h"
#include "ui/views/library_page.h"

// Fontconfig keeps its configuration cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One application for the whole binary, ended after the last test.
class ApplicationEnvironment final : public ::testing::Environment {
 public:
  // Runs after the last test, while main is still active, so the QApplication does not last into
  // static destruction. If no test asked for an application, app_ is null and this does nothing.
  void TearDown() override { app_.reset(); }
  // Builds the application on the first call, so tests that need no widgets do not pay for one. If
  // some other code has already made an instance, that one is returned and app_ stays null,
  // because Qt allows only one application object per process.
  QApplication& get() {
    if (!app_ && !QApplication::instance()) app_ = std::make_unique<QApplication>(argc_, argv_);
    return *static_cast<QApplication*>(QApplication::instance());
  }

 private:
  // QApplication takes argc by reference and keeps argv, so both must outlive it. They are members
  // declared before app_, which means they are also destroyed after it. name_ holds the eight
  // letters and the terminator, and argv_ ends with the null pointer that argument lists need.
  int argc_ = 1;
  char name_[9] = "ui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registering during
// static initialization puts it in place before the tests run, which is what makes TearDown
// happen.
ApplicationEnvironment* const kApplication = static_cast<ApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment));

QApplication& application() { return kApplication->get(); }

using namespace doubles;

// Declared ahead of its definition because the fixture calls it. The default file name stands only
// here; repeating a default argument in the definition would not compile.
void write_log(const fs::path& data_dir, ls::InstanceId id, const std::string& text,
               const char* file = "launcher.log");

// A library window over a workspace of the test's choosing.
class PagesTest : public PageSessionTest {
 protected:
  // Starts a launcher state over the given workspace and shows a library window on it. The
  // workspace travels through its stored file, so the file has to be written before
  // start_launcher_state. Set up the service and account doubles after this returns, because
  // service_ and account_ are not set before, and then call render() so the pages show the change.
  void open(const ls::Workspace& workspace) {
    application();
    install_launcher_pages();
    dir_.write("config/workspace.json",
               ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
    ls::LauncherServices services;
    services.network = std::make_shared<OpenNetwork>();
    services.game_backend = backend_;
    // The raw pointer is taken before ownership moves into the services. From then on account_ is
    // borrowed, and it is good only while the launcher state inside session_ lives.
    auto owned = std::make_unique<PageAccount>();
    account_ = owned.get();
    services.account = std::move(owned);
    services.norvale = std::make_shared<AnyBuild>();
    // The wake callback captures its own copy of the wake source, so it does not have to read the
    // fixture's wakes_ member from a worker thread.
    auto source = wakes_;
    auto state = ls::start_launcher_state(
        [this, source](std::chrono::nanoseconds delay) {
          {
            // Wakes can come from worker threads while a test reads the list. The lock covers only
            // the append and is released before wake(), so the wake never runs while delays_mutex_
            // is held.
            std::lock_guard lock(delays_mutex_);
            delays_.push_back(delay);
          }
          source->wake(delay);
        },
        std::move(services));
    service_ = backend_->last;
    session_ = std::make_unique<Session>(std::move(state), wakes_);
    // The window keeps a reference to the session, so it has to be deleted before session_ is
    // reset. window_ is a QPointer and turns null if the window is destroyed some other way.
    window_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    // Tests rely on this starting width: at 1100 the library grid has six columns, which the
    // keyboard test counts on.
    window_->resize(1100, 760);
    window_->show();
    QCoreApplication::processEvents();
  }
  // The order matters: workers stop first, then the editor windows go, then the library window,
  // and the session last because the windows refer to it.
  void TearDown() override {
    // Page workers wake through this fixture; none may outlive it.
    stop_view_workers();
    if (session_)
      for (auto& [id, editor] : session_->editor_windows()) delete editor;
    delete window_.data();
    session_.reset();
  }

  Launcher& view() { return window_->view(); }
  // The root for find(), text() and shown(). It is the library window until open_console() points
  // scope_ at an editor window, after which the same ids are looked up in the editor. Should the
  // editor be destroyed, the QPointer is null and the library window is the root again.
  QWidget* scope() { return scope_ ? scope_.data() : window_.data(); }
  template <class T = QWidget>
  T* find(const QString& id) {
    // Searches the whole tree below the root by object name. The result is null both when no
    // widget has that name and when the one that has it is of another type.
    return scope()->findChild<T*>(id);
  }
  // Looks for a label first and then for a button of that name. A missing widget gives a marker
  // text instead of a crash, so a failed comparison prints the id, and a test can also expect the
  // marker to prove that a widget is gone.
  std::string text(const QString& id) {
    if (auto* label = find<QLabel>(id)) return label->text().toStdString();
    if (auto* button = find<QPushButton>(id)) return button->text().toStdString();
    return "<missing " + id.toStdString() + ">";
  }
  // Asks whether the widget would be visible if the root window were, so the answer does not
  // depend on the window itself. A missing widget counts as not shown, so EXPECT_FALSE(shown(id))
  // also passes when nothing has that id.
  bool shown(const QString& id) {
    QWidget* w = find(id);
    return w && w->isVisibleTo(scope());
  }
  // Instance pages open in the instance's editor window.
  ConsolePage& open_console(ls::InstanceId id) {
    // The navigation starts in the library's view, but the page opens in another window. The
    // events are processed before the session is asked for that window.
    view().navigate_to_page(LauncherPage::console(id));
    QCoreApplication::processEvents();
    LauncherWindow* editor = session_->editor_window(id);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void.
    EXPECT_TRUE(editor);
    scope_ = editor;
    return *static_cast<ConsolePage*>(editor->view().page_widget(PageTag::Console));
  }
  // One instance whose game log holds `log`, on its console.
  ConsolePage& open_console_with_log(const std::string& log) {
    // The log is written between open() and open_console(): its directory is known only through
    // the service that open() sets up, and the console's first read should already find the file.
    ls::Workspace workspace;
    workspace.instances = {instance(1, "Game", "1.20.1")};
    open(workspace);
    write_log(service_->data_dir(), 1, log);
    return open_console(1);
  }
  // notify() tells the windows that the state changed, and processing the events lets the
  // resulting updates happen before the next check. Call it after changing a double or the state
  // directly, since such changes announce nothing themselves.
  void render() {
    session_->notify();
    QCoreApplication::processEvents();
  }
  // Hands over the recorded wake delays and leaves the list empty, in one step under the lock. A
  // test can therefore call it once to drop old entries and again to see only what came in
  // between.
  std::vector<std::chrono::nanoseconds> take_delays() {
    std::lock_guard lock(delays_mutex_);
    return std::exchange(delays_, {});
  }
  LibraryPage& library() {
    // The cast is unchecked, so it is right only while the widget registered for the Library tag
    // really is a LibraryPage.
    return *static_cast<LibraryPage*>(view().page_widget(PageTag::Library));
  }
  // A library of one instance in the smallest window at the largest interface scale; its
  // search field.
  QLineEdit* open_narrow_library_at_largest_scale() {
    ls::Workspace workspace;
    workspace.instances = {instance(1, "Game", "1.20.1")};
    workspace.preferences.ui_scale = 1.75f;
    open(workspace);
    // open() always sizes the window to 1100 by 760, so the small size has to come afterwards. The
    // 1.75 scale reaches beyond this window, which is why both callers create a ScaleReset before
    // calling this.
    scope()->resize(800, 560);
    render();
    auto* search = find<QLineEdit>("library-search");
    EXPECT_TRUE(search && search->isVisible());
    return search;
  }

  PageAccount* account_ = nullptr;
  QPointer<LauncherWindow> window_;
  // Null means the library window; see scope().
  QPointer<QWidget> scope_;
  // Guards delays_, which the wake callback fills from worker threads while the test thread
  // empties it.
  std::mutex delays_mutex_;
  std::vector<std::chrono::nanoseconds> delays_;
};

// The checks follow setText() with no events processed in between, so the page has to filter
// within the text change itself, not in a queued update.
TEST_F(PagesTest, LibraryEmptyAndNoMatchStates) {
  open(ls::Workspace{});
  EXPECT_EQ(text("library-empty-title"), "No instances yet");
  EXPECT_EQ(text("library-empty-text"), "Add a Minecraft instance or import a modpack.");
  EXPECT_TRUE(shown("first-instance"));
  EXPECT_EQ(text("library-count"), "0 instances");
  EXPECT_TRUE(shown("inspector-placeholder"));

  find<QLineEdit>("library-search")->setText("   ");
  EXPECT_EQ(text("library-empty-title"), "No instances yet") << "white space is no query";
  find<QLineEdit>("library-search")->setText("zzz");
  EXPECT_EQ(text("library-empty-title"), "No matching instances");
  EXPECT_EQ(text("library-empty-text"), "Try another name, version, loader, or group.");
  EXPECT_FALSE(shown("first-instance"));
}

// Sorting by version gives 1.20.1 (Sky), 1.20 (Mid, Twin), 1.9 (Old). Versions compare by number
// and not as text, which would put 1.9 above 1.20. Sky is first and belongs to Friends, so that
// group leads and the other three follow under Ungrouped.
TEST_F(PagesTest, LibraryGroupsSortsSearchesAndCounts) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Old", "1.9"),
                         instance(2, "Sky", "1.20.1", ls::Loader::Fabric),
                         instance(3, "Mid", "1.20"), instance(4, "Twin", "1.20")};
  workspace.instance_groups[2] = "Friends";
  workspace.preferences.sort = ls::SortOrder::Version;
  open(workspace);
  EXPECT_EQ(library().visible_ids(), (std::vector<ls::InstanceId>{2, 3, 4, 1}))
      << "newest first, equal versions in workspace order; groups by first member";
  EXPECT_EQ(text("library-group-name-0"), "Friends");
  EXPECT_EQ(text("library-group-name-1"), "Ungrouped");
  EXPECT_EQ(text("library-group-count-1"), "3");
  EXPECT_EQ(text("library-count"), "4 instances");
  // One query per searched field: loader, group, version and name, with letter case ignored in the
  // first two and the last. A version matches by part, so "1.20" finds 1.20.1 as well as both 1.20
  // instances but not 1.9.
  for (const auto& [query, ids] : std::vector<std::pair<QString, std::vector<ls::InstanceId>>>{
           {"FABRIC", {2}}, {"friends", {2}}, {"1.20", {2, 3, 4}}, {"sky", {2}}}) {
    find<QLineEdit>("library-search")->setText(query);
    EXPECT_EQ(library().visible_ids(), ids) << query.toStdString();
  }
  find<QLineEdit>("library-search")->setText("twin");
  EXPECT_EQ(text("library-count"), "1 instance");
}

// The search field keeps its whole placeholder beside its icon in the smallest window at the
// largest interface scale.
TEST_F(PagesTest, LibrarySearchHoldsItsPlaceholderAtTheLargestScale) {
  const test_app::ScaleReset reset;
  auto* search = open_narrow_library_at_largest_scale();
  ASSERT_TRUE(search);
  // The field's height stands in for the square room its icon takes beside the text.
  EXPECT_GE(search->width(),
            search->fontMetrics().horizontalAdvance(search->placeholderText()) + search->height())
      << search->width();
}

// With the launcher's own style (larger icons) that row is too short for the whole placeholder:
// the field gives up the end of it, never its least width, and every control keeps the layout's
// spacing to the next.
TEST_F(PagesTest, LibraryToolbarKeepsItsSpacingAtTheLargestScale) {
  const test_app::ScaleReset reset;
  const test_app::LauncherTheme theme;
  auto* search = open_narrow_library_at_largest_scale();
  ASSERT_TRUE(search);
  EXPECT_GE(search->width(), 150);
  QBoxLayout* toolbar = nullptr;
  // The toolbar is a layout nested in the column and not a widget, so it cannot be found by name.
  // The loop looks for the row that holds the search field. Column entries that are widgets have a
  // null layout(), which qobject_cast passes on as null.
  QLayout* column = search->parentWidget()->layout();
  for (int i = 0; i < column->count() && !toolbar; ++i)
    if (auto* row = qobject_cast<QBoxLayout*>(column->itemAt(i)->layout());
        row && row->indexOf(search) >= 0)
      toolbar = row;
  ASSERT_TRUE(toolbar);
  const int spacing = toolbar->spacing();
  // With a spacing of zero the comparisons below would pass for controls that touch, so a real
  // spacing has to be there first.
  ASSERT_GT(spacing, 0);
  const char* ids[] = {"new-instance", "library-import", "library-search", "library-grid",
                       "library-details"};
  for (size_t i = 0; i + 1 < std::size(ids); ++i) {
    QWidget* left = find(ids[i]);
    QWidget* right = find(ids[i + 1]);
    ASSERT_TRUE(left && right) << ids[i];
    // QRect::right() is the last pixel inside, one less than x plus width, hence the extra 1. A
    // control at x 10 that is 100 wide has right() 109; if the next starts at 116, the gap is 116
    // - 109 - 1 = 6.
    EXPECT_GE(right->x() - left->geometry().right() - 1, spacing)
        << ids[i] << " " << left->geometry().right() << " and " << ids[i + 1] << " " << right->x();
  }
  EXPECT_LE(find("library-details")->geometry().right(), scope()->width());
}

TEST_F(PagesTest, LibraryColumnsFollowTheWindowWidth) {
  ls::Workspace workspace;
  for (ls::InstanceId id = 1; id <= 8; ++id)
    workspace.instances.push_back(instance(id, "I" + std::to_string(id), "1.20"));
  open(workspace);
  for (const auto& [width, columns] : std::vector<std::pair<int, size_t>>{{1100, 6}, {900, 4}}) {
    window_->resize(width, 700);
    QCoreApplication::processEvents();
    // Makes sure the resize really took effect. A window held back by a minimum size would
    // otherwise have its columns counted at a different width.
    ASSERT_EQ(view().width(), width);
    EXPECT_EQ(library().columns(), columns) << width;
  }
  // The details layout gives one column whatever the width, here at the 900 the loop ended with.
  session_->set_instance_list_view(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(library().columns(), 1u) << "details layout";
}

TEST_F(PagesTest, LibraryMouseAndKeys) {
  ls::Workspace workspace;
  for (ls::InstanceId id = 1; id <= 8; ++id)
    workspace.instances.push_back(instance(id, "I" + std::to_string(id), "1.20"));
  open(workspace);
  auto* tile = find("instance-3");
  ASSERT_TRUE(tile);
  // The loop below reads the selected id without checking that there is one, so this press also
  // has to give the first key a tile to start from.
  QTest::mousePress(tile, Qt::RightButton);
  EXPECT_EQ(session_->workspace().selected, 3u) << "right press selects";
  // Six columns at 1100: Down from 3 goes to 9 which does not exist; the last row is 7, 8.
  for (const auto& [key, selected] :
       std::vector<std::pair<Qt::Key, ls::InstanceId>>{{Qt::Key_Right, 4},
                                                       {Qt::Key_Down, 8},
                                                       {Qt::Key_Up, 2},
                                                       {Qt::Key_End, 8},
                                                       {Qt::Key_Home, 1},
                                                       {Qt::Key_Left, 1}}) {
    // The key goes to the tile that is selected now, found anew each time. Traced over rows 1 to 6
    // and 7 to 8: Right takes 3 to 4, Down would reach 10 and settles on 8, Up goes back six to 2,
    // End gives 8, Home gives 1, and Left on 1 stays there.
    const auto current = *session_->workspace().selected;
    QTest::keyClick(find(QStringLiteral("instance-%1").arg(current)), key);
    EXPECT_EQ(session_->workspace().selected, selected) << key;
  }
  QTest::mouseDClick(find("instance-5"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(session_->workspace().selected, 5u);
  EXPECT_TRUE(session_->editor_window(5)) << "double-click opens the editor";
  // Enter chooses a tile, and on the chosen one does what a double-click does.
  QTest::keyClick(find("instance-2"), Qt::Key_Return);
  EXPECT_EQ(session_->workspace().selected, 2u);
  EXPECT_FALSE(session_->editor_window(2));
  QTest::keyClick(find("instance-2"), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(session_->editor_window(2)) << "Enter on the chosen tile opens the editor";
}

TEST_F(PagesTest, LibraryShowsWhichTileIsSelected) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "One", "1.20"), instance(2, "Two", "1.20")};
  workspace.selected = 2;
  open(workspace);
  // Both layouts draw the selection, so both are checked. The comparison is only between the two
  // tiles, which leaves a theme free to choose its colours.
  for (bool details : {false, true}) {
    session_->set_instance_list_view(details);
    QCoreApplication::processEvents();
    // Inside the border, away from the icon and the words: the tile's own background.
    const auto background = [&](const char* id) {
      return find(id)->grab().toImage().pixelColor(4, 4);
    };
    EXPECT_NE(background("instance-2"), background("instance-1")) << "details " << details;
  }
}

// At the largest scale the details columns grow with their text, so a loader's name is whole; a
// name longer than its row is cut with an ellipsis rather than cut off mid-letter; the grid's
// loader icons grow with the scale like the tiles around them.
TEST_F(PagesTest, LibraryTilesAtTheLargestScale) {
  const test_app::ScaleReset reset;
  ls::Workspace workspace;
  workspace.instances = {
      instance(1, "Create: Above and Beyond with friends on the weekend", "1.20.1"),
      instance(2, "Skyblock", "24w14a", ls::Loader::NeoForge)};
  workspace.preferences.ui_scale = 1.75f;
  workspace.preferences.instance_list_view = true;
  open(workspace);
  // A layout holds a window to the layout's own minimum size unless the window has one set. The
  // explicit minimum lets the resize reach 800 by 560 even when the enlarged contents would ask
  // for more.
  window_->setMinimumSize(800, 560);
  window_->resize(800, 560);
  render();
  // A label whose text is wider than the label is drawn cut short with an ellipsis.
  const auto cut_with_ellipsis = [&](const QString& id) {
    // A missing label or one that is a plain QLabel counts as not cut, since the cast then gives
    // null. Text that does not fit in such a label fails the check below.
    auto* label = dynamic_cast<ElidedLabel*>(find<QLabel>(id));
    return label && label->elided();
  };
  for (const char* part : {"name", "loader", "version"})
    for (int id : {1, 2}) {
      const QString name = QStringLiteral("instance-%1-%2").arg(part).arg(id);
      auto* label = find<QLabel>(name);
      ASSERT_TRUE(label) << part << id;
      const bool fits =
          label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
      EXPECT_TRUE(fits || cut_with_ellipsis(name)) << part << id;
      const QRect tile = find(QStringLiteral("instance-%1").arg(id))->rect();
      // The label's own position is relative to its direct parent, which need not be the tile.
      // Mapping it to the tile puts it in the same coordinates as the tile's rect().
      const QRect place(label->mapTo(find(QStringLiteral("instance-%1").arg(id)), QPoint(0, 0)),
                        label->size());
      EXPECT_TRUE(tile.contains(place))
          << part << id << " at " << place.x() << "+" << place.width() << " in " << tile.width();
    }
  // Being whole or ending in an ellipsis is enough for the labels in the loop. The loader name has
  // the stricter rule that it must be whole, and the long name must really be cut, which shows
  // that the test has a name too long for its column.
  EXPECT_FALSE(cut_with_ellipsis("instance-loader-2")) << "NeoForge at 1.75";
  EXPECT_EQ(find<QLabel>("instance-loader-2")->text(), "NeoForge");
  EXPECT_TRUE(cut_with_ellipsis("instance-name-1"));

  session_->set_instance_list_view(false);
  render();
  auto* icon = find<QLabel>("instance-icon-1");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixmap().width(), 70) << "40 px at 1.75";
}

TEST_F(PagesTest, InspectorKeepsItsLinesWholeInAShortWindow) {
  ls::Workspace workspace;
  workspace.instances = {
      instance(1, "A modpack with a name long enough to wrap over several lines", "1.20.1")};
  workspace.instance_groups[1] = "Friends";
  workspace.instance_providers[1] = ls::InstanceProvider::Modrinth;
  workspace.selected = 1;
  open(workspace);
  // The smallest window the launcher allows.
  window_->setMinimumSize(800, 560);
  window_->resize(800, 560);
  QCoreApplication::processEvents();
  auto* name = find<QLabel>("instance-inspector-name");
  ASSERT_TRUE(name && name->isVisible());
  // For a wrapping label heightForWidth() is the height its lines need at the present width.
  // Anything less would clip the last lines.
  EXPECT_GE(name->height(), name->heightForWidth(name->width()));
}

// In the smallest window at the largest scale the inspector scrolls, but Play, its first
// action, is in view without scrolling even under a long name and a group.
TEST_F(PagesTest, InspectorKeepsPlayInViewAtTheLargestScale) {
  const test_app::ScaleReset reset;
  ls::Workspace workspace;
  workspace.instances = {
      instance(1, "Create: Above and Beyond with friends on the weekend", "1.20.1")};
  workspace.instance_groups[1] = "Friends";
  workspace.selected = 1;
  workspace.preferences.ui_scale = 1.75f;
  open(workspace);
  window_->setMinimumSize(800, 560);
  window_->resize(800, 560);
  render();
  auto* scroll = find<QScrollArea>("inspector-scroll");
  auto* play = find<QPushButton>("play");
  ASSERT_TRUE(scroll && play && play->isVisible());
  // Mapping to the viewport gives the place on screen within the scroll area, with the scroll
  // position taken into account. Nothing has scrolled yet, so this is what the player sees first.
  const QRect in_view(play->mapTo(scroll->viewport(), QPoint(0, 0)), play->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(in_view))
      << in_view.bottom() << " below " << scroll->viewport()->height();
  auto* version = find<QLabel>("instance-inspector-version");
  EXPECT_GE(version->width(), version->sizeHint().width()) << "the version line is whole";
}

// In the smallest window, at the plain and the largest interface scale, each page's main
// action is on screen and whole, and nothing on the page (every Settings section) is cut.
TEST_F(PagesTest, EachPageKeepsItsMainActionInReachInTheSmallestWindow) {
  const test_app::LauncherTheme theme;
  const test_app::ScaleReset reset;
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Survival", "1.21.4")};
  workspace.selected = 1;
  open(workspace);
  window_->setMinimumSize(800, 560);
  window_->resize(800, 560);
  // A page, the button that must stay in reach, and how many sections to walk. Only a page with
  // more than one section has its section buttons clicked; for Settings those are sections 0 to 6.
  // Section 7 is opened by the update tests, which also set a managed session.
  struct Case {
    PageTag page;
    const char* action;
    int sections;
  };
  const Case cases[] = {{PageTag::NewInstance, "create-instance", 1},
                        {PageTag::Settings, "save-settings", 7},
                        {PageTag::Account, "sign-in", 1}};
  for (const float scale : {1.0f, 1.75f}) {
    // Written straight into the state, with no saving involved. The render() in the loop is what
    // brings the new scale to the window.
    session_->state().workspace.preferences.ui_scale = scale;
    for (const Case& c : cases) {
      view().navigate_to_page(LauncherPage::of(c.page));
      render();
      for (int section = 0; section < c.sections; ++section) {
        if (c.sections > 1)
          find<QPushButton>(QStringLiteral("settings-section:%1").arg(section))->click();
        const std::string where =
            std::string(c.action) + " " + std::to_string(section) + " at " + std::to_string(scale);
        auto* action = find<QPushButton>(c.action);
        ASSERT_TRUE(action && action->isVisible()) << where;
        // The visible region leaves out whatever a parent clips away. It equals the button's full
        // rectangle only when no edge is cut off, for example by a scroll area.
        EXPECT_EQ(action->visibleRegion().boundingRect(), action->rect()) << where;
        // The faults come back as a list of texts, and comparing it with an empty list makes a
        // failure print what is wrong.
        std::vector<std::string> faults = test_layout::layout_faults(window_);
        // The Folders section has an "Open" for each folder.
        std::erase(faults, "\"Open\" shown on two buttons");
        EXPECT_EQ(faults, std::vector<std::string>{}) << where;
      }
      view().navigate_back();
    }
  }
}

TEST_F(PagesTest, DownloadRowColumnsHoldTheirTexts) {
  application();
  // 1023 MiB is the last whole number of MiB before 1 GiB, so the size text is a long one.
  const game::TransferItem item{std::make_shared<const std::string>("a.jar"), 1023ull << 20,
                                1023ull << 20, game::TransferState::Downloading};
  // Built without a parent, so the unique_ptr owns the row. The row is never shown, so the widths
  // checked below have to be there from building it.
  std::unique_ptr<QWidget> row(render_download_file_row(0, item, nullptr));
  for (const char* id : {"download-state-0", "download-size-0"}) {
    auto* label = row->findChild<QLabel*>(id);
    ASSERT_TRUE(label) << id;
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << id;
  }
}

// At the largest interface scale the state and size columns take their texts' width, the same
// in every row, and leave the name the rest of the row.
TEST_F(PagesTest, DownloadRowNamesGetTheRoomAtTheLargestScale) {
  application();
  const test_app::ScaleReset reset;
  apply_interface_scale(1.75);
  const auto name = [](const char* text) { return std::make_shared<const std::string>(text); };
  // The two rows differ in name length, state and size, so columns that took their width from
  // their own row alone would not line up.
  const std::vector<game::TransferItem> items{
      {name("fabric-api-0.92.2+1.20.1.jar"), 1 << 20, 1 << 20, game::TransferState::Complete},
      {name("sodium.jar"), 0, 2 << 20, game::TransferState::Queued}};
  QWidget rows;
  auto* layout = new QVBoxLayout(&rows);
  layout->setContentsMargins(0, 0, 0, 0);
  for (size_t index = 0; index < items.size(); ++index)
    layout->addWidget(render_download_file_row(index, items[index], &rows));
  // Comes after the rows are in their container, because the shared column widths depend on the
  // texts of both.
  align_download_columns(rows);
  const auto label = [&](const QString& id) { return rows.findChild<QLabel*>(id); };
  // Adds up the widest text of each column plus 16 for the room around it. The window is then made
  // only 16 wider than that, so a state or size column that took clearly more than its text would
  // squeeze the long name into an ellipsis.
  int needed = 0;
  for (const QString column : {"download-name-", "download-state-", "download-size-"}) {
    int widest = 0;
    for (size_t index = 0; index < items.size(); ++index) {
      QLabel* cell = label(column + QString::number(index));
      ASSERT_TRUE(cell);
      widest = std::max(widest, cell->fontMetrics().horizontalAdvance(cell->text()));
    }
    needed += widest + 16;
  }
  rows.resize(needed + 16, 200);
  rows.show();
  QCoreApplication::processEvents();
  for (const char* column : {"download-state-", "download-size-"})
    EXPECT_EQ(label(column + QStringLiteral("0"))->width(),
              label(column + QStringLiteral("1"))->width())
        << column;
  auto* first = static_cast<ElidedLabel*>(label("download-name-0"));
  EXPECT_FALSE(first->elided()) << first->width() << " of " << rows.width();
  EXPECT_EQ(first->toolTip().toStdString(), "fabric-api-0.92.2+1.20.1.jar");
  // Too narrow for the name beside them, the state and size go under it.
  QLabel* state = label("download-state-0");
  // Leaves about 40 pixels beside the state and size, far too little for the long file name.
  rows.resize(state->width() + label("download-size-0")->width() + 40, 200);
  QCoreApplication::processEvents();
  // On a line of its own the name may use the row's full width less 16 for margins, and the state
  // has to begin below the name's lower edge.
  EXPECT_GE(first->width(), rows.width() - 16);
  EXPECT_GE(state->y(), first->y() + first->height());
}

TEST_F(PagesTest, ButtonAndTabLabelsShowTheirAmpersands) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Game", "1.20.1")};
  open(workspace);
  // A live session puts the signed-in buttons on the account page, so their labels are checked
  // too.
  account_->live = std::make_shared<LiveSession>();
  view().navigate_to_page(LauncherPage::of(PageTag::Account));
  render();
  // A lone "&" marks a shortcut letter and vanishes from the drawn label.
  const auto lone_ampersand = [](QString text) { return text.remove("&&").contains('&'); };
  const auto check = [&](QWidget* window) {
    for (auto* button : window->findChildren<QAbstractButton*>())
      EXPECT_FALSE(lone_ampersand(button->text())) << button->text().toStdString();
    for (auto* tabs : window->findChildren<QTabBar*>())
      for (int i = 0; i < tabs->count(); ++i)
        EXPECT_FALSE(lone_ampersand(tabs->tabText(i))) << tabs->tabText(i).toStdString();
  };
  check(window_);
  // Opening the console moves the scope, so the second check covers the editor window, its tabs
  // and its buttons.
  open_console(1);
  check(scope());
}

TEST_F(PagesTest, ModpacksPageLeadsBackToTheNewInstanceForm) {
  // Its first search goes to a closed loopback port and fails there.
  game::download::HttpTestOptions nowhere;
  nowhere.connect_to = {"api.modrinth.com=127.0.0.1:9"};
  ls::workflows::set_modpack_network_test_options(nowhere);
  open(ls::Workspace{});
  view().navigate_to_page(LauncherPage::of(PageTag::Modpacks));
  // Waits until the search has failed, so that the checks see the page at rest and not in the
  // middle of the operation.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !session_->instance_operation_running(); }, 15000));
  QCoreApplication::processEvents();
  // The marker from text() means the widget does not exist, which proves a real page stands where
  // the placeholder would be.
  EXPECT_EQ(text("page-placeholder"), "<missing page-placeholder>");
  auto* back = find<QPushButton>("pack-back");
  ASSERT_TRUE(back && back->isVisibleTo(window_)) << "no dead end";
  back->click();
  EXPECT_EQ(view().page().tag, PageTag::NewInstance);
  // The option is set through a free function and belongs to no fixture, so it has to be cleared
  // or it would carry over into later tests.
  ls::workflows::set_modpack_network_test_options(std::nullopt);
}

TEST_F(PagesTest, InspectorStates) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Pack", "1.20.1"), instance(2, "Companion", "26.3")};
  // This index is a position in the vector, so it sets the runtime of instance 2. The maps below
  // are keyed by instance id, where 1 means the instance named Pack.
  workspace.instances[1].runtime = ls::Runtime::norvale(game::norvale::Build{"4.2", "t", "c", "s"});
  workspace.instance_providers[1] = ls::InstanceProvider::Modrinth;
  workspace.instance_providers[2] = ls::InstanceProvider::Modrinth;
  workspace.instance_groups[1] = "Friends";
  workspace.selected = 1;
  open(workspace);
  EXPECT_EQ(text("instance-inspector-version"), "Minecraft 1.20.1");
  EXPECT_EQ(text("instance-install-state"), "Checking files…");
  EXPECT_TRUE(shown("update-modpack"));
  // The button reads the linked pack first; this instance has no receipt, so it is not offered
  // and the panel says why in words, instead of opening an update page with nothing in it.
  auto* update = find<QPushButton>("update-modpack");
  // render() runs inside the wait because the finished read becomes visible only when the page is
  // told to look at the state again.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        render();
        return shown("update-modpack-note");
      },
      15000));
  EXPECT_FALSE(update->isEnabled());
  EXPECT_EQ(text("update-modpack-note"), "This instance has no installed modpack receipt");
  EXPECT_TRUE(session_->state().packs.hits.empty());
  EXPECT_TRUE(shown("instance-inspector-group"));
  EXPECT_EQ(text("instance-inspector-group"), "Friends");
  EXPECT_EQ(text("instance-inspector-group-label"), "Group") << "the group line says what it is";
  EXPECT_TRUE(shown("inspector-sign-in-note"));
  service_->ready = true;
  render();
  EXPECT_EQ(text("instance-install-state"), "Installed");
  service_->current = ls::GameJobView{
      2, ls::kJobRunning, "", "Minecraft is running (PID 1)", make_cancel_flag(), std::nullopt};
  account_->live = std::make_shared<LiveSession>();
  render();
  // While a game runs, the actions that start it or change its files are off. Those that only open
  // a window or a folder stay available.
  for (const char* id : {"play", "install", "update-modpack"})
    EXPECT_FALSE(find(id)->isEnabled()) << id;
  for (const char* id : {"manage-instance", "instance-content", "console", "folder"})
    EXPECT_TRUE(find(id)->isEnabled()) << id;
  EXPECT_FALSE(shown("inspector-sign-in-note"));

  // Instance 2 also has a Modrinth provider, so the missing update button comes from its Norvale
  // runtime and not from a missing link.
  session_->select_instance(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(text("instance-inspector-version"), "Build 4.2");
  EXPECT_EQ(text("instance-inspector-loader"), "Norvale");
  EXPECT_FALSE(shown("update-modpack"));
  EXPECT_FALSE(shown("instance-inspector-group"));
}

TEST_F(PagesTest, NewInstanceFormStates) {
  using CatalogState = ls::GameService::CatalogState;
  using Pair = std::pair<ls::Loader, std::string>;
  open(ls::Workspace{});
  // The versions arrive only after open(), so the form has to fill its list from the render() that
  // follows.
  service_->versions = {"1.21.4", "1.20.1"};
  view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  render();
  EXPECT_EQ(find<QComboBox>("minecraft-version")->currentText(), "1.21.4")
      << "the first version is chosen";
  auto* loader = find<QComboBox>("loader");
  ASSERT_TRUE(loader);
  EXPECT_EQ(loader->parentWidget()->objectName(), "mod-loader-chooser");
  EXPECT_FALSE(shown("loader-version")) << "Vanilla has no loader versions";

  // Set before the key press, because choosing a loader requests its version list at once and the
  // form then has to find that list still loading.
  service_->loader_state = CatalogState{true, std::nullopt};
  // The Down key moves a closed combo box to its next entry, here from Vanilla to Fabric, just as
  // a player at the keyboard would do.
  QTest::keyClick(loader, Qt::Key_Down);
  ASSERT_EQ(loader->currentIndex(), 1);
  EXPECT_TRUE(shown("loader-version"));
  EXPECT_EQ(find<QComboBox>("loader-version")->lineEdit()->placeholderText(), "Loading…");
  ASSERT_FALSE(service_->loader_requests.empty());
  EXPECT_EQ(service_->loader_requests.back(), (Pair{ls::Loader::Fabric, "1.21.4"}));

  service_->loader_state.reset();
  // The form has 1.21.4 chosen, so this error for 1.20.1 has to stay hidden. The same error
  // recorded for 1.21.4 a few lines on is the one to show.
  service_->loader_states[{ls::Loader::Fabric, "1.20.1"}] = CatalogState{false, "Fabric is down"};
  render();
  EXPECT_FALSE(shown("loader-error")) << "an error of another version is not this one's";
  service_->loader_states[{ls::Loader::Fabric, "1.21.4"}] = CatalogState{false, "Fabric is down"};
  render();
  EXPECT_EQ(text("loader-error"), "Fabric is down");
  EXPECT_TRUE(shown("loader-error"));
  // Refresh reloads both lists the form depends on, the Minecraft versions and the chosen loader's
  // versions, once each.
  find<QPushButton>("refresh-versions")->click();
  EXPECT_EQ(service_->version_loads, 1);
  EXPECT_EQ(service_->loader_loads, std::vector<Pair>{(Pair{ls::Loader::Fabric, "1.21.4"})});

  service_->builds_state.error = "The build list could not be read.";
  find<QPushButton>("source-norvale")->click();
  // Switching to this source asks for the builds without forcing, and Refresh then asks again with
  // force, so the recorded flags read false, then true.
  EXPECT_EQ(service_->build_loads, std::vector<bool>{false});
  for (const char* id : {"minecraft-version", "loader", "loader-version", "loader-error"})
    EXPECT_FALSE(shown(id)) << id;
  EXPECT_TRUE(shown("norvale-build"));
  EXPECT_EQ(text("catalog-error"), "The build list could not be read.");
  find<QPushButton>("refresh-versions")->click();
  EXPECT_EQ(service_->build_loads, (std::vector<bool>{false, true})) << "Refresh forces the list";
  // Without a build to choose, Create is not offered, and says why.
  auto* create = find<QPushButton>("create-instance");
  EXPECT_FALSE(create->isEnabled());
  EXPECT_TRUE(create->toolTip().contains("No Norvale builds to choose from"))
      << create->toolTip().toStdString();

  find<QLineEdit>("instance-name")->setText("Sky");
  find<QPushButton>("cancel-create")->click();
  EXPECT_EQ(view().page().tag, PageTag::Library);
  view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  render();
  EXPECT_EQ(find<QLineEdit>("instance-name")->text(), "");
  // The pointer from the start of the test still works because leaving the page hides its widgets
  // and does not destroy them. That is also why Cancel has to clear the fields itself.
  EXPECT_EQ(loader->currentIndex(), 0) << "Cancel goes back to Vanilla";
  EXPECT_TRUE(shown("minecraft-version")) << "and to a Minecraft instance";
}

TEST_F(PagesTest, NewInstanceCancelResetsTheFormToItsFirstLook) {
  open(ls::Workspace{});
  service_->builds = {game::norvale::Build{"4.2", "t", "c", "s"},
                      game::norvale::Build{"4.1", "t", "c", "s"}};
  view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  render();
  auto* version = find<QComboBox>("minecraft-version");
  auto* build = find<QComboBox>("norvale-build");
  EXPECT_EQ(version->currentIndex(), -1) << "no versions yet";
  find<QLineEdit>("instance-name")->setText("Sky");
  version->setEditText("1.2");

  // A cancel flag in the state means a creation is under way. The button is enabled by hand
  // because click() does nothing on a disabled button, and the point is that the handler itself
  // refuses.
  session_->state().creation_cancel = make_cancel_flag();
  find<QPushButton>("cancel-create")->setEnabled(true);
  find<QPushButton>("cancel-create")->click();
  EXPECT_EQ(view().page().tag, PageTag::NewInstance) << "creating: the click is ignored";
  EXPECT_EQ(find<QLineEdit>("instance-name")->text(), "Sky");
  session_->state().creation_cancel.reset();

  find<QPushButton>("cancel-create")->click();
  EXPECT_EQ(view().page().tag, PageTag::Library);
  EXPECT_EQ(version->currentIndex(), -1) << "an empty version list leaves no selection";
  EXPECT_EQ(version->currentText(), "");

  // The second round has something to go back to. Both boxes are moved off their first entry, and
  // the build box also holds the half-typed "4.", so a reset has to replace the typed text as well
  // as the index.
  service_->versions = {"1.21.4", "1.20.1"};
  view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  render();
  find<QPushButton>("source-norvale")->click();
  build->setCurrentIndex(1);
  build->setEditText("4.");
  version->setCurrentIndex(1);
  find<QPushButton>("cancel-create")->click();
  EXPECT_EQ(version->currentText(), "1.21.4") << "back to the first version";
  EXPECT_EQ(build->currentText(), "4.2") << "and the first build";
  EXPECT_EQ(find<QLineEdit>("instance-name")->text(), "");
  view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  render();
  EXPECT_TRUE(shown("minecraft-version")) << "and the Minecraft source";
}

// Enter in the name field is Create; the field takes no more than a name may have.
TEST_F(PagesTest, EnterInTheNameFieldCreates) {
  open(ls::Workspace{});
  view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  render();
  auto* create = find<QPushButton>("create-instance");
  EXPECT_FALSE(create->isEnabled()) << "no version to choose yet";
  service_->versions = {"1.21.4"};
  render();
  EXPECT_TRUE(create->isEnabled());
  auto* name = find<QLineEdit>("instance-name");
  // Characters as the rule counts them, not UTF-16 units: 40 of two units each fit.
  const QString wide = QString::fromUcs4(U"\U0001F600").repeated(40);
  // insert() and key clicks go through the field's input checks as typing does. setText() skips a
  // validator, so it could not show whether the limit holds.
  name->insert(wide);
  EXPECT_EQ(name->text(), wide);
  QTest::keyClicks(name, "xyz");
  EXPECT_EQ(name->text(), wide) << "no 41st character";
  name->setText("Fresh");
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_TRUE(session_->instance_being_created());
  // Creation runs in the background, so the test waits for it to end and for the instance to be in
  // the list. The 30 seconds are only an upper bound, as the wait ends as soon as both are true.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        render();
        return !session_->instance_being_created() && !session_->workspace().instances.empty();
      },
      30000));
  EXPECT_EQ(session_->workspace().instances.front().name, "Fresh");
}

// A window waiting to close for earlier work stops waiting once the user creates an instance,
// and the refusal an earlier Create left goes with the accepted one: the window does not
// vanish when the creation ends.
TEST_F(PagesTest, CreatingAnInstanceEndsAWaitingCloseAndAnOldRefusal) {
  open(ls::Workspace{});
  service_->versions = {"1.21.4"};
  view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  render();
  find<QPushButton>("create-instance")->click();
  ASSERT_TRUE(view().notice.has_value()) << "a nameless instance is refused";
  // A running account task makes close() return false, and the window notes that it should close
  // later. That waiting close is what the second Create has to call off.
  account_->task = true;
  EXPECT_FALSE(window_->close());
  ASSERT_TRUE(view().close_pending) << "the window waits for the account task";

  find<QLineEdit>("instance-name")->setText("Fresh");
  find<QPushButton>("create-instance")->click();
  EXPECT_FALSE(view().close_pending);
  EXPECT_FALSE(view().notice.has_value()) << *view().notice;
  EXPECT_FALSE(shown("close-notice"));
  // Ends the task while the creation may still be running. If the close were still waiting,
  // nothing would hold the window open once the creation is done too.
  account_->task = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        render();
        return !session_->instance_being_created() && !session_->workspace().instances.empty();
      },
      30000));
  render();
  // window_ turns null when the window is deleted, so this catches a window that went away during
  // the wait before the next line uses it.
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(PagesTest, LibraryLayoutTurnsAtOnceOnAReadOnlyWorkspace) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Sky", "1.20.1"), instance(2, "Old", "1.9")};
  open(workspace);
  // Read-only as after a start without a save worker; closing first lets the worker end.
  session_->state().save_sender->close();
  session_->state().save_sender.reset();
  ASSERT_TRUE(session_->read_only());
  find<QToolButton>("library-details")->click();
  // The preference changes in memory although it cannot be saved, so the view follows the click
  // and the notice tells the player about the refusal.
  EXPECT_TRUE(session_->workspace().preferences.instance_list_view);
  EXPECT_TRUE(find<QToolButton>("library-details")->isChecked());
  EXPECT_FALSE(find<QToolButton>("library-grid")->isChecked());
  ASSERT_TRUE(view().notice);
  EXPECT_EQ(view().notice, session_->state().operation_error) << "the refusal, as recorded";
  EXPECT_EQ(view().notice->find('\n'), std::string::npos);
  EXPECT_EQ(library().columns(), 1u) << "the details layout is one column";
}

TEST_F(PagesTest, OpenGameFolderFallsBackAndReportsAFailure) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Pack", "1.20.1")};
  workspace.selected = 1;
  open(workspace);
  // Walks through the choice of folder: the game folder if it exists, otherwise the instance
  // folder. The game folder lies inside the instance folder, so removing the latter below takes
  // both away.
  const fs::path data = service_->data_dir();
  fs::create_directories(ls::instance_dir(data, 1));
  EXPECT_EQ(instance_folder_to_open(data, 1), ls::instance_dir(data, 1))
      << "without its game folder the instance folder opens";
  fs::create_directories(ls::instance_game_dir(data, 1));
  EXPECT_EQ(instance_folder_to_open(data, 1), ls::instance_game_dir(data, 1));

  // Neither folder exists: the opener's failure becomes the notice.
  fs::remove_all(ls::instance_dir(data, 1));
  find<QPushButton>("folder")->click();
  // The folder is opened by a worker, so its failure arrives some time after the click.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().notice.has_value(); }, 30000));
  EXPECT_NE(view().notice->find(ls::instance_dir(data, 1).filename().string()), std::string::npos)
      << *view().notice;

  // A failure that comes after the player left the library is not shown on the page they went
  // to.
  view().set_notice(std::nullopt);
  find<QPushButton>("folder")->click();
  view().navigate_to_page(LauncherPage::of(PageTag::Settings));
  // Joins the workers, so the failure has certainly happened before the check. Without it the test
  // could pass merely because the opener had not finished yet.
  stop_view_workers();
  render();
  EXPECT_FALSE(view().notice.has_value()) << *view().notice;
}

TEST_F(PagesTest, ManageContentWaitsForTheRunningContentOperation) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Pack", "1.20.1")};
  workspace.selected = 1;
  open(workspace);
  // Sets the flag directly in place of a real content operation. While it is set, the click has to
  // leave a notice and open no editor; once it is cleared, the same click opens the content page.
  view().content_operation_running = true;
  find<QPushButton>("instance-content")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(view().notice,
            "Finish or cancel the current content operation before changing instances.");
  EXPECT_EQ(session_->editor_window(1), nullptr);

  view().content_operation_running = false;
  find<QPushButton>("instance-content")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session_->editor_window(1) != nullptr; }, 30000));
  EXPECT_EQ(session_->editor_window(1)->view().page(), LauncherPage::content(1));
}

// Lets a gated worker go when the test ends, however it ends, so the workers can be joined.
struct OpenGate {
  // Only a reference, so the flag must outlive this object. The tests declare the service first
  // and the gate after it, which destroys them in the right order. An ASSERT that returns early
  // still runs the destructor, so no worker is left waiting.
  std::atomic<bool>& gate;
  ~OpenGate() { gate = true; }
};

// A setup service whose installation waits until the test lets it finish.
class GatedSetup final : public LauncherSetupService {
 public:
  Result<InstallationLayout> locate_launcher_installation() override {
    return InstallationLayout{"/install", "/install/vantor"};
  }
  Status install_launcher_per_user(const InstallationLayout&) override {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {};
  }
  // Fails on purpose, so that the test can see the window stay open and show this text.
  Status open_launcher_executable(const InstallationLayout&) override {
    return fail("Open /install/vantor: not executable");
  }
  // Atomic because the test thread sets it while a worker polls it.
  std::atomic<bool> go{false};
};

TEST_F(PagesTest, SetupWindowRefusesToCloseWhileInstalling) {
  application();
  auto service = std::make_shared<GatedSetup>();
  // Has to come before the SetupView is built. The service is set for the whole process, so the
  // test puts the unavailable one back at the end.
  set_setup_service(service);
  QPointer<QWidget> window = new QWidget;
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(new SetupView(window));
  window->resize(480, 250);
  window->show();
  // Made after the window, so it opens on any way out of the test and lets the installation finish
  // before TearDown joins the workers.
  OpenGate gate{service->go};
  auto* install = window->findChild<QPushButton*>("install-launcher");
  install->click();
  // Checked right after the click with no events processed, so the button has to be disabled
  // within the click handler itself.
  EXPECT_EQ(install->text(), "Installing…");
  EXPECT_FALSE(install->isEnabled()) << "a second click cannot start a second install";
  EXPECT_FALSE(window->close()) << "the window stays while installing";
  EXPECT_TRUE(window->isVisible());
  service->go = true;
  auto* heading = window->findChild<QLabel*>("setup-heading");
  ASSERT_TRUE(QTest::qWaitFor([&] { return heading->text() == "Vantor is installed"; }, 30000));
  auto* open = window->findChild<QPushButton*>("open-installed-launcher");
  ASSERT_TRUE(open->isVisibleTo(window));
  // The page puts its own sentence in front of the service's error, so the label holds both parts.
  open->click();
  EXPECT_EQ(window->findChild<QLabel*>("setup-error")->text(),
            "Could not open the launcher. Open /install/vantor: not executable");
  EXPECT_TRUE(window->isVisible()) << "a failed start keeps the window";
  EXPECT_TRUE(window->close());
  delete window.data();
  set_setup_service(
      unavailable_setup_service("Per-user installation is not available in this build"));
}

// An update feed with one newer release whose download reports half, then finishes.
class OneRelease final : public LauncherUpdateService {
 public:
  Result<std::optional<AvailableUpdate>> fetch_launcher_update(const CancelFlag&) override {
    return AvailableUpdate{"0.2.0", "ab", 10, "https://updates.example/vantor"};
  }
  Status download_launcher_update(const AvailableUpdate&, const CancelFlag&,
                                  const UpdateProgress& progress) override {
    // 5 of 10 is what the progress bar has to show as 50. The loop then keeps the download open,
    // so the test can look at that state for as long as it needs.
    progress(5, 10);
    while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {};
  }
  Status request_launcher_restart() override { return {}; }
  std::atomic<bool> finish{false};
};

TEST_F(PagesTest, UpdatePanelWalksFromCheckToRestart) {
  auto feed = std::make_shared<OneRelease>();
  OpenGate gate{feed->finish};
  // The factory gives back the same feed each time, so the test's pointer controls the download
  // that the panel really starts. The factory stays set for the whole process until it is replaced
  // at the end.
  set_update_service_factory([feed](const ManagedSessionHandle&) { return feed; });
  open(ls::Workspace{});
  // The managed session and the section are both set before navigating, so the Settings page opens
  // with the update panel on it.
  view().managed_session = std::make_shared<ManagedSessionHandle>();
  view().settings_section = 7;
  view().navigate_to_page(LauncherPage::of(PageTag::Settings));
  render();
  EXPECT_EQ(text("launcher-update-status"), "Check for a launcher update.");
  find<QPushButton>("check-launcher-update")->click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return text("launcher-update-status") == "Version 0.2.0 is available."; }, 30000));
  EXPECT_EQ(view().update_badge, UpdateBadge::Available);
  EXPECT_TRUE(shown("download-launcher-update"));
  EXPECT_FALSE(shown("check-launcher-update"));
  find<QPushButton>("download-launcher-update")->click();
  auto* bar = find<QProgressBar>("launcher-update-progress");
  // Waits for the bar to be visible as well as to hold 50, since the progress comes from a worker
  // and reaches the widget later.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return bar->isVisibleTo(scope()) && bar->value() == 50; }, 30000));
  EXPECT_EQ(text("launcher-update-status"), "Downloading and verifying the update…");
  feed->finish = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("restart-for-launcher-update"); }, 30000));
  EXPECT_EQ(text("launcher-update-status"),
            "The update will apply the next time the launcher opens.");
  EXPECT_EQ(view().update_badge, UpdateBadge::Ready);
  set_update_service_factory(
      [](const ManagedSessionHandle&) { return unavailable_update_service("unavailable"); });
}

// A build without self-update does not offer a check that can only fail; it says why instead.
TEST_F(PagesTest, UpdatesUnavailableInThisBuildOfferNoCheck) {
  set_update_service_factory([](const ManagedSessionHandle&) {
    return unavailable_update_service("Launcher updates are not available in this build");
  });
  open(ls::Workspace{});
  view().managed_session = std::make_shared<ManagedSessionHandle>();
  view().settings_section = 7;
  view().navigate_to_page(LauncherPage::of(PageTag::Settings));
  render();
  EXPECT_EQ(text("launcher-update-status"), "Launcher updates are not available in this build");
  auto* check = find<QPushButton>("check-launcher-update");
  ASSERT_TRUE(check);
  // The check button exists but is disabled, so the panel keeps its layout while the status line
  // gives the service's own reason.
  EXPECT_FALSE(check->isEnabled());
}

TEST_F(PagesTest, SetupUnavailableInThisBuildOffersNoInstall) {
  application();
  set_setup_service(
      unavailable_setup_service("Per-user installation is not available in this build"));
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new SetupView(&window));
  window.resize(480, 250);
  window.show();
  auto* install = window.findChild<QPushButton*>("install-launcher");
  ASSERT_TRUE(install);
  EXPECT_FALSE(install->isEnabled());
  auto* reason = window.findChild<QLabel*>("setup-unavailable");
  ASSERT_TRUE(reason && reason->isVisibleTo(&window));
  EXPECT_EQ(reason->text(), "Per-user installation is not available in this build");
  // click() does nothing on a disabled button, so no installation starts and no error can appear.
  install->click();
  EXPECT_FALSE(window.findChild<QLabel*>("setup-error")->isVisibleTo(&window));
}

TEST_F(PagesTest, AccountStates) {
  // `visible` lists the widgets a state shows, and the other names in `all` are expected to be
  // hidden. Restoring, for example, has a task and a saved account but no pending sign-in, so it
  // shows "Connecting…" and none of the six.
  struct Case {
    std::string name;
    bool task, pending, live, saved;
    std::optional<std::string> address;
    std::string status;
    std::vector<const char*> visible;
  };
  const std::vector<Case> cases = {
      {"saved account but signed out",
       false,
       false,
       false,
       true,
       {},
       "Not signed in",
       {"remember-account", "sign-in"}},
      {"pending without address",
       true,
       true,
       false,
       false,
       {},
       "Waiting for sign-in",
       {"reopen-browser", "cancel-sign-in"}},
      {"restoring", true, false, false, true, {}, "Connecting…", {}},
      {"signed in without saved account",
       false,
       false,
       true,
       false,
       {},
       "Signed in",
       {"manage-profile", "sign-out"}},
      {"signed in", false, false, true, true, {}, "Steve", {"manage-profile", "sign-out"}},
  };
  const std::vector<const char*> all = {"remember-account", "sign-in",        "reopen-browser",
                                        "cancel-sign-in",   "manage-profile", "sign-out"};
  ls::Workspace workspace;
  game::accounts::SavedAccount saved;
  saved.profile.name = "Steve";
  saved.provider.url = "https://id.lumwing.example/";
  workspace.lumwing_account = saved;
  open(workspace);
  std::vector<std::string> opened;
  // Records the address and starts no browser.
  session_->set_url_opener(
      [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  view().navigate_to_page(LauncherPage::of(PageTag::Account));
  for (const auto& c : cases) {
    account_->task = c.task;
    account_->pending = c.pending;
    account_->live = c.live ? std::make_shared<LiveSession>() : nullptr;
    session_->state().workspace.lumwing_account = c.saved ? std::optional(saved) : std::nullopt;
    render();
    EXPECT_EQ(text("account-status"), c.status) << c.name;
    for (const char* id : all)
      EXPECT_EQ(shown(id), std::find(c.visible.begin(), c.visible.end(), std::string_view(id)) !=
                               c.visible.end())
          << c.name << " " << id;
  }
  account_->task = true;
  account_->pending = true;
  account_->live = nullptr;
  account_->error = "Sign-in failed";
  account_->notice = "Opened the browser";
  render();
  EXPECT_FALSE(find("reopen-browser")->isEnabled()) << "no address yet";
  EXPECT_TRUE(find("cancel-sign-in")->isEnabled());
  EXPECT_TRUE(shown("account-error"));
  EXPECT_TRUE(shown("account-notice"));
  account_->task = false;
  account_->pending = false;
  account_->live = std::make_shared<LiveSession>();
  // The last case of the loop left the saved account in place, so the profile address is still
  // known here. Its trailing slash and the added "web" give the address expected below.
  service_->current =
      ls::GameJobView{1, ls::kJobPreparing, "", "Installing", make_cancel_flag(), std::nullopt};
  render();
  EXPECT_FALSE(find("sign-out")->isEnabled()) << "a game is being prepared";
  ASSERT_TRUE(find("manage-profile")->isEnabled()) << "the profile page stays reachable";
  find<QPushButton>("manage-profile")->click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://id.lumwing.example/web"})
      << "the profile page lies below the saved account's host";
}

void write_log(const fs::path& data_dir, ls::InstanceId id, const std::string& text,
               const char* file) {
  const fs::path dir = ls::instance_dir(data_dir, id);
  fs::create_directories(dir);
  // Binary mode keeps the line ends as written. The stream is a temporary, so the file is flushed
  // and closed at the end of this statement and a reader started afterwards finds it whole.
  std::ofstream(dir / file, std::ios::binary) << text;
}

// `count` numbered info lines.
std::string numbered_log(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += "[main/INFO] line " + std::to_string(i) + "\n";
  return log;
}

TEST_F(PagesTest, ConsoleFollowPauseAndClear) {
  // Two hundred lines are more than the area can show, so following the end is something that can
  // be seen in the scroll bar.
  auto* page = &open_console_with_log(numbered_log(200) + "[main/ERROR] boom\n\tat Main.run\n");
  auto* output = find<QPlainTextEdit>("console-output");
  ASSERT_TRUE(output);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !output->toPlainText().isEmpty(); }, 30000));
  EXPECT_TRUE(output->toPlainText().endsWith("\tat Main.run"));
  EXPECT_EQ(output->verticalScrollBar()->value(), output->verticalScrollBar()->maximum())
      << "following keeps the end in view";
  // The page has asked to be woken again, which is how it goes on watching the log.
  const auto delays = take_delays();
  EXPECT_FALSE(delays.empty());

  QTest::keyClick(output, Qt::Key_Home);
  EXPECT_FALSE(page->console_state().follow_output) << "Home stops following";

  // Clearing empties only the view and also pauses it, so the next refresh does not bring the old
  // text back. The file is untouched, and following again shows its text once more.
  find<QPushButton>("clear-log")->click();
  EXPECT_EQ(output->toPlainText(), "");
  EXPECT_FALSE(find<QCheckBox>("keep-updating-log")->isChecked());
  page->apply_console_filter(false);
  EXPECT_EQ(output->toPlainText(), "") << "a paused view keeps its text";
  find<QPushButton>("follow-log")->click();
  EXPECT_TRUE(output->toPlainText().endsWith("\tat Main.run"));
  EXPECT_TRUE(page->console_state().follow_output);

  find<QLineEdit>("console-search")->setText("nothing like this");
  EXPECT_EQ(output->toPlainText(), "No matching output.");
}

TEST_F(PagesTest, ConsoleSourceSwitchReadsTheOtherLogAndKeepsTheFilter) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Game", "1.20.1")};
  open(workspace);
  const fs::path data = service_->data_dir();
  write_log(data, 1, "[INFO] Downloading client.jar\n[WARN] Mirror 1 timed out\n", "installer.log");
  // The automatic first read takes the newer log: the game's.
  fs::last_write_time(ls::instance_dir(data, 1) / "installer.log",
                      fs::file_time_type::clock::now() - 1h);
  write_log(data, 1, "[main/INFO] Loading\n[main/WARN] Texture missing\n[main/ERROR] Crash\n");
  auto* page = &open_console(1);
  auto* output = find<QPlainTextEdit>("console-output");
  auto* tabs = find<QTabBar>("console-source");
  ASSERT_TRUE(output && tabs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return output->toPlainText().endsWith("Crash"); }, 30000));

  // In the game log only the texture line contains a "t". In the installer log both lines do,
  // through "client" and "timed", so after the switch the same search text lets both through.
  find<QLineEdit>("console-search")->setText("t");
  EXPECT_EQ(output->toPlainText(), "[main/WARN] Texture missing");
  find<QCheckBox>("keep-updating-log")->click();
  ASSERT_TRUE(page->console_state().frozen_text);
  ASSERT_FALSE(page->console_state().follow_output) << "pausing ends following";

  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  EXPECT_EQ(page->console_state().console_source, kConsoleInstallerLog);
  EXPECT_FALSE(page->console_state().frozen_text) << "a new source resumes";
  EXPECT_TRUE(page->console_state().follow_output) << "and follows as the preference says";
  // Empty straight after the click, before the new log has been read. Otherwise game output would
  // stand for a moment under the installer's name.
  EXPECT_EQ(output->toPlainText(), "") << "nothing of the game log stays while reading";
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(output->accessibleName(), "Build and install output");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return output->toPlainText() == "[INFO] Downloading client.jar\n[WARN] Mirror 1 timed out";
      },
      30000))
      << "the search text filters the installer log: " << output->toPlainText().toStdString();

  auto actions = find<QPushButton>("log-level")->menu()->actions();
  // The second menu entry raises the level to warnings. It works together with the search text, so
  // of the two installer lines only the [WARN] one remains.
  actions[1]->trigger();
  EXPECT_EQ(output->toPlainText(), "[WARN] Mirror 1 timed out");
  EXPECT_EQ(text("log-level"), "Warnings");

  // The same tab again keeps what is shown and reads no other log.
  const uint64_t generation = page->console_state().console_generation;
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  EXPECT_EQ(page->console_state().console_generation, generation + 1);
  EXPECT_EQ(output->toPlainText(), "[WARN] Mirror 1 timed out");

  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return output->toPlainText() == "[main/WARN] Texture missing"; }, 30000));
  EXPECT_EQ(output->accessibleName(), "Game console output");
}

TEST_F(PagesTest, ConsoleSelectionStopsFollowingAndKeepsThePlace) {
  auto* page = &open_console_with_log(numbered_log(300) + "[main/ERROR] boom\n");
  auto* output = find<QPlainTextEdit>("console-output");
  ASSERT_TRUE(QTest::qWaitFor([&] { return output->toPlainText().endsWith("boom"); }, 30000));
  QScrollBar* bar = output->verticalScrollBar();
  // There has to be enough to scroll that position 20 is clearly not the end; otherwise staying in
  // place and following would look the same.
  ASSERT_GT(bar->maximum(), 40);
  bar->setValue(20);
  QTextCursor cursor(output->document()->findBlockByNumber(25));
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  output->setTextCursor(cursor);
  // Setting the cursor may scroll to make it visible, so the position is put back before the
  // filter changes.
  bar->setValue(20);

  // The filter drops only the "boom" line and keeps the 300 numbered ones, so the document stays
  // long enough for position 20 to be valid.
  find<QLineEdit>("console-search")->setText("line");
  EXPECT_FALSE(output->toPlainText().contains("boom"));
  EXPECT_FALSE(page->console_state().follow_output) << "a selection ends following";
  EXPECT_FALSE(page->console_state().auto_source);
  EXPECT_EQ(bar->value(), 20) << "the area stays where the user looks";
}

// The colour the output area draws the first character of a line in; invalid for the text
// colour.
QColor line_colour(QPlainTextEdit& output, int line) {
  const QTextBlock block = output.document()->findBlockByNumber(line);
  for (const QTextLayout::FormatRange& range : block.layout()->formats())
    if (range.start == 0 && range.format.hasProperty(QTextFormat::ForegroundBrush))
      return range.format.foreground().color();
  return {};
}

TEST_F(PagesTest, ConsoleColoursWarningAndErrorEntries) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Game", "1.20.1")};
  open(workspace);
  write_log(service_->data_dir(), 1,
            "[12:00:00] [main/INFO] Loading\n"
            "[12:00:01] [Render thread/WARN] Texture missing\n"
            "[12:00:02] [main/ERROR] Crash\n"
            "\tat net.minecraft.Main.run\n"
            "[12:00:03] [main/INFO] Stopping\n");
  open_console(1);
  auto* output = find<QPlainTextEdit>("console-output");
  // Five blocks for the five lines: the final line end adds no empty sixth one. An empty area
  // already has one block, so this cannot be true before the log has been read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return output->blockCount() == 5; }, 30000));
  const QColor warning = line_colour(*output, 1), error = line_colour(*output, 2);
  EXPECT_FALSE(line_colour(*output, 0).isValid()) << "info keeps the text colour";
  ASSERT_TRUE(warning.isValid());
  ASSERT_TRUE(error.isValid());
  EXPECT_NE(warning, error);
  EXPECT_EQ(line_colour(*output, 3), error) << "a stack trace belongs to its error";
  EXPECT_FALSE(line_colour(*output, 4).isValid());
}

TEST_F(PagesTest, PagesKeepAReadingWidthInAWideWindow) {
  open(ls::Workspace{});
  window_->resize(1600, 900);
  for (const auto& [tag, scroll] :
       std::vector<std::pair<PageTag, const char*>>{{PageTag::Account, "account-scroll"},
                                                    {PageTag::NewInstance, "creation-scroll"},
                                                    {PageTag::Settings, nullptr}}) {
    view().navigate_to_page(LauncherPage::of(tag));
    QCoreApplication::processEvents();
    // The two pages with a scroll area are measured through its inner widget, while Settings has a
    // body of its own name. The lower bound below rules out a body that was squeezed together to
    // meet the upper one.
    QWidget* body = scroll ? find<QScrollArea>(scroll)->widget() : find("settings-body");
    ASSERT_TRUE(body) << page_name(tag);
    EXPECT_LE(body->width(), 720) << page_name(tag);
    EXPECT_GT(body->width(), 300) << page_name(tag);
  }
}

TEST_F(PagesTest, ConsoleReloadWaitsLongerWithoutAnActiveJob) {
  auto* page = &open_console_with_log("[main/INFO] hello\n");
  // Lets the first read finish, so that its wakes are not mixed up with those of the reloads
  // below.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return page->console_state().console_loaded_at.has_value(); }, 30000));
  for (const auto& [job, delay] :
       std::vector<std::pair<std::optional<uint8_t>, std::chrono::nanoseconds>>{
           {std::nullopt, 2s}, {ls::kJobRunning, 250ms}, {ls::kJobEnded, 2s}}) {
    service_->current.reset();
    if (job) service_->current = ls::GameJobView{1, *job, "", "", make_cancel_flag(), std::nullopt};
    // Drops whatever was recorded before the reload.
    take_delays();
    page->reload_console_log();
    // A log load started by the reload wakes at once from its own thread; only the
    // scheduled reload's delay is under test.
    auto delays = take_delays();
    std::erase(delays, std::chrono::nanoseconds(0));
    ASSERT_FALSE(delays.empty());
    // The page looks again after 250 ms while a job runs and after 2 s otherwise. A job that has
    // ended counts the same as none, although the service still reports it.
    EXPECT_EQ(delays.back(), delay);
  }
}

TEST_F(PagesTest, ConsoleJobPanel) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Game", "1.20.1")};
  open(workspace);
  // A total of 0 means the size is not known, so 2048 bytes received are shown as "2.0 KiB /
  // unknown size".
  game::ProgressEvent event = game::progress_transfer_event("Files", 2048, 0);
  event.detail = "client.jar";
  auto snapshot = std::make_shared<game::TransferSnapshot>();
  snapshot->items = {
      {std::make_shared<const std::string>("a.jar"), 0, 0, game::TransferState::Complete},
      {std::make_shared<const std::string>("b.jar"), 10, 20, game::TransferState::Downloading}};
  snapshot->completed = 1;
  event.items = snapshot;
  service_->current = ls::GameJobView{
      1, ls::kJobPreparing, "", "Installing Minecraft 1.20.1", make_cancel_flag(), event};
  open_console(1);
  render();
  EXPECT_EQ(text("console-task-message"), "Installing Minecraft 1.20.1");
  EXPECT_TRUE(shown("stop"));
  EXPECT_FALSE(shown("retry-launch"));
  EXPECT_EQ(text("install-progress-text"), "2.0 KiB / unknown size");
  EXPECT_FALSE(shown("current-install-file-size")) << "the same bytes twice";
  // A second counter takes over the main progress text, here 3 of 9 libraries. The bytes then move
  // to the file's own line, which stays hidden as long as it would only repeat them.
  service_->current->progress->secondary = game::ProgressSecondary{"Libraries", 3, 9};
  render();
  EXPECT_EQ(text("install-progress-text"), "Libraries · 3 / 9");
  EXPECT_EQ(text("current-install-file-size"), "2.0 KiB / ?");
  service_->current->progress->secondary.reset();
  EXPECT_EQ(text("show-downloads"), "Files · 1 / 2");
  find<QPushButton>("show-downloads")->click();
  EXPECT_TRUE(shown("download-files"));
  // a.jar stands first in the snapshot but is complete, so b.jar, still downloading, takes row 0.
  EXPECT_EQ(text("download-name-0"), "b.jar") << "downloading rows first";
  // Sets the job's flag while its phase stays at preparing. The page has to show from the flag
  // alone that it is stopping, and it disables the button because asking twice would add nothing.
  service_->current->cancel->cancel();
  render();
  EXPECT_EQ(text("console-task-message"), "Stopping…");
  EXPECT_FALSE(find("stop")->isEnabled());
  service_->current->phase = ls::kJobFailed;
  render();
  EXPECT_TRUE(shown("retry-launch"));
  EXPECT_EQ(text("show-downloads"), "Files at interruption · 1 / 2");
  // Failed is over at once: no bar left to fill, and no "Working…" line.
  EXPECT_FALSE(shown("install-progress"));
  // A fresh event with a label but no amounts. The item list is attached again, so the download
  // button must stay although there is no progress text to show.
  service_->current->progress = game::ProgressEvent{};
  service_->current->progress->label = "Preparing";
  service_->current->progress->items = snapshot;
  render();
  EXPECT_TRUE(shown("show-downloads"));
  EXPECT_FALSE(shown("install-progress-text")) << text("install-progress-text");
  // A retry is a launch, so the test signs in first; the click then has to reach the service as
  // exactly one play request for instance 1.
  account_->live = std::make_shared<LiveSession>();
  find<QPushButton>("retry-launch")->click();
  ASSERT_EQ(service_->plays.size(), 1u);
  EXPECT_EQ(service_->plays[0].first, 1u);
  EXPECT_TRUE(service_->plays[0].second);
}

TEST_F(PagesTest, ConsoleBarWaitingForARetryIsEmptyNotBusy) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Game", "1.20.1")};
  open(workspace);
  // The busy look fills the whole bar: a retry, which holds nothing, must not take it.
  struct Case {
    game::ProgressEvent event;
    bool busy;
  };
  const Case cases[] = {
      {game::progress_transfer_event("Retrying download (attempt 2/3)…", 0, 2048), false},
      {game::progress_transfer_event("Retrying download (attempt 2/3)…", 0, 0), false},
      {game::progress_transfer_event("Downloading client.jar", 1024, 0), true},
      {game::progress_stage_event("Connecting to download server…", 0, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.label);
    game::ProgressEvent event = c.event;
    event.detail = "client.jar";
    service_->current = ls::GameJobView{
        1, ls::kJobPreparing, "", "Installing Minecraft 1.20.1", make_cancel_flag(), event};
    open_console(1);
    render();
    auto* bar = find<QProgressBar>("install-progress");
    ASSERT_TRUE(shown("install-progress"));
    // Qt draws a progress bar as busy when its minimum and maximum are both 0, so the maximum
    // tells which look the page chose.
    EXPECT_EQ(bar->maximum() == 0, c.busy);
    if (!c.busy) {
      EXPECT_EQ(bar->value(), 0);
    }
  }
}

TEST_F(PagesTest, ConsoleFitsTheEditorWindowAtItsOpeningAndSmallestSizes) {
  ls::Workspace workspace;
  workspace.instances = {instance(1, "Game", "1.20.1")};
  open(workspace);
  game::ProgressEvent event = game::progress_transfer_event("Files", 48 << 20, 212 << 20);
  // The long paths are there to push the layout: a label that asked for its full text width would
  // widen the page beyond the window.
  event.detail = "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux-with-a-long-tail.jar";
  auto snapshot = std::make_shared<game::TransferSnapshot>();
  snapshot->items = {
      {std::make_shared<const std::string>(
           "assets/objects/1f/1f3a0e2b6c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b.json"),
       10, 20, game::TransferState::Downloading},
      {std::make_shared<const std::string>("client.jar"), 20, 20, game::TransferState::Complete}};
  event.items = snapshot;
  service_->current = ls::GameJobView{
      1, ls::kJobPreparing, "", "Installing Minecraft 1.20.1", make_cancel_flag(), event};
  open_console(1);
  render();
  // Opens the list of files so that the page is at its fullest when it is measured.
  find<QPushButton>("show-downloads")->click();
  ASSERT_TRUE(shown("download-files"));
  // The size the editor window opens at, and the smallest one a launcher window allows.
  for (const QSize size : {QSize(800, 750), QSize(800, 560)}) {
    scope()->resize(size);
    EXPECT_EQ(test_layout::layout_faults(scope()), std::vector<std::string>{})
        << size.width() << " x " << size.height();
  }
  // At the largest interface scale both log tabs stay in their row, shortened.
  const test_app::ScaleReset reset;
  session_->state().workspace.preferences.ui_scale = 1.75f;
  render();
  scope()->resize(800, 560);
  std::vector<std::string> faults = test_layout::layout_faults(scope());
  // The download rows were laid out at the scale they were made at.
  std::erase_if(faults, [](const std::string& fault) { return fault.starts_with("download-"); });
  EXPECT_EQ(faults, std::vector<std::string>{}) << "at 1.75";
}

}  // namespace
}  // namespace vantor::ui
