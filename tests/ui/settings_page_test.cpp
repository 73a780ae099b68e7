// The settings page in a real window over a Session, offscreen: sections and their marks,
// Save and Cancel, Java detection and test through a double, and the dialogs through the
// Qt dialog hook.
#include "ui/settings/settings_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "launcher_state/launcher_state.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/workspace_records.h"
#include "layout_check.h"
#include "page_doubles.h"
#include "platform/faults.h"
#include "support/temp_dir.h"
#include "test_application.h"
#include "ui/app.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"
#include "ui/theme.h"
#include "ui/updates/update_panel.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using namespace doubles;

// Java runtimes whose answers the test sets; a closed gate holds every call until opened.
class FakeRuntimes final : public JavaRuntimes {
 public:
  // The cancel flag is ignored on purpose of the tests: a cancelled call still returns its answer,
  // which makes a late result possible. The found list is read without the lock, so a test sets it
  // before the call is let through.
  Result<std::vector<DetectedJava>> discover(const fs::path&, const CancelFlag&) override {
    wait();
    ++discoveries;
    return found;
  }
  // Records the arguments before raising the count, so a test that has seen inspections rise can
  // read them.
  Result<uint32_t> inspect(const fs::path& java, uint32_t min_mib, uint32_t max_gib,
                           const std::vector<std::string>& args, const CancelFlag&) override {
    wait();
    {
      std::lock_guard lock(mutex);
      inspected = java;
      heap = {min_mib, max_gib};
      words = args;
    }
    ++inspections;
    return major;
  }
  // Lets through every call that is waiting and all later ones, until a test sets gated again.
  void open() {
    std::lock_guard lock(mutex);
    gated = false;
    opened.notify_all();
  }
  // The predicate is tested before sleeping, so an open gate costs no wait, and again after each
  // wake-up.
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return !gated; });
  }

  std::mutex mutex;
  std::condition_variable opened;
  // Set to true before the click that starts a call; a call already past wait() is not held.
  bool gated = false;
  std::vector<DetectedJava> found;
  uint32_t major = 21;
  std::atomic<int> discoveries{0}, inspections{0};
  fs::path inspected;
  // The minimum in MiB, then the maximum in GiB, as inspect receives them.
  std::pair<uint32_t, uint32_t> heap;
  std::vector<std::string> words;
};

// Runs the real window and session over service doubles, with the workspace file and data
// directory in a temporary folder. Tests act on widgets by object name and read back the session's
// workspace. Work leaves the UI thread through view workers, so a test either waits for the
// outcome or stops the workers and notifies the session.
class SettingsPageTest : public ::testing::Test {
 protected:
  // Reads managed_, broken_ and credentials_ once, so a derived fixture has to set them before
  // this runs.
  void SetUp() override {
    test_app::ensure_application();
    install_launcher_pages();
    ls::Workspace workspace;
    // The file must exist before the launcher state starts, since that is when it is loaded. A
    // lone "{" is not valid JSON, so the broken variant makes the load fail.
    dir_.write("config/workspace.json",
               broken_ ? std::string("{")
                       : ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
    ls::LauncherServices services;
    services.network = std::make_shared<OpenNetwork>();
    services.game_backend = std::make_shared<PageBackend>();
    services.account = std::make_unique<PageAccount>();
    services.norvale = std::make_shared<AnyBuild>();
    // The pointer is copied, so the fixture keeps its hold on the store after the services are
    // moved away.
    services.credentials = credentials_;
    session_ = std::make_unique<Session>(
        ls::start_launcher_state(wakes_->waker(), std::move(services)), wakes_);
    window_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    window_->resize(1100, 760);
    window_->show();
    // Set before navigating, so the settings page finds the managed session when it opens.
    if (managed_) view().managed_session = std::make_shared<ManagedSessionHandle>();
    view().navigate_to_page(LauncherPage::of(PageTag::Settings));
    // Replaces the runtimes before a test can click Detect or Test, so no search of the real
    // machine takes place.
    page().set_java_runtimes(runtimes_);
    QCoreApplication::processEvents();
  }
  // The gate opens first because a worker held in wait() could not finish. The dialog hook is
  // cleared because a test's hook refers to that test's local variables. The window goes before
  // the session it refers to.
  void TearDown() override {
    runtimes_->open();
    stop_view_workers();
    set_settings_dialog_hook({});
    delete window_.data();
    session_.reset();
  }

  Launcher& view() { return window_->view(); }
  // The cast is unchecked: it relies on the Settings tag giving a SettingsPage, and on the page
  // having been opened, which SetUp does.
  SettingsPage& page() {
    return *static_cast<SettingsPage*>(view().page_widget(PageTag::Settings));
  }
  template <class T = QWidget>
  T* find(const QString& id) {
    // A missing widget is reported by its id and comes back as null. The fatal assertions are not
    // usable here, since they need a function that returns void.
    T* found = window_->findChild<T*>(id);
    EXPECT_TRUE(found) << id.toStdString();
    return found;
  }
  // Looks for a label first, then a button. A missing widget gives a marker text and no failure,
  // so a wait can poll for something that is not there yet.
  std::string text(const QString& id) {
    if (auto* label = window_->findChild<QLabel*>(id)) return label->text().toStdString();
    if (auto* button = window_->findChild<QPushButton*>(id)) return button->text().toStdString();
    return "<missing " + id.toStdString() + ">";
  }
  // Asks whether the widget would show within the window, so a hidden section hides everything in
  // it. A widget that does not exist counts as not shown.
  bool shown(const QString& id) {
    QWidget* w = window_->findChild<QWidget*>(id);
    return w && w->isVisibleTo(window_);
  }
  // setText emits textChanged but not textEdited, so this fills a field without counting as typing
  // by the user. It also works on fields of a section that is not on screen.
  void type(const QString& id, const QString& value) { find<QLineEdit>(id)->setText(value); }
  void section(int index) {
    find<QPushButton>(QStringLiteral("settings-section:%1").arg(index))->click();
  }
  // Keeps the event loop running between checks, which results from worker threads need in order
  // to arrive. The 30 seconds are only an upper limit.
  bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
  const ls::Workspace& workspace() { return session_->workspace(); }

  // Declared first because the two environment variables below are built from its path.
  // Destruction runs in reverse, so they are restored before the folder is removed.
  test::TempDir dir_;
  test::ScopedEnv workspace_env_{"VANTOR_WORKSPACE_FILE", (dir_ / "config/workspace.json").c_str()};
  test::ScopedEnv data_env_{"VANTOR_DATA_DIR", (dir_ / "data").c_str()};
  std::shared_ptr<UiWakeSource> wakes_ = UiWakeSource::create();
  std::unique_ptr<Session> session_;
  // Turns null if the window is destroyed elsewhere, and deleting a null pointer does nothing.
  QPointer<LauncherWindow> window_;
  std::shared_ptr<FakeRuntimes> runtimes_ = std::make_shared<FakeRuntimes>();
  std::shared_ptr<platform::CredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  bool managed_ = false;
  bool broken_ = false;
};

TEST_F(SettingsPageTest, SaveMarksRefusedSectionsAndStoresTheOthers) {
  EXPECT_EQ(text("page-title"), "Launcher settings");
  EXPECT_EQ(find<QLineEdit>("ui-scale")->text(), "1");
  // 3 is above the scale's 1.75 and 0 below the one attempt required, so sections 1 and 5 fail.
  // The width and memory belong to sections 2 and 0 and are stored.
  type("ui-scale", "3");
  type("attempts", "0");
  type("width", "1920");
  type("max-memory", "8");
  find<QPushButton>("save-settings")->click();
  EXPECT_EQ(text("settings-section:1"), "General · !");
  EXPECT_EQ(text("settings-section:5"), "Network · !");
  EXPECT_EQ(text("settings-section:0"), "Java");
  EXPECT_EQ(text("settings-status"), "Review the marked sections.");
  // The error line belongs to the section on screen, still Java here, while the status line speaks
  // for the whole form.
  EXPECT_FALSE(shown("settings-section-error")) << "the Java section has no error";
  section(1);
  EXPECT_TRUE(shown("settings-section-error"));
  EXPECT_EQ(text("settings-section-error"), "Interface scale must be between 0.75 and 1.75.");
  EXPECT_EQ(text("settings-status"), "Review the marked sections.");
  // Checked with no wait: the click changes the workspace in memory at once, and only the write to
  // disk is queued.
  EXPECT_EQ(workspace().preferences.width, 1920u);
  EXPECT_EQ(workspace().memory_gb, 8u);
  EXPECT_EQ(workspace().preferences.ui_scale, 1.0f);
  EXPECT_EQ(workspace().preferences.attempts, 3u);

  // The refused texts stayed in the fields, so correcting these two is enough for a complete save.
  type("ui-scale", "1.25");
  type("attempts", "5");
  ASSERT_TRUE(wait_for([&] { return find<QPushButton>("save-settings")->isEnabled(); }))
      << "Save waits for the queued save";
  find<QPushButton>("save-settings")->click();
  ASSERT_TRUE(wait_for([&] { return !session_->save_in_flight(); }));
  EXPECT_EQ(text("settings-section:1"), "General");
  ASSERT_TRUE(wait_for([&] { return text("settings-status") == "Settings saved"; }));
  EXPECT_EQ(workspace().preferences.ui_scale, 1.25f);
  EXPECT_EQ(workspace().preferences.attempts, 5u);
  EXPECT_TRUE(page().saved());
  // Any change after a save takes the status away, because the form no longer matches what was
  // stored.
  find<QCheckBox>("reduce-motion")->click();
  EXPECT_EQ(text("settings-status"), "");
  EXPECT_TRUE(page().form_snapshot().reduce_motion);
  EXPECT_FALSE(workspace().reduce_motion) << "a checkbox edits the form only";
}

TEST_F(SettingsPageTest, SectionsProxyRowsFooterAndDataDirectory) {
  section(5);
  EXPECT_FALSE(shown("proxy-url"));
  auto* mode = find<QComboBox>("proxy-mode");
  // Entry 2 is the custom mode, the only one of the two tried here that shows the address, user
  // and password rows.
  mode->setCurrentIndex(2);
  EXPECT_TRUE(shown("proxy-url") && shown("proxy-user") && shown("proxy-password"));
  mode->setCurrentIndex(1);
  EXPECT_FALSE(shown("proxy-url") || shown("proxy-user") || shown("proxy-password"));
  EXPECT_EQ(workspace().preferences.proxy_mode, ls::ProxyMode::System) << "nothing saved";
  EXPECT_TRUE(shown("save-settings"));
  section(7);
  EXPECT_TRUE(shown("launcher-update-status"));
  // The updates section has nothing to save, so the footer's buttons go away with it.
  EXPECT_FALSE(shown("save-settings") || shown("cancel-settings"));

  section(6);
  // The fixture sets VANTOR_DATA_DIR, which takes precedence over the setting, so the field is
  // locked.
  EXPECT_FALSE(find<QLineEdit>("data-directory")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("choose-data-directory")->isEnabled());
  EXPECT_EQ(text("data-directory-hint"), "VANTOR_DATA_DIR controls this location.");
  EXPECT_TRUE(shown("open-data-folder:4"));
  EXPECT_EQ(find<QPushButton>("open-data-folder:2")->toolTip(), "Open Java runtimes");
  // A null value removes the variable for the rest of the test. Clicking the section again makes
  // the page read the environment anew.
  test::ScopedEnv unset{"VANTOR_DATA_DIR", nullptr};
  section(6);
  EXPECT_TRUE(find<QLineEdit>("data-directory")->isEnabled());
  EXPECT_EQ(text("data-directory-hint"),
            "Applies after restart. Existing files stay in their current location.");
  // The section index is kept in the launcher view and not in the page, so it outlives the
  // navigation below.
  EXPECT_EQ(view().settings_section, 6) << "the section survives leaving the page";
  view().navigate_back();
  view().navigate_to_page(LauncherPage::of(PageTag::Settings));
  EXPECT_TRUE(shown("data-directory"));
}

// The labels and section names keep room for their words at the largest interface scale.
TEST_F(SettingsPageTest, EverySectionFitsAtTheLargestScale) {
  const test_app::ScaleReset reset;
  // Sets the scale directly in the state, without a save; the notification then makes the window
  // take it up.
  session_->state().workspace.preferences.ui_scale = 1.75f;
  view().navigate_to_page(LauncherPage::of(PageTag::Settings));
  session_->notify();
  for (int index = 0; index < 8; ++index) {
    section(index);
    // Lets the new section's layout settle before it is measured.
    QCoreApplication::processEvents();
    std::vector<std::string> faults = test_layout::layout_faults(window_);
    // The Folders section has an "Open" for each folder.
    std::erase_if(
        faults, [](const std::string& fault) { return fault == "\"Open\" shown on two buttons"; });
    EXPECT_EQ(faults, std::vector<std::string>{}) << "section " << index;
  }
}

// At the largest scale the section list is as wide as its entries, marks included: marking a
// refused section leaves the form where it was.
TEST_F(SettingsPageTest, MarkingASectionLeavesTheFormInPlace) {
  const test_app::LauncherTheme theme;
  const test_app::ScaleReset reset;
  type("ui-scale", "1.75");
  find<QPushButton>("save-settings")->click();
  ASSERT_TRUE(wait_for([&] { return find<QPushButton>("save-settings")->isEnabled(); }));
  // One pass may not be enough, since handling a layout event can post another.
  for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
  ASSERT_EQ(workspace().preferences.ui_scale, 1.75f);
  auto* body = find<QWidget>("settings-body");
  // Measured against the window, so a shift of any container in between shows up too.
  const QPoint before = body->mapTo(window_, QPoint(0, 0));
  auto* navigation = find<QWidget>("settings-navigation");
  // 150 * 1.75 is 262.5, which lround takes to 263, so the list may be at most 262 pixels wide.
  EXPECT_LT(navigation->width(), std::lround(150 * 1.75)) << "no wider than its entries need";
  // The longest name, marked.
  type("width", "1");
  // A width of 1 is below the minimum of 320, so this save marks section 2.
  find<QPushButton>("save-settings")->click();
  for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
  ASSERT_EQ(text("settings-section:2"), "Minecraft · !");
  EXPECT_EQ(body->mapTo(window_, QPoint(0, 0)), before);
  auto* marked = find<QPushButton>("settings-section:2");
  // Guards against the opposite case, a list that stays in place only by cutting off the mark.
  EXPECT_GE(marked->width(), marked->sizeHint().width()) << "the mark is whole";
}

TEST_F(SettingsPageTest, UpdateBadgeOpensTheUpdatesSection) {
  view().navigate_back();
  // Sets the badge by hand and renders, so no update check has to run.
  view().update_badge = UpdateBadge::Available;
  view().render();
  find<QPushButton>("show-launcher-update")->click();
  EXPECT_EQ(view().page().tag, PageTag::Settings);
  EXPECT_TRUE(shown("launcher-update-status"));
  EXPECT_FALSE(shown("save-settings"));
}

// Cancel has to drop the edits, leave the page and disown the running test. The gate holds that
// test until the page is gone, so its answer is certain to come late.
TEST_F(SettingsPageTest, CancelDropsEditsAndALateTestResult) {
  type("java-path", "/opt/jdk/bin/java");
  type("history", "99");
  find<QCheckBox>("fullscreen")->click();
  runtimes_->gated = true;
  find<QPushButton>("test-java")->click();
  EXPECT_TRUE(page().probe_running());
  find<QPushButton>("cancel-settings")->click();
  EXPECT_EQ(view().page().tag, PageTag::Library);
  // The probe counts as ended at once, although its worker is still waiting at the gate.
  EXPECT_FALSE(page().probe_running());
  runtimes_->open();
  ASSERT_TRUE(wait_for([&] { return runtimes_->inspections == 1; }));
  // Brings the late answer all the way to the UI thread. Without these steps the last check could
  // pass only because nothing had arrived yet.
  stop_view_workers();
  QCoreApplication::processEvents();
  session_->notify();
  view().navigate_to_page(LauncherPage::of(PageTag::Settings));
  EXPECT_EQ(find<QLineEdit>("java-path")->text(), "");
  EXPECT_EQ(find<QLineEdit>("history")->text(), "5000");
  EXPECT_FALSE(page().form_snapshot().preferences.fullscreen);
  EXPECT_FALSE(shown("java-probe-message")) << "the late result was dropped";
}

TEST_F(SettingsPageTest, DetectJavaListsRuntimesAndCancelKeepsButtonsDisabled) {
  // The list keeps this order, and the button ids count from 0, so java-runtime:1 is Java 17.
  runtimes_->found = {{"/usr/lib/jvm/21/bin/java", 21},
                      {"/usr/lib/jvm/17/bin/java", 17},
                      {"/usr/lib/jvm/8/bin/java", 8}};
  find<QPushButton>("detect-java")->click();
  ASSERT_TRUE(wait_for([&] { return text("java-probe-message") == "Found 3 Java runtimes."; }));
  EXPECT_EQ(text("java-runtime:1"), "Java 17 · /usr/lib/jvm/17/bin/java");
  EXPECT_TRUE(shown("java-runtime:2"));
  EXPECT_TRUE(find<QPushButton>("detect-java")->isEnabled()) << page().probe_running();
  find<QPushButton>("java-runtime:1")->click();
  EXPECT_EQ(find<QLineEdit>("java-path")->text(), "/usr/lib/jvm/17/bin/java");
  EXPECT_EQ(find<QLineEdit>("java-path")->cursorPosition(), 0);

  runtimes_->found.clear();
  runtimes_->gated = true;
  find<QPushButton>("detect-java")->click();
  EXPECT_TRUE(shown("cancel-java-probe"));
  EXPECT_FALSE(find<QPushButton>("detect-java")->isEnabled());
  // Cancelling does not free the buttons: they stay disabled until the worker returns, so two
  // probes cannot overlap.
  find<QPushButton>("cancel-java-probe")->click();
  EXPECT_FALSE(find<QPushButton>("detect-java")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("test-java")->isEnabled());
  runtimes_->open();
  ASSERT_TRUE(wait_for([&] { return find<QPushButton>("detect-java")->isEnabled(); }));
  EXPECT_FALSE(shown("java-probe-message")) << "the cancelled result is dropped";
  EXPECT_TRUE(shown("java-runtime:2")) << "the list stays until the next result";

  // The gate is open now and the list empty, so this detection completes and replaces the old
  // entries.
  find<QPushButton>("detect-java")->click();
  ASSERT_TRUE(
      wait_for([&] { return text("java-probe-message") == "No installed Java runtimes found."; }));
  // Either outcome will do: the old button may be gone or merely hidden.
  EXPECT_FALSE(window_->findChild<QWidget*>("java-runtime:0") && shown("java-runtime:0"));
}

// The form is checked before Java is started: first for a path, then for valid memory. Only a form
// that passes reaches inspect.
TEST_F(SettingsPageTest, TestJavaChecksTheFormFirstAndDropsAStaleResult) {
  find<QPushButton>("test-java")->click();
  ASSERT_TRUE(wait_for([&] { return !page().probe_running(); }));
  EXPECT_EQ(text("java-probe-message"),
            "Choose a Java executable or detect an installed runtime first.");
  type("java-path", "/opt/jdk/bin/java");
  type("max-memory", "0");
  find<QPushButton>("test-java")->click();
  ASSERT_TRUE(wait_for([&] { return !page().probe_running(); }));
  EXPECT_EQ(text("java-probe-message"), "Maximum memory must be between 1 and 256.");
  EXPECT_EQ(runtimes_->inspections, 0) << "no Java was started";

  type("max-memory", "6");
  type("min-memory", "1024");
  // The quotes group words and are then removed, so the second argument arrives as the single word
  // -Dx=a b.
  type("jvm-args", "-XX:+UseG1GC -Dx='a b'");
  find<QPushButton>("test-java")->click();
  ASSERT_TRUE(wait_for([&] { return !page().probe_running(); }));
  EXPECT_EQ(text("java-probe-message"), "Java 21 accepted the selected memory and JVM arguments.");
  EXPECT_EQ(runtimes_->inspected, fs::path("/opt/jdk/bin/java"));
  EXPECT_EQ(runtimes_->heap, (std::pair<uint32_t, uint32_t>{1024, 6}));
  EXPECT_EQ(runtimes_->words, (std::vector<std::string>{"-XX:+UseG1GC", "-Dx=a b"}));

  runtimes_->gated = true;
  find<QPushButton>("test-java")->click();
  EXPECT_FALSE(find<QPushButton>("test-java")->isEnabled());
  // Edits the form while the test is held at the gate, so the answer belongs to texts that are no
  // longer there.
  type("jvm-args", "-XX:+UseZGC");
  // Changed while the call waits, which is in time because inspect reads it only after the gate.
  runtimes_->major = 17;
  runtimes_->open();
  ASSERT_TRUE(wait_for([&] { return find<QPushButton>("test-java")->isEnabled(); }));
  EXPECT_FALSE(shown("java-probe-message")) << "a test of other texts vanishes";
}

TEST_F(SettingsPageTest, DialogsFillTheirFieldOrChangeNothing) {
  std::vector<std::pair<QString, bool>> asked;
  QString answer;
  // Stands in for the file dialogs and records each request. It reads answer at the time of the
  // call, so the test can change it between clicks; the empty one stands for a dismissed dialog.
  set_settings_dialog_hook([&](QWidget*, const QString& title, bool folder) {
    asked.emplace_back(title, folder);
    return answer;
  });
  test::ScopedEnv unset{"VANTOR_DATA_DIR", nullptr};
  // Saves first so that the status has a text which a dismissed dialog could wrongly clear.
  find<QPushButton>("save-settings")->click();
  ASSERT_TRUE(wait_for([&] { return text("settings-status") == "Settings saved"; }));
  section(6);
  type("data-directory", "/srv/old");
  find<QPushButton>("choose-data-directory")->click();
  ASSERT_TRUE(wait_for([&] { return asked.size() == 1; }));
  // The hook having been asked does not mean its answer was handled; this brings the answer in
  // before the field is checked.
  stop_view_workers();
  session_->notify();
  EXPECT_EQ(asked[0], (std::pair<QString, bool>{"Choose game data directory", true}));
  EXPECT_EQ(find<QLineEdit>("data-directory")->text(), "/srv/old");
  EXPECT_EQ(text("settings-status"), "Settings saved") << "a dismissed dialog changes nothing";

  answer = "/srv/games";
  find<QPushButton>("choose-data-directory")->click();
  ASSERT_TRUE(wait_for([&] { return find<QLineEdit>("data-directory")->text() == "/srv/games"; }));
  // A chosen folder is an edit like any other, so the saved mark goes.
  EXPECT_EQ(text("settings-status"), "");
  answer = "/opt/jdk/bin/java";
  section(0);
  find<QPushButton>("browse-java")->click();
  ASSERT_TRUE(
      wait_for([&] { return find<QLineEdit>("java-path")->text() == "/opt/jdk/bin/java"; }));
  EXPECT_EQ(asked.back(), (std::pair<QString, bool>{"Choose Java executable", false}));
  auto* java = find<QLineEdit>("java-path");
  EXPECT_EQ(java->cursorPosition(), 0) << "a long path shows its start";
  EXPECT_EQ(java->toolTip(), "/opt/jdk/bin/java");
}

// Typing into any field makes the saved settings out of date, as a checkbox does: the footer
// drops "Settings saved", and the update panel's restart has something to ask about.
TEST_F(SettingsPageTest, TypingIntoAnyFieldClearsTheSavedMark) {
  // Covers the inputs kept outside the keyed fields as well as keyed ones, since a signal left
  // unconnected on one would go unnoticed on the others.
  const struct {
    int section;
    const char* id;
  } fields[] = {{0, "max-memory"}, {0, "java-path"},   {0, "jvm-args"},
                {4, "wrapper"},    {4, "environment"}, {5, "concurrent"}};
  for (const auto& field : fields) {
    // A save still in flight would get in the way of the next one.
    ASSERT_TRUE(wait_for([&] { return !session_->save_in_flight(); }));
    page().save_settings();
    ASSERT_TRUE(wait_for([&] { return text("settings-status") == "Settings saved"; })) << field.id;
    section(field.section);
    QWidget* input = find(field.id);
    // Sends real key events, unlike type(), so the input reports an edit by the user.
    QTest::keyClicks(input, "7");
    EXPECT_EQ(text("settings-status"), "") << field.id;
    EXPECT_FALSE(page().saved()) << field.id;
    EXPECT_TRUE(page().settings_unsaved()) << field.id;
    // Takes the 7 out again, so the next round saves valid texts.
    QTest::keyClick(input, Qt::Key_Backspace);
  }
}

// A probe's result is wanted only while the page is shown: leaving it cancels the probe, and
// the late result is dropped, not shown on return.
TEST_F(SettingsPageTest, LeavingThePageCancelsARunningProbe) {
  runtimes_->found = {{"/usr/lib/jvm/21/bin/java", 21}};
  type("java-path", "/opt/jdk/bin/java");
  // Both kinds of probe take the same path; the gate is closed again for each round because open()
  // leaves it open.
  for (const char* button : {"detect-java", "test-java"}) {
    runtimes_->gated = true;
    find<QPushButton>(button)->click();
    ASSERT_TRUE(page().probe_running()) << button;
    view().navigate_back();
    ASSERT_EQ(view().page().tag, PageTag::Library);
    runtimes_->open();
    ASSERT_TRUE(wait_for([&] {
      // The page is not on screen, so the loop notifies the session itself until the late result
      // has been taken in.
      session_->notify();
      return !page().probe_running();
    })) << button;
    view().navigate_to_page(LauncherPage::of(PageTag::Settings));
    EXPECT_FALSE(shown("java-probe-message")) << button;
    EXPECT_FALSE(window_->findChild<QWidget*>("java-runtime:0")) << button;
  }
}

// A fresh installation has no Java runtimes, Assets or Libraries folder yet: Open makes the
// folder and goes on to the file manager.
TEST_F(SettingsPageTest, OpenMakesAFolderThatDoesNotExistYet) {
  // No session bus answers and the file manager cannot start, so the attempt is seen.
  test::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS",
                         ("unix:path=" + (dir_ / "no-bus").string()).c_str()};
  // Makes the start of the file manager fail with ENOENT while this scope lasts, so no program
  // opens and the failure can be read from the notice.
  platform::faults::Scope faults;
  platform::faults::inject(platform::FaultPoint::Spawn, ENOENT);
  const fs::path runtimes = ls::runtimes_dir(dir_ / "data");
  // Without this the later check would prove nothing, since the folder might have been there
  // before.
  ASSERT_FALSE(fs::exists(runtimes));
  section(6);
  find<QPushButton>("open-data-folder:2")->click();
  // Waits for the worker and delivers its result, so the folder and the notice can be checked
  // directly.
  stop_view_workers();
  session_->notify();
  EXPECT_TRUE(fs::is_directory(runtimes));
  ASSERT_TRUE(view().notice.has_value());
  EXPECT_NE(view().notice->find("in the file manager"), std::string::npos) << *view().notice;

  // A failure that comes after the player left Settings is not shown on the page they went to.
  find<QPushButton>("open-data-folder:2")->click();
  view().navigate_back();
  stop_view_workers();
  session_->notify();
  EXPECT_EQ(view().page().tag, PageTag::Library);
  EXPECT_FALSE(view().notice.has_value()) << *view().notice;
}

// An update that is offered and downloads at once; the restart is only recorded.
class InstantUpdate final : public LauncherUpdateService {
 public:
  Result<std::optional<AvailableUpdate>> fetch_launcher_update(const CancelFlag&) override {
    return AvailableUpdate{"0.2.0", "ab", 10, "https://updates.example/vantor"};
  }
  // Succeeds without reporting any progress, so the page goes from the offer to the restart in one
  // step.
  Status download_launcher_update(const AvailableUpdate&, const CancelFlag&,
                                  const UpdateProgress&) override {
    return {};
  }
  Status request_launcher_restart() override {
    ++restarts;
    return {};
  }
  std::atomic<int> restarts{0};
};

class ManagedSettingsPageTest : public SettingsPageTest {
 protected:
  // Runs before SetUp, so both the flag and the factory are in place when the window is built. The
  // factory holds its own reference to the feed, which the member initializer has already created.
  ManagedSettingsPageTest() {
    managed_ = true;
    set_update_service_factory([feed = feed_](const ManagedSessionHandle&) { return feed; });
  }
  // The factory outlives the fixture, so it is replaced with one that offers no updates; otherwise
  // later tests would get this feed.
  ~ManagedSettingsPageTest() override {
    set_update_service_factory(
        [](const ManagedSessionHandle&) { return unavailable_update_service("unavailable"); });
  }
  std::shared_ptr<InstantUpdate> feed_ = std::make_shared<InstantUpdate>();
};

TEST_F(ManagedSettingsPageTest, RestartWaitsForUnsavedSettings) {
  section(7);
  find<QPushButton>("check-launcher-update")->click();
  ASSERT_TRUE(wait_for([&] { return shown("download-launcher-update"); }));
  find<QPushButton>("download-launcher-update")->click();
  ASSERT_TRUE(wait_for([&] { return shown("restart-for-launcher-update"); }));
  // The field is in another section and is filled while Updates is on screen: unsaved changes are
  // found across the whole form.
  type("wrapper", "gamemoderun");
  EXPECT_TRUE(page().settings_unsaved());
  find<QPushButton>("restart-for-launcher-update")->click();
  EXPECT_EQ(text("launcher-restart-error"),
            "Save or discard your settings changes before restarting.");
  EXPECT_EQ(feed_->restarts, 0);
  // Called directly because the Save button is hidden in this section.
  page().save_settings();
  ASSERT_TRUE(wait_for([&] { return !session_->save_in_flight(); }));
  EXPECT_FALSE(page().settings_unsaved());
  // The same button now goes through, since the form matches the stored settings again.
  find<QPushButton>("restart-for-launcher-update")->click();
  EXPECT_EQ(feed_->restarts, 1);
}

}  // namespace
}  // namespace vantor::ui

namespace vantor::ui {
namespace {

// The stored proxy password is read back when the page is built, so the form shows before it
// arrives: the form then takes it in, unless the user has typed one. The read is held until
// the test lets it through.
// Holds every read until opened.
class GatedStore final : public platform::CredentialStore {
 public:
  // Holds the reading thread and not the UI, so the page can be used while the password is still
  // on its way. The answer comes from the inner store once the gate opens.
  Result<std::optional<std::string>> read(const platform::CredentialKey& key) override {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
    return inner.read(key);
  }
  // Not held by the gate, so only reads are delayed.
  Status write(const platform::CredentialKey& key, std::string_view secret) override {
    return inner.write(key, secret);
  }
  Result<bool> remove(const platform::CredentialKey& key) override { return inner.remove(key); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

  platform::MemoryCredentialStore inner;

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class StoredPasswordSettingsPageTest : public SettingsPageTest {
 protected:
  // The password and the store have to be in place before the base class starts the session, which
  // takes its copy of credentials_ there.
  void SetUp() override {
    ASSERT_TRUE(gate_->inner.write(ls::kProxyPasswordKey, "stored"));
    credentials_ = gate_;
    SettingsPageTest::SetUp();
  }
  // Opens the gate first: the base class opens only the Java one, and a read still waiting here
  // could not finish.
  void TearDown() override {
    gate_->open();
    SettingsPageTest::TearDown();
  }
  std::shared_ptr<GatedStore> gate_ = std::make_shared<GatedStore>();
};

TEST_F(StoredPasswordSettingsPageTest, TheFormShowsThePasswordOnceItArrives) {
  section(5);
  auto* password = find<QLineEdit>("proxy-password");
  EXPECT_EQ(password->text(), "");
  gate_->open();
  ASSERT_TRUE(wait_for([&] { return password->text() == "stored"; }));
  // The password comes from the store, so filling it in is not a change by the user.
  EXPECT_FALSE(page().settings_unsaved());
}

TEST_F(StoredPasswordSettingsPageTest, APasswordTypedBeforeItArrivesStays) {
  section(5);
  type("proxy-password", "typed");
  gate_->open();
  // Waits on the pending flag and not on the field, because the field is expected not to change.
  ASSERT_TRUE(wait_for([&] { return !session_->state().proxy_password_pending; }));
  EXPECT_EQ(find<QLineEdit>("proxy-password")->text(), "typed");
  // The stored password reaches the workspace while the form keeps the typed one, so the two
  // differ and the form counts as unsaved.
  EXPECT_EQ(workspace().preferences.proxy_password, "stored");
  EXPECT_TRUE(page().settings_unsaved());
}

// A workspace that failed to load leaves the run read-only.
class ReadOnlySettingsPageTest : public SettingsPageTest {
 protected:
  void SetUp() override {
    broken_ = true;
    SettingsPageTest::SetUp();
  }
};

TEST_F(ReadOnlySettingsPageTest, SaveIsDisabledAndARefusalKeepsTheForm) {
  ASSERT_TRUE(session_->read_only());
  auto* save = find<QPushButton>("save-settings");
  EXPECT_FALSE(save->isEnabled());
  EXPECT_EQ(save->toolTip().toStdString(), ls::kReadOnlyWorkspace);
  EXPECT_TRUE(find<QPushButton>("cancel-settings")->isEnabled());
  type("width", "1920");
  // Goes past the disabled button, to show that saving refuses by itself in a read-only session.
  page().save_settings();
  EXPECT_EQ(view().notice, std::string(ls::kReadOnlyWorkspace));
  EXPECT_FALSE(page().saved());
  EXPECT_EQ(find<QLineEdit>("width")->text(), "1920") << "nothing of the form is lost";
  // The refused width is not taken over in memory either: the workspace keeps the default of 1280.
  EXPECT_EQ(workspace().preferences.width, 1280u);
}

}  // namespace
}  // namespace vantor::ui
