/*
 * Runs the update and setup controllers against scripted services. A start call puts the
 * controller in its busy state and hands the work to a worker; the worker sends a wake, and poll()
 * then moves what it reported into the state, so the tests look at results after a poll that
 * returned true. Order matters: a download needs a check that found a release, and opening the
 * launcher needs a finished install. A returned error is shown with its cause, while an exception
 * gives a fixed text without its message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>

#include "ui/model/launcher_updates.h"

namespace vantor::ui {
namespace {

// Each wake of a worker lands here; the test waits on it instead of sleeping.
struct Wakes {
  // Shared with every waker made from it, so a worker that sends a wake after this struct is gone
  // still has a live channel.
  std::shared_ptr<Channel<int>> channel = std::make_shared<Channel<int>>();
  // The requested delay is ignored and the wake is sent at once.
  UiWaker waker() {
    return [c = channel](std::chrono::nanoseconds) { c->send(1); };
  }
  // Polls before waiting, because the result may already be there. A wake does not promise a
  // change, hence the loop; a leftover wake from earlier costs one more poll and nothing else. The
  // assertion ends the wait if the channel yields no value.
  template <class Controller>
  void until_changed(Controller& controller) {
    while (!controller.poll()) ASSERT_TRUE(channel->receive());
  }
};

class ScriptedUpdates final : public LauncherUpdateService {
 public:
  // Must be set before the matching start call: the worker calls it, and an empty std::function
  // throws, which would look like the "throws" case.
  std::function<Result<std::optional<AvailableUpdate>>()> check;
  std::function<Status(const UpdateProgress&)> download;
  Result<std::optional<AvailableUpdate>> fetch_launcher_update(const CancelFlag&) override {
    return check();
  }
  Status download_launcher_update(const AvailableUpdate&, const CancelFlag&,
                                  const UpdateProgress& progress) override {
    return download(progress);
  }
  Status request_launcher_restart() override { return {}; }
};

AvailableUpdate release(std::string version) { return {std::move(version), "ab", 10, "https://x"}; }

TEST(LauncherUpdates, PortableRunNeverChecks) {
  // With no service the start is refused and the state stays Idle, rather than turning into a
  // failure.
  LauncherUpdateController controller(nullptr, {});
  EXPECT_FALSE(controller.start_update_check());
  EXPECT_TRUE(std::holds_alternative<update_state::Idle>(controller.state()));
}

TEST(LauncherUpdates, CheckOutcomes) {
  struct Case {
    std::string name;
    std::function<Result<std::optional<AvailableUpdate>>()> check;
    std::string failure;  // empty: no failure
  };
  const std::vector<Case> cases = {
      {"newer", [] { return std::optional(release("0.2.0")); }, ""},
      {"none", [] { return std::optional<AvailableUpdate>(); }, ""},
      {"error",
       []() -> Result<std::optional<AvailableUpdate>> {
         // The context goes in front of the error it wraps, and the controller puts its own
         // sentence before both.
         return fail(ErrorChain("Launcher update signature is invalid").context("Read update envelope"));
       },
       "Could not check for updates. Read update envelope: Launcher update signature is invalid"},
      {"throws",
       []() -> Result<std::optional<AvailableUpdate>> { throw std::runtime_error("boom"); },
       "Could not check for updates."},
  };
  for (const auto& c : cases) {
    Wakes wakes;
    auto service = std::make_shared<ScriptedUpdates>();
    service->check = c.check;
    LauncherUpdateController controller(service, wakes.waker());
    ASSERT_TRUE(controller.start_update_check());
    EXPECT_TRUE(std::holds_alternative<update_state::Checking>(controller.state()));
    EXPECT_FALSE(controller.start_update_check()) << "a second check while checking";
    wakes.until_changed(controller);
    // The failure text selects the branch first; the name then tells a found release from none.
    if (!c.failure.empty()) {
      ASSERT_TRUE(std::holds_alternative<update_state::Failed>(controller.state())) << c.name;
      EXPECT_EQ(std::get<update_state::Failed>(controller.state()).message, c.failure);
    } else if (c.name == "newer") {
      ASSERT_TRUE(std::holds_alternative<update_state::Available>(controller.state()));
      EXPECT_EQ(std::get<update_state::Available>(controller.state()).update.version, "0.2.0");
    } else {
      EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(controller.state()));
    }
  }
}

TEST(LauncherUpdates, ACheckFromAvailableDropsTheReleaseFirst) {
  Wakes wakes;
  auto service = std::make_shared<ScriptedUpdates>();
  service->check = [] { return std::optional(release("0.2.0")); };
  LauncherUpdateController controller(service, wakes.waker());
  controller.start_update_check();
  wakes.until_changed(controller);
  // Replaced only after the first result has arrived, since the worker calls check through this
  // same object. The failed second check must not fall back to the release found before.
  service->check = []() -> Result<std::optional<AvailableUpdate>> { return fail("offline"); };
  ASSERT_TRUE(controller.start_update_check());
  wakes.until_changed(controller);
  EXPECT_TRUE(std::holds_alternative<update_state::Failed>(controller.state()));
}

TEST(LauncherUpdates, DownloadOutcomes) {
  struct Case {
    std::string name;
    std::function<Status(const UpdateProgress&)> download;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"success",
       [](const UpdateProgress& p) -> Status {
         p(5, 10);
         p(10, 10);
         return {};
       },
       ""},
      {"error", [](const UpdateProgress&) -> Status { return fail("Downloaded launcher did not match the signed update"); },
       "Could not download the update. Downloaded launcher did not match the signed update"},
      {"throws after progress",
       [](const UpdateProgress& p) -> Status {
         p(5, 10);
         throw std::runtime_error("boom");
       },
       "The update download was interrupted."},
  };
  for (const auto& c : cases) {
    Wakes wakes;
    auto service = std::make_shared<ScriptedUpdates>();
    service->check = [] { return std::optional(release("0.2.0")); };
    service->download = c.download;
    LauncherUpdateController controller(service, wakes.waker());
    // The refusal leaves the controller usable: the check that follows still runs.
    EXPECT_FALSE(controller.start_update_download()) << "nothing available yet";
    controller.start_update_check();
    wakes.until_changed(controller);
    ASSERT_TRUE(controller.start_update_download());
    // Read before any poll, so the total is still 0 even if the worker has already reported 5 of
    // 10. The pointer refers into the controller's state and is not used after the next poll.
    const auto* downloading = std::get_if<update_state::Downloading>(&controller.state());
    ASSERT_TRUE(downloading);
    EXPECT_EQ(downloading->total, 0u);
    // Progress counts as a change too, so a single wait could end at 5 of 10. The loop goes on
    // until the state is no longer Downloading.
    while (std::holds_alternative<update_state::Downloading>(controller.state()))
      wakes.until_changed(controller);
    if (c.failure.empty()) {
      EXPECT_TRUE(std::holds_alternative<update_state::Ready>(controller.state())) << c.name;
      EXPECT_FALSE(controller.start_update_check()) << "Ready stays";
    } else {
      ASSERT_TRUE(std::holds_alternative<update_state::Failed>(controller.state())) << c.name;
      EXPECT_EQ(std::get<update_state::Failed>(controller.state()).message, c.failure);
    }
  }
}

class ScriptedSetup final : public LauncherSetupService {
 public:
  // Runs on the worker, like the update functions above, and has to be set before the install
  // starts.
  std::function<Status()> install;
  Status open_result;
  Result<InstallationLayout> locate_launcher_installation() override {
    return InstallationLayout{"/home/u/.local/share/launcher-install",
                              "/home/u/.local/share/launcher-install/vantor.exe"};
  }
  Status install_launcher_per_user(const InstallationLayout&) override { return install(); }
  Status open_launcher_executable(const InstallationLayout&) override { return open_result; }
};

TEST(SetupWindowState, InstallOutcomes) {
  struct Case {
    std::string name;
    std::function<Status()> install;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"success", []() -> Status { return {}; }, ""},
      {"error", []() -> Status { return fail("The launcher destination is already in use"); },
       "Installation could not finish. The launcher destination is already in use"},
      {"throws", []() -> Status { throw std::runtime_error("boom"); }, "Installation was interrupted."},
  };
  for (const auto& c : cases) {
    Wakes wakes;
    auto service = std::make_shared<ScriptedSetup>();
    service->install = c.install;
    SetupController setup(service, wakes.waker());
    ASSERT_TRUE(setup.start_setup_install());
    // No poll has happened yet, so the controller still counts as installing however fast the
    // worker was.
    EXPECT_FALSE(setup.close_allowed());
    EXPECT_FALSE(setup.start_setup_install()) << "second click while installing";
    wakes.until_changed(setup);
    EXPECT_FALSE(setup.installing());
    EXPECT_TRUE(setup.close_allowed());
    // Exactly one of the two is present afterwards: an installation or an error text.
    EXPECT_EQ(setup.installed().has_value(), c.error.empty()) << c.name;
    EXPECT_EQ(setup.error().value_or(""), c.error) << c.name;
  }
}

TEST(SetupWindowState, FailedOpenKeepsTheWindowWithTheCause) {
  Wakes wakes;
  auto service = std::make_shared<ScriptedSetup>();
  service->install = []() -> Status { return {}; };
  service->open_result = fail("Open /x/vantor.exe");
  SetupController setup(service, wakes.waker());
  EXPECT_FALSE(setup.open_installed_launcher()) << "nothing installed yet";
  setup.start_setup_install();
  wakes.until_changed(setup);
  // The installation outlives the failed open, so the same controller can try again below without
  // a second install.
  EXPECT_FALSE(setup.open_installed_launcher());
  EXPECT_EQ(setup.error(), "Could not open the launcher. Open /x/vantor.exe");
  service->open_result = {};
  EXPECT_TRUE(setup.open_installed_launcher());
}

}  // namespace
}  // namespace vantor::ui
