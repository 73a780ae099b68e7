// The built command line started for real: the machine's Java runs a fake bootstrap class,
// agent and game compiled here from tests/fixtures, and the game reports what it received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "game/minecraft/launch_command.h"
#include "support/play_stand_in.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;
using test::run_tool;

// Tries the PATH entries from left to right and returns the first match: with "/a:/b", /a/java is
// tested before /b/java. For the last entry colon is npos, so substr takes all that remains and
// the loop ends after it.
std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Stops at end of file or at an error, so it returns once the child and anything that shares its
// output have closed the pipe.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

class LaunchJavaTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the compiler and the jar tool are not started again for each
  // test. The results live in static members because no fixture object exists yet.
  static void SetUpTestSuite() {
    java_ = find_on_path("java");
    auto javac = find_on_path("javac");
    auto jar = find_on_path("jar");
    ASSERT_TRUE(java_ && javac && jar) << "a JDK (java, javac, jar) is needed on PATH";
    jars_ = std::make_unique<test::TempDir>();
    const fs::path src = test::fixture_path("launch/java");
    const fs::path classes = jars_->path() / "classes";
    // --release 17 makes a newer compiler still produce classes that a Java 17 runtime can load.
    ASSERT_TRUE(run_tool(*javac, {"-d", classes.native(), "--release", "17",
                                  (src / "org/lumwingteam/launcher/LumwingBootstrap.java").native(),
                                  (src / "fake/game/Main.java").native(),
                                  (src / "fake/agent/Agent.java").native()}));
    // One classes directory is split into three jars, so bootstrap, game and agent reach Java by
    // separate paths. -C enters that directory first, which makes the entry names start at the
    // package root as class loading requires.
    ASSERT_TRUE(run_tool(
        *jar, {"cf", (jars_->path() / "bootstrap.jar").native(), "-C", classes.native(), "org"}));
    ASSERT_TRUE(run_tool(*jar, {"cf", (jars_->path() / "client.jar").native(), "-C",
                                classes.native(), "fake/game"}));
    // The letters f and m fix the order of the next two words: the archive, then the manifest. An
    // agent jar needs its own manifest because Java reads the agent's class name from there.
    ASSERT_TRUE(run_tool(
        *jar, {"cfm", (jars_->path() / "agent.jar").native(), (src / "agent-manifest.txt").native(),
               "-C", classes.native(), "fake/agent"}));
  }
  // Releases the directory when the suite ends and not during the destruction of static objects at
  // program exit.
  static void TearDownTestSuite() { jars_.reset(); }

  static inline std::optional<fs::path> java_;
  static inline std::unique_ptr<test::TempDir> jars_;
};

TEST_F(LaunchJavaTest, TheGameReceivesTheBuiltCommandLine) {
  // Both are dereferenced below and are still empty if the suite setup stopped because a tool was
  // missing.
  ASSERT_TRUE(java_ && jars_);
  test::TempDir root;
  const fs::path data = root / "data";
  const fs::path game_dir = data / "instances" / "3" / "game";
  // The child is started in this directory, so it has to exist.
  fs::create_directories(game_dir);
  // Java skips classpath entries that do not exist, so the missing library does no harm and shows
  // that the list is passed on as given. The game class is found in the second entry, the jar
  // built during setup.
  LaunchInstallation installation{
      .version_id = "1.20.1",
      .main_class = "fake.game.Main",
      .asset_index_id = "5",
      .data_dir = data,
      .game_dir = game_dir,
      .natives_dir = data / "instances" / "3" / "natives" / "abc",
      .classpath = {data / "libraries" / "missing" / "lib.jar", jars_->path() / "client.jar"},
      .client_jar = data / "versions" / "1.20.1" / "client.jar",
      .jvm_arguments = {"-Djava.library.path=${natives_directory}",
                        "-Dminecraft.launcher.brand=${launcher_name}",
                        "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"},
      .game_arguments = {"--username", "${auth_player_name}", "--version", "${version_name}",
                         "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                         "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}",
                         "--clientId", "${clientid}", "--userType", "${user_type}"},
      .logging =
          LoggingArgument{.argument = "-Dlog4j.configurationFile=${path}",
                          .config_file = data / "assets" / "log_configs" / "client-1.12.xml"}};
  // The wrapper is the env tool, which sets WRAPPED_BY and then starts Java; the variable can
  // reach the game only if the wrapper really ran. The values with spaces would fall apart if any
  // step split the command line again.
  const LaunchPreferences preferences{.settings = {.jvm_args = "'-Dvantor.user=two words'",
                                                   .game_args = "--extra 'x y'",
                                                   .wrapper = "env WRAPPED_BY=env",
                                                   .environment = "USER_ENV=from settings"},
                                      .min_memory_mb = 256,
                                      .fullscreen = true};
  const SessionIdentity session{.player_uuid = "0123456789abcdef0123456789abcdef",
                                .api_root = "http://127.0.0.1:25585/api/"};
  const AuthAgentFiles agent{.agent_jar = jars_->path() / "agent.jar",
                             .bootstrap_jar = jars_->path() / "bootstrap.jar",
                             .prefetched_metadata = "e30="};

  auto command =
      build_launch_command(installation, *java_, 1, "Steve", preferences, session, agent);
  ASSERT_TRUE(command) << command.error().full_text();
  // The game's report is read through the pipe, while Java's own error messages go straight to the
  // test's output, where they explain a failed start.
  command->stdout_mode = platform::StreamMode::Pipe;
  command->stderr_mode = platform::StreamMode::Inherit;
  auto child = start_process(*command);
  ASSERT_TRUE(child) << child.error().full_text();
  // Read to the end before waiting: a child that fills the pipe would block on its next write, and
  // waiting for it first would never return.
  const std::string output = read_all(child->stdout_pipe().get());
  auto status = child->wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->success()) << status->describe() << "\n" << output;

  std::vector<std::string> args;
  std::map<std::string, std::string> props, env;
  // A last line without a line break is handled too: end is npos, substr takes the rest and start
  // moves to the end of the output.
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    // `skip` is the length of the prefix, and the split is at the first '=' after it, so a value
    // may contain more of them. "prop:user.dir=/x" with skip 5 finds '=' at 13 and stores "/x"
    // under "user.dir".
    auto key_value = [&](std::map<std::string, std::string>& into, size_t skip) {
      const size_t eq = line.find('=', skip);
      into[line.substr(skip, eq - skip)] = line.substr(eq + 1);
    };
    if (line.starts_with("arg:")) args.push_back(line.substr(4));
    if (line.starts_with("prop:")) key_value(props, 5);
    if (line.starts_with("env:")) key_value(env, 4);
  }

  // The bootstrap passed everything after the main class to the game, word for word.
  const auto& words = command->args;
  // The list also holds the wrapper's words, the Java path and the JVM options, so the game's part
  // is found by the main class and not by a fixed position.
  auto main_class = std::find(words.begin(), words.end(), "fake.game.Main");
  ASSERT_NE(main_class, words.end());
  EXPECT_EQ(args, std::vector<std::string>(main_class + 1, words.end()));
  EXPECT_THAT(args, ::testing::Contains("__VANTOR_LUMWING_SESSION__"));
  EXPECT_THAT(args, ::testing::Contains("x y"));

  // Every -D option arrived as one property, spaces included.
  int options = 0;
  for (const std::string& word : words) {
    if (!word.starts_with("-D")) continue;
    const size_t eq = word.find('=');
    // For "-Dvantor.user=two words" the '=' is at 13, so the name is the 11 characters from
    // position 2. A property the game did not report reads as an empty string and fails the
    // comparison.
    EXPECT_EQ(props[word.substr(2, eq - 2)], word.substr(eq + 1)) << word;
    ++options;
  }
  // Guards against the loop matching too few words: three options come from the installation's JVM
  // arguments, one from logging and one from the user's settings, and the builder adds two of its
  // own.
  EXPECT_EQ(options, 7);
  EXPECT_EQ(props["vantor.user"], "two words");
  auto cp = std::find(words.begin(), words.end(), "-cp");
  ASSERT_NE(cp, words.end());
  EXPECT_EQ(props["java.class.path"], *(cp + 1));
  // The installation's classpath does not list the bootstrap jar; the builder has to put it in
  // front.
  EXPECT_TRUE(props["java.class.path"].starts_with((jars_->path() / "bootstrap.jar").native()));
  // The agent reports the argument it was started with, which must be the session's API root.
  EXPECT_EQ(props["fake.agent.args"], "http://127.0.0.1:25585/api/");
  EXPECT_EQ(fs::path(props["user.dir"]), game_dir);
  EXPECT_EQ(env["WRAPPED_BY"], "env");
  EXPECT_EQ(env["USER_ENV"], "from settings");
}

}  // namespace
}  // namespace vantor::game::minecraft
