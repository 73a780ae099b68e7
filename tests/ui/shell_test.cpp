// The shell over one Session: wakes, addresses, navigation, close guards and Play.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "launcher_state/launcher_state_doubles.h"
#include "launcher_state/workspace_model.h"
#include "layout_check.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"
#include "ui/app.h"
#include "ui/content/content_work.h"
#include "ui/instance_frame.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"
#include "ui/theme.h"
#include "ui/windows.h"
#include "test_application.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
using ls::testing::Harness;
using ls::testing::make_instance;

QApplication& application() {
  static int argc = 1;
  static char name[] = "shell_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  return app ? *app : *static_cast<QApplication*>(QApplication::instance());
}

bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  void TearDown() override {
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (!widget->parentWidget()) windows.emplace_back(widget);
    for (const QPointer<QWidget>& window : windows) delete window.data();
    // A content browser searches as it opens; its worker must not outlive the harness.
    stop_view_workers();
    content::set_content_network_test_options(std::nullopt);
    session_.reset();
  }

  // A workspace with instances 1 and 2, a state over the doubles and a Session on it.
  Session& start(ls::WorkspaceWriter writer = {}) {
    ls::Workspace workspace;
    workspace.instances = {make_instance(1, "Alpha"), make_instance(2, "Beta")};
    workspace.next_id = 3;
    harness_.write_workspace(workspace);
    auto state = harness_.start(std::move(writer));
    session_ = std::make_unique<Session>(std::move(state), harness_.wake_source());
    session_->set_url_opener([this](const QUrl& url) { opened_.push_back(url.toString()); });
    return *session_;
  }
  LauncherWindow& main_window() {
    if (!main_) main_ = open_main_window(*session_);
    return *main_;
  }
  // A whole run's start over the doubles.
  LauncherRunOptions run_options() {
    LauncherRunOptions options;
    options.services = [this] {
      ls::LauncherServices services;
      services.network = harness_.network;
      services.game_backend = harness_.backend;
      services.account = std::make_unique<ls::testing::FakeAccount>();
      services.norvale = harness_.builds;
      services.credentials = harness_.credentials;
      return services;
    };
    return options;
  }
  ls::testing::FakeGameService& service() { return *harness_.service; }
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void set_job(ls::InstanceId id, uint8_t phase, SharedCancelFlag flag = make_cancel_flag()) {
    service().job_view = ls::GameJobView{id, phase, "The game crashed", {}, std::move(flag), {}};
  }

  Harness harness_;
  std::unique_ptr<Session> session_;
  QPointer<LauncherWindow> main_;
  std::vector<QString> opened_;
};

TEST_F(ShellTest, WakesWhileTheUiIsBusyCollapseIntoOneApplication) {
  Session& session = start();
  const UiWaker waker = session.waker();
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) waker(std::chrono::nanoseconds::zero());
  });
  worker.join();
  ASSERT_TRUE(wait_for([&] { return session.applications() >= 1; }));
  // A later wake is a new application; had the hundred left a second one behind it would
  // have arrived first.
  waker(std::chrono::nanoseconds::zero());
  ASSERT_TRUE(wait_for([&] { return session.applications() >= 2; }));
  settle();
  EXPECT_EQ(session.applications(), 2u);
}

TEST_F(ShellTest, OnlyHttpsAddressesWithoutCredentialsAreOpened) {
  struct Case {
    const char* address;
    bool opened;
  } cases[] = {
      {"https://accounts.example/sign-in?x=1", true},
      {"http://accounts.example/sign-in", false},
      {"file:///etc/passwd", false},
      {"https://user:secret@accounts.example/", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  Session& session = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(may_open_address(c.address), c.opened);
    opened_.clear();
    harness_.account->next.address_to_open = c.address;
    std::optional<SessionEvent> event;
    auto connection = QObject::connect(&session, &Session::results_applied,
                                       [&](const SessionEvent& e) { event = e; });
    const uint64_t before = session.applications();
    session.waker()(std::chrono::nanoseconds::zero());
    ASSERT_TRUE(wait_for([&] { return session.applications() > before; }));
    QObject::disconnect(connection);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u);
  }
}

TEST_F(ShellTest, SettingsAfterAccountReturnsToThePageBeforeAccount) {
  start();
  Launcher& view = main_window().view();
  view.navigate_to_page(LauncherPage::of(PageTag::NewInstance));
  view.navigate_to_page(LauncherPage::of(PageTag::Account));
  view.navigate_to_page(LauncherPage::of(PageTag::Settings));
  view.navigate_back();
  EXPECT_EQ(view.page().tag, PageTag::NewInstance);
}

TEST_F(ShellTest, LibraryHandsInstancePagesToOneEditorWindow) {
  Session& session = start();
  Launcher& library = main_window().view();
  library.navigate_to_page(LauncherPage::console(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  EXPECT_EQ(library.page().tag, PageTag::Library);
  LauncherWindow* editor = session.editor_window(1);
  EXPECT_EQ(editor->view().page(), LauncherPage::console(1));
  EXPECT_EQ(editor->windowTitle(), "Edit instance — Alpha");

  library.navigate_to_page(LauncherPage::instance_files(1, 3));
  ASSERT_TRUE(wait_for([&] { return editor->view().page().tag == PageTag::InstanceFiles; }));
  EXPECT_EQ(session.editor_windows().size(), 1u);
  EXPECT_EQ(editor->view().active_section(), InstanceSection::OtherLogs);
}

TEST_F(ShellTest, AContentOperationKeepsItsSectionAndSaysSo) {
  Session& session = start();
  main_window().view().navigate_to_page(LauncherPage::content(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  Launcher& editor = session.editor_window(1)->view();
  ASSERT_EQ(editor.page(), LauncherPage::content(1));
  editor.content_operation_running = true;
  // The section the operation works in is accepted: it is only shown again.
  editor.open_instance_section(1, InstanceSection::Content);
  EXPECT_FALSE(editor.notice.has_value()) << editor.notice.value_or("");
  EXPECT_EQ(editor.page(), LauncherPage::content(1));
  for (InstanceSection other :
       {InstanceSection::Shaders, InstanceSection::Console, InstanceSection::Worlds}) {
    editor.set_notice(std::nullopt);
    editor.open_instance_section(1, other);
    EXPECT_EQ(editor.notice,
              "Finish or cancel the current content operation before changing sections.");
    EXPECT_EQ(editor.page(), LauncherPage::content(1));
    EXPECT_EQ(editor.content_kind, ContentKind::Mods);
  }
  // A pending file operation keeps its own words, for every section.
  editor.content_operation_running = false;
  editor.local_file_operation_pending = true;
  editor.open_instance_section(1, InstanceSection::Content);
  EXPECT_EQ(editor.notice, "Finish or cancel the current file operation before changing sections.");
  editor.local_file_operation_pending = false;
}

// The help popover opens over no control of the Mods page, at the default scale and at the
// largest one, in the smallest window too; where no free place holds its whole text, its text
// scrolls inside it.
TEST_F(ShellTest, TheHelpPopoverCoversNoControlOfTheModsPage) {
  load_launcher_fonts(application());
  install_launcher_pages();
  Session& session = start();
  main_window().view().navigate_to_page(LauncherPage::content(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  LauncherWindow* window = session.editor_window(1);
  window->show();
  const test_app::ScaleReset reset;
  for (const float scale : {1.0f, 1.75f}) {
    session.state().workspace.preferences.ui_scale = scale;
    session.notify();
    for (const QSize size : {QSize(800, 560), QSize(800, 750), QSize(1200, 900)}) {
      window->resize(size);
      settle();
      const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                " at " + std::to_string(scale);
      auto* help = window->findChild<QPushButton*>("instance-help");
      ASSERT_TRUE(help);
      help->click();
      settle();
      auto* popover = window->findChild<QWidget*>("instance-help-popover");
      ASSERT_TRUE(popover && popover->isVisible());
      const QRect shown = popover->geometry();
      for (QWidget* control : window->findChildren<QWidget*>()) {
        const bool counts = qobject_cast<QAbstractButton*>(control) ||
                            qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control);
        if (!counts || control == help || !control->isVisible() || popover->isAncestorOf(control))
          continue;
        EXPECT_FALSE(QRect(control->mapToGlobal(QPoint(0, 0)), control->size()).intersects(shown))
            << where << " covers " << control->objectName().toStdString() << " "
            << test_layout::describe(control);
      }
      EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown))
          << where;
      // What does not fit scrolls: the end of the text can be reached.
      auto* scroll = popover->findChild<QScrollArea*>("instance-help-scroll");
      ASSERT_TRUE(scroll);
      EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << where;
      if (!scroll->verticalScrollBar()->isVisible()) {
        EXPECT_LE(scroll->widget()->height(), scroll->viewport()->height()) << where;
      }
      popover->hide();
      help->setChecked(false);
    }
  }
}

TEST_F(ShellTest, PlayAndInstallFollowTheAccountAndConsoleRules) {
  Session& session = start();
  Launcher& view = main_window().view();
  // Play without a session opens the account page and asks nothing of the state.
  view.request_instance_play(1, true);
  EXPECT_EQ(view.page().tag, PageTag::Account);
  EXPECT_TRUE(service().plays.empty());
  // Install is accepted signed out and shows the instance's console in its editor window.
  view.request_instance_play(1, false);
  ASSERT_EQ(service().plays.size(), 1u);
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  EXPECT_EQ(session.editor_window(1)->view().page(), LauncherPage::console(1));
  // A content operation anywhere refuses Play with the state's text.
  harness_.account->signed_in = std::make_shared<ls::testing::FakeSession>();
  session.start_content_operation();
  view.request_instance_play(2, true);
  EXPECT_EQ(view.notice, "Wait for instance file operations to finish");
}

TEST_F(ShellTest, StopGameSetsOnlyTheFlagSeenWhenTheDialogOpened) {
  Session& session = start();
  const SharedCancelFlag seen = make_cancel_flag();
  set_job(1, ls::kJobRunning, seen);
  // The same instance started again: a new job with a new flag.
  const SharedCancelFlag next = make_cancel_flag();
  set_job(1, ls::kJobRunning, next);
  session.stop_game(1, seen);
  EXPECT_FALSE(seen->is_cancelled());
  EXPECT_FALSE(next->is_cancelled());
  session.stop_game(2, next);
  EXPECT_FALSE(next->is_cancelled());
  set_job(1, ls::kJobEnded, next);
  session.stop_game(1, next);
  EXPECT_FALSE(next->is_cancelled());
  set_job(1, ls::kJobRunning, next);
  session.stop_game(1, next);
  EXPECT_TRUE(next->is_cancelled());
}

TEST_F(ShellTest, KillAsksBeforeStoppingTheRunningGame) {
  Session& session = start();
  const SharedCancelFlag flag = make_cancel_flag();
  set_job(1, ls::kJobRunning, flag);
  session.notify();
  main_window().view().navigate_to_page(LauncherPage::console(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  Launcher& editor = session.editor_window(1)->view();
  auto* kill = editor.findChild<QPushButton*>("instance-kill");
  ASSERT_TRUE(kill && kill->isEnabled());
  EXPECT_EQ(editor.findChild<InstanceFrame*>()->status_text(), "Running");
  kill->click();
  auto* dialog = editor.findChild<QMessageBox*>("stop-game-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Stop Minecraft?");
  EXPECT_EQ(dialog->text(), "Stop Minecraft?")
      << "the question heads the dialog, not only its title bar";
  EXPECT_EQ(dialog->defaultButton(), dialog->button(QMessageBox::Cancel))
      << "Enter keeps the game running";
  EXPECT_FALSE(flag->is_cancelled());
  editor.findChild<QPushButton*>("confirm-stop-game")->click();
  EXPECT_TRUE(flag->is_cancelled());
  EXPECT_EQ(editor.findChild<InstanceFrame*>()->status_text(), "Stopping…");
  EXPECT_FALSE(kill->isEnabled());
}

TEST_F(ShellTest, MainWindowRefusesWhileAGameRunsAndShowsItsConsole) {
  Session& session = start();
  harness_.account->sign_in_pending = true;
  set_job(2, ls::kJobRunning);
  LauncherWindow& window = main_window();
  EXPECT_FALSE(window.close());
  EXPECT_EQ(window.view().notice, close_refusal_text(CloseRefusal::GameActive));
  EXPECT_EQ(harness_.account->cancels, 1);
  ASSERT_TRUE(wait_for([&] { return session.editor_window(2) != nullptr; }));
  EXPECT_EQ(session.editor_window(2)->view().page(), LauncherPage::console(2));
  // The refusal goes by itself once the game has ended.
  set_job(2, ls::kJobEnded);
  session.notify();
  EXPECT_FALSE(window.view().notice.has_value());
}

TEST_F(ShellTest, PendingSaveMakesTheMainWindowWaitThenCloseByItself) {
  ls::testing::GatedWriter writer(false);
  Session& session = start(writer.writer());
  ASSERT_TRUE(session.select_instance(2));
  LauncherWindow& window = main_window();
  QPointer<LauncherWindow> weak(&window);
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.view().close_pending);
  EXPECT_TRUE(window.findChild<QWidget*>("close-notice")->isVisibleTo(&window));
  writer.open();
  ASSERT_TRUE(wait_for([&] { return !weak; }));
}

TEST_F(ShellTest, FailedSaveRefusesTheCloseUntilRetried) {
  ls::testing::GatedWriter writer(false);
  writer.fail_next("disk full");
  writer.open();
  Session& session = start(writer.writer());
  ASSERT_TRUE(session.select_instance(2));
  ASSERT_TRUE(wait_for([&] { return session.save_failed(); }));
  LauncherWindow& window = main_window();
  auto* retry = window.findChild<QPushButton*>("retry-save");
  EXPECT_TRUE(retry->isVisibleTo(&window));
  EXPECT_FALSE(window.close());
  EXPECT_EQ(window.view().notice, close_refusal_text(CloseRefusal::SaveFailed));
  retry->click();
  ASSERT_TRUE(wait_for([&] { return !session.save_failed() && !session.save_in_flight(); }));
  EXPECT_FALSE(retry->isVisibleTo(&window));
  EXPECT_FALSE(window.view().notice.has_value());
}

TEST_F(ShellTest, EditorRefusesWhileItsContentBrowserWorks) {
  // The browser's first search goes to the loopback fake.
  test::FakeModrinth fake;
  content::ContentNetworkTestOptions options;
  options.modrinth = fake.options(
      std::make_shared<game::modrinth::ModrinthRequestState>(std::chrono::steady_clock::now()));
  options.downloads.extra_ca_file = test::test_ca_file();
  options.downloads.connect_to = fake.connect_to();
  content::set_content_network_test_options(options);
  Session& session = start();
  main_window().view().navigate_to_page(LauncherPage::console(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  open_content_browser_window(session, 1, ContentKind::ShaderPacks);
  ASSERT_TRUE(wait_for([&] { return session.browser_window(1) != nullptr; }));
  Launcher& browser = session.browser_window(1)->view();
  EXPECT_EQ(browser.title(), "Download Shader Packs — Alpha");
  browser.content_operation_running = true;
  LauncherWindow* editor = session.editor_window(1);
  EXPECT_FALSE(editor->close());
  EXPECT_EQ(editor->view().notice, close_refusal_text(CloseRefusal::EditorBrowserBusy));
  EXPECT_FALSE(session.browser_window(1)->close());
  EXPECT_EQ(browser.notice, close_refusal_text(CloseRefusal::BrowserBusy));
  // The operation ends: the editor's refusal disappears without a click.
  browser.content_operation_running = false;
  session.notify();
  EXPECT_FALSE(editor->view().notice.has_value());
}

TEST_F(ShellTest, RenderFollowsScaleBannersAndTheFailedJob) {
  Session& session = start();
  Launcher& view = main_window().view();
  session.state().workspace.preferences.ui_scale = 1.25f;
  session.notify();
  EXPECT_DOUBLE_EQ(view.rem_px(), 20);
  EXPECT_EQ(view.font().pixelSize(), 18);  // 17.5 px rounded to the toolkit's whole pixels
  set_job(1, ls::kJobFailed);
  session.notify();
  auto* banner = view.findChild<QWidget*>("launch-error");
  EXPECT_TRUE(banner->isVisibleTo(&view));
  // A notice equal to the status message is shown once, in the state banner.
  session.state().notice = "Saving failed";
  view.notice = "Saving failed";
  view.render();
  EXPECT_TRUE(view.findChild<QWidget*>("state-error")->isVisibleTo(&view));
  EXPECT_FALSE(view.findChild<QWidget*>("view-error")->isVisibleTo(&view));
}

// Where every shown widget of the page lies in its window; the banners' band counts as one.
std::map<QWidget*, QRect> page_geometry(QWidget& window) {
  std::map<QWidget*, QRect> placed;
  QWidget* band = window.findChild<QWidget*>("banner-band");
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!widget->isVisible() || (band && band->isAncestorOf(widget))) continue;
    placed[widget] = QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
  }
  return placed;
}

// A banner has a band of its own under the bar: its coming and going moves nothing under the
// pointer and covers nothing of the page, in the library and in an instance window, at the
// default scale and the largest. One banner shows at a time, the newest; the others are a
// click away. The notice can be put away.
TEST_F(ShellTest, BannersNeverMoveOrCoverThePage) {
  load_launcher_fonts(application());
  install_launcher_pages();
  Session& session = start();
  ASSERT_TRUE(session.select_instance(1));
  // The failure is the banner's to report, not the console's.
  session.state().workspace.preferences.console_on_error = false;
  LauncherWindow& window = main_window();
  window.show();
  window.view().open_instance_section(2, InstanceSection::Settings);
  ASSERT_TRUE(wait_for([&] { return session.editor_window(2) != nullptr; }));
  LauncherWindow& editor = *session.editor_window(2);
  editor.show();
  const test_app::ScaleReset reset;
  for (const float scale : {1.0f, 1.75f}) {
    session.state().workspace.preferences.ui_scale = scale;
    session.notify();
    for (LauncherWindow* shown : {&window, &editor}) {
      Launcher& view = shown->view();
      shown->resize(800, 560);
      settle();
      const std::string where =
          (shown == &window ? "library" : "editor") + std::string(" at ") + std::to_string(scale);
      const auto before = page_geometry(*shown);
      ASSERT_FALSE(before.empty());
      const std::function<void()> raise[] = {
          [&] { view.set_notice("Cannot open the folder"); },
          [&] {
            set_job(2, ls::kJobFailed);
            session.notify();
          },
          [&] {
            session.state().notice = "Saving failed";
            session.notify();
          },
          [&] {
            view.close_pending = true;
            view.render();
          },
      };
      const char* const newest[] = {"view-error", "launch-error", "state-error",
                                    "close-notice-text"};
      for (const auto& step : raise) {
        const size_t index = static_cast<size_t>(&step - raise);
        step();
        settle();
        auto* banners = view.findChild<QWidget*>("banners");
        ASSERT_TRUE(banners && banners->isVisible()) << where << " banner " << index;
        EXPECT_EQ(page_geometry(*shown), before) << where << " banner " << index;
        const QRect band(banners->mapTo(&view, QPoint(0, 0)), banners->size());
        EXPECT_FALSE(band.intersects(view.findChild<InstanceFrame*>()->geometry()))
            << where << " banner " << index;
        EXPECT_TRUE(view.findChild<QWidget*>(newest[index])->isVisible())
            << where << ": the newest banner shows";
      }
      EXPECT_EQ(view.findChildren<QLabel*>("view-error").size(), 1);
      // Four banners, one at a time: "next" walks through them all.
      auto* next = view.findChild<QAbstractButton*>("next-banner");
      ASSERT_TRUE(next && next->isVisible()) << where;
      std::set<std::string> seen;
      for (int click = 0; click < 4; ++click) {
        for (const char* id : newest)
          if (view.findChild<QWidget*>(id)->isVisible()) seen.insert(id);
        next->click();
        settle();
        EXPECT_EQ(page_geometry(*shown), before) << where;
      }
      EXPECT_EQ(seen.size(), 4u) << where;
      // Put away, each banner leaves the band as it was.
      view.close_pending = false;
      set_job(2, ls::kJobEnded);
      session.state().notice.reset();
      session.notify();
      settle();
      auto* dismiss = view.findChild<QPushButton*>("dismiss-notice");
      ASSERT_TRUE(dismiss && dismiss->isVisible()) << where;
      dismiss->click();
      settle();
      EXPECT_FALSE(view.notice.has_value());
      EXPECT_FALSE(view.findChild<QWidget*>("banners")->isVisible()) << where;
      EXPECT_EQ(page_geometry(*shown), before) << where;
    }
  }
}

// A notice is about where it was raised: leaving the page, or the work it waited for ending,
// takes it away, and another window's refused request shows only in that window.
TEST_F(ShellTest, ANoticeStaysWhereItWasRaised) {
  Session& session = start();
  Launcher& view = main_window().view();
  const auto shown = [](Launcher& in, const char* id) {
    auto* label = in.findChild<QLabel*>(id);
    return label && label->isVisibleTo(&in) ? label->text().toStdString() : std::string();
  };
  view.set_notice("Cannot open the folder");
  EXPECT_EQ(shown(view, "view-error"), "Cannot open the folder");
  view.navigate_to_page(LauncherPage::of(PageTag::Settings));
  EXPECT_EQ(shown(view, "view-error"), "");

  view.navigate_to_page(LauncherPage::library());
  view.local_file_operation_pending = true;
  view.open_instance_section(1, InstanceSection::Worlds);
  EXPECT_NE(shown(view, "view-error"), "");
  view.local_file_operation_pending = false;
  session.notify();
  EXPECT_EQ(shown(view, "view-error"), "") << "the wait it asked for is over";

  view.navigate_to_page(LauncherPage::console(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  Launcher& editor = session.editor_window(1)->view();
  editor.show_outcome(session.run([](ls::LauncherState& state) {
    return ls::set_status_message(state, Status(fail("Enter a name of at most 40 characters")));
  }));
  EXPECT_EQ(shown(editor, "state-error"), "Enter a name of at most 40 characters");
  EXPECT_EQ(shown(view, "state-error"), "") << "the library asked nothing";
  // A failed save is the whole launcher's news.
  session.state().notice = "Saving failed";
  session.notify();
  EXPECT_EQ(shown(view, "state-error"), "Saving failed");
}

// The scale reaches every widget, at the start and when it changes: those with a style sheet
// of their own too, which the toolkit passes no later font on to, while sizes of their own
// (a small status, a large heading) stay relative to the scaled base and keep their weight.
TEST_F(ShellTest, EveryWidgetFollowsTheInterfaceScale) {
  load_launcher_fonts(application());  // the 14 px base of a real start
  install_launcher_pages();
  Session& session = start();
  session.state().workspace.preferences.ui_scale = 1.5f;
  LauncherWindow& library = main_window();
  library.view().navigate_to_page(LauncherPage::console(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  LauncherWindow& editor = *session.editor_window(1);
  struct Case {
    QWidget* root;
    const char* name;
    int px;  // at scale 1
  };
  const Case cases[] = {
      {&library, "launch-error", 14},         // an alert
      {&library, "library-count", 14},        // a muted label
      {&editor, "instance-nav-version", 14},  // a section button, made on first use
      {&editor, "instance-status", 12},       // a muted label of its own size
      {&editor, "console-heading", 18},       // a semibold heading
  };
  const auto expect_scale = [&](double scale) {
    for (const Case& c : cases) {
      auto* widget = c.root->findChild<QWidget*>(c.name);
      ASSERT_NE(widget, nullptr) << c.name;
      widget->ensurePolished();
      EXPECT_EQ(widget->font().pixelSize(), std::lround(c.px * scale)) << c.name << " at " << scale;
    }
    EXPECT_EQ(editor.findChild<QWidget*>("console-heading")->font().weight(), QFont::DemiBold);
    // Icons keep their size beside the text.
    const int icon = static_cast<int>(std::lround(16 * scale));
    EXPECT_EQ(library.findChild<QPushButton*>("account")->iconSize(), QSize(icon, icon))
        << "at " << scale;
  };
  expect_scale(1.5);
  session.state().workspace.preferences.ui_scale = 1;
  session.notify();
  expect_scale(1);
  session.state().workspace.preferences.ui_scale = 1.5f;
  session.notify();
  expect_scale(1.5);
  session.state().workspace.preferences.ui_scale = 1;
  session.notify();
}

TEST_F(ShellTest, BusyEditorRefusesItsCloseAndTheMainWindowsUntilItsWorkEnds) {
  Session& session = start();
  main_window().view().navigate_to_page(LauncherPage::console(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  LauncherWindow* editor = session.editor_window(1);
  editor->view().local_file_operation_pending = true;
  EXPECT_FALSE(editor->close());
  EXPECT_EQ(editor->view().notice, close_refusal_text(CloseRefusal::EditorBusy));
  EXPECT_FALSE(main_window().close());
  EXPECT_EQ(main_window().view().notice, close_refusal_text(CloseRefusal::WindowsBusy));
  // The work ends: both refusals go without a click, and the editor closes.
  editor->view().local_file_operation_pending = false;
  session.notify();
  EXPECT_FALSE(editor->view().notice.has_value());
  EXPECT_FALSE(main_window().view().notice.has_value());
  QPointer<LauncherWindow> weak(editor);
  EXPECT_TRUE(editor->close());
  ASSERT_TRUE(wait_for([&] { return !weak || !weak->isVisible(); }));
}

TEST_F(ShellTest, FailedSaveWithoutASaveWorkerAsksToCloseWithoutSaving) {
  Session& session = start();
  // The save worker is gone: its channel is closed, and the last save failed.
  session.state().save_sender->close();
  session.state().save_error = "disk full";
  LauncherWindow& window = main_window();
  QPointer<LauncherWindow> weak(&window);
  EXPECT_FALSE(window.close());
  auto* dialog = window.findChild<QMessageBox*>("close-without-saving-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Close without saving?");
  EXPECT_EQ(dialog->text(), "Close without saving?");
  EXPECT_EQ(dialog->informativeText(), "Changes could not be saved in this run.");
  EXPECT_EQ(dialog->icon(), QMessageBox::NoIcon) << "the theme's look, not a stock image";
  QAbstractButton* leave = nullptr;
  for (QAbstractButton* button : dialog->buttons())
    if (button->text() == "Close without saving") leave = button;
  ASSERT_TRUE(leave);
  leave->click();
  ASSERT_TRUE(wait_for([&] { return !weak || !weak->isVisible(); }));
}

// Names and server texts are shown as written, never read as markup: the title row, the
// banners and the view's notice, and the tooltip that names an instance.
TEST_F(ShellTest, NamesAndServerTextsAreShownAsWritten) {
  // The library page with its inspector, not a placeholder.
  install_launcher_pages();
  Session& session = start();
  const std::string name = "<a href=\"https://example.com\">Alpha</a>";
  session.state().workspace.instances[0].name = name;
  ASSERT_TRUE(session.select_instance(1));
  Launcher& library = main_window().view();
  service().job_view =
      ls::GameJobView{1, ls::kJobFailed, "<b>Server</b> refused", {}, make_cancel_flag(), {}};
  session.state().notice = "<i>Saving failed</i>";
  library.notice = "Cannot open <b>" + name + "</b>";
  session.notify();
  // One banner shows at a time; "next" brings each of the others.
  auto* next = library.findChild<QAbstractButton*>("next-banner");
  ASSERT_TRUE(next);
  for (const char* id : {"launch-error", "state-error", "view-error"}) {
    auto* label = library.findChild<QLabel*>(id);
    ASSERT_TRUE(label);
    for (int click = 0; click < 3 && !label->isVisibleTo(&library); ++click) next->click();
    ASSERT_TRUE(label->isVisibleTo(&library)) << id;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << id;
  }
  auto* inspector_name = library.findChild<QLabel*>("instance-inspector-name");
  ASSERT_TRUE(inspector_name);
  QTextDocument tip;
  tip.setHtml(inspector_name->toolTip());
  EXPECT_EQ(tip.toPlainText(), QString::fromStdString(name));

  library.navigate_to_page(LauncherPage::console(1));
  ASSERT_TRUE(wait_for([&] { return session.editor_window(1) != nullptr; }));
  auto* title = session.editor_window(1)->findChild<QLabel*>("instance-window-title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_TRUE(title->text().endsWith(QString::fromStdString(name)));
}

// A managed start shows the notice of a rolled-back update only for a `recovered` file, and
// writes `ready` once the main window has drawn, not when it opens.
TEST_F(ShellTest, ManagedStartReportsReadyAfterTheFirstFrame) {
  for (const bool recovered_file : {true, false}) {
    test::TempDir session_dir;
    if (recovered_file)
      session_dir.write("recovered", "");
    else
      std::filesystem::create_directories(session_dir / "recovered");
    harness_.write_workspace(ls::Workspace{});
    launcher_update::StartMode mode;
    mode.kind = launcher_update::StartMode::Kind::ManagedSession;
    mode.session_dir = session_dir.path();
    auto run = start_launcher_windows(application(), mode, run_options());
    ASSERT_TRUE(run) << run.error().full_text();
    EXPECT_FALSE(std::filesystem::exists(session_dir / "ready")) << "opening is not drawing";
    EXPECT_EQ((*run)->main_window()->view().notice,
              recovered_file ? std::optional<std::string>(kRecoveredNotice) : std::nullopt);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(session_dir / "ready"); }));
    run->reset();
  }
}

// The start opens the window without reaching the credential store; the stored proxy
// password is read when Settings, which shows it, is first opened.
TEST_F(ShellTest, TheStoredProxyPasswordIsReadWhenSettingsOpen) {
  ASSERT_TRUE(harness_.credentials->write(ls::kProxyPasswordKey, "stored"));
  harness_.write_workspace(ls::Workspace{});
  auto run = start_launcher_windows(application(), launcher_update::StartMode{}, run_options());
  ASSERT_TRUE(run) << run.error().full_text();
  const ls::LauncherState& state = (*run)->session()->state();
  ASSERT_TRUE(wait_for([&] { return (*run)->main_window()->first_frame_drawn(); }));
  settle();
  EXPECT_TRUE(state.proxy_password_pending);
  EXPECT_EQ(state.workspace.preferences.proxy_password, "");
  (*run)->main_window()->findChild<QPushButton*>("settings")->click();
  ASSERT_TRUE(wait_for([&] { return !state.proxy_password_pending; }));
  EXPECT_EQ(state.workspace.preferences.proxy_password, "stored");
  run->reset();
}

// No transfer competes with the window being built: the version list load begins once the
// main window has drawn its first frame.
TEST_F(ShellTest, TheVersionListLoadStartsAfterTheFirstFrame) {
  harness_.write_workspace(ls::Workspace{});
  auto run = start_launcher_windows(application(), launcher_update::StartMode{}, run_options());
  ASSERT_TRUE(run) << run.error().full_text();
  ASSERT_TRUE(harness_.backend->last);
  EXPECT_EQ(harness_.backend->last->version_loads, 0);
  ASSERT_TRUE(wait_for([&] { return (*run)->main_window()->first_frame_drawn(); }));
  ASSERT_TRUE(wait_for([&] { return harness_.backend->last->version_loads == 1; }));
  settle();
  EXPECT_EQ(harness_.backend->last->version_loads, 1);
  run->reset();
}

// The icon is drawn only after the first frame, for the main window and the windows after it.
TEST_F(ShellTest, WindowsCarryTheLauncherMarkOnceTheFirstFrameIsDrawn) {
  harness_.write_workspace(ls::Workspace{});
  auto run = start_launcher_windows(application(), launcher_update::StartMode{}, run_options());
  ASSERT_TRUE(run) << run.error().full_text();
  LauncherWindow* window = (*run)->main_window();
  ASSERT_TRUE(wait_for([&] { return window->first_frame_drawn(); }));
  const qint64 mark = launcher_mark().cacheKey();
  ASSERT_TRUE(wait_for([&] { return window->windowIcon().cacheKey() == mark; }));
  ASSERT_TRUE(window->windowHandle());
  EXPECT_EQ(window->windowHandle()->icon().cacheKey(), mark);
  EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), mark);
  run->reset();
}

}  // namespace
}  // namespace vantor::ui
