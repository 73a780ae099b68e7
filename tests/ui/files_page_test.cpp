// The instance files page in an instance window over a Session, offscreen, reading a small
// instance made on disk by each test.
#include "ui/files/files_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <utility>

#include "launcher_state/launcher_state.h"
#include "launcher_state/store/paths.h"
#include "layout_check.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "support/temp_dir.h"
#include "test_application.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"
#include "ui/theme.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using namespace doubles;
using files::InstanceFileSection;

// The folders are made first because a file stream does not create them. Binary mode keeps the
// bytes as given, which the "\r\n" in the game log needs, and an existing file is replaced. The
// temporary stream closes at the end of its statement, so the content is written out before the
// caller goes on.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test drives the page through a library window and reads it back from the instance's own
// window. open() must come first: it sets scope_, which find(), label(), shown() and rows()
// search. Listings and previews arrive later, so a test calls settle() or waits for a value before
// it checks them.
class FilesPageTest : public PageSessionTest {
 protected:
  void SetUp() override {
    test_app::ensure_application();
    install_launcher_pages();
    // Folders are recorded, not shown: no file manager starts during the tests.
    register_page(PageTag::InstanceFiles, [this](Launcher& view) {
      // Stands in for the file manager and reports success. The lock is shared with opened(), so a
      // folder may be recorded from another thread while a test polls the list.
      return new InstanceFilesPage(view, [this](const fs::path& dir) -> Status {
        std::lock_guard lock(opened_mutex_);
        opened_.push_back(dir);
        return {};
      });
    });
    ls::Workspace workspace;
    // Instance 1 gets the files below. Instance 2 gets none, for the tests of empty sections and
    // of folders that do not exist.
    workspace.instances = {instance(1, "Survival", "1.21.4"), instance(2, "Fresh", "1.21.4")};
    start_session(workspace);
    window_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    window_->show();
    QCoreApplication::processEvents();
    make_fixture_instance();
  }
  // The order matters: the workers stop first so that none is still busy for a page being deleted,
  // then the windows go, and the session they were built on goes last.
  void TearDown() override {
    stop_view_workers();
    for (auto& [id, editor] : session_->editor_windows()) delete editor;
    delete window_.data();
    session_.reset();
  }

  fs::path game() const { return ls::instance_game_dir(service_->data_dir(), 1); }
  // Besides the files each section should list, this adds one stray file to the worlds and one to
  // the screenshots, which the listings must leave out.
  void make_fixture_instance() {
    for (const char* world : {"Alpha", "Beta Camp", "gamma"})
      fs::create_directories(game() / "saves" / world);
    write(game() / "saves" / "level.dat", "not a world");
    // 2048 bytes are what the size column shows as "2.0 KiB".
    write(game() / "servers.dat", std::string(2048, 's'));
    // The sides are 2 to 1, so the preview's size also shows whether the proportions are kept.
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(QColor(40, 160, 90));
    fs::create_directories(game() / "screenshots");
    ASSERT_TRUE(
        picture.save(QString::fromStdString((game() / "screenshots/2026-01-02.png").string())));
    write(game() / "screenshots" / "notes.txt", "not a screenshot");
    // The colour codes and carriage returns are there to be removed by the preview: it must read
    // "[12:00] Joined\nbye\n".
    write(game() / "logs" / "latest.log", "\x1b[32m[12:00] Joined\x1b[0m\r\nbye\r\n");
    write(game() / "crash-reports" / "crash-1.txt", "---- Minecraft Crash Report ----\n");
    // This log lies in the instance's folder, beside the game folder's logs and not among them, so
    // the log section has to gather from both places.
    write(ls::instance_dir(service_->data_dir(), 1) / "launcher.log", "launching\n");
  }

  // Opens a section the way the section buttons do; the instance's window shows it.
  InstanceFilesPage& open(InstanceSection section, ls::InstanceId id = 1) {
    // The request goes through the library window, and the page is then taken from the instance's
    // window. Opening another section of the same instance keeps the page, so tests go on using
    // the reference from their first call. The listing may still be in flight on return.
    window_->view().open_instance_section(id, section);
    QCoreApplication::processEvents();
    LauncherWindow* editor = session_->editor_window(id);
    EXPECT_TRUE(editor);
    scope_ = editor;
    return page(id);
  }
  // The cast is unchecked and relies on SetUp() having registered an InstanceFilesPage under this
  // tag. The instance's window must already be open.
  InstanceFilesPage& page(ls::InstanceId id = 1) {
    return *static_cast<InstanceFilesPage*>(
        session_->editor_window(id)->view().page_widget(PageTag::InstanceFiles));
  }
  // Waits until no listing or preview is in flight.
  void settle(InstanceFilesPage& files) {
    // The wait runs the event loop, so answers can arrive during it; the extra pass afterwards
    // handles events that were still queued. One call may cover only the listing, because its
    // answer can start a preview, and some tests therefore call this twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !files.files_state().pending; }, 30000));
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    // Looks through all the descendants of the window opened last and gives null when no widget of
    // that type has the name.
    return scope_->findChild<T*>(id);
  }
  std::string label(const char* id) {
    auto* text = find<QLabel>(id);
    // A missing label gives a text that no expectation matches, so the comparison fails with a
    // clear message and no null pointer is followed.
    return text ? text->text().toStdString() : "<missing>";
  }
  bool shown(const char* id) {
    QWidget* w = find(id);
    // isVisibleTo() tells whether the widget would show if the window did, so the answer does not
    // depend on the window itself being on screen.
    return w && w->isVisibleTo(scope_);
  }
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    auto* list = find<QTreeWidget>("instance-files-list");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      std::vector<std::string> cells;
      // Only name, type and size are read. The fourth column is the time of change, which differs
      // from run to run.
      for (int c = 0; c < 3; ++c) cells.push_back(list->topLevelItem(i)->text(c).toStdString());
      out.push_back(cells);
    }
    return out;
  }
  // Returns a copy made under the lock, so the caller can read it while more folders are recorded.
  std::vector<fs::path> opened() {
    std::lock_guard lock(opened_mutex_);
    return opened_;
  }

  // A QPointer turns null when its window is destroyed elsewhere, and deleting null in TearDown()
  // does nothing.
  QPointer<LauncherWindow> window_;
  QPointer<QWidget> scope_;
  std::mutex opened_mutex_;
  std::vector<fs::path> opened_;
};

TEST_F(FilesPageTest, ListsEachSectionOfTheInstance) {
  // One page object serves all four sections below, so this also checks that nothing of one
  // section, such as its preview or buttons, is left over in the next.
  InstanceFilesPage& files = open(InstanceSection::Worlds);
  settle(files);
  EXPECT_EQ(label("instance-files-title"), "Worlds (3)");
  EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"Alpha", "Folder", "\u2014"},
                                                           {"Beta Camp", "Folder", "\u2014"},
                                                           {"gamma", "Folder", "\u2014"}}))
      << "folders only, by lower-cased name";
  EXPECT_EQ(files.files_state().selected, game() / "saves" / "Alpha") << "the first is selected";
  EXPECT_TRUE(find<QPushButton>("instance-file-open")->isEnabled());
  EXPECT_FALSE(shown("instance-file-preview")) << "worlds have no preview";
  EXPECT_FALSE(shown("instance-file-copy"));

  open(InstanceSection::Servers);
  settle(files);
  EXPECT_EQ(label("instance-files-title"), "Servers");
  EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"servers.dat", "Data", "2.0 KiB"}}));
  EXPECT_TRUE(shown("instance-files-servers-note"));
  EXPECT_FALSE(shown("instance-file-open"));

  open(InstanceSection::Screenshots);
  // A picture can be asked for only once the listing has named a file, so the wait is for the
  // image itself and not for the end of one request.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return files.files_state().preview_image.has_value(); }, 30000));
  QCoreApplication::processEvents();
  EXPECT_EQ(label("instance-files-title"), "Screenshots (1)");
  EXPECT_EQ(rows()[0][1], "Image");
  // The 64 by 32 picture is enlarged 24 times on both sides, which keeps its proportions.
  EXPECT_EQ(files.files_state().preview_image->size(), QSize(1536, 768)) << "scaled to fit";
  EXPECT_EQ(find<QStackedWidget>("instance-file-preview")->currentWidget()->objectName(),
            "instance-file-preview-image");

  open(InstanceSection::OtherLogs);
  // The first row, the crash report, is selected without a click, and its text arriving shows that
  // both listing and preview are done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !files.files_state().preview_text.empty(); }, 30000));
  QCoreApplication::processEvents();
  EXPECT_EQ(label("instance-files-title"), "Other Logs (3)");
  std::vector<std::string> names;
  for (const auto& row : rows()) names.push_back(row[0]);
  // Names carry their folder, and the three are in order although launcher.log comes from a
  // different folder than the other two.
  EXPECT_EQ(names, (std::vector<std::string>{"crash-reports/crash-1.txt", "launcher.log",
                                             "logs/latest.log"}));
  // Selecting the game log shows it cleaned of colour codes and carriage returns.
  files.select_instance_file(game() / "logs" / "latest.log");
  // Waiting for any text would not do, since the crash report's may still be there. The file
  // itself starts with an escape code, so a match on "[12" also shows that the code was removed.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return files.files_state().preview_text.starts_with("[12"); }, 30000));
  QCoreApplication::processEvents();
  EXPECT_EQ(files.files_state().preview_text, "[12:00] Joined\nbye\n");
  EXPECT_EQ(find<QPlainTextEdit>("instance-file-preview-text")->toPlainText().toStdString(),
            "[12:00] Joined\nbye\n");
  auto* copy = find<QPushButton>("instance-file-copy");
  ASSERT_TRUE(copy->isVisibleTo(scope_) && copy->isEnabled());
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "[12:00] Joined\nbye\n");
}

// At the largest interface scale in the smallest window the actions go under the list, whole,
// and come back beside it in a wide window.
TEST_F(FilesPageTest, TheActionsFitTheSmallestWindowAtTheLargestScale) {
  const test_app::ScaleReset reset;
  // The scale is set before the page is opened, and notify() tells the windows of the change.
  session_->state().workspace.preferences.ui_scale = 1.75f;
  session_->notify();
  InstanceFilesPage& files = open(InstanceSection::Worlds);
  settle(files);
  scope_->resize(800, 560);
  scope_->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(test_layout::layout_faults(scope_), std::vector<std::string>{});
  auto* list = find<QTreeWidget>("instance-files-list");
  auto* refresh = find<QPushButton>("instance-files-refresh");
  // Both places are mapped to the window, because the two widgets may have different parents and
  // their own positions could not be compared.
  const QRect list_place(list->mapTo(scope_, QPoint(0, 0)), list->size());
  const QRect refresh_place(refresh->mapTo(scope_, QPoint(0, 0)), refresh->size());
  EXPECT_FALSE(list_place.intersects(refresh_place));
  EXPECT_GE(refresh_place.top(), list_place.bottom()) << "under the list";
  // Type, size and time are as wide as their texts and the name has the rest.
  const QFontMetrics metrics = list->fontMetrics();
  // Sums the widths of the three columns after the name, to work out below what the name should
  // have.
  int others = 0;
  for (int column = 1; column < 4; ++column) {
    // The heading counts as a text too, so a column whose cells are all shorter must still show
    // its heading whole.
    int widest = metrics.horizontalAdvance(list->headerItem()->text(column));
    for (int row = 0; row < list->topLevelItemCount(); ++row)
      widest = std::max(widest, metrics.horizontalAdvance(list->topLevelItem(row)->text(column)));
    EXPECT_GE(list->columnWidth(column), widest) << column;
    // The time column also holds the gap before its texts.
    const int gap = column == 3 ? static_cast<int>(std::lround(0.75 * files.view().rem_px())) : 0;
    // The upper bound allows about three characters of padding. Without it a column could take
    // room from the name and still pass.
    EXPECT_LE(list->columnWidth(column), widest + 3 * metrics.averageCharWidth() + gap) << column;
    others += list->columnWidth(column);
  }
  // The name column fills the rest of the visible width, with one pixel allowed for rounding.
  EXPECT_GE(list->columnWidth(0), list->viewport()->width() - others - 1);
  scope_->resize(1400, 900);
  QCoreApplication::processEvents();
  // The button has moved since the first measurement, so its place is taken again.
  const QRect wide(refresh->mapTo(scope_, QPoint(0, 0)), refresh->size());
  EXPECT_GT(wide.left(), QRect(list->mapTo(scope_, QPoint(0, 0)), list->size()).right())
      << "beside the list";
}

// A right-aligned size ("—" for a folder) and the time beside it keep a gap at every scale, so
// they read as two texts; the time's heading starts where the times do.
TEST_F(FilesPageTest, SizesAndTimesReadAsTwoColumns) {
  const test_app::ScaleReset reset;
  const test_app::LauncherTheme theme;
  InstanceFilesPage& files = open(InstanceSection::Worlds);
  settle(files);
  scope_->resize(1100, 750);
  scope_->show();
  // The second pass changes the scale of an open page, so the columns must be measured again and
  // not only when the page is built.
  for (const float scale : {1.0f, 1.75f}) {
    session_->state().workspace.preferences.ui_scale = scale;
    session_->notify();
    QCoreApplication::processEvents();
    auto* list = find<QTreeWidget>("instance-files-list");
    ASSERT_GE(list->topLevelItemCount(), 2);
    // The picture is taken of the viewport, whose coordinates are those visualRect() uses, and
    // after the events have run so that the new scale is laid out.
    const QImage rows = list->viewport()->grab().toImage();

    // The second row: the first is drawn selected.
    const QModelIndex size = list->model()->index(1, 2), time = list->model()->index(1, 3);
    const auto [size_first, size_last] = test_app::light_columns(rows, list->visualRect(size), 150);
    const auto [time_first, time_last] = test_app::light_columns(rows, list->visualRect(time), 150);
    // Both cells must have drawn something, or the distance between them would mean nothing.
    ASSERT_LE(size_first, size_last) << scale;
    ASSERT_LE(time_first, time_last) << scale;
    const double rem = files.view().rem_px();
    // Measured from the last drawn column of the size to the first of the time. The limit is in
    // rem, so it grows with the scale.
    EXPECT_GE(time_first - size_last, 0.75 * rem) << "at " << scale;
    QHeaderView* header = list->header();
    const QRect heading(header->sectionViewportPosition(3), 0, header->sectionSize(3),
                        header->height());
    const int heading_first = test_app::light_columns(header->grab().toImage(), heading, 150).first;
    // A quarter of a rem is allowed because different first letters and digits do not begin at
    // exactly the same pixel.
    EXPECT_NEAR(heading_first, time_first, 0.25 * rem) << "at " << scale;
  }
}

// The log preview's text grows with the interface scale like the table above it.
TEST_F(FilesPageTest, TheLogPreviewFollowsTheInterfaceScale) {
  const test_app::ScaleReset reset;
  // No wait is needed: only the widget's font is looked at, not the text in it.
  open(InstanceSection::OtherLogs);
  auto* text = find<QPlainTextEdit>("instance-file-preview-text");
  ASSERT_TRUE(text);
  // QFontInfo gives the pixel size really used, whichever unit the font was set in.
  const int plain = QFontInfo(text->font()).pixelSize();
  session_->state().workspace.preferences.ui_scale = 1.75f;
  session_->notify();
  QCoreApplication::processEvents();
  const int large = QFontInfo(text->font()).pixelSize();
  // The size is rounded once from the plain one: 13 pixels, for example, would become 22.75 and so
  // 23.
  EXPECT_EQ(large, std::lround(plain * 1.75)) << plain;
}

TEST_F(FilesPageTest, SearchFiltersRowsButNotTheCount) {
  InstanceFilesPage& files = open(InstanceSection::Worlds);
  settle(files);
  // The list has the focus; the arrow keys walk it.
  QTest::keyClick(find("instance-files-list"), Qt::Key_Down);
  // Alpha was selected by the listing, so one step down reaches the second world.
  EXPECT_EQ(files.files_state().selected, game() / "saves" / "Beta Camp");
  EXPECT_FALSE(files.files_state().pending) << "a world asks for no preview";
  auto* search = find<QLineEdit>("instance-files-search");
  // The search finds a part of the name in any letter case, so "A" keeps all three worlds. The
  // last, empty query brings back every row.
  for (const auto& [query, expected] : std::vector<std::pair<QString, std::vector<std::string>>>{
           {"A", {"Alpha", "Beta Camp", "gamma"}},
           {"GAMMA", {"gamma"}},
           {" camp", {"Beta Camp"}},
           {"", {"Alpha", "Beta Camp", "gamma"}}}) {
    // The rows are read right after the text changes, with no wait: filtering works on the listing
    // already held and does not read the disk again.
    search->setText(query);
    std::vector<std::string> names;
    for (const auto& row : rows()) names.push_back(row[0]);
    EXPECT_EQ(names, expected) << query.toStdString();
    // The title counts what the instance has, not what the search leaves visible.
    EXPECT_EQ(label("instance-files-title"), "Worlds (3)");
  }
  // The selected world hidden by the search cannot be opened; the section folder still can.
  search->setText("zzz");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(label("instance-files-empty"), "No matching files.");
  EXPECT_FALSE(find<QPushButton>("instance-file-open")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("instance-files-folder")->isEnabled());
}

TEST_F(FilesPageTest, AnEmptyInstanceSaysSoInEverySection) {
  const test_app::LauncherTheme theme;
  for (const auto& [section, text] : std::vector<std::pair<InstanceSection, std::string>>{
           {InstanceSection::Worlds, "No worlds yet. Saved worlds will appear here."},
           {InstanceSection::Servers,
            "No saved-server files. Minecraft creates these when you save multiplayer entries."},
           {InstanceSection::Screenshots,
            "No screenshots yet. Take a screenshot in the game to see it here."},
           {InstanceSection::OtherLogs,
            "No log files yet. Game logs and crash reports will appear here."}}) {
    // Instance 2 has no files, and the same window goes through the four sections in turn.
    InstanceFilesPage& files = open(section, 2);
    settle(files);
    scope_->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(label("instance-files-empty"), text);
    EXPECT_TRUE(shown("instance-files-empty"));
    EXPECT_FALSE(find<QPushButton>("instance-files-folder")->isEnabled())
        << "the instance made no folder yet";
    // With no row the headings alone set the columns' widths: the time's heading, moved by the
    // gap its times have, stays whole.
    QHeaderView* header = find<QTreeWidget>("instance-files-list")->header();
    const int gap = static_cast<int>(std::lround(0.75 * files.view().rem_px()));
    EXPECT_GE(header->sectionSize(3),
              header->fontMetrics().horizontalAdvance("Modified") + gap + 12)
        << static_cast<int>(section);
    if (section == InstanceSection::Screenshots) {
      EXPECT_EQ(label("instance-file-preview-message"), "Select a file to preview it.");
    }
  }
}

TEST_F(FilesPageTest, FailuresAndLimitsShowOnThePage) {
  InstanceFilesPage& files = open(InstanceSection::OtherLogs);
  settle(files);
  // A file that vanished after the listing.
  fs::remove(game() / "logs" / "latest.log");
  // The page still lists the file, so the selection is accepted and the failure comes only when
  // the preview is read.
  files.select_instance_file(game() / "logs" / "latest.log");
  settle(files);
  EXPECT_EQ(label("instance-files-error-message"),
            "The selected file is no longer available. Refresh this list.");
  EXPECT_TRUE(shown("instance-files-error"));
  EXPECT_EQ(label("instance-file-preview-message"),
            "Preview unavailable. Select another file or refresh.");

  // A long log shows its tail with the limit notice; the next listing clears the notice.
  write(game() / "logs" / "latest.log", std::string(600 * 1024, 'x') + "\nlast line\n");
  // The refresh brings the new file back into the list; select_instance_file() takes only files
  // that are listed.
  find<QPushButton>("instance-files-refresh")->click();
  settle(files);
  files.select_instance_file(game() / "logs" / "latest.log");
  settle(files);
  EXPECT_FALSE(shown("instance-files-error")) << "a new request clears the error";
  EXPECT_EQ(label("instance-files-notice"), "This log preview is limited to 512 KiB.");
  // The file is a little over 600 KiB, so the 512 KiB that are kept must be the end: the last line
  // is there and the start is cut.
  EXPECT_TRUE(files.files_state().preview_text.ends_with("last line\n"));
  find<QPushButton>("instance-files-refresh")->click();
  settle(files);
  EXPECT_EQ(files.files_state().selected, game() / "logs" / "latest.log")
      << "a refresh keeps a file that is still listed";
  // The first wait covers the listing, this one the preview that the kept selection asks for
  // again.
  settle(files);
  EXPECT_EQ(label("instance-files-notice"), "This log preview is limited to 512 KiB.")
      << "its preview was loaded again";

  // The selected file vanished: the first listed file is taken, even behind the search, and
  // the listing's answer clears the log notice.
  find<QLineEdit>("instance-files-search")->setText("launcher");
  fs::remove(game() / "logs" / "latest.log");
  find<QPushButton>("instance-files-refresh")->click();
  settle(files);
  settle(files);
  // The crash report comes first in the whole listing although the search shows only launcher.log.
  // The selection follows the listing, not the filter.
  EXPECT_EQ(files.files_state().selected, game() / "crash-reports" / "crash-1.txt");
  EXPECT_FALSE(shown("instance-files-notice"));
  EXPECT_EQ(label("instance-file-preview-message"), "Select a file to preview it.")
      << "its row is hidden";
  // The selection is still set, but with its row hidden there is no previewed text to copy.
  EXPECT_FALSE(find<QPushButton>("instance-file-copy")->isEnabled());
}

TEST_F(FilesPageTest, OnlyThePreviewOfTheSelectedFileIsShown) {
  InstanceFilesPage& files = open(InstanceSection::OtherLogs);
  settle(files);
  // The first answer may already be on its way; it is dropped once another file is chosen.
  files.select_instance_file(game() / "crash-reports" / "crash-1.txt");
  // No events run between the two selections, so the second is made before the page can handle an
  // answer to the first.
  files.select_instance_file(ls::instance_dir(service_->data_dir(), 1) / "launcher.log");
  settle(files);
  EXPECT_EQ(files.files_state().preview_text, "launching\n");
  EXPECT_EQ(find<QPlainTextEdit>("instance-file-preview-text")->toPlainText().toStdString(),
            "launching\n");
  // A name that is not listed selects nothing and asks for nothing.
  files.select_instance_file(game() / "logs" / "missing.log");
  // Checked without a wait, as a request would have set the flag at once. The earlier selection
  // stays.
  EXPECT_FALSE(files.files_state().pending);
  EXPECT_EQ(files.files_state().selected,
            ls::instance_dir(service_->data_dir(), 1) / "launcher.log");
}

TEST_F(FilesPageTest, FolderButtonsOpenTheRightFolder) {
  InstanceFilesPage& files = open(InstanceSection::Worlds);
  settle(files);
  // The first world is already selected, and its own folder is opened rather than the one that
  // holds the worlds.
  find<QPushButton>("instance-file-open")->click();
  // The folder is opened some time after the click, so the recorded list is polled until it grows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() == 1; }, 30000));
  // The page hands over a resolved path, so the expected one is resolved too; the test's folder
  // may be reached through a symbolic link.
  EXPECT_EQ(opened().back(), fs::canonical(game() / "saves" / "Alpha"));

  open(InstanceSection::OtherLogs);
  settle(files);
  files.select_instance_file(game() / "crash-reports" / "crash-1.txt");
  settle(files);
  find<QPushButton>("instance-files-folder")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() == 2; }, 30000));
  EXPECT_EQ(opened().back(), fs::canonical(game() / "crash-reports"))
      << "the folder of the selected log";
  find<QLineEdit>("instance-files-search")->setText("latest");
  find<QPushButton>("instance-files-folder")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() == 3; }, 30000));
  EXPECT_EQ(opened().back(), fs::canonical(game() / "logs"))
      << "with the selection hidden, the section's folder";

  // While the game runs, folders wait.
  service_->current = ls::GameJobView{1, ls::kJobRunning, "", "Running", make_cancel_flag(), {}};
  // The refusal is immediate and shows on the page itself. The count of 3 below shows that no
  // folder was opened.
  files.open_instance_files_folder(false);
  EXPECT_EQ(label("instance-files-error-message"), "Wait for instance file operations to finish.");
  EXPECT_EQ(opened().size(), 3u);
  // The job has to end here, or the next request would be refused for the same reason and never
  // look for the folder.
  service_->current.reset();

  // A folder the instance never made: the look-up's refusal is the window's notice.
  InstanceFilesPage& fresh = open(InstanceSection::Screenshots, 2);
  settle(fresh);
  fresh.open_instance_files_folder(false);
  Launcher& editor = session_->editor_window(2)->view();
  // This refusal comes only after the look-up, and it goes to the window's notice and not to the
  // page's error label.
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor.notice.has_value(); }, 30000));
  EXPECT_EQ(*editor.notice, "This instance has not created this folder yet");
  EXPECT_EQ(opened().size(), 3u);

  // A failure that comes after the player moved to another section stays off that one.
  editor.set_notice(std::nullopt);
  fresh.open_instance_files_folder(false);
  // The section changes before any event runs, so the request's answer finds the page already
  // showing worlds.
  editor.open_instance_section(2, InstanceSection::Worlds);
  // With the workers stopped and the events then run, the failure has had its chance to appear
  // before the check, so the test does not pass merely by looking too early.
  stop_view_workers();
  session_->notify();
  QCoreApplication::processEvents();
  // The text after the check is evaluated only on failure, when the notice has a value, so an
  // empty one is not read.
  EXPECT_FALSE(editor.notice.has_value()) << *editor.notice;
}

}  // namespace
}  // namespace vantor::ui
