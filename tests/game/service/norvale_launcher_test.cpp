// Play of a companion instance through the game service on the launcher's real companion
// road, against loopback fakes only.
#include "game/service/norvale_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "game/norvale/build_install.h"
#include "game/norvale/instance_record.h"
#include "game/norvale_java/preparation_java.h"
#include "game/service/companion_road.h"
#include "game/service/install_launch.h"
#include "game/service/play_support.h"
#include "launcher_state/store/paths.h"
#include "norvale_transport/relay_bridge.h"
#include "support/fake_https_server.h"
#include "support/fake_relay.h"
#include "support/temp_dir.h"

namespace vantor::game::service {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Joins each program with its first argument only, so the order of runs can be compared without
// the paths that follow: norvale-prepare with --check first becomes "norvale-prepare --check", and
// a run without arguments leaves the bare program name.
std::vector<std::string> programs_of(const std::vector<test::CompanionRun>& runs) {
  std::vector<std::string> out;
  for (const test::CompanionRun& run : runs)
    out.push_back(run.program + (run.args.empty() ? "" : " " + run.args[0]));
  return out;
}

// Gives the first run of the program as a reference into the caller's vector, which must outlive
// it. A missing program throws, so the test stops with its name instead of reading past the end.
const test::CompanionRun& only_run(const std::vector<test::CompanionRun>& runs,
                                   std::string_view program) {
  const auto found = std::ranges::find(runs, program, &test::CompanionRun::program);
  if (found == runs.end()) throw std::runtime_error("no run of " + std::string(program));
  return *found;
}

class NorvaleLauncherTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros leave the enclosing function with a bare return. The
  // test below calls it twice on one harness, so both launches go through the same service.
  void play() {
    ASSERT_TRUE(harness_.service->start_install_or_launch(road_.instance, road_.request(), true,
                                                          harness_.wakes->waker()));
    harness_.run_until_finished();
    ASSERT_EQ(harness_.service->job->status, kNorvaleExitedNormally);
  }
  fs::path build_dir() const { return norvale::norvale_build_dir(road_.data, road_.build); }
  fs::path instance_dir() const {
    return launcher_state::instance_dir(road_.data, road_.instance.id);
  }

  // Declaration order matters: each later member is built from earlier ones, and destruction runs
  // backwards, so the harness drops its service before the road and the temporary directory go
  // away.
  test::TempDir root_;
  test::CompanionRoad road_{root_.path()};
  std::shared_ptr<NorvaleLauncher> companion_ = norvale_companion(road_.setup());
  test::PlayHarness harness_{road_.data, road_.mirror, companion_};
};

TEST_F(NorvaleLauncherTest, PlayFromAnEmptyDataDirectoryPreparesOnceThenReusesEverything) {
  // Nothing may exist yet, otherwise files found below could have been there before the launch.
  ASSERT_FALSE(fs::exists(road_.data));
  play();

  const std::vector<test::CompanionRun> first = road_.runs();
  ASSERT_THAT(programs_of(first),
              ElementsAre("norvale-prepare --launch-api", "norvale-prepare --check",
                          "norvale-prepare --prepare", "norvale-launcher native-build",
                          "norvale-client --resources"));
  const std::string log = test::read_file(instance_dir() / "installer.log");
  EXPECT_THAT(log, StartsWith("[Vantor] Norvale " + road_.build.version + "\n"));
  EXPECT_THAT(log, HasSubstr("prepared\n"));

  // The preparer runs in its build on the downloaded Java, which its home points at.
  const auto runtime =
      norvale_java::norvale_java_runtime_dir(road_.data, test::kPreparerJavaComponent);
  ASSERT_TRUE(runtime);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(first[i].cwd, build_dir().native());
  const test::CompanionRun& prepare = first[2];
  EXPECT_EQ(prepare.env.at("JAVA_HOME"), fs::canonical(*runtime).native());
  EXPECT_TRUE(fs::exists(fs::path(prepare.env.at("JAVA_HOME")) / "bin/javac"));
  // is_symlink looks at the entry itself, so a LICENSE unpacked as a plain copy would fail here,
  // while exists would accept it.
  EXPECT_TRUE(fs::is_symlink(*runtime / "legal/java.desktop/LICENSE"));
  const auto java_home = std::ranges::find(prepare.args, "--java-home");
  ASSERT_NE(java_home, prepare.args.end());
  EXPECT_EQ(*(java_home + 1), prepare.env.at("JAVA_HOME"));

  // The tool compiles the mix-in, byte for byte, for this build.
  const test::CompanionRun& tool = only_run(first, "norvale-launcher");
  // The size is settled before args[1] is read. That argument is matched against itself, so any
  // path passes; its contents are compared further down through the tree recorded under the same
  // argument.
  ASSERT_EQ(tool.args.size(), 7u);
  EXPECT_THAT(tool.args, ElementsAre("native-build", tool.args[1], "--version", road_.build.version,
                                     "--trust-native-code", "--instance", "norvale"));
  EXPECT_EQ(tool.env.at("NORVALE_LAUNCHER_HOME"), (road_.data / "norvale").native());
  EXPECT_EQ(tool.env.at("NORVALE_LAUNCHER_NO_SELF_UPDATE"), "1");
  EXPECT_EQ(test::sorted_tree(tool.trees.at(tool.args[1])), test::lumwing_mixin_tree());

  auto record = norvale::read_norvale_instance_build(road_.data, road_.instance.id, road_.keys);
  ASSERT_TRUE(record) << record.error().full_text();
  EXPECT_EQ(*record, road_.build);

  // The client: the native build's program in the game directory, told where the session
  // server and the relay bridge are, reading the session on its input.
  const test::CompanionRun& client = only_run(first, "norvale-client");
  const fs::path game = launcher_state::instance_game_dir(road_.data, road_.instance.id);
  const fs::path native = road_.data / "norvale/versions" / std::string(test::kNativeClientName);
  EXPECT_EQ(client.cwd, game.native());
  EXPECT_THAT(
      client.args,
      ElementsAre("--resources", (native / ".local/norvale-client/26.3").native(), "--game-dir",
                  game.native(), "--home", game.native(), "--name", "Player", "--session-stdin"));
  EXPECT_EQ(client.env.at("NORVALE_HOME"), game.native());
  EXPECT_EQ(client.env.at("NORVALE_API_DISCOVERY"), "http://127.0.0.1:9/discovery");
  // The whole value has to match: a loopback address, a port that cannot start with 0, a slash and
  // exactly 64 lowercase hex digits.
  EXPECT_THAT(client.env.at("VANTOR_NORVALE_WSS_BRIDGE"),
              MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*/[0-9a-f]{64}"));
  EXPECT_EQ(client.env.at("NORVALE_RELAY_URL"), "wss://relay.example.org/norvale-relay");
  EXPECT_EQ(client.env.at("NORVALE_FRIENDS_PATH"), "relay");
  EXPECT_THAT(test::read_file(road_.client_input), HasSubstr("\"access_token\""));
  // The bridge's token is the client's alone: no log of the launch carries it.
  const std::string& bridge = client.env.at("VANTOR_NORVALE_WSS_BRIDGE");
  const std::string token = bridge.substr(bridge.find('/') + 1);
  EXPECT_THAT(log, Not(HasSubstr(token)));
  EXPECT_THAT(test::read_file(launcher_state::instance_log_path(road_.data, road_.instance.id)),
              Not(HasSubstr(token)));

  // A second Play asks the preparer and starts the client; the tool stays idle.
  play();
  const std::vector<test::CompanionRun> all = road_.runs();
  // The road keeps adding to one list, so the second launch starts where the first ended: after
  // five earlier runs, at index 5.
  const std::vector<test::CompanionRun> second(all.begin() + first.size(), all.end());
  ASSERT_THAT(programs_of(second),
              ElementsAre("norvale-prepare --launch-api", "norvale-prepare --check",
                          "norvale-client --resources"));

  // Readiness answers from the files alone.
  const size_t requests = road_.requests();
  // Both counts are taken before the two readiness calls and compared after them, so neither a
  // positive nor a negative answer may make a request or start a program.
  const size_t runs = road_.runs().size();
  EXPECT_TRUE(companion_->norvale_installation_ready(road_.data, road_.instance));
  // One file gone from the build directory is enough to turn the answer, so the second call cannot
  // rest on what the first one found.
  fs::remove(build_dir() / "research-lock.json");
  EXPECT_FALSE(companion_->norvale_installation_ready(road_.data, road_.instance));
  EXPECT_EQ(road_.requests(), requests);
  EXPECT_EQ(road_.runs().size(), runs);
}

// The launcher's companion road as it is, but its bridge trusts the test certificate and
// sends the relay's host to a fake relay.
class RelayedCompanion final : public NorvaleLauncher {
 public:
  RelayedCompanion(std::shared_ptr<NorvaleLauncher> road, uint16_t relay_port)
      : road_(std::move(road)), relay_port_(relay_port) {}
  Result<std::vector<norvale::Build>> fetch_official_norvale_builds(
      const download::DownloadClient& client, const fs::path& data_dir) override {
    return road_->fetch_official_norvale_builds(client, data_dir);
  }
  Result<NorvaleClient> launch_norvale_client(const fs::path& data_dir,
                                              const launcher_state::Instance& instance,
                                              const launcher_state::LaunchRequest& request,
                                              const SharedCancelFlag& cancel,
                                              const ProgressSink& sink,
                                              bool prepare_again) override {
    return road_->launch_norvale_client(data_dir, instance, request, cancel, sink, prepare_again);
  }
  Result<std::unique_ptr<RelayBridge>> start_relay_bridge() override {
    norvale_transport::RelayTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    options.connect_to = {"localhost=127.0.0.1:" + std::to_string(relay_port_)};
    VANTOR_TRY(norvale_transport::RelayBridge bridge,
               norvale_transport::detail::start_relay_bridge_for_test(options));
    return own_relay_bridge(std::move(bridge));
  }
  bool norvale_installation_ready(const fs::path& data_dir,
                                  const launcher_state::Instance& instance) override {
    return road_->norvale_installation_ready(data_dir, instance);
  }

 private:
  std::shared_ptr<NorvaleLauncher> road_;
  uint16_t relay_port_;
};

TEST(NorvaleLauncherRelay, TheClientReachesTheRelayThroughTheBridgeItWasGiven) {
  test::FakeRelay relay(test::RelayBehaviour::Echo);
  test::TempDir root;
  const fs::path echoed = root / "echoed";
  // The doubled braces are fmt escapes and come out single, with the path of echoed filled in
  // under "to". The leading comma makes the object a further element behind one that is already
  // there.
  test::CompanionRoad road(
      root.path(),
      fmt::format(
          R"(,{{"relay":{{"url":"wss://localhost/relay","send":"hello relay","to":"{}"}}}})",
          echoed.native()));
  auto companion =
      std::make_shared<RelayedCompanion>(norvale_companion(road.setup()), relay.port());
  // Declared last and so destroyed first, which ends the service while the relay and the directory
  // still exist.
  test::PlayHarness harness{road.data, road.mirror, companion};
  ASSERT_TRUE(harness.service->start_install_or_launch(road.instance, road.request(), true,
                                                       harness.wakes->waker()));
  harness.run_until_finished();
  ASSERT_EQ(harness.service->job->status, kNorvaleExitedNormally);
  // The file shows that the echo came back to the client, and the relay's record shows that the
  // message went out to the fake. Either check alone would leave one direction untested.
  EXPECT_EQ(test::read_file(echoed), "hello relay");
  EXPECT_EQ(relay.stats().received, "hello relay");
}

}  // namespace
}  // namespace vantor::game::service
