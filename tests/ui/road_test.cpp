// The user's road through the launcher, offscreen, over the real game service: create an
// instance from the versions of a loopback mirror, install it while watching the console,
// sign in, play the game stand-in (the machine's Java 17) and follow its output, stop it
// through "Stop Minecraft?", and see a failed launch with its banner and Retry launch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <set>

#include "game/java_test_support.h"
#include "game/service/game_service.h"
#include "game/service/play_support.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/workspace_records.h"
#include "page_doubles.h"
#include "support/temp_dir.h"
#include "test_paths.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"
#include "ui/windows.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using namespace doubles;

// Qt allows one application object per process, so an existing one is reused and a new one is made
// only when there is none. argc, name and argv are static because QApplication keeps referring to
// them for as long as it lives.
QApplication& road_application() {
  static int argc = 1;
  static char name[] = "road_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  return app ? *app : *static_cast<QApplication*>(QApplication::instance());
}

// Milliseconds, so each wait may take up to two minutes; a wait returns as soon as its condition
// holds, so a fast run does not pay for the limit.
constexpr int kPatience = 120'000;

class RoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(test::play_jars().client_jar.empty());
    mirror_ = new test::FakeGameMirror();
    test::add_test_release(*mirror_, test::play_release());
  }
  static void TearDownTestSuite() {
    delete mirror_;
    mirror_ = nullptr;
  }

  // The workspace is handed over as a file at the path VANTOR_WORKSPACE_FILE names, so it has to
  // be written before start_launcher_state. The pages are installed before the main window opens
  // for the same kind of reason.
  void SetUp() override {
    road_application();
    install_launcher_pages();
    ls::Workspace workspace;
    workspace.java_path = std::string(test::kRealJava17);
    workspace.memory_gb = 1;
    workspace.preferences.download_java = false;
    workspace.preferences.environment = "PLAY_ACTIONS=tagged,wait";
    workspace.preferences.console_on_launch = true;
    dir_.write("config/workspace.json",
               ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");

    game::service::GameServiceOptions options;
    options.sessions = sessions_;
    options.http_test.extra_ca_file = fs::path(VANTOR_TEST_CA_DIR) / "ca.pem";
    options.http_test.connect_to = mirror_->connect_to();
    ls::LauncherServices services;
    services.network = std::make_shared<OpenNetwork>();
    services.game_backend = std::make_shared<game::service::GameBackend>(std::move(options));
    auto account = std::make_unique<PageAccount>();
    // account_ is a plain pointer into an object the services own from the next line on, so it may
    // be used only while the session lives.
    account_ = account.get();
    services.account = std::move(account);
    services.norvale = std::make_shared<AnyBuild>();
    auto state = ls::start_launcher_state(wakes_->waker(), std::move(services));
    session_ = std::make_unique<Session>(std::move(state), wakes_);
    main_ = open_main_window(*session_);
    main_->resize(1100, 760);
  }
  // Workers stop first, then the windows go, and the session they were opened on goes last. main_
  // is a QPointer, so a window that is already gone reads as null and the delete does nothing.
  void TearDown() override {
    stop_view_workers();
    if (session_)
      for (auto& [id, editor] : session_->editor_windows()) delete editor;
    delete main_.data();
    session_.reset();
  }

  // A null scope gives null, and visible() and label() accept null too, giving false and an empty
  // string. The polling conditions can therefore name widgets that do not exist yet.
  template <class T = QWidget>
  T* in(QWidget* scope, const char* id) {
    return scope ? scope->findChild<T*>(id) : nullptr;
  }
  // isVisibleTo asks whether the widget would show if its window were shown, so the answer does
  // not depend on the window being on a display.
  static bool visible(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }
  static std::string label(QWidget* widget) {
    if (auto* l = qobject_cast<QLabel*>(widget)) return l->text().toStdString();
    if (auto* b = qobject_cast<QPushButton*>(widget)) return b->text().toStdString();
    return {};
  }
  bool wait(const std::function<bool()>& done) { return QTest::qWaitFor(done, kPatience); }
  std::optional<ls::GameJobView> job() const { return session_->job(); }

  static inline test::FakeGameMirror* mirror_ = nullptr;
  // Members are built in declaration order and both environment variables below take their paths
  // from dir_, so it must stay above them.
  test::TempDir dir_;
  test::ScopedEnv workspace_env_{"VANTOR_WORKSPACE_FILE", (dir_ / "config/workspace.json").c_str()};
  test::ScopedEnv data_env_{"VANTOR_DATA_DIR", (dir_ / "data").c_str()};
  std::shared_ptr<test::SessionDouble> sessions_ = std::make_shared<test::SessionDouble>();
  std::shared_ptr<UiWakeSource> wakes_ = UiWakeSource::create();
  PageAccount* account_ = nullptr;
  std::unique_ptr<Session> session_;
  QPointer<LauncherWindow> main_;
};

TEST_F(RoadTest, CreateInstallPlayFollowStopAndRetry) {
  // New instance: the version list arrives from the mirror.
  ASSERT_TRUE(wait([&] { return in(main_, "first-instance") != nullptr; }));
  in<QPushButton>(main_, "first-instance")->click();
  auto* versions = in<QComboBox>(main_, "minecraft-version");
  // The version list arrives asynchronously, so the test polls for the entry itself; on a timeout
  // the page's own catalog error becomes the failure message.
  ASSERT_TRUE(wait([&] { return versions->findText("1.21.1") >= 0; }))
      << label(in(main_, "catalog-error"));
  versions->setCurrentIndex(versions->findText("1.21.1"));
  in<QLineEdit>(main_, "instance-name")->setText("Road");
  in<QPushButton>(main_, "create-instance")->click();
  ASSERT_FALSE(main_->view().notice) << *main_->view().notice;

  // The new instance is selected and not installed yet.
  ASSERT_TRUE(wait([&] { return session_->workspace().instances.size() == 1; }));
  const ls::InstanceId id = session_->workspace().instances.front().id;
  ASSERT_TRUE(wait([&] { return main_->view().page().tag == PageTag::Library; }));
  EXPECT_EQ(session_->workspace().selected, id);
  ASSERT_TRUE(wait([&] { return label(in(main_, "instance-install-state")) == "Not installed"; }));

  // Install / verify opens the console of the instance in its editor window.
  in<QPushButton>(main_, "install")->click();
  ASSERT_TRUE(wait([&] { return session_->editor_window(id) != nullptr; }));
  LauncherWindow* editor = session_->editor_window(id);
  EXPECT_EQ(editor->view().page(), LauncherPage::console(id));
  std::set<std::string> statuses;
  bool progress_seen = false;
  // The condition also collects what the console shows at each poll. A status that comes and goes
  // between two polls is not seen, which is why the checks below ask for some status and not for
  // particular texts.
  ASSERT_TRUE(wait([&] {
    if (visible(in(editor, "console-task-message")))
      statuses.insert(label(in(editor, "console-task-message")));
    if (visible(in(editor, "install-progress"))) progress_seen = true;
    return job() && job()->phase == ls::kJobEnded;
  })) << (job() ? job()->status : "no job");
  EXPECT_FALSE(statuses.empty()) << "the job's status was shown while it ran";
  EXPECT_TRUE(progress_seen) << "the installation showed its progress";
  ASSERT_TRUE(wait([&] { return label(in(main_, "instance-install-state")) == "Installed"; }));

  // Play without an account opens the account page; signed in it runs the game.
  in<QPushButton>(main_, "play")->click();
  EXPECT_EQ(main_->view().page().tag, PageTag::Account);
  main_->view().navigate_back();
  account_->live = std::make_shared<LiveSession>();
  // The account double was changed behind the session's back, so the session is told to notify
  // before Play is clicked again.
  session_->notify();
  in<QPushButton>(main_, "play")->click();
  ASSERT_TRUE(wait([&] { return job() && job()->phase == ls::kJobRunning; }))
      << (job() ? job()->status : "no job");
  auto* output = in<QPlainTextEdit>(editor, "console-output");
  ASSERT_TRUE(wait([&] { return output->toPlainText().contains("Joined the world"); }));

  // Filtered by level, then by search.
  auto* level = in<QPushButton>(editor, "log-level");
  // The expected text keeps the indented "at" line although it has no level of its own: it belongs
  // to the error above it.
  level->menu()->actions()[2]->trigger();
  EXPECT_EQ(output->toPlainText().toStdString(),
            "[12:00:03] [Server thread/ERROR]: Failed to load datapack\n"
            "\tat fake.play.Game.main(Game.java:1)");
  // The level goes back to the first entry before the search, because the creeper line is a WARN
  // and the error filter would hide it.
  level->menu()->actions()[0]->trigger();
  in<QLineEdit>(editor, "console-search")->setText("creeper");
  EXPECT_EQ(output->toPlainText().toStdString(),
            "[12:00:02] [Render thread/WARN]: Texture missing: creeper.png");
  in<QLineEdit>(editor, "console-search")->clear();

  // Kill asks first, then stops the game.
  auto* kill = in<QPushButton>(editor, "instance-kill");
  ASSERT_TRUE(kill && kill->isEnabled());
  kill->click();
  // The dialog is looked up right after the click, so the click has to return while the question
  // is still open; a blocking dialog would hold the test here.
  auto* dialog = in<QMessageBox>(editor, "stop-game-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->text(), "Stop Minecraft?");
  EXPECT_EQ(job()->phase, ls::kJobRunning) << "nothing stops before the answer";
  in<QPushButton>(dialog, "confirm-stop-game")->click();
  ASSERT_TRUE(wait([&] { return job() && !job()->active(); }));

  // A launch that fails shows Retry launch on the console and the banner in the library.
  session_->state().workspace.preferences.environment = "PLAY_ACTIONS=exit:3";
  in<QPushButton>(main_, "play")->click();
  ASSERT_TRUE(wait([&] { return job() && job()->phase == ls::kJobFailed; }));
  ASSERT_TRUE(wait([&] { return visible(in(editor, "retry-launch")); }));
  EXPECT_TRUE(wait([&] { return visible(in(main_, "launch-error")); }))
      << "the library reports the failure";
  // The environment is put back before Retry launch is clicked; left at "exit:3" the second launch
  // would end as the first did and the wait for a running job would time out.
  session_->state().workspace.preferences.environment = "PLAY_ACTIONS=tagged,wait";
  in<QPushButton>(editor, "retry-launch")->click();
  ASSERT_TRUE(wait([&] { return job() && job()->phase == ls::kJobRunning; }));
  // The second game also waits until it is stopped, so it is ended here and not left running into
  // TearDown.
  in<QPushButton>(editor, "instance-kill")->click();
  in<QPushButton>(in(editor, "stop-game-dialog"), "confirm-stop-game")->click();
  ASSERT_TRUE(wait([&] { return job() && !job()->active(); }));
}

}  // namespace
}  // namespace vantor::ui
