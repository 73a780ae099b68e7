// The instance editor page and its operation panel in a real editor window over a Session,
// offscreen, with the page doubles for the game service.
#include "ui/editor/editor_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <atomic>
#include <fstream>

#include "launcher_state/store/paths.h"
#include "launcher_state/store/workspace_records.h"
#include "layout_check.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "support/temp_dir.h"
#include "test_application.h"
#include "ui/editor/link_tooltip.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"
#include "ui/theme.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
using namespace doubles;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A QWidget can't be built without a QApplication, so this has to run before the first window. The
// fixture calls it from open(), while the tooltip test at the end has no fixture and calls it
// itself.
void application() { test_app::ensure_application(); }

// Holds one Session with two windows on it, the library window and the editor window it opens. A
// test calls open() first, since the helpers below search editor_ and have nothing to search
// before that. Tests then either click widgets or write straight into the session's state and call
// render().
class EditorPageTest : public PageSessionTest {
 protected:
  // The order counts: the application and the pages come first, then the session, then the
  // service's versions, so the library window already finds a version list when it's built. The
  // editor is opened through the library's view, the route a launcher user takes, and then looked
  // up in the session by instance id.
  void open(const ls::Workspace& workspace, ls::InstanceId id, InstanceSection section) {
    application();
    install_launcher_pages();
    start_session(workspace);
    // Tests rely on this order. The sample instances run 1.20.1, so index 0 of the version list is
    // a different version and choosing it is a real change.
    service_->versions = {"1.21.4", "1.20.1"};
    library_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    library_->show();
    library_->view().open_instance_section(id, section);
    QCoreApplication::processEvents();
    editor_ = session_->editor_window(id);
    ASSERT_TRUE(editor_);
    editor_->resize(900, 750);
    editor_->show();
    QCoreApplication::processEvents();
  }
  // Undoes open() in reverse. The save hook goes first because the tests' hooks capture their own
  // locals by reference, and those are dead by now. The workers stop next, then the windows are
  // deleted, and the session goes last because the library window was built on a reference to it.
  void TearDown() override {
    set_save_file_hook(nullptr);
    stop_view_workers();
    if (session_)
      for (auto& [id, editor] : session_->editor_windows()) delete editor;
    // A window that is already gone leaves the QPointer null, and deleting null does nothing.
    delete library_.data();
    session_.reset();
  }

  // Returns the editor window's page, not the one in the library window. The cast is unchecked, so
  // it relies on the InstanceEditor tag belonging to an InstanceEditorPage.
  InstanceEditorPage& page() {
    return *static_cast<InstanceEditorPage*>(editor_->view().page_widget(PageTag::InstanceEditor));
  }
  // Looks a widget up by object name anywhere below the editor window. A miss is recorded as a
  // failure but still returns null, so use it for widgets that must exist and shown() for those
  // that may not. The default type is enough for checks such as isEnabled().
  template <class T = QWidget>
  T* find(const char* id) {
    T* found = editor_->findChild<T*>(id);
    EXPECT_TRUE(found) << id;
    return found;
  }
  // False both for a hidden widget and for one that doesn't exist. Visibility is taken relative to
  // the editor window, so a widget counts as shown even if the window itself is not on screen.
  bool shown(const char* id) {
    QWidget* w = editor_->findChild<QWidget*>(id);
    return w && w->isVisibleTo(editor_);
  }
  // Tries a label first, then a button. A missing widget gives a readable mismatch in the failure
  // message instead of a crash. The text is returned for hidden widgets too, so pair it with
  // shown() where visibility matters.
  std::string text(const char* id) {
    if (auto* label = editor_->findChild<QLabel*>(id)) return label->text().toStdString();
    if (auto* button = editor_->findChild<QPushButton*>(id)) return button->text().toStdString();
    return "<missing>";
  }
  // Sends real key presses, so the field's editing signals fire as they do for a user. The old
  // text is removed by selecting it and pressing Backspace, which means an empty text leaves the
  // field empty.
  void type(const char* id, const QString& text) {
    auto* input = find<QLineEdit>(id);
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, text);
  }
  // Call this after changing the session's state by hand: the notification tells the views, and
  // processing events lets them finish updating before the next check.
  void render() {
    session_->notify();
    QCoreApplication::processEvents();
  }
  // Waits for the Session to apply results (saves, operations) until `done` holds.
  bool wait_for(const std::function<bool()>& done) {
    // qWaitFor keeps the event loop running and repeats the lambda until it holds or ten seconds
    // pass. Results are applied before each check, so the condition sees the newest state. The
    // return value is false on a timeout, which is why callers wrap it in ASSERT_TRUE.
    return QTest::qWaitFor(
        [&] {
          session_->apply_session_events();
          return done();
        },
        10000);
  }
  // An operation worker that stands still, so the page sees one running.
  void fake_operation(std::optional<ls::InstanceId> target, ls::OperationPhase phase) {
    ls::LauncherState& state = session_->state();
    // A worker exists only while the phase is Running or Cancelling. For the other phases it's
    // removed, which is what the page would find after an operation has ended.
    if (phase == ls::OperationPhase::Running || phase == ls::OperationPhase::Cancelling)
      state.operation_worker =
          ls::OperationWorker{std::nullopt, std::make_shared<Channel<ls::OperationEvent>>(),
                              make_cancel_flag(), std::make_shared<ls::ProgressSlot>(), false};
    else
      state.operation_worker.reset();
    // Every call starts from a fresh status, so an error, an output path or transfer items set on
    // the previous one are gone. The counts stay at their defaults, meaning no total is known yet.
    ls::OperationStatus status;
    // An empty target stands for an operation that belongs to no instance.
    status.instance = target;
    status.title = "Export instance";
    status.progress.label = "Writing files";
    status.cancellable = true;
    status.phase = phase;
    state.operation_status = status;
    render();
  }

  // QPointers turn null when their window is destroyed, whoever deletes it. The Cancel test waits
  // for exactly that, and TearDown depends on it for windows already closed.
  QPointer<LauncherWindow> library_;
  QPointer<LauncherWindow> editor_;
};

// Ids start at 1 and positions at 0: instances[0] is instance 1 and instances[1] is instance 2.
// The 6 GB is the launcher-wide memory value, and no instance settings are stored, so both
// instances start out inheriting it.
ls::Workspace two_instances() {
  ls::Workspace workspace;
  workspace.memory_gb = 6;
  workspace.instances = {instance(1, "Survival", "1.20.1"),
                         instance(2, "Modded", "1.20.1", ls::Loader::Fabric)};
  workspace.instance_notes[1] = "Seed 42";
  return workspace;
}

TEST_F(EditorPageTest, SectionsChooseTabsAndEditsSurviveReopening) {
  open(two_instances(), 1, InstanceSection::Version);
  EXPECT_EQ(text("instance-editor-title"), "Version");
  EXPECT_FALSE(shown("instance-settings-tabs"));
  EXPECT_EQ(text("apply-instance-runtime"), "Apply version");
  // A section has one primary button at most: Version applies the runtime, while Settings and
  // Notes save.
  EXPECT_FALSE(shown("save-instance"));
  EXPECT_FALSE(shown("instance-loader-version")) << "Vanilla has no loader build";
  EXPECT_EQ(find<QComboBox>("instance-minecraft-version")->currentText(), "1.20.1");

  editor_->view().open_instance_section(1, InstanceSection::Settings);
  QCoreApplication::processEvents();
  EXPECT_EQ(text("instance-editor-title"), "Settings");
  EXPECT_TRUE(shown("instance-settings-tabs"));
  EXPECT_EQ(find<QTabBar>("instance-settings-tabs")->currentIndex(), 0);
  EXPECT_EQ(find<QLineEdit>("editor-instance-name")->text(), "Survival");
  // Left unsaved on purpose. The name has to survive a visit to Notes and a second opening from
  // the library window.
  type("editor-instance-name", "Unsaved");

  editor_->view().open_instance_section(1, InstanceSection::Notes);
  QCoreApplication::processEvents();
  EXPECT_EQ(find<QPlainTextEdit>("instance-notes")->toPlainText(), "Seed 42");
  EXPECT_EQ(text("save-instance"), "Save notes");
  // Asked from the library this time, which must lead back to the editor window already open for
  // instance 1 rather than create another.
  library_->view().open_instance_section(1, InstanceSection::Settings);
  QCoreApplication::processEvents();
  EXPECT_EQ(session_->editor_windows().size(), 1u) << "the instance's own window is reused";
  EXPECT_EQ(find<QLineEdit>("editor-instance-name")->text(), "Unsaved") << "edits are kept";

  // Copy & export carries no primary button; Cancel and the save state stay.
  find<QTabBar>("instance-settings-tabs")->tabBarClicked(2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown("save-instance"));
  EXPECT_FALSE(shown("apply-instance-runtime"));
  EXPECT_TRUE(shown("cancel-instance"));
  // The proposed name is built from the stored name, not from the unsaved text still in the name
  // field, which would have given "Unsaved copy".
  EXPECT_EQ(find<QLineEdit>("copy-instance-name")->text(), "Survival copy");
  EXPECT_EQ(text("export-variant-description"),
            "All game files and worlds. Import the .vantor archive to restore this instance.");
  find<QPushButton>("export-variant-metadata")->click();
  EXPECT_EQ(text("export-variant-description"),
            "Configs, overrides and verified content downloads. Worlds stay private.");
}

TEST_F(EditorPageTest, SavesNameMemoryAndNotesSeparately) {
  open(two_instances(), 1, InstanceSection::Settings);
  type("editor-instance-name", "Renamed");
  find<QPushButton>("save-instance")->click();
  // The new name is in the session as soon as the click returns. Writing it to disk takes longer,
  // so the "Changes saved" mark below has to be waited for.
  EXPECT_EQ(session_->find_instance(1)->name, "Renamed");
  ASSERT_TRUE(wait_for([&] { return text("instance-save-state") == "Changes saved"; }))
      << text("instance-save-state");
  type("editor-instance-group", "x");
  EXPECT_EQ(text("instance-save-state"), "") << "typing clears the saved mark";

  // Java & memory: the memory field appears only without the launcher's value.
  find<QTabBar>("instance-settings-tabs")->tabBarClicked(1);
  QCoreApplication::processEvents();
  // The 6 GiB in the label is the workspace's own memory value from two_instances().
  EXPECT_EQ(find<QCheckBox>("inherit-instance-memory")->text(), "Use launcher setting · 6 GiB");
  EXPECT_FALSE(shown("instance-memory"));
  EXPECT_EQ(text("instance-java-inherited"), "Automatic Java selection");
  find<QCheckBox>("inherit-instance-memory")->click();
  ASSERT_TRUE(shown("instance-memory"));
  // 0 and 257 lie just outside the accepted range of 1 to 256; the others are a negative number, a
  // number with a unit and an empty field. Each must give the same message.
  for (const char* refused : {"0", "257", "-1", "8GB", ""}) {
    type("instance-memory", refused);
    find<QPushButton>("save-instance")->click();
    EXPECT_EQ(text("instance-management-error"), "Enter a memory limit from 1 to 256 GiB.")
        << refused;
    EXPECT_TRUE(shown("instance-management-error"));
  }
  // Refused input must not leave even an empty settings entry behind, since the presence of an
  // entry is what gets counted here.
  EXPECT_FALSE(session_->workspace().instance_settings.count(1)) << "nothing stored";
  // A leading plus sign is accepted: "+8" is stored as 8, and the earlier error disappears.
  type("instance-memory", "+8");
  find<QPushButton>("save-instance")->click();
  EXPECT_FALSE(shown("instance-management-error"));
  // Has to stop the test on failure, because at() on the next line throws for a missing key.
  ASSERT_TRUE(session_->workspace().instance_settings.count(1));
  EXPECT_EQ(session_->workspace().instance_settings.at(1).memory_gb, 8u);
  EXPECT_EQ(session_->workspace().instance_notes.at(1), "Seed 42") << "stored notes are kept";

  // Save notes ignores unsaved memory edits.
  type("instance-memory", "16");
  editor_->view().open_instance_section(1, InstanceSection::Notes);
  QCoreApplication::processEvents();
  find<QPlainTextEdit>("instance-notes")->setPlainText("New notes");
  find<QPushButton>("save-instance")->click();
  EXPECT_EQ(session_->workspace().instance_notes.at(1), "New notes");
  // Still 8, not the 16 typed above: saving notes stores the notes alone.
  EXPECT_EQ(session_->workspace().instance_settings.at(1).memory_gb, 8u);
}

TEST_F(EditorPageTest, LoaderBuildsFollowTheChosenLoaderAndApplyChangesVersions) {
  open(two_instances(), 1, InstanceSection::Version);
  // Puts the loader catalog into its loading state before a loader is chosen, so the page meets a
  // list that has not arrived.
  service_->loader_state = ls::GameService::CatalogState{true, std::nullopt};
  auto* loader = find<QComboBox>("instance-runtime-loader");
  loader->setCurrentIndex(1);
  // Setting the index from code doesn't emit activated(), which Qt reserves for a choice made by
  // the user, so the signal is sent by hand. Index 1 is Fabric, as the request checked below
  // shows.
  loader->activated(1);
  QCoreApplication::processEvents();
  ASSERT_TRUE(shown("instance-loader-version"));
  auto* builds = find<QComboBox>("instance-loader-version");
  EXPECT_EQ(builds->lineEdit()->placeholderText(), "Loading…");
  EXPECT_FALSE(builds->isEnabled());
  EXPECT_FALSE(find<QPushButton>("apply-instance-runtime")->isEnabled()) << "runtime busy";
  EXPECT_FALSE(service_->loader_requests.empty());
  // The builds are asked for by loader and game version together; the version is still the
  // instance's 1.20.1 here.
  EXPECT_EQ(service_->loader_requests.back(),
            (std::pair<ls::Loader, std::string>{ls::Loader::Fabric, "1.20.1"}));

  service_->loader_state = ls::GameService::CatalogState{};
  // With the list in and no build chosen before, the page settles on the first entry, 0.16.9.
  service_->loader_builds = std::vector<std::string>{"0.16.9", "0.16.8"};
  render();
  EXPECT_EQ(builds->currentText(), "0.16.9");
  // Index 0 is 1.21.4, so Apply changes loader, game version and loader build in one step.
  find<QComboBox>("instance-minecraft-version")->setCurrentIndex(0);
  QCoreApplication::processEvents();
  find<QPushButton>("apply-instance-runtime")->click();
  const ls::Instance* changed = session_->find_instance(1);
  EXPECT_EQ(changed->loader, ls::Loader::Fabric);
  EXPECT_EQ(changed->version, "1.21.4");
  EXPECT_EQ(changed->loader_version, "0.16.9");
  // The save runs in the background, so its progress at this moment isn't fixed. Any of the three
  // texts proves that a save was started.
  EXPECT_EQ(text("instance-save-state") == "Saving…" ||
                text("instance-save-state") == "Waiting to save…" ||
                text("instance-save-state") == "Changes saved",
            true)
      << text("instance-save-state");

  // Refresh reloads the versions and the loader builds together. The builds are now requested for
  // 1.21.4, the version just applied, rather than for the old 1.20.1.
  find<QPushButton>("refresh-instance-runtime")->click();
  EXPECT_EQ(service_->version_loads, 1);
  EXPECT_EQ(service_->loader_loads.back(),
            (std::pair<ls::Loader, std::string>{ls::Loader::Fabric, "1.21.4"}));
}

TEST_F(EditorPageTest, NorvaleInstanceAppliesOnlyAKnownBuild) {
  ls::Workspace workspace = two_instances();
  // Instance 1 runs build 4.2, and the service has no build list yet.
  workspace.instances[0].runtime = ls::Runtime::norvale(game::norvale::Build{"4.2", "t", "c", "s"});
  open(workspace, 1, InstanceSection::Version);
  EXPECT_EQ(text("apply-instance-runtime"), "Apply build");
  EXPECT_TRUE(shown("instance-norvale-build"));
  EXPECT_FALSE(shown("instance-minecraft-version"));
  EXPECT_FALSE(service_->build_loads.empty()) << "the build list is asked for";
  // The instance has a build, but without a list there is nothing to choose from, so Apply is
  // refused with a message instead of starting an operation.
  find<QPushButton>("apply-instance-runtime")->click();
  EXPECT_EQ(text("instance-management-error"), "Choose a Norvale build.");
  service_->builds_state.error = "The build list could not be read";
  render();
  EXPECT_EQ(text("instance-runtime-catalog-error"), "The build list could not be read");

  service_->builds_state = {};
  // The instance's build is deliberately second in the list: the box must select 4.2 because it's
  // the current one, not take the first entry.
  service_->builds = {{"4.3", "t", "c", "s"}, {"4.2", "t", "c", "s"}};
  render();
  EXPECT_EQ(find<QComboBox>("instance-norvale-build")->currentText(), "4.2");
  // Index 0 is 4.3, a real change from 4.2.
  find<QComboBox>("instance-norvale-build")->setCurrentIndex(0);
  find<QPushButton>("apply-instance-runtime")->click();
  ASSERT_TRUE(session_->state().operation_status) << text("instance-management-error");
  EXPECT_EQ(session_->state().operation_status->title, "Change Norvale build");
  EXPECT_FALSE(shown("instance-management-error"));
  // Only the end of the operation is awaited, not its outcome. Waiting keeps the worker from still
  // running when the fixture is torn down.
  ASSERT_TRUE(wait_for([&] { return !session_->instance_operation_running(); }));
}

TEST_F(EditorPageTest, AnyRunningOperationLocksEverythingButTheTabs) {
  open(two_instances(), 1, InstanceSection::Settings);
  // The operation belongs to instance 2 while the editor shows instance 1. The lock applies
  // whichever instance is being worked on, but the panel appears only for the instance's own
  // operation.
  fake_operation(2, ls::OperationPhase::Running);
  for (const char* id : {"editor-instance-name", "remove-profile", "delete-instance",
                         "save-instance", "cancel-instance"})
    EXPECT_FALSE(find(id)->isEnabled()) << id;
  EXPECT_TRUE(find("instance-settings-tabs")->isEnabled());
  EXPECT_FALSE(shown("operation-panel")) << "another instance's operation is not shown here";
  find<QTabBar>("instance-settings-tabs")->tabBarClicked(2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(find("export-instance")->isEnabled());
  EXPECT_FALSE(find("copy-instance")->isEnabled());
  // Only the worker is removed; the status still says Running. The controls come back all the
  // same, so the lock follows the worker and not the status.
  session_->state().operation_worker.reset();
  render();
  EXPECT_TRUE(find("export-instance")->isEnabled());

  // A workspace that cannot be saved locks the page too.
  auto sender = std::exchange(session_->state().save_sender, nullptr);
  render();
  EXPECT_FALSE(find("export-instance")->isEnabled());
  EXPECT_FALSE(find("copy-instance-name")->isEnabled());
  // Puts the sender back before the session is torn down.
  session_->state().save_sender = sender;
}

TEST_F(EditorPageTest, OperationPanelShowsProgressCancelAndTheEnd) {
  open(two_instances(), 1, InstanceSection::Settings);
  fake_operation(1, ls::OperationPhase::Running);
  ASSERT_TRUE(shown("operation-panel"));
  EXPECT_EQ(text("operation-title"), "Export instance");
  EXPECT_EQ(text("operation-label"), "Writing files");
  auto* bar = find<QProgressBar>("operation-progress");
  // A maximum of 0 makes Qt draw a busy bar without a percentage.
  EXPECT_EQ(bar->maximum(), 0) << "no known total";
  EXPECT_EQ(bar->accessibleName(), "Operation progress");

  // A reference into the session's live status: the values set below reach the page at the next
  // render(), and the phase read after the click is the one the page has changed.
  ls::OperationStatus& status = *session_->state().operation_status;
  status.progress.done = 300;
  status.progress.total = 200;
  // The numbers add up to the expected text: 1024 + 512 = 1536 bytes is 1.5 KiB, and 1024 +
  // 1572864 = 1573888 bytes rounds to 1.5 MiB. One of the two items is complete.
  auto snapshot = std::make_shared<game::TransferSnapshot>();
  snapshot->items = {
      {std::make_shared<const std::string>("done.jar"), 1024, 1024, game::TransferState::Complete},
      {std::make_shared<const std::string>("now.jar"), 512, 1572864,
       game::TransferState::Downloading}};
  snapshot->completed = 1;
  snapshot->done = 1536;
  snapshot->total = 1573888;
  status.progress.items = snapshot;
  render();
  EXPECT_EQ(bar->value(), 100) << "done above total is a full bar";
  EXPECT_EQ(text("operation-transfers"), "1 of 2 files verified · 1.5 KiB / 1.5 MiB");
  auto* files = find<QTreeWidget>("operation-files");
  ASSERT_EQ(files->topLevelItemCount(), 2);
  // The snapshot lists done.jar first, but the panel puts the file still downloading above the
  // finished one.
  EXPECT_EQ(files->topLevelItem(0)->text(0), "now.jar");
  EXPECT_EQ(files->topLevelItem(0)->text(1), "512 B / 1.5 MiB");
  EXPECT_EQ(files->topLevelItem(1)->text(2), "Complete");

  find<QPushButton>("cancel-operation")->click();
  QCoreApplication::processEvents();
  // No thread stands behind the fake worker, so the operation stays in Cancelling and the texts of
  // that phase can be checked without a race.
  EXPECT_EQ(status.phase, ls::OperationPhase::Cancelling);
  EXPECT_TRUE(session_->state().operation_worker->cancel->is_cancelled());
  EXPECT_EQ(text("cancel-operation"), "Cancelling…");
  EXPECT_FALSE(find("cancel-operation")->isEnabled());

  // The end: a failure stays with its error, unless the status line already says it.
  fake_operation(1, ls::OperationPhase::Failed);
  session_->state().operation_status->error_text = "Disk full";
  // The snapshot is set again because fake_operation() replaced the status. With counts present, a
  // hidden transfer line proves that the phase hides it and not a lack of data.
  session_->state().operation_status->progress.items = snapshot;
  render();
  EXPECT_FALSE(shown("cancel-operation"));
  EXPECT_FALSE(shown("operation-progress"));
  EXPECT_EQ(text("operation-error"), "Disk full");
  // Over at once: neither the step it stopped at nor its counts read as work still going on.
  EXPECT_FALSE(shown("operation-label"));
  EXPECT_FALSE(shown("operation-transfers"));
  // The same text in the status line and in the panel would tell the user one thing twice, so the
  // panel's copy gives way.
  session_->state().notice = "Disk full";
  render();
  EXPECT_FALSE(shown("operation-error"));

  fake_operation(1, ls::OperationPhase::Complete);
  EXPECT_FALSE(shown("operation-panel")) << "complete without a written file";
  // No archive is written here; the panel appears because the status carries an output path.
  session_->state().operation_status->output_path = "/tmp/Survival.vantor";
  render();
  EXPECT_TRUE(shown("operation-panel"));
  EXPECT_EQ(text("operation-saved"), "Saved to /tmp/Survival.vantor");
}

TEST_F(EditorPageTest, OperationPanelFitsTheEditorWindow) {
  ls::Workspace workspace = two_instances();
  workspace.instances[0].name = "Create: Above and Beyond with friends";
  open(workspace, 1, InstanceSection::Settings);
  find<QTabBar>("instance-settings-tabs")->tabBarClicked(2);
  fake_operation(1, ls::OperationPhase::Running);
  ls::OperationStatus& status = *session_->state().operation_status;
  status.title =
      "Copy instance Create: Above and Beyond with friends on the weekend, a title "
      "far too long for the panel";
  // All five items are downloading, so none moves below the others for being complete and the
  // first row is the first name given.
  auto snapshot = std::make_shared<game::TransferSnapshot>();
  for (const char* name : {"lwjgl-3.3.1-natives-linux.jar", "guava-31.1-jre.jar", "client.jar",
                           "assets/objects/1f/1f3a0e2b6c", "authlib-4.0.43.jar"})
    snapshot->items.push_back(
        {std::make_shared<const std::string>(name), 1, 2, game::TransferState::Downloading});
  status.progress.items = snapshot;
  render();
  auto* files = find<QTreeWidget>("operation-files");
  EXPECT_EQ(files->topLevelItem(0)->toolTip(0).toStdString(), "lwjgl-3.3.1-natives-linux.jar")
      << "a name the list cuts short is whole in its tooltip";
  // The size the editor window opens at, and the smallest one a launcher window allows.
  for (const QSize size : {QSize(800, 750), QSize(800, 560)}) {
    editor_->resize(size);
    EXPECT_EQ(test_layout::layout_faults(editor_), std::vector<std::string>{})
        << size.width() << " x " << size.height();
    // The list's height must be a whole number of rows: with rows of 20 pixels, a height of 100
    // passes and 110 would show half a row.
    const int row = files->visualItemRect(files->topLevelItem(0)).height();
    ASSERT_GT(row, 0);
    EXPECT_EQ(files->viewport()->height() % row, 0) << "no row shown in part";
    EXPECT_TRUE(shown("cancel-operation"));
    EXPECT_FALSE(shown("cancel-instance")) << "one Cancel: the operation's";
  }
  // The interface scale changes while the panel shows: the state column grows with its labels.
  {
    const test_app::ScaleReset reset;
    session_->state().workspace.preferences.ui_scale = 1.75f;
    render();
    // Measured after render(), so the width is that of the enlarged font. "Downloading" must fit
    // the state column at this scale.
    const int downloading = files->fontMetrics().horizontalAdvance("Downloading");
    EXPECT_GE(files->header()->sectionSize(2), downloading) << "at 1.75";
    session_->state().workspace.preferences.ui_scale = 1.0f;
    render();
  }
  // The title is cut with an ellipsis; hovering it shows it whole.
  auto* title = find<QLabel>("operation-title");
  // Sends the tooltip event straight to the label, as no mouse pointer hovers in an offscreen run.
  // Qt needs the position in both label and screen coordinates.
  QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), title->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(title, &hover);
  EXPECT_EQ(QToolTip::text().toStdString(), status.title);
  // QToolTip is shared by the whole application, so its text is cleared before later checks or
  // tests can meet it.
  QToolTip::hideText();
  // Worker and status both go, which leaves no operation at all. The page's own Cancel button may
  // then return.
  session_->state().operation_worker.reset();
  session_->state().operation_status.reset();
  render();
  EXPECT_TRUE(shown("cancel-instance"));
}

// The editor's own sections (content pages aside) in the smallest window, at the default and
// the largest interface scale: nothing cut, and the window's Launch and Kill whole.
TEST_F(EditorPageTest, EverySectionFitsTheSmallestWindowAtEveryScale) {
  const test_app::LauncherTheme theme;
  open(two_instances(), 1, InstanceSection::Version);
  const test_app::ScaleReset reset;
  for (const float scale : {1.0f, 1.75f}) {
    session_->state().workspace.preferences.ui_scale = scale;
    render();
    // The size is set again for each scale, after the new scale has been rendered, so a larger
    // layout can't leave the window bigger than the one under test.
    editor_->resize(800, 560);
    for (const InstanceSection section :
         {InstanceSection::Console, InstanceSection::Version, InstanceSection::Notes,
          InstanceSection::Worlds, InstanceSection::Servers, InstanceSection::Screenshots,
          InstanceSection::OtherLogs}) {
      editor_->view().open_instance_section(1, section);
      render();
      const std::string where =
          "section " + std::to_string(static_cast<int>(section)) + " at " + std::to_string(scale);
      EXPECT_EQ(test_layout::layout_faults(editor_), std::vector<std::string>{}) << where;
      for (const char* id : {"instance-nav-play", "instance-kill"}) {
        auto* button = editor_->findChild<QPushButton*>(id);
        ASSERT_TRUE(button) << id;
        // visibleRegion() leaves out what a parent clips or another widget covers, and it's empty
        // for a hidden button. Its bounds match the button's own rectangle only if the button
        // shows from edge to edge.
        EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << where << " " << id;
      }
    }
  }
}

// Every tab of the settings fits the smallest window, at the default and the largest interface
// scale: nothing scrolls sideways, every button lies whole across the page (down the page it may
// scroll), and the Save row stays outside the scrolled part.
TEST_F(EditorPageTest, SettingsTabsFitTheSmallestWindowAtEveryScale) {
  ls::Workspace workspace = two_instances();
  workspace.instances[0].name = "Create: Above and Beyond with friends";
  open(workspace, 1, InstanceSection::Settings);
  const test_app::ScaleReset reset;
  auto* scroll = find<QScrollArea>("instance-management-scroll");
  for (const float scale : {1.0f, 1.75f}) {
    session_->state().workspace.preferences.ui_scale = scale;
    render();
    editor_->resize(800, 560);
    for (int tab = 0; tab < 3; ++tab) {
      find<QTabBar>("instance-settings-tabs")->tabBarClicked(tab);
      render();
      const std::string where = "tab " + std::to_string(tab) + " at " + std::to_string(scale);
      EXPECT_EQ(test_layout::layout_faults(editor_), std::vector<std::string>{}) << where;
      EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << where;
      QWidget* viewport = scroll->viewport();
      for (QAbstractButton* button : scroll->widget()->findChildren<QAbstractButton*>()) {
        // Buttons not visible on the current tab have no meaningful place in the viewport, so they
        // are skipped.
        if (!button->isVisible()) continue;
        const QRect placed(button->mapTo(viewport, QPoint(0, 0)), button->size());
        // QRect::right() is the last pixel inside, left + width - 1. In a viewport 700 wide a
        // button may therefore end at 699, hence the strict comparison.
        EXPECT_TRUE(placed.left() >= 0 && placed.right() < viewport->width())
            << where << ": " << test_layout::describe(button);
      }
      for (const char* id : {"cancel-instance", "save-instance"}) {
        if (tab == 2 && id == std::string("save-instance")) continue;  // nothing to save there
        auto* button = find<QPushButton>(id);
        // A button inside the scroll area could be scrolled out of sight; outside it, Save and
        // Cancel stay reachable at any scroll position.
        EXPECT_FALSE(scroll->isAncestorOf(button)) << id;
        const QRect placed(button->mapTo(editor_, QPoint(0, 0)), button->size());
        EXPECT_TRUE(button->isVisible() && editor_->rect().contains(placed)) << where << ": " << id;
      }
    }
  }
  // A name longer than its field shows its start.
  find<QTabBar>("instance-settings-tabs")->tabBarClicked(0);
  render();
  // A line edit scrolls to keep its cursor in view, and setting a text leaves the cursor at the
  // end. Only with the cursor at 0 does a long name show its beginning.
  EXPECT_EQ(find<QLineEdit>("editor-instance-name")->cursorPosition(), 0);
}

TEST_F(EditorPageTest, ExportPickerLocksThePageAndTheChosenArchiveIsWritten) {
  ls::Workspace workspace = two_instances();
  // Contains a slash, a colon and a backslash. Each becomes an underscore in the proposed file
  // name, giving a_b_c_d.vantor.
  workspace.instances[0].name = "a/b:c\\d";
  open(workspace, 1, InstanceSection::Settings);
  find<QTabBar>("instance-settings-tabs")->tabBarClicked(2);
  QCoreApplication::processEvents();

  // Set last in the hook, after the three strings, so once it reads true they are all filled in.
  std::atomic<bool> asked = false;
  QString proposed, title, filter;
  set_save_file_hook([&](QWidget*, const QString& t, const QString& name, const QString& f) {
    title = t;
    proposed = name;
    filter = f;
    asked = true;
    // The first hook names no destination. The page must then unlock itself without reporting an
    // error.
    return QString();
  });
  find<QPushButton>("export-instance")->click();
  // The dialog runs on the UI thread once events are processed; until then the page waits.
  EXPECT_EQ(text("export-instance"), "Choosing destination…");
  EXPECT_FALSE(find("export-instance")->isEnabled());
  EXPECT_FALSE(find("copy-instance")->isEnabled());
  EXPECT_TRUE(editor_->view().editor_instance_busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, 10000));
  EXPECT_EQ(proposed, "a_b_c_d.vantor");
  EXPECT_EQ(title, "Export instance");
  EXPECT_EQ(filter, "Vantor instance archive (*.vantor)");
  ASSERT_TRUE(wait_for([&] { return text("export-instance") == "Export .vantor…"; }));
  EXPECT_TRUE(find("export-instance")->isEnabled());
  EXPECT_FALSE(shown("instance-management-error"));
  EXPECT_FALSE(editor_->view().editor_instance_busy());

  // A chosen destination starts the export; the panel follows it to the written archive.
  const fs::path game = ls::instance_game_dir(service_->data_dir(), 1);
  fs::create_directories(game);
  // The stream is a temporary that closes at the end of the statement, so the file is completely
  // written before the export reads the folder.
  std::ofstream(game / "options.txt") << "fov:90\n";
  const fs::path archive = dir_ / "Survival.vantor";
  set_save_file_hook([&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString(archive.string());
  });
  find<QPushButton>("export-instance")->click();
  // Two conditions, because a status that has ended and a worker that is gone are separate parts
  // of the state. The status is fetched anew on each try, since it may not exist at first.
  ASSERT_TRUE(wait_for([&] {
    const auto& status = session_->state().operation_status;
    return status && !status->active() && !session_->instance_operation_running();
  }));
  render();
  EXPECT_EQ(session_->state().operation_status->error_text, std::nullopt);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_TRUE(shown("operation-panel"));
  EXPECT_EQ(text("operation-title"), "Export instance");
  EXPECT_EQ(text("operation-saved"), "Saved to " + archive.string());
  EXPECT_FALSE(shown("cancel-operation"));
}

TEST_F(EditorPageTest, RemovalAsksFirstAndRemovesThroughTheWorker) {
  open(two_instances(), 2, InstanceSection::Settings);
  find<QPushButton>("delete-instance")->click();
  // The click has returned while the question is still open, so the dialog doesn't block, and the
  // test can find it by name and press its buttons.
  auto* dialog = editor_->findChild<QMessageBox*>("instance-removal-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->text(), "Delete instance?");
  EXPECT_EQ(dialog->informativeText(),
            "Delete “Modded” and all its files, including worlds? This cannot be undone.");
  EXPECT_EQ(dialog->findChild<QPushButton*>("confirm-instance-removal")->text(),
            "Delete instance and files");
  dialog->button(QMessageBox::Cancel)->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(session_->find_instance(2)) << "Cancel does nothing";

  find<QPushButton>("remove-profile")->click();
  // Looked up again because the second question is asked anew; both kinds of removal use the same
  // object name and differ in their texts.
  dialog = editor_->findChild<QMessageBox*>("instance-removal-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->text(), "Remove instance?");
  EXPECT_EQ(dialog->informativeText(),
            "Remove “Modded” from the launcher? Its game files will stay on this computer.");
  dialog->findChild<QPushButton*>("confirm-instance-removal")->click();
  // The instance stays in the workspace until the worker's result has been applied, which
  // wait_for() does on each try.
  ASSERT_TRUE(wait_for([&] { return !session_->find_instance(2); }));
  EXPECT_TRUE(session_->find_instance(1));
}

// The removal question names the instance as written: a name that looks like a link is no
// link to follow.
TEST_F(EditorPageTest, RemovalShowsAMarkupNameAsWritten) {
  ls::Workspace workspace = two_instances();
  // Position 1 is instance 2, the one opened below.
  workspace.instances[1].name = "<a href=\"https://example.com\">Modded</a>";
  open(workspace, 2, InstanceSection::Settings);
  find<QPushButton>("delete-instance")->click();
  auto* dialog = editor_->findChild<QMessageBox*>("instance-removal-dialog");
  ASSERT_TRUE(dialog);
  // The name Qt itself gives the label that holds a message box's informative text; QMessageBox
  // offers no accessor for that label.
  auto* detail = dialog->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_TRUE(detail);
  // A QLabel guesses the format by default and would render this name as a link. Plain text shows
  // the tags as characters.
  EXPECT_EQ(detail->textFormat(), Qt::PlainText);
  EXPECT_TRUE(detail->text().contains(QString::fromStdString(workspace.instances[1].name)));
  dialog->button(QMessageBox::Cancel)->click();
}

TEST_F(EditorPageTest, CopyAddsTheNewInstanceWithItsGroup) {
  open(two_instances(), 1, InstanceSection::Settings);
  // Gives the source a world on disk; without it, the missing world in the copy would prove
  // nothing.
  fs::create_directories(ls::instance_game_dir(service_->data_dir(), 1) / "saves" / "World");
  find<QTabBar>("instance-settings-tabs")->tabBarClicked(2);
  QCoreApplication::processEvents();
  type("copy-instance-group", "Backups");
  // Worlds are included by default, so one click turns them off. The next line confirms that the
  // page's state took the change.
  find<QCheckBox>("copy-worlds")->click();
  EXPECT_FALSE(page().state()->include_worlds);
  find<QPushButton>("copy-instance")->click();
  // The workspace starts with two instances, and the copy becomes the third once the worker's
  // result is applied. It's added at the end, which is why back() finds it.
  ASSERT_TRUE(wait_for([&] { return session_->workspace().instances.size() == 3; }))
      << text("instance-management-error");
  const ls::Instance& copy = session_->workspace().instances.back();
  EXPECT_EQ(copy.name, "Survival copy");
  EXPECT_EQ(session_->workspace().instance_groups.at(copy.id), "Backups");
  EXPECT_FALSE(fs::exists(ls::instance_game_dir(service_->data_dir(), copy.id) / "saves" / "World"))
      << "worlds left out";
  // The editor that made the copy says so while it stays open.
  ASSERT_TRUE(wait_for([&] { return shown("copy-result"); }));
  EXPECT_EQ(text("copy-result"), "Created the copy \"Survival copy\" in the library.");
}

TEST_F(EditorPageTest, WithoutAnInstanceThePageSaysSo) {
  open(two_instances(), 1, InstanceSection::Version);
  // The library window has an editor page of its own with no instance chosen, so it shows the
  // prompt while the editor window is busy with instance 1.
  auto* empty =
      static_cast<InstanceEditorPage*>(library_->view().page_widget(PageTag::InstanceEditor));
  auto* label = empty->findChild<QLabel*>("instance-editor-empty");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), "Choose an instance to edit.");
  // Checked relative to the page, because the library window may be showing a different page.
  EXPECT_TRUE(label->isVisibleTo(empty));

  // The instance goes while an operation keeps its window open.
  fake_operation(std::nullopt, ls::OperationPhase::Running);
  // Takes instance 1, the one being edited, straight out of the state without going through the
  // removal dialog.
  session_->state().workspace.instances.erase(session_->state().workspace.instances.begin());
  render();
  ASSERT_TRUE(editor_);
  EXPECT_FALSE(page().state().has_value()) << "the state goes with its instance";
  EXPECT_EQ(text("instance-editor-empty"), "This instance no longer exists.");
  // Drops the fake worker before the fixture tears the session down.
  session_->state().operation_worker.reset();
}

TEST_F(EditorPageTest, CancelDropsTheEditsAndClosesTheEditorWindow) {
  open(two_instances(), 1, InstanceSection::Settings);
  type("editor-instance-name", "Unsaved");
  find<QPushButton>("cancel-instance")->click();
  // The window may be destroyed some time after the click returns, so the test waits until the
  // QPointer reads null.
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor_.isNull(); }, 10000));
  EXPECT_EQ(session_->find_instance(1)->name, "Survival");
  EXPECT_FALSE(session_->editor_window(1));
}

// Builds the tooltip without a session or a window, so it's a plain TEST and needs only the
// application object.
TEST(LinkTooltipTest, ShowsTheDestinationAsWritten) {
  application();
  QWidget parent;
  // Holds both a tag pair and an ampersand. Rendered as rich text, the tags would vanish from the
  // address and the user would see a different destination.
  const QString destination = "https://example.test/a?b=<i>c</i>&d";
  QWidget* tip = link_destination_tooltip(destination, &parent);
  auto* label = tip->findChild<QLabel*>("readme-link-destination");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), destination);
  EXPECT_EQ(label->textFormat(), Qt::PlainText) << "markup in an address is not rendered";
}

}  // namespace
}  // namespace vantor::ui
