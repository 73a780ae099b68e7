// The launcher's main road in its real windows over the real services: a remembered Lumwing
// account is restored, an instance is created from the game maker's version list, installed,
// played and stopped, and its console shows what the game printed. Every service is a
// loopback fake; the game is the Java stand-in compiled from tests/fixtures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "../game/accounts_test_support.h"
#include "game/java_test_support.h"
#include "launcher_state/launcher_services.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/workspace_records.h"
#include "support/fake_game_mirror.h"
#include "support/fake_lumwing.h"
#include "support/fake_lumwing_sessions.h"
#include "support/play_stand_in.h"
#include "support/temp_dir.h"
#include "test_paths.h"
#include "ui/app.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/windows.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;

constexpr const char* kRelease = "1.21.1";
// Start() passes this address to the services as the agent's download address, and the suite setup
// has the mirror serve the jar at exactly this string, so both uses have to stay in step.
constexpr const char* kAgentUrl = "https://authlib-injector.yushi.moe/artifact/test/agent.jar";
constexpr int kWaitMs = 60000;

// QApplication keeps references to argc and argv for its whole life, so they are static and not
// locals. If an application already exists at the first call, app stays null and the existing one
// is returned; otherwise the one created here lives until the process ends.
QApplication& application() {
  static int argc = 1;
  static char name[] = "play_road_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  return app ? *app : *static_cast<QApplication*>(QApplication::instance());
}

// The game mirror is shared by the whole suite, while the temporary directory, environment
// variables, account service and launcher run are new for each test. A test writes
// config/workspace.json first and then starts the launcher, because the file has to be there when
// the workspace is loaded.
class PlayRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(test::play_jars().client_jar.empty());
    mirror_ = new test::FakeGameMirror();
    test::add_test_release(*mirror_, test::play_release(kRelease));
    // The agent project's artifact service is served by the same mirror.
    mirror_->answer_as(test::kAgentArtifactHost);
    mirror_->serve(kAgentUrl, test::read_file(test::play_jars().agent_jar));
  }
  // Clearing the pointer after the delete leaves the suite in its initial state, so a repeated run
  // in the same process can set it up again.
  static void TearDownTestSuite() {
    delete mirror_;
    mirror_ = nullptr;
  }

  // The application must exist before any widget is built. The account service is started here
  // because write_workspace() and start() both build their environment from it.
  void SetUp() override {
    application();
    lumwing_.start();
  }
  // The windows go first and the view workers are stopped after them. Both happen before the
  // fixture's members are destroyed, so the url_opener, which holds this, can't outlive opened_.
  void TearDown() override {
    run_.reset();
    stop_view_workers();
  }

  // A workspace that remembers the account, runs the machine's Java 17 and asks the stand-in
  // to show the session token and keep running; the keychain holds the account's tokens.
  void write_workspace() {
    auto session =
        game::accounts::testing::remembered_session(lumwing_, account_env(), 4'000'000'000);
    ls::Workspace workspace;
    workspace.java_path = std::string(test::kRealJava17);
    workspace.memory_gb = 1;
    workspace.preferences.download_java = false;
    workspace.preferences.environment = "PLAY_ACTIONS=echo,wait";
    workspace.lumwing_account = session.saved_account();
    // This is the same path that VANTOR_WORKSPACE_FILE names, which is how the launcher finds the
    // record.
    dir_.write("config/workspace.json",
               ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
  }

  // Adds the mirror's connection targets to those of the account environment, so one set of HTTP
  // options reaches both fakes. The result is built anew on each call, so changing it doesn't
  // affect an earlier copy.
  game::accounts::AccountEnvironment account_env() const {
    game::accounts::AccountEnvironment env = test_env_.env(lumwing_);
    for (const std::string& entry : mirror_->connect_to()) env.http_test.connect_to.push_back(entry);
    return env;
  }

  // Builds the service options, then starts the windows and keeps the run in run_. session(),
  // main_window() and status() dereference run_, so they may be called only after this has
  // succeeded.
  void start() {
    launcher_state::LauncherServiceOptions real;
    real.account_env = account_env();
    real.agent.url = kAgentUrl;
    const std::string agent = test::read_file(test::play_jars().agent_jar);
    // Hash and size are computed from the same jar the mirror serves, so a rebuilt jar needs no
    // change here.
    real.agent.sha256 = test::sha256_hex(agent);
    real.agent.size = agent.size();
    real.credentials = std::make_shared<platform::MemoryCredentialStore>();
    LauncherRunOptions options;
    // The options are captured by value, so the factory doesn't depend on this function's locals.
    options.services = [real] { return launcher_state::launcher_services(real); };
    // Addresses are recorded instead of opened, which lets a test check them and play the
    // browser's part itself.
    options.url_opener = [this](const QUrl& url) { opened_.push_back(url.toString().toStdString()); };
    auto run = start_launcher_windows(application(), launcher_update::StartMode{},
                                      std::move(options));
    ASSERT_TRUE(run) << run.error().full_text();
    run_ = std::move(*run);
  }

  Session& session() { return *run_->session(); }
  LauncherWindow& main_window() { return *run_->main_window(); }

  template <class T = QWidget>
  T* find(QWidget* scope, const char* id) {
    // Searches all descendants by object name and type. The result is null when no child has the
    // name or when the child that has it isn't a T.
    return scope->findChild<T*>(QString::fromUtf8(id));
  }
  // Events are processed between checks, so the windows stay live while the test waits. The
  // condition runs repeatedly and must be cheap to repeat; the result is false if it still doesn't
  // hold after 60 seconds.
  bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitMs); }
  std::string status() const {
    auto job = run_->session()->job();
    return job ? job->status : "<no job>";
  }

  // Declared before the two environment variables because their initial values are built from it.
  test::TempDir dir_;
  test::ScopedEnv workspace_env_{"VANTOR_WORKSPACE_FILE", (dir_ / "config/workspace.json").c_str()};
  test::ScopedEnv data_env_{"VANTOR_DATA_DIR", (dir_ / "data").c_str()};
  test::FakeLumwing lumwing_;
  game::accounts::testing::TestEnvironment test_env_;
  std::unique_ptr<LauncherRun> run_;
  std::vector<std::string> opened_;
  static inline test::FakeGameMirror* mirror_ = nullptr;
};

TEST_F(PlayRoadTest, CreateInstallPlayAndStopWithTheConsoleShowingTheGame) {
  write_workspace();
  start();
  ASSERT_TRUE(wait_for([&] { return session().signed_in(); })) << "the remembered account";

  // A new instance from the version list the mirror serves.
  QWidget* window = &main_window();
  find<QPushButton>(window, "first-instance")->click();
  auto* versions = find<QComboBox>(window, "minecraft-version");
  ASSERT_TRUE(versions);
  // The list is filled after the page appears; findText gives -1 until the release is in it.
  ASSERT_TRUE(wait_for([&] { return versions->findText(kRelease) >= 0; }))
      << session().game_service()->version_list_state().error.value_or("no list");
  versions->setCurrentIndex(versions->findText(kRelease));
  auto* name = find<QLineEdit>(window, "instance-name");
  // Key clicks insert into the text already there, so a suggested name would otherwise be mixed
  // with "Road".
  name->clear();
  QTest::keyClicks(name, "Road");
  find<QPushButton>(window, "create-instance")->click();
  ASSERT_TRUE(wait_for([&] { return session().workspace().instances.size() == 1; }))
      << session().status_message().value_or("");
  // A copy, so the id stays usable while the workspace changes during the install and the game.
  const ls::Instance instance = session().workspace().instances.front();
  EXPECT_EQ(instance.name, "Road");
  EXPECT_EQ(instance.version, kRelease);
  EXPECT_TRUE(fs::is_directory(ls::instance_dir(dir_ / "data", instance.id)));

  // Install / verify: the job ends with the installation in place, and the console is shown.
  auto* install = find<QPushButton>(window, "install");
  ASSERT_TRUE(wait_for([&] { return install && install->isVisible() && install->isEnabled(); }));
  install->click();
  // Both halves are needed: without the first, the wait could pass before the click has produced a
  // job. An inactive job may also have failed or been cancelled, so the phase is checked next.
  ASSERT_TRUE(wait_for([&] { return session().job() && !session().job_active(); })) << status();
  ASSERT_EQ(session().job()->phase, ls::kJobEnded) << status();
  ASSERT_TRUE(wait_for([&] { return session().editor_window(instance.id) != nullptr; }));
  LauncherWindow* editor = session().editor_window(instance.id);
  EXPECT_EQ(editor->view().page(), LauncherPage::console(instance.id));

  // Play: the game runs and its output reaches the console, its session token hidden.
  auto* play = find<QPushButton>(window, "play");
  ASSERT_TRUE(wait_for([&] { return play->isEnabled(); }));
  play->click();
  ASSERT_TRUE(wait_for([&] { return session().job() && session().job()->phase == ls::kJobRunning; }))
      << status();
  EXPECT_TRUE(status().starts_with("Minecraft is running (PID ")) << status();
  auto* output = find<QPlainTextEdit>(editor, "console-output");
  ASSERT_TRUE(output);
  ASSERT_TRUE(wait_for([&] { return output->toPlainText().contains("ready"); }))
      << output->toPlainText().toStdString();
  // One snapshot serves all the checks below, so it is taken only once "ready" has arrived.
  const std::string console = output->toPlainText().toStdString();
  EXPECT_NE(console.find("[Vantor] Lumwing player: " + std::string(test::kFakePlayerName)),
            std::string::npos)
      << console;
  // The token must be replaced in both the "whole" and the "split" output, and the check for
  // "vantor_local_" then makes sure no start of a token is left anywhere in the console.
  EXPECT_NE(console.find("whole [session hidden] end"), std::string::npos) << console;
  EXPECT_NE(console.find("split [session hidden] end"), std::string::npos) << console;
  EXPECT_EQ(console.find("vantor_local_"), std::string::npos) << console;
  // The launch renewed the session with the account service.
  const auto paths = lumwing_.paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/oauth/token"), paths.end());

  // Stop, confirmed in the question the editor asks.
  find<QPushButton>(editor, "instance-kill")->click();
  QMessageBox* question = nullptr;
  // The assignment inside the condition is intended: it keeps the dialog once it is found. click()
  // returns only when its handlers have finished, so this wait is reached only if the question is
  // shown without blocking.
  ASSERT_TRUE(wait_for([&] { return (question = editor->findChild<QMessageBox*>("stop-game-dialog")); }));
  find<QPushButton>(question, "confirm-stop-game")->click();
  ASSERT_TRUE(wait_for([&] { return !session().job_active(); })) << status();
  // The finished job stays readable after it stops being active, so its last status can still be
  // compared.
  EXPECT_EQ(status(), "Operation cancelled: Game stopped");
}

// Starts from a workspace with no account. The recorded address is handed to the fake service,
// which completes the browser's side, and the launcher then has to notice the sign-in by itself.
TEST_F(PlayRoadTest, SignInWithTheBrowserFromTheAccountPage) {
  dir_.write("config/workspace.json",
             ls::serialize_stored_workspace(ls::StoredWorkspace{1, ls::Workspace{}}) + "\n");
  start();
  QWidget* window = &main_window();
  find<QPushButton>(window, "account")->click();
  ASSERT_EQ(main_window().view().page().tag, PageTag::Account);
  find<QPushButton>(window, "sign-in")->click();
  ASSERT_TRUE(wait_for([&] { return !opened_.empty(); }));
  EXPECT_TRUE(opened_.front().starts_with("https://account.lumwing.net/")) << opened_.front();
  auto reply = lumwing_.come_back_from_browser(opened_.front());
  ASSERT_TRUE(reply) << reply.error().full_text();
  ASSERT_TRUE(wait_for([&] { return session().signed_in(); }))
      << session().state().account->error_text().value_or("");

  // The account is remembered in the workspace and its tokens in the keychain.
  ASSERT_TRUE(wait_for([&] { return session().workspace().lumwing_account.has_value(); }));
  EXPECT_EQ(session().workspace().lumwing_account->profile.name, test::kFakePlayerName);
  EXPECT_TRUE(game::accounts::testing::keychain_tokens(account_env()));
  auto* manage = find<QPushButton>(window, "manage-profile");
  ASSERT_TRUE(wait_for([&] { return manage->isVisible() && manage->isEnabled(); }));
  manage->click();
  // Read without waiting, so the address has to be opened during the click itself.
  EXPECT_EQ(opened_.back(), "https://account.lumwing.net/web");
}

// The same road through `vantor-probe ui`, which runs the real services against the fakes
// named by --ca and --connect-to: an instance is created and installed from its windows.
TEST_F(PlayRoadTest, TheUiProbeInstallsThroughTheRealServices) {
  ls::Workspace workspace;
  workspace.java_path = std::string(test::kRealJava17);
  workspace.preferences.download_java = false;
  dir_.write("config/workspace.json",
             ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
  // The commands run in order from standard input. The waits come before the steps that need their
  // result, such as choosing a version only once it is listed.
  dir_.write("script.txt",
             "click first-instance\n"
             "wait minecraft-version 1.21.1\n"
             "choose minecraft-version 1.21.1\n"
             "type instance-name Probe\n"
             "click create-instance\n"
             "wait install\n"
             "click install\n"
             "wait console-task-message installed\n"
             "page\n");
  std::string command = fmt::format("{} ui --data-dir {} --ca {}", VANTOR_PROBE_EXE,
                                    (dir_ / "data").native(), test::test_ca_file());
  for (const std::string& target : mirror_->connect_to()) command += " --connect-to " + target;
  // Error output is merged into the captured text so that a failed check shows it.
  command += " < " + (dir_ / "script.txt").native() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // The output is read to its end first; a child still writing to a full pipe would never exit.
  // Zero means a normal exit with code 0.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  // The reply to the final "page" command: the console page of instance 1, the first instance
  // created in the empty workspace. The same id selects the directory checked next.
  EXPECT_NE(output.find("W2 Console 1\n"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_regular_file(ls::instance_dir(dir_ / "data", 1) / "installation-summary.json"))
      << output;
}

}  // namespace
}  // namespace vantor::ui
