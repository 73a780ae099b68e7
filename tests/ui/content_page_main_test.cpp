// The content page in an instance editor window over a real Session: the installed table with
// its local changes, and the catalog against the loopback Modrinth fake.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "game/content_changes_support.h"
#include "game/content_install/install_execute.h"
#include "game/content_install/install_planning.h"
#include "game/download/network_settings.h"
#include "launcher_state/launcher_state.h"
#include "layout_check.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "platform/thread.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"
#include "test_application.h"
#include "ui/content/content_page.h"
#include "ui/content_file_dialog.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"

namespace vantor::ui::content {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using namespace doubles;

// Drives the page through real windows: open() starts a session with one instance, put() writes
// files into that instance's folders, show() opens the editor window and waits for the listing,
// and the helpers then work on widgets by object name. A test normally writes its files before
// show(), because the page learns of them only when it reads the folder. The page works in the
// background, so tests wait on page.state() before they look at labels or disk.
class ContentPageTest : public PageSessionTest {
 protected:
  // The instance id 1 given here is the one that folder(), show() and the calls on the session use
  // as a literal, so they have to change together. The application has to exist before the window
  // is constructed, since Qt allows no widget without it.
  void open(ls::Loader loader = ls::Loader::Fabric) {
    test_app::ensure_application();
    install_launcher_pages();
    ls::Workspace workspace;
    workspace.instances.push_back(instance(1, "Pack", "1.21.1", loader));
    start_session(workspace);
    window_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    window_->show();
  }
  // The file dialog hooks are cleared first because the lambdas set by the tests capture locals by
  // reference, and those locals are gone once the test body has returned. Calling this also suits
  // a test that set no hook at all.
  void TearDown() override {
    set_open_files_hook({});
    set_save_file_hook({});
    set_content_network_test_options(std::nullopt);
    stop_view_workers();
    // A test may have put its own content page in; the next one starts from the real pages.
    install_launcher_pages();
    // session_ is still empty when a test ended before open(), hence the check. The editor windows
    // are deleted by hand because the windows are built on a reference to the session, so they
    // have to go before session_.reset().
    if (session_)
      for (auto& [id, editor] : session_->editor_windows()) delete editor;
    // data() is null if the window was never made or has already been destroyed, and deleting null
    // does nothing.
    delete window_.data();
    session_.reset();
  }
  fs::path data_dir() const { return backend_->last->data_dir(); }
  // Follows the layout on disk for instance 1, so folder("mods") is instances/1/game/mods below
  // the data directory. It only builds the path; the folder may not exist yet, which the folder
  // test relies on.
  fs::path folder(const char* name) const { return data_dir() / "instances/1/game" / name; }
  // Writes straight to disk without telling the page. Binary mode keeps the bytes exact on every
  // platform, which matters where a test expects a file to be recognised by the content it was
  // published with.
  void put(const char* kind, const std::string& name, const std::string& bytes = "jar bytes") {
    fs::create_directories(folder(kind));
    std::ofstream(folder(kind) / name, std::ios::binary) << bytes;
  }
  // Opens the instance's section in its editor window and waits for the listing.
  ContentPage& show(InstanceSection section) {
    // The request goes to the library window first, which makes the editor window appear some time
    // later. Only then is there an editor view that can be asked for the section itself, and whose
    // page can be fetched.
    window_->view().open_instance_section(1, section);
    EXPECT_TRUE(QTest::qWaitFor([&] { return session_->editor_window(1) != nullptr; }, 5000));
    editor_ = session_->editor_window(1);
    editor_->view().open_instance_section(1, section);
    // The cast is unchecked, so whatever is registered under PageTag::Content must really be a
    // ContentPage, including a page that a test registers itself.
    auto& page = *static_cast<ContentPage*>(editor_->view().page_widget(PageTag::Content));
    wait_idle(page);
    return page;
  }
  // Idle means that no task is running and that a listing has arrived; checking the tasks alone
  // could pass before the first listing. On a timeout the page's own error is printed, which
  // usually tells more than the failed condition.
  void wait_idle(ContentPage& page) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !page.state().any_task() && page.state().listing_loaded; }, 15000))
        << page.state().error.value_or("");
    // The state can be ahead of the widgets, so pending events are handled before the caller reads
    // a label or a button.
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    // Searches below the editor window, so show() has to run first. The result is null when no
    // widget has both this object name and the type T, for example when a label's name is asked
    // for as a QPushButton.
    return editor_->findChild<T*>(id);
  }
  // A missing label and a hidden one both give "<hidden>", so a test can compare text and
  // visibility in one step. isVisibleTo(editor_) asks about visibility relative to the editor, so
  // the answer does not depend on the window itself being on screen.
  std::string label(const char* id) {
    auto* widget = find<QLabel>(id);
    return widget && widget->isVisibleTo(editor_) ? widget->text().toStdString() : "<hidden>";
  }
  // QAbstractButton::click() silently does nothing on a disabled button, which would surface only
  // later as a timeout. The assertions name the button at once, but they leave only this helper:
  // the calling test runs on.
  void click(const char* id) {
    auto* button = find<QAbstractButton>(id);
    ASSERT_TRUE(button) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
  }
  // Clicks in column 2 because column 0 holds the checkbox, where a click could switch the file
  // instead of selecting its row. visualRect() is in viewport coordinates, so the event is sent to
  // the viewport and not to the table.
  void click_row(ContentPage& page, int row) {
    auto* table = find<QTableView>("installed-content-table");
    const QRect cell = table->visualRect(table->model()->index(row, 2));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    (void)page;
  }

  // QPointer turns null when Qt destroys the window, so a window that a test has closed for good
  // is not deleted a second time in TearDown().
  QPointer<LauncherWindow> window_;
  QPointer<LauncherWindow> editor_;
};

// Checks the functions behind the page on plain state, with no window, session or worker, so the
// steps run in order and need no waiting.
TEST(ContentStateTest, SizesFilterAndSelection) {
  struct Size {
    uint64_t bytes;
    const char* text;
  };
  // The values sit on the unit borders. KiB are cut to whole numbers, so 1536 bytes (1.5 KiB) read
  // "1 KiB" and 1048575 bytes stay at "1023 KiB"; from 1048576 bytes on there is one decimal, so
  // 1572864 reads "1.5 MiB".
  for (const Size& size :
       {Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1024, "1 KiB"}, Size{1536, "1 KiB"},
        Size{1048575, "1023 KiB"}, Size{1572864, "1.5 MiB"}, Size{5 * 1048576, "5.0 MiB"}})
    EXPECT_EQ(format_content_size(size.bytes), size.text);

  ContentPageState state;
  for (const char* name : {"A", "B", "C", "D"}) {
    ContentItem item;
    item.path = std::string("/m/") + name;
    item.title = std::string("Mod ") + name;
    item.file_name = std::string("file-") + name + ".jar";
    state.items.push_back(item);
  }
  // D now has a file name that shares nothing with its title "Mod D", so a filter of "zet" can
  // match only through the file name.
  state.items[3].file_name = "Zeta.jar";
  // No page is there to fill the visible rows, so the test does it before selecting. Ranges run
  // over the rows in view, here A, B, C, D.
  compute_visible_rows(state);
  using M = SelectModifier;
  // The plain click puts the anchor on B, and the shift-click on D selects B to D.
  select_installed_content_rows(state, "/m/B", M::None);
  select_installed_content_rows(state, "/m/D", M::Range);
  EXPECT_EQ(state.selection, (std::set<fs::path>{"/m/B", "/m/C", "/m/D"}));
  // A range replaces the previous one and leaves the anchor where it was: from B up to A gives A
  // and B, and drops C and D. Had the anchor moved to D, this would have selected all four.
  select_installed_content_rows(state, "/m/A", M::Range);
  EXPECT_EQ(state.selection, (std::set<fs::path>{"/m/A", "/m/B"}));
  // Toggling adds C to what is selected and, unlike a range, moves the anchor to the toggled row.
  select_installed_content_rows(state, "/m/C", M::Toggle);
  EXPECT_EQ(state.selection, (std::set<fs::path>{"/m/A", "/m/B", "/m/C"}));
  EXPECT_EQ(state.selection_anchor, fs::path("/m/C"));

  // The upper-case start of a file name finds its item; hidden rows leave the selection.
  state.remove_confirmation_open = true;
  // The filter is trimmed and lower-cased to "zet", which leaves only index 3 in view. A, B and C
  // were selected and are now hidden, so the selection empties, the anchor on C is dropped, and
  // the open removal question closes because the files it asked about are no longer selected.
  apply_installed_filter(state, "  ZET ");
  EXPECT_EQ(state.filter_text, "zet");
  EXPECT_EQ(state.visible_rows, std::vector<size_t>{3});
  EXPECT_TRUE(state.selection.empty());
  EXPECT_FALSE(state.selection_anchor);
  EXPECT_FALSE(state.remove_confirmation_open);
  // With the anchor filtered out, a shift-click selects only the clicked row.
  apply_installed_filter(state, "   ");
  select_installed_content_rows(state, "/m/A", M::None);
  // Filtering by "mod b" hides A, which is the anchor. Clearing the filter shows A again but does
  // not restore the anchor; if it did, the shift-click on C would select A to C.
  apply_installed_filter(state, "mod b");
  apply_installed_filter(state, "");
  select_installed_content_rows(state, "/m/C", M::Range);
  EXPECT_EQ(state.selection, (std::set<fs::path>{"/m/C"}));

  // Groups of three are counted from the right: 999 takes no comma and 1000 is the first that
  // does. 100000 has a digit count divisible by three, which would show up a stray comma at the
  // front.
  for (const auto& [count, text] : {std::pair<uint64_t, const char*>{0, "0"},
                                    {999, "999"},
                                    {1000, "1,000"},
                                    {1234567, "1,234,567"},
                                    {100000, "100,000"}})
    EXPECT_EQ(grouped_count(count), text);

  // The review's Dependency column: a picked project is no dependency; a dependency is
  // optional only when everything that names it takes it so.
  const auto depending = [](const char* id, std::vector<std::pair<const char*, const char*>> on,
                            bool dependency) {
    // Builds a plan item with just the fields the column depends on: its project id, whether it
    // came in as a dependency, and which projects its version names with which type.
    game::content_install::ContentPlanItem item;
    item.project.id = id;
    item.version.id = std::string(id) + "-v";
    item.is_dependency = dependency;
    for (const auto& [project, type] : on)
      item.version.dependencies.push_back({std::string(project), std::nullopt, std::nullopt, type});
    return item;
  };
  // LIB is required by MAIN, so it reads "Required". EXTRA is named only by MAIN, as optional, and
  // reads "Optional". BOTH is optional for MAIN but required by SIDE, and the stricter one wins.
  // MAIN and SIDE are the picked ones.
  game::content_install::ContentInstallPlan plan;
  plan.items = {
      depending("LIB", {}, true), depending("EXTRA", {}, true), depending("BOTH", {}, true),
      depending("MAIN", {{"LIB", "required"}, {"EXTRA", "optional"}, {"BOTH", "optional"}}, false),
      depending("SIDE", {{"BOTH", "required"}}, false)};
  std::vector<std::string> columns;
  for (size_t i = 0; i < plan.items.size(); ++i) columns.push_back(plan_item_dependency(plan, i));
  EXPECT_EQ(columns,
            (std::vector<std::string>{"Required", "Optional", "Required", "Selected", "Selected"}));

  // The export sorts by title and keeps every field on its line.
  state.items[0].title = "b\ttabbed";
  state.items[1].enabled = false;
  EXPECT_EQ(content_list_text({state.items[0], state.items[1]}),
            "Name\tVersion\tEnabled\tFile\n"
            "b tabbed\t\tyes\tfile-A.jar\n"
            "Mod B\t\tno\tfile-B.jar\n");
}

TEST_F(ContentPageTest, InstalledModsToggleDisableAndRemove) {
  open();
  put("mods", "alpha.jar");
  put("mods", "beta.jar.disabled");
  put("mods", "gamma.jar");
  ContentPage& page = show(InstanceSection::Content);
  EXPECT_EQ(label("content-title"), "Mods (3 installed)");
  auto* table = find<QTableView>("installed-content-table");
  ASSERT_EQ(table->model()->rowCount(), 3);
  // The rows come in the order alpha, beta, gamma, so row 1 is the file with the .disabled suffix,
  // and its checkbox is clear.
  EXPECT_EQ(table->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(find<QPushButton>("content-remove")->isEnabled());

  // The checkbox of the disabled row enables its file.
  table->model()->setData(table->model()->index(1, 0), Qt::Checked, Qt::CheckStateRole);
  // No notice has been set yet at this point, so the mere presence of one marks the end of the
  // operation. The later waits in this test compare the text, because an earlier notice may still
  // be there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 10000));
  wait_idle(page);
  EXPECT_EQ(label("content-notice"), "Content enabled.");
  EXPECT_TRUE(fs::exists(folder("mods") / "beta.jar"));
  EXPECT_FALSE(session_->content_operation_running());

  // Select two rows, disable them, then remove one after the confirmation.
  click_row(page, 0);
  // The first click set the anchor on row 0, so the shift-click on row 1 makes a range of alpha
  // and beta. Both are enabled by now, which is why enabling has nothing to offer.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    table->visualRect(table->model()->index(1, 2)).center());
  EXPECT_EQ(page.state().selection.size(), 2u);
  // Only what would change a selected file is offered.
  EXPECT_FALSE(find<QPushButton>("content-enable")->isEnabled());
  click("content-disable");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice == "Disabled 2 files."; }, 10000));
  wait_idle(page);
  EXPECT_TRUE(fs::exists(folder("mods") / "alpha.jar.disabled"));
  EXPECT_TRUE(fs::exists(folder("mods") / "beta.jar.disabled"));
  click_row(page, 0);
  EXPECT_TRUE(find<QPushButton>("content-enable")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("content-disable")->isEnabled());

  // Row 2 is gamma, the one file still enabled. The first press of remove only opens the question;
  // keeping the files closes it, so remove has to be pressed again before the confirmation can be
  // given.
  click_row(page, 2);
  click("content-remove");
  EXPECT_EQ(label("content-remove-question"), "Permanently remove 1 selected files?");
  click("content-keep-files");
  EXPECT_FALSE(find("content-remove-confirmation")->isVisibleTo(editor_));
  click("content-remove");
  click("content-confirm-remove");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice == "Removed 1 files."; }, 10000));
  wait_idle(page);
  EXPECT_FALSE(fs::exists(folder("mods") / "gamma.jar"));
  EXPECT_EQ(label("content-title"), "Mods (2 installed)");
}

// At a large interface scale the table's narrow columns still show their headings whole.
TEST_F(ContentPageTest, TheNarrowColumnsFitTheirHeadingsAtALargeScale) {
  open();
  put("mods", "a.jar");
  show(InstanceSection::Content);
  auto* table = find<QTableView>("installed-content-table");
  ASSERT_TRUE(table);
  QHeaderView* header = table->horizontalHeader();
  // The room needed is the width of the text in the header's own font plus the style's margin on
  // both sides. Both are read from the live header, so the check follows whatever scale is in
  // force.
  auto heading_fits = [&](int section) {
    const QString text = table->model()->headerData(section, Qt::Horizontal).toString();
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    return header->sectionSize(section) >= header->fontMetrics().horizontalAdvance(text) + margins;
  };
  // Taken before the scale changes, to compare with at the end: going to 1.75 and back must give
  // exactly this width, so a scaled width must not be used as the base for the next scaling.
  const int unscaled = header->sectionSize(0);
  const test_app::ScaleReset reset;
  // Writing the preference into the state changes nothing on screen by itself. notify() tells the
  // windows about it, and the events that follow have to be handled before sizes are measured.
  session_->state().workspace.preferences.ui_scale = 1.75f;
  session_->notify();
  QCoreApplication::processEvents();
  for (int section : {0, 1}) EXPECT_TRUE(heading_fits(section)) << section;
  // The icons grow with the scale, and their rows with them.
  EXPECT_GE(table->iconSize().height(), 34);
  EXPECT_GE(table->rowHeight(0), table->iconSize().height());
  session_->state().workspace.preferences.ui_scale = 1.0f;
  session_->notify();
  QCoreApplication::processEvents();
  EXPECT_EQ(header->sectionSize(0), unscaled);
}

TEST_F(ContentPageTest, EmptyKindFilterAndImport) {
  open();
  ContentPage& page = show(InstanceSection::Shaders);
  EXPECT_EQ(label("content-title"), "Shader Packs (0 installed)");
  EXPECT_EQ(label("installed-content-empty"),
            "No files installed. Download content or add a file.");
  // With nothing installed there is nothing to check, and the button says so.
  auto* check = find<QPushButton>("content-check-updates");
  EXPECT_FALSE(check->isEnabled());
  EXPECT_EQ(check->toolTip(), "No files to check.");

  const fs::path source = dir_ / "picked" / "sunny.zip";
  fs::create_directories(source.parent_path());
  std::ofstream(source, std::ios::binary) << "zip bytes";
  // The hook captures this list by reference, so assigning to it later changes what the next
  // dialog returns. The empty list plays a dialog closed without a choice.
  QStringList answer;
  set_open_files_hook([&](QWidget*, const QString&, const QString&) { return answer; });
  click("content-import");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 10000));
  EXPECT_EQ(*page.state().notice, "No files selected.");
  wait_idle(page);
  answer = {QString::fromStdString(source.string())};
  click("content-import");
  // Waits for the exact text, because "No files selected." from the first attempt could satisfy a
  // check for just any notice.
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice == "Imported 1 files."; }, 10000));
  wait_idle(page);
  EXPECT_TRUE(fs::exists(folder("shaderpacks") / "sunny.zip"));
  EXPECT_EQ(label("content-title"), "Shader Packs (1 installed)");
  // The pointer was fetched before the import, so this also relies on the button being updated in
  // place and not rebuilt with the listing.
  EXPECT_TRUE(check->isEnabled());

  // The filter narrows only the table. The title goes on counting the installed files, and the
  // empty text tells a search without matches from a folder without files.
  find<QLineEdit>("content-search-input")->setText("nothing like it");
  EXPECT_EQ(label("installed-content-empty"), "No installed files match your search.");
  EXPECT_EQ(label("content-title"), "Shader Packs (1 installed)");
}

TEST_F(ContentPageTest, AnotherContentOperationHoldsTheActionsBack) {
  open();
  put("mods", "alpha.jar");
  ContentPage& page = show(InstanceSection::Content);
  click_row(page, 0);
  EXPECT_TRUE(find<QPushButton>("content-disable")->isEnabled());
  // The test takes the session's content operation itself, standing in for another window. The
  // page has no task of its own now, so what disables its buttons must come from the session.
  session_->start_content_operation();
  QCoreApplication::processEvents();
  for (const char* id : {"content-disable", "content-enable", "content-remove", "content-import"})
    EXPECT_FALSE(find<QPushButton>(id)->isEnabled()) << id;
  // The checkbox in the table changes files just as the buttons do, so it has to be locked along
  // with them.
  EXPECT_FALSE(find<QTableView>("installed-content-table")->model()->index(0, 0).flags() &
               Qt::ItemIsUserCheckable);
  // A click that raced with the other operation is refused and said so.
  page.start_local_content_action(LocalAction::Disable);
  EXPECT_EQ(label("content-error"),
            "Stop the instance or finish its current operation before changing content.");
  EXPECT_TRUE(fs::exists(folder("mods") / "alpha.jar"));
  // Its end moves the revision: the page reads the folder again.
  put("mods", "beta.jar");
  // beta.jar was written while the operation was held, and nothing told the page. It can count two
  // items only by reading the folder again after this call.
  session_->finish_content_operation(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().items.size() == 2; }, 10000));
}

TEST_F(ContentPageTest, ExportListWritesTheChosenFileOrNothing) {
  open();
  put("mods", "alpha.jar");
  put("mods", "beta.jar.disabled");
  ContentPage& page = show(InstanceSection::Content);
  // Empty stands for a save dialog that was cancelled. The hook reads it by reference at the time
  // of the click, and asked keeps the file name that the page proposed.
  std::optional<fs::path> answer;
  std::string asked;
  set_save_file_hook([&](const std::string& name) {
    asked = name;
    return answer;
  });
  click("content-export-list");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 10000));
  EXPECT_EQ(asked, "mods-list.txt");
  EXPECT_EQ(*page.state().notice, "No list exported.");
  answer = dir_ / "list.txt";
  click("content-export-list");
  // The notice of the cancelled export may still be set, so the wait is for a different one. It
  // does not name the expected text, so a wrong message fails in the comparison below and shows
  // what it was.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return page.state().notice && *page.state().notice != "No list exported."; }, 10000));
  EXPECT_EQ(page.state().notice.value_or(""), "Exported list to " + answer->string());
  std::ifstream in(*answer);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "Name\tVersion\tEnabled\tFile\nalpha\t\tyes\talpha.jar\n"
            "beta\t\tno\tbeta.jar.disabled\n");
}

TEST_F(ContentPageTest, OperationProgressListsActiveTransfersFirstAndCancels) {
  open();
  ContentPage& page = show(InstanceSection::Content);
  // The work below runs away from the GUI thread, as it blocks until the test presses cancel. It
  // therefore captures this flag by value as a shared pointer, and nothing from the test's stack.
  auto sent = std::make_shared<std::atomic<bool>>(false);
  page.begin_content_operation(
      "Installing content…", true,
      [sent](const SharedCancelFlag& cancel,
             const game::ProgressSink& progress) -> Result<ContentOutcome> {
        auto snapshot = std::make_shared<game::TransferSnapshot>();
        // Of 40 files, 35 and 36 are verifying, 38 is downloading and the rest are queued. The
        // active ones sit near the end on purpose: in plain list order none of them would be among
        // the first 32 rows.
        for (int i = 0; i < 40; ++i) {
          const auto state = i == 35 || i == 36 ? game::TransferState::Verifying
                             : i == 38          ? game::TransferState::Downloading
                                                : game::TransferState::Queued;
          snapshot->items.push_back(game::TransferItem{
              std::make_shared<const std::string>("file-" + std::to_string(i)), 0, 0, state});
        }
        // These numbers give the summary line: 1 of 40 files, and 1572864 of 3145728 bytes, which
        // is 1.5 of 3.0 MiB.
        snapshot->completed = 1;
        snapshot->done = 1572864;
        snapshot->total = 3145728;
        game::ProgressEvent event = game::progress_transfer_event("Downloading files", 5, 0);
        event.items = snapshot;
        progress(event);
        // Set once the progress has been handed over. The loop after it keeps the operation alive,
        // so the test can look at the widgets for as long as it needs.
        sent->store(true);
        while (!cancel->is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::unexpected(ErrorChain::cancelled());
      });
  // Checked without waiting: the session is marked busy by the time begin_content_operation()
  // returns, so no second operation can slip in before the worker gets going.
  EXPECT_TRUE(session_->content_operation_running());
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return label("content-status") == "Downloading files"; }, 5000));
  auto* bar = find<QProgressBar>("content-progress");
  EXPECT_EQ(bar->maximum(), 0);  // nothing counted yet: indeterminate
  EXPECT_EQ(label("content-downloads-summary"), "1 / 40 files verified · 1.5 / 3.0 MiB");
  auto* files = find("content-download-files");
  const auto rows = files->findChildren<QProgressBar*>();
  // The list stops at 32 rows although 40 files were reported; the summary still counts the whole
  // 40.
  EXPECT_EQ(rows.size(), 32);
  // The bars are named by their place in the list, not by file, and the text is in a label under
  // the same parent. With the active files first, places 0 to 2 are files 35, 36 and 38, and place
  // 3 is file 0.
  auto row_text = [&](int i) {
    const std::string id = "content-file-progress" + std::to_string(i);
    QWidget* row = find<QProgressBar>(id.c_str())->parentWidget();
    return row->template findChild<QLabel*>()->text().toStdString();
  };
  EXPECT_EQ(row_text(0), "file-35 · Verifying");
  EXPECT_EQ(row_text(2), "file-38 · Downloading");
  EXPECT_EQ(row_text(3), "file-0 · Queued");
  // Unknown sizes: an active row is indeterminate, a queued one stands still at 0.
  EXPECT_EQ(find<QProgressBar>("content-file-progress2")->maximum(), 0);
  EXPECT_EQ(find<QProgressBar>("content-file-progress3")->maximum(), 100);

  click("content-cancel");
  // The label changes and the button locks right at the click, while the worker may still be
  // running. The operation is over only when operation_task empties, after the work has returned
  // its cancelled error.
  EXPECT_EQ(label("content-status"), "Cancelling…");
  EXPECT_FALSE(find<QPushButton>("content-cancel")->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page.state().operation_task; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-error"), "Operation cancelled");
  EXPECT_FALSE(session_->content_operation_running());
  EXPECT_TRUE(sent->load());
}

TEST_F(ContentPageTest, ImportFailureIsShownAsTheError) {
  open();
  put("mods", "same.jar");
  ContentPage& page = show(InstanceSection::Content);
  // The picked file has the name of an installed one but other content, so the import cannot
  // simply take it over and has to report an error.
  const fs::path source = dir_ / "picked" / "same.jar";
  fs::create_directories(source.parent_path());
  std::ofstream(source, std::ios::binary) << "other bytes";
  set_open_files_hook([&](QWidget*, const QString&, const QString&) {
    return QStringList{QString::fromStdString(source.string())};
  });
  click("content-import");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().error.has_value(); }, 10000));
  wait_idle(page);
  EXPECT_NE(label("content-error"), "<hidden>");
  // A failed operation has to release the session as a successful one does; otherwise the import
  // button checked below would stay disabled.
  EXPECT_FALSE(session_->content_operation_running());
  EXPECT_TRUE(find<QPushButton>("content-import")->isEnabled());
}

TEST_F(ContentPageTest, FoldersAreMadeAndOpenedOnTheFolderWorker) {
  open();
  // The opener writes to this from the page's folder worker while the test reads it, so access
  // goes through the mutex. It is held by a shared pointer because the page keeps the opener and
  // is deleted only in TearDown(), after the test body has ended.
  struct Opened {
    std::mutex mutex;
    std::vector<std::pair<fs::path, std::string>> folders;
    std::optional<std::string> refusal;
  };
  auto opened = std::make_shared<Opened>();
  // Has to stand between open(), which installs the real pages, and show(), which opens the editor
  // that builds its page from this registration.
  register_page(PageTag::Content, [opened](Launcher& view) {
    return new ContentPage(view, [opened](const fs::path& dir) -> Status {
      std::lock_guard lock(opened->mutex);
      opened->folders.emplace_back(dir, platform::current_thread_name());
      if (opened->refusal) return fail(*opened->refusal);
      return {};
    });
  });
  auto count = [&] {
    std::lock_guard lock(opened->mutex);
    return opened->folders.size();
  };
  ContentPage& page = show(InstanceSection::Resources);
  // The folder must be missing beforehand, or the check further down would not prove that the
  // button makes it.
  ASSERT_FALSE(fs::exists(folder("resourcepacks")));
  click("content-folder");
  ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 1; }, 10000));
  click("content-configs");
  ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 2; }, 10000));
  {
    // The lock is confined to this block. If it were still held at the next click, the opener
    // would wait for it on the worker and the error expected below could not arrive.
    std::lock_guard lock(opened->mutex);
    // equivalent() compares the directories themselves and not the spelling of the paths, so it
    // holds only if the folder has really been made.
    EXPECT_TRUE(fs::equivalent(opened->folders[0].first, folder("resourcepacks")));
    EXPECT_TRUE(fs::equivalent(opened->folders[1].first, folder("config")));
    for (const auto& [dir, thread] : opened->folders) EXPECT_EQ(thread, "vantor-content-folder");
    opened->refusal = "no file manager";
  }
  // The opener's refusal comes back as the page's error.
  click("content-folder");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().error.has_value(); }, 10000));
  EXPECT_EQ(*page.state().error, "Could not open the folder: no file manager");
}

// Adds the Modrinth fake to the fixture. SetUp() points the page's network at it, publish() fills
// it, and install_directly() puts a managed file in place before the page opens. The base
// TearDown() clears the network options again, so a test in this class needs no cleanup of its
// own.
class ContentCatalogTest : public ContentPageTest {
 protected:
  void SetUp() override {
    ContentNetworkTestOptions options;
    options.modrinth = fake_.options(
        std::make_shared<game::modrinth::ModrinthRequestState>(std::chrono::steady_clock::now()));
    // File downloads carry options separate from those of the catalog requests, so the test
    // certificate and the redirection to the fake have to be given here as well. Without them the
    // search would work but the install would not reach the fake.
    options.downloads.extra_ca_file = test::test_ca_file();
    options.downloads.connect_to = fake_.connect_to();
    set_content_network_test_options(options);
  }
  void publish(const std::string& id, const std::string& title,
               const std::vector<test::PublishedVersion>& versions) {
    fake_.add_project(test::project_json(id, title));
    std::string array = "[";
    for (const auto& v : versions) {
      // The text starts as "[", so a length above 1 means that an entry is already there and a
      // comma is due. With no versions the result is "[]", a project that can be found but offers
      // nothing to install. The order given is the order served, and the tests put the newest
      // first.
      array += (array.size() > 1 ? "," : "") + test::version_json(v);
      fake_.serve_file(test::cdn_path(v), std::make_shared<const std::string>(v.bytes));
    }
    fake_.add_versions(id, array + "]");
  }
  // Installs one published version the way the catalog would, without the page.
  void install_directly(const test::PublishedVersion& published) {
    auto cancel = std::make_shared<CancelFlag>();
    auto client = game::modrinth::create_modrinth_client(
        cancel, fake_.options(std::make_shared<game::modrinth::ModrinthRequestState>(
                    std::chrono::steady_clock::now())));
    ASSERT_TRUE(client);
    game::download::HttpTestOptions http;
    http.extra_ca_file = test::test_ca_file();
    http.connect_to = fake_.connect_to();
    auto downloads = game::download::shared_http_client(cancel, http);
    ASSERT_TRUE(downloads);
    // Matches the instance that open() makes by default: 1.21.1 with Fabric. Call this after
    // open(), which provides the data directory, and before show(), so that the first listing
    // already has the file.
    game::modrinth::CompatibilityTarget target{"1.21.1", "iris", ls::Loader::Fabric};
    // Parsed from the same JSON that publish() serves, so the plan made here agrees with what the
    // page later gets from the fake.
    auto version =
        records::read_json_document<game::modrinth::Version>(test::version_json(published));
    ASSERT_TRUE(version);
    auto plan = game::content_install::check_version_selection(
        *client, data_dir(), 1, game::ContentKind::Mod, target, {*version}, false);
    ASSERT_TRUE(plan) << plan.error().full_text();
    game::content_install::InstallOptions options;
    options.icon_test = http;
    auto report =
        game::content_install::execute_install_plan(*downloads, data_dir(), 1, *plan, {}, options);
    ASSERT_TRUE(report) << report.error().full_text();
  }
  // Being a member, the fake is destroyed only after TearDown(), so it still answers while the
  // workers are stopped and the windows are deleted.
  test::FakeModrinth fake_;
};

TEST_F(ContentCatalogTest, SearchOpensAProjectAndInstallsItsReviewedVersion) {
  // The beta comes first in the list and has the higher number, so neither "take the first" nor
  // "take the newest" would lead to v1sod.
  publish("SODIUM01", "Sodium",
          {{"v2sod", "SODIUM01", "sodium-2.jar", test::content_bytes("s2"), "2.0", "beta"},
           {"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "1.0"}});
  open();
  ContentPage& page = show(InstanceSection::Content);
  // The catalog in place, as a window bound to no instance opens it ("Download Mods" of an
  // editor opens the content browser window instead).
  page.open_content_view(game::ContentKind::Mod, std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-title"), "Download Mods — Modrinth");
  EXPECT_EQ(label("content-result-count"), "1 result");
  EXPECT_EQ(label("content-range"), "1–1 of 1");
  // The single result fills the only page, so there is nowhere to go in either direction.
  EXPECT_FALSE(find<QPushButton>("content-next")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("content-previous")->isEnabled());
  QWidget* hit = find("content-hit-SODIUM01");
  ASSERT_TRUE(hit);

  // The first fitting release is chosen, not the newer beta.
  QTest::mouseClick(hit, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  EXPECT_EQ(page.state().selected_version_id, "v1sod");
  EXPECT_EQ(label("content-version-line"), "Version 1.0");
  // This button installs nothing yet. It works out a plan and shows it for review; files change
  // only after content-confirm-install.
  click("content-install");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().review_plan != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-review-count"), "1 file");
  EXPECT_EQ(find<QTableWidget>("content-plan-files")->item(0, 0)->text().toStdString(), "Sodium");
  // What the user chose is no dependency of anything.
  EXPECT_EQ(find<QTableWidget>("content-plan-files")->item(0, 3)->text().toStdString(), "Selected");
  {
    // At a large scale the narrow columns still show their headings and values whole.
    const test_app::ScaleReset reset;
    session_->state().workspace.preferences.ui_scale = 1.75f;
    session_->notify();
    QCoreApplication::processEvents();
    auto* plan = find<QTableWidget>("content-plan-files");
    QHeaderView* header = plan->horizontalHeader();
    for (int column : {1, 2, 3}) {
      // A column must hold the wider of its heading and its value. Column 0, the name, is left
      // out, as it is not one of the narrow ones.
      const int text = std::max(
          header->fontMetrics().horizontalAdvance(plan->horizontalHeaderItem(column)->text()),
          plan->fontMetrics().horizontalAdvance(plan->item(0, column)->text()));
      EXPECT_GE(header->sectionSize(column), text) << column;
    }
    session_->state().workspace.preferences.ui_scale = 1.0f;
    session_->notify();
    QCoreApplication::processEvents();
  }

  click("content-confirm-install");
  // Checked right after the click: the task exists at once, so the wait that follows cannot
  // mistake a slow start for a finished install.
  EXPECT_TRUE(page.state().operation_task.has_value());
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 20000))
      << page.state().error.value_or("");
  EXPECT_EQ(*page.state().notice, "Installed 1 new, 0 updated, 0 unchanged.");
  EXPECT_TRUE(fs::exists(folder("mods") / "sodium-1.jar"));
  EXPECT_FALSE(page.state().review_plan);
  // Back to the installed table, which lists the new file as managed.
  click("content-all-results");
  click("content-installed");
  wait_idle(page);
  ASSERT_EQ(page.state().items.size(), 1u);
  EXPECT_TRUE(page.state().items[0].managed);
}

TEST_F(ContentCatalogTest, ActionBarWrapsToFitTheEditorWindow) {
  // Published without versions, since this test needs only a search result and never opens the
  // project.
  publish("SHADER01", "Sunny", {});
  open();
  put("shaderpacks", "sunny.zip");
  ContentPage& page = show(InstanceSection::Shaders);
  // Selects the file through the page, not by a mouse click, so that the bar is checked in the
  // state it has with a selected row.
  page.select_rows(page.state().items[0].path, SelectModifier::None);
  // The size the editor window opens at, and the smallest one a launcher window allows; the
  // installed table's actions, then the catalog's with the shader engine choice.
  const auto check = [&](const char* mode) {
    for (const QSize size : {QSize(800, 750), QSize(800, 560)}) {
      editor_->resize(size);
      // The whole list of faults is compared with an empty one, so a failure prints each fault and
      // not just a count.
      EXPECT_EQ(test_layout::layout_faults(editor_), std::vector<std::string>{})
          << mode << " at " << size.width() << " x " << size.height();
      for (const char* id : {"content-folder", "content-configs"})
        EXPECT_TRUE(find(id)->isVisible()) << id;
    }
  };
  check("installed");
  page.open_content_view(game::ContentKind::Shader, std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000))
      << page.state().error.value_or("");
  // Asserted before the second check because the engine choice adds to the row; without it the
  // layout check would pass on a shorter bar than the one meant.
  ASSERT_TRUE(find("content-engine-iris")->isVisible());
  check("catalog");
}

// In every state of the page, at the size the editor opens at and the smallest one, at scale 1
// and at the largest scale, the action rows stay whole and the state's main button in view:
// what gives way is the part that scrolls.
TEST_F(ContentCatalogTest, TheMainActionsStayInViewAtEverySizeAndScale) {
  publish("SODIUM01", "Sodium",
          {{"v1sod", "SODIUM01", "sodium-1.jar", test::content_bytes("s1"), "1.0"}});
  open();
  ContentPage& page = show(InstanceSection::Content);
  const test_app::ScaleReset reset;
  // Runs one state of the page through two scales and two heights, so four combinations. The
  // assertion inside leaves only the lambda, and in that case the scale and size are not put back
  // by its last lines.
  const auto check = [&](const char* mode, const char* main) {
    for (const float scale : {1.0f, 1.75f}) {
      session_->state().workspace.preferences.ui_scale = scale;
      session_->notify();
      for (const QSize size : {QSize(800, 750), QSize(800, 560)}) {
        editor_->resize(size);
        const std::string where = std::string(mode) + " at " + std::to_string(size.height()) +
                                  " px, scale " + std::to_string(scale);
        EXPECT_EQ(test_layout::layout_faults(editor_), std::vector<std::string>{}) << where;
        auto* button = find<QPushButton>(main);
        ASSERT_TRUE(button && button->isVisible()) << where;
        // childAt() gives the topmost widget at a point, so a button that is covered, scrolled out
        // or cut off by the window does not come back as itself. bottomRight() of a QRect is its
        // last pixel inside: for x 10 and width 100 that is 109, so both corners belong to the
        // button.
        const QRect shown(button->mapTo(editor_.data(), QPoint(0, 0)), button->size());
        for (const QPoint corner : {shown.topLeft(), shown.bottomRight()})
          EXPECT_EQ(editor_->childAt(corner), button) << main << " out of view, " << where;
      }
    }
    session_->state().workspace.preferences.ui_scale = 1.0f;
    session_->notify();
    editor_->resize(800, 750);
    QCoreApplication::processEvents();
  };
  // Each state is reached from the one before: installed table, results, project, review. A failed
  // step therefore stops the test, which is why the waits here are assertions.
  check("installed", "content-configs");
  page.open_content_view(game::ContentKind::Mod, std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000))
      << page.state().error.value_or("");
  check("search results", "content-configs");
  QTest::mouseClick(find("content-hit-SODIUM01"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  check("project", "content-install");
  click("content-install");
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.state().review_plan != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  check("review", "content-confirm-install");
}

TEST_F(ContentCatalogTest, ACatalogFailureIsShownAndNothingIsListed) {
  // The answer is valid JSON but claims to start at offset 40, which does not fit a first search.
  // The page has to notice the mismatch and not show it as a search without matches.
  fake_.script("/v2/search",
               test::ScriptedAnswer(200, R"({"hits":[],"offset":40,"limit":20,"total_hits":0})"));
  open();
  ContentPage& page = show(InstanceSection::Content);
  page.open_content_view(game::ContentKind::Mod, std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().error.has_value(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-error"), "The catalog returned an unexpected results page.");
  // The text is still the invitation to search, not "No matches": after a failure results_loaded
  // stays false, and nothing is known about what the catalog holds.
  EXPECT_EQ(label("content-results-empty"), "Search for content to add.");
  // A search without matches says so (another query: the bad answer stays cached a while).
  find<QLineEdit>("content-search-input")->setText("nothing");
  // Nothing was published in this test, so the fake has no project to return and the empty answer
  // is a proper one.
  click("content-search");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-results-empty"),
            "No matches. Change the search or turn off Compatible only.");
  EXPECT_EQ(label("content-range"), "0 results");
}

TEST_F(ContentCatalogTest, IdentifyFilesAdoptsWhatModrinthKnows) {
  const test::PublishedVersion known{"v1mm", "MODMENU1", "modmenu-1.jar", test::content_bytes("mm"),
                                     "1.0"};
  publish("MODMENU1", "Mod Menu", {known});
  open();
  // The name differs from the published modmenu-1.jar while the bytes are the same, so the file
  // can be recognised only by its content. The second file has bytes that no version has.
  put("mods", "renamed-modmenu.jar", known.bytes);
  put("mods", "private.jar", "nobody published this");
  ContentPage& page = show(InstanceSection::Content);
  EXPECT_FALSE(find<QPushButton>("content-change-version")->isEnabled());
  click("content-identify");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 10000))
      << page.state().error.value_or("");
  EXPECT_EQ(*page.state().notice, "Identified 1 files on Modrinth.");
  wait_idle(page);
  // The adopted file now names its project, so "Change Version" can open it.
  for (int row = 0; row < 2; ++row) {
    // The loop does not assume which row was adopted. It does rely on row n of the table being
    // items[n], which holds here because no filter is set.
    click_row(page, row);
    const bool managed = page.state().items[static_cast<size_t>(row)].project_id.has_value();
    EXPECT_EQ(find<QPushButton>("content-change-version")->isEnabled(), managed) << row;
  }
}

TEST_F(ContentCatalogTest, IdentifyFilesAsksAgainAfterAFailedLookup) {
  const test::PublishedVersion known{"v1mm", "MODMENU1", "modmenu-1.jar", test::content_bytes("mm"),
                                     "1.0"};
  publish("MODMENU1", "Mod Menu", {known});
  // Spoils the first lookup only; later ones get the fake's normal answer. The description in the
  // body is what should turn up in the page's error.
  fake_.script("/v2/version_files", test::ScriptedAnswer(400, R"({"description":"try later"})"));
  open();
  put("mods", "renamed-modmenu.jar", known.bytes);
  ContentPage& page = show(InstanceSection::Content);
  click("content-identify");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().error.has_value(); }, 10000));
  wait_idle(page);
  EXPECT_NE(page.state().error->find("try later"), std::string::npos) << *page.state().error;
  // The second click asks Modrinth again instead of trusting the recorded failure.
  click("content-identify");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 10000))
      << page.state().error.value_or("");
  EXPECT_EQ(*page.state().notice, "Identified 1 files on Modrinth.");
  // One request per click: the failed lookup and the repeated one. A count of 1 would mean that
  // the second click was answered from memory.
  EXPECT_EQ(fake_.count("/v2/version_files"), 2u);
}

TEST_F(ContentCatalogTest, AVanillaInstanceIsToldWhyItCannotInstallMods) {
  test::PublishedVersion only{"v1fa", "FABAPI01", "fabric-api.jar", test::content_bytes("fa"),
                              "1.0"};
  publish("FABAPI01", "Fabric API", {only});
  open(ls::Loader::Vanilla);
  ContentPage& page = show(InstanceSection::Content);
  // Asks for the project by its id, so the test gets to the install button without a search, which
  // might not list the project for an instance without a loader.
  page.request_project_details("FABAPI01");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  EXPECT_EQ(label("content-install-blocker"),
            "Choose Fabric, Forge, or NeoForge before installing mods.");
  EXPECT_FALSE(find<QPushButton>("content-install")->isEnabled());
  // The version fits no loader of this instance.
  EXPECT_EQ(label("content-version-line"), "Choose a version");
  EXPECT_EQ(find<QPushButton>("content-select-version0")->text().toStdString(), "Incompatible");
  EXPECT_FALSE(find<QPushButton>("content-select-version0")->isEnabled());
}

TEST_F(ContentCatalogTest, UpdatesAreCheckedReviewedAndInstalled) {
  const test::PublishedVersion v1{"v1lit", "LITHIUM1", "lithium-1.jar", test::content_bytes("l1"),
                                  "1.0"};
  const test::PublishedVersion v2{"v2lit", "LITHIUM1", "lithium-2.jar", test::content_bytes("l2"),
                                  "2.0"};
  // Newest first, so the version picker below starts at 2.0 although 1.0 is the one installed.
  publish("LITHIUM1", "Lithium", {v2, v1});
  open();
  install_directly(v1);
  ContentPage& page = show(InstanceSection::Content);
  ASSERT_EQ(page.state().items.size(), 1u);

  // "Change Version" opens the file's project in the content browser, on its versions.
  click_row(page, 0);
  click("content-change-version");
  ASSERT_TRUE(QTest::qWaitFor([&] { return session_->browser_window(1) != nullptr; }, 5000));
  LauncherWindow* browser = session_->browser_window(1);
  auto& picker = *static_cast<ContentPage*>(browser->view().page_widget(PageTag::Content));
  EXPECT_TRUE(QTest::qWaitFor([&] { return picker.state().project != nullptr; }, 10000))
      << picker.state().error.value_or("");
  QCoreApplication::processEvents();
  EXPECT_EQ(picker.state().project->project.id, "LITHIUM1");
  EXPECT_EQ(browser->findChild<QPushButton*>("content-picker-version")->text().toStdString(),
            "2.0 [release]");
  // The versions open in a window of their own, so the editor's page must stay on the installed
  // table; the update check below is started from there.
  EXPECT_FALSE(page.state().catalog_mode);
  // Nothing queued: the browser closes at once.
  EXPECT_TRUE(browser->close());
  wait_idle(page);

  click("content-check-updates");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page.state().available_updates.empty(); }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  auto* box = find<QCheckBox>("content-update0");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text().toStdString(), "Lithium · 1.0 → 2.0");
  EXPECT_TRUE(box->isChecked());
  // With the only update unticked there is nothing to review, so the button locks. The second
  // click ticks it again for the steps that follow.
  box->click();
  EXPECT_FALSE(find<QPushButton>("content-review-updates")->isEnabled());
  box->click();
  click("content-review-updates");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().review_plan != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();
  click("content-confirm-install");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().notice.has_value(); }, 20000))
      << page.state().error.value_or("");
  // The replacement counts as updated and not as new, because the file on disk belongs to the same
  // project.
  EXPECT_EQ(*page.state().notice, "Installed 0 new, 1 updated, 0 unchanged.");
  wait_idle(page);
  EXPECT_TRUE(page.state().available_updates.empty());
  EXPECT_TRUE(fs::exists(folder("mods") / "lithium-2.jar"));
  // The old jar has to go, or the game would find two versions of the same mod in the folder.
  EXPECT_FALSE(fs::exists(folder("mods") / "lithium-1.jar"));
}

}  // namespace
}  // namespace vantor::ui::content
