/*
 * Checks how build_launch_command turns an installation, a Java path, a memory size, a player
 * name, preferences, a session and agent files into a process command, and how
 * expand_argument_placeholders fills in argument templates. Launch holds one complete valid input;
 * a test changes some of its members and then calls build(), which passes them as they stand at
 * that moment. The result is compared with golden files, with tables of expected words or, for
 * refused input, with the exact error text. No process is started, the commands are just
 * inspected.
 */
#include "game/minecraft/launch_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;

// After each replacement the search resumes behind the inserted text, so a `to` that contains
// `from` is not replaced again: "a" to "aa" turns "a" into "aa" and stops at position 2. `from`
// must not be empty, since an empty match would be found at each new position without end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// One word per line with the program first, so a word with spaces stays on one line and a wrong
// split shows up as a difference from the golden file.
std::string argv_text(const ProcessCommand& command) {
  std::string out = command.program.native() + "\n";
  for (const auto& arg : command.args) out += arg + "\n";
  return out;
}

// Release 1.20.1 installed for instance 3, its argument lists filtered for Linux on x86_64.
struct Launch {
  // The Java file is the one file written here, because the builder refuses a Java path that is
  // missing or a directory. The jars, game directory and logging configuration are just path
  // names, all below the temporary root so that golden files can refer to them through one marker.
  Launch() {
    java_ = root_.write("jdk/bin/java", "");
    const fs::path data = root_ / "data";
    agent_ = {.agent_jar = data / "lumwing" / "authlib-injector-1.2.8.jar",
              .bootstrap_jar = data / "lumwing" / "bootstrap.jar",
              .prefetched_metadata = "eyJtZXRhIjp7fX0="};
    session_ = {.player_uuid = "0123456789abcdef0123456789abcdef",
                .api_root = "http://127.0.0.1:25585/api/yggdrasil/"};
    const fs::path libraries = data / "libraries";
    installation_ = {
        .version_id = "1.20.1",
        .version_type = "release",
        .main_class = "net.minecraft.client.main.Main",
        .asset_index_id = "5",
        .data_dir = data,
        .game_dir = data / "instances" / "3" / "game",
        .natives_dir =
            data / "instances" / "3" / "natives" / "71c8a461b96192d82002e2c448d648fad81897d0",
        .classpath = {libraries / "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                      libraries / "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                      libraries / "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                      data / "versions" / "1.20.1" / "client.jar"},
        .overlay = false,
        .client_jar = data / "versions" / "1.20.1" / "client.jar",
        .jvm_arguments = {"-Djava.library.path=${natives_directory}",
                          "-Djna.tmpdir=${natives_directory}",
                          "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
                          "-Dio.netty.native.workdir=${natives_directory}",
                          "-Dminecraft.launcher.brand=${launcher_name}",
                          "-Dminecraft.launcher.version=${launcher_version}", "-cp",
                          "${classpath}"},
        .game_arguments =
            {"--username",    "${auth_player_name}",  "--version",   "${version_name}",
             "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
             "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
             "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
             "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
             "--versionType", "${version_type}"},
        .logging =
            LoggingArgument{.argument = "-Dlog4j.configurationFile=${path}",
                            .config_file = data / "assets" / "log_configs" / "client-1.12.xml"}};
  }

  // The default of 4 means GiB and lies inside the accepted range of 1 to 256, so tests about
  // other inputs need not name it.
  Result<ProcessCommand> build(uint32_t memory = 4) {
    return build_launch_command(installation_, java_, memory, player_, preferences_, session_,
                                agent_);
  }

  // The fixture writes the temporary root as "@ROOT@", because its real path is known only when
  // the test runs.
  std::string golden(std::string_view name) {
    return replace_all(test::read_fixture(name), "@ROOT@", root_.path().native());
  }

  // The words of the built command that follow the given one.
  std::vector<std::string> after(const ProcessCommand& command, std::string_view word) {
    // Searches for the first equal word. The result is empty both when the word is absent and when
    // it is the last one, so an expectation of no words would not tell these cases apart.
    auto it = std::find(command.args.begin(), command.args.end(), word);
    if (it == command.args.end()) return {};
    return {it + 1, command.args.end()};
  }

  test::TempDir root_;
  fs::path java_;
  AuthAgentFiles agent_;
  SessionIdentity session_;
  LaunchInstallation installation_;
  LaunchPreferences preferences_;
  std::string player_ = "Steve";
};

// Protected inheritance lets the test bodies, which are classes derived from this one, use the
// members of Launch directly. GoogleTest constructs a new fixture for each test, so changes made
// to the members do not carry over.
class LaunchCommandTest : public ::testing::Test, protected Launch {};

// Default preferences: no wrapper, no extra arguments and an empty environment.
TEST_F(LaunchCommandTest, GoldenCommandLine) {
  auto command = build();
  ASSERT_TRUE(command) << command.error().full_text();
  EXPECT_EQ(argv_text(*command), golden("launch/argv-1.20.1.txt"));
  EXPECT_EQ(command->working_dir, installation_.game_dir);
  EXPECT_TRUE(command->environment.empty());
}

// Sets each kind of user preference at once, so the golden file also fixes where the wrapper, the
// user's JVM and game arguments and the window options stand relative to each other. The quoted
// parts must each arrive as a single word without their quotes.
TEST_F(LaunchCommandTest, GoldenCommandLineBehindWrapperWithUserSettings) {
  preferences_ = {.settings = {.jvm_args = "-XX:+UseG1GC '-Dvantor.test=two words'",
                               .game_args = "--quickPlayPath \"saves/one world\"",
                               .wrapper = "/usr/bin/prime-run --verbose",
                               .environment = "__GL_THREADED_OPTIMIZATIONS=1"},
                  .min_memory_mb = 8192,
                  .custom_resolution = true,
                  .width = 1920,
                  .height = 1080,
                  .fullscreen = true};
  auto command = build();
  ASSERT_TRUE(command) << command.error().full_text();
  EXPECT_EQ(argv_text(*command), golden("launch/argv-1.20.1-wrapped.txt"));
  EXPECT_EQ(command->working_dir, installation_.game_dir);
  EXPECT_THAT(command->environment, ElementsAre(Pair("__GL_THREADED_OPTIMIZATIONS", "1")));
}

// The initial heap is the smaller of the configured minimum and the maximum. With 4 GiB and a
// minimum of 8192 MB, 4 * 1024 = 4096 is smaller, hence -Xms4096M; a minimum of 1024 stays as it
// is. The last row does the same at the upper memory limit, 256 * 1024 = 262144.
TEST_F(LaunchCommandTest, HeapFollowsMemoryAndMinimum) {
  struct Case {
    uint32_t memory;
    uint32_t min_mb;
    std::string_view xms, xmx;
  };
  const Case cases[] = {{4, 8192, "-Xms4096M", "-Xmx4G"},
                        {4, 1024, "-Xms1024M", "-Xmx4G"},
                        {1, 512, "-Xms512M", "-Xmx1G"},
                        {256, 300000, "-Xms262144M", "-Xmx256G"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    preferences_.min_memory_mb = c.min_mb;
    auto command = build(c.memory);
    ASSERT_TRUE(command) << command.error().full_text();
    // The heap options can be found at fixed positions because no wrapper is set; a wrapper would
    // move the Java program and its options further back in the list.
    EXPECT_EQ(command->args[0], c.xms);
    EXPECT_EQ(command->args[1], c.xmx);
  }
}

// "release" is the value of ${version_type}, the last word of the installation's game arguments.
// What follows it is therefore what the builder added from the preferences, and ElementsAre
// rejects any further word.
TEST_F(LaunchCommandTest, ResolutionOptionsAreIndependent) {
  preferences_.fullscreen = true;
  auto fullscreen_only = build();
  ASSERT_TRUE(fullscreen_only);
  EXPECT_THAT(after(*fullscreen_only, "release"), ElementsAre("--fullscreen"));

  // Assigning the whole struct also puts fullscreen back to its default, so the second command
  // must not contain --fullscreen.
  preferences_ = {.custom_resolution = true, .width = 800, .height = 600};
  auto sized = build();
  ASSERT_TRUE(sized);
  EXPECT_THAT(after(*sized, "release"), ElementsAre("--width", "800", "--height", "600"));
}

TEST_F(LaunchCommandTest, OverlayCompletesTheIgnoreList) {
  struct Case {
    bool overlay;
    std::string argument;
    std::string_view expected;
  };
  // With the overlay on, the client jar's name is appended to the list unless it is already a
  // whole entry: "client.jar.bak" does not count as "client.jar". An empty list gets no leading
  // comma, and placeholders in the argument are still expanded. With the overlay off, or for an
  // option whose name merely resembles -DignoreList=, the argument stays unchanged.
  const Case cases[] = {
      {true, "-DignoreList=", "-DignoreList=client.jar"},
      {true, "-DignoreList=a.jar,client.jar", "-DignoreList=a.jar,client.jar"},
      {true, "-DignoreList=a.jar,${version_name}.jar", "-DignoreList=a.jar,1.20.1.jar,client.jar"},
      {true, "-DignoreList=client.jar.bak", "-DignoreList=client.jar.bak,client.jar"},
      {false, "-DignoreList=a.jar", "-DignoreList=a.jar"},
      {true, "-DignoreLis", "-DignoreLis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    installation_.overlay = c.overlay;
    // Replacing the whole list leaves this argument as the first word after the builder's own
    // -Dauthlibinjector.side=client, which is where the check below looks for it.
    installation_.jvm_arguments = {c.argument};
    auto command = build();
    ASSERT_TRUE(command) << command.error().full_text();
    EXPECT_EQ(after(*command, "-Dauthlibinjector.side=client").front(), c.expected);
  }
  installation_.overlay = true;
  installation_.jvm_arguments = {"-DignoreList=a"};
  // The path "/" has an empty filename, so there is no name to append to the list and the build is
  // refused.
  installation_.client_jar = "/";
  auto no_name = build();
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().full_text(), "Invalid inherited client filename");
  // Without such an argument the client jar's name is never needed.
  installation_.jvm_arguments = {"-Dx=1"};
  EXPECT_TRUE(build());
}

// A plain TEST, not one on the fixture, because each row needs a Launch of its own: a change left
// over from an earlier row could cause the refusal in place of the one under test.
TEST(LaunchCommand, Refusals) {
  struct Case {
    std::string_view name;
    std::function<void(Launch&)> change;
    uint32_t memory;
    std::string message;  // "@ROOT@" stands for the fixture's root
  };
  // The byte 0xFF occurs nowhere in valid UTF-8, while a Linux path may hold it. The lambdas below
  // capture this string by reference, so it must be declared before the table that uses it.
  const std::string bad_utf8 = "bad\xff";
  // Apart from the row that pairs a heap option with memory 0 to show which check comes first, a
  // row breaks one input. ':' separates classpath entries on Linux, so a jar path containing it
  // would be read as two. A player name of "${auth_uuid}" is inserted as text and not expanded
  // again, and the leftover "${" is then refused. The wrapper "\"\" x" splits into an empty first
  // word, which leaves no program to start.
  const Case cases[] = {
      {"settings", [](Launch& t) { t.preferences_.settings.game_args = "--gameDir=/x"; }, 4,
       "Managed game argument cannot be overridden: --gameDir=/x"},
      // Settings are checked before anything else.
      {"settings before memory", [](Launch& t) { t.preferences_.settings.jvm_args = "-Xmx1G"; }, 0,
       "Heap arguments conflict with memory settings"},
      {"memory 0", [](Launch&) {}, 0, "Memory must be between 1 and 256 GiB"},
      {"memory 257", [](Launch&) {}, 257, "Memory must be between 1 and 256 GiB"},
      {"java is a directory", [](Launch& t) { t.java_ = t.root_ / "jdk"; }, 4,
       "Java executable does not exist: @ROOT@/jdk"},
      {"java missing", [](Launch& t) { t.java_ = t.root_ / "none/java"; }, 4,
       "Java executable does not exist: @ROOT@/none/java"},
      {"separator in classpath", [](Launch& t) { t.installation_.classpath.push_back("/a:b.jar"); },
       4, "Invalid Minecraft classpath"},
      {"bootstrap with separator", [](Launch& t) { t.agent_.bootstrap_jar = "/x:y/bootstrap.jar"; },
       4, "Invalid Minecraft classpath"},
      {"classpath not UTF-8",
       [&](Launch& t) { t.installation_.classpath.push_back("/libs/" + bad_utf8); }, 4,
       "Classpath is not UTF-8"},
      {"game dir not UTF-8", [&](Launch& t) { t.installation_.game_dir = "/games/" + bad_utf8; }, 4,
       "Minecraft requires UTF-8 paths"},
      {"agent not UTF-8", [&](Launch& t) { t.agent_.agent_jar = "/agent/" + bad_utf8; }, 4,
       "Minecraft requires UTF-8 paths"},
      {"logging file not UTF-8",
       [&](Launch& t) { t.installation_.logging->config_file = "/log/" + bad_utf8; }, 4,
       "Minecraft requires UTF-8 paths"},
      {"unknown placeholder",
       [](Launch& t) { t.installation_.game_arguments.push_back("${resolution_width}"); }, 4,
       "Unsupported Minecraft argument placeholder: \"resolution_width\""},
      {"unclosed placeholder", [](Launch& t) { t.installation_.jvm_arguments.push_back("-D${x"); },
       4, "Unclosed argument placeholder"},
      {"player name with a placeholder", [](Launch& t) { t.player_ = "${auth_uuid}"; }, 4,
       "Invalid/unresolved launch argument"},
      // The logging argument alone may name the configuration file.
      {"path outside logging",
       [](Launch& t) { t.installation_.jvm_arguments.push_back("${path}"); }, 4,
       "Unsupported Minecraft argument placeholder: \"path\""},
      {"logging placeholder",
       [](Launch& t) { t.installation_.logging->argument = "-Dlog=${nope}"; }, 4,
       "Unsupported Minecraft argument placeholder: \"nope\""},
      {"wrapper", [](Launch& t) { t.preferences_.settings.wrapper = "\"\" x"; }, 4,
       "Command executable is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch t;
    c.change(t);
    auto command = t.build(c.memory);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().full_text(),
              replace_all(c.message, "@ROOT@", t.root_.path().native()));
  }
  // The counterpart to the rows with 0 and 257: both ends of the memory range are themselves
  // accepted.
  Launch edges;
  EXPECT_TRUE(edges.build(1));
  EXPECT_TRUE(edges.build(256));
}

TEST(ExpandArgumentPlaceholders, Table) {
  using namespace std::string_literals;
  // Keys are compared exactly, so " a" with its space is a different key from "a". The s suffix
  // keeps all three characters of "x\0y"; a plain literal would be cut at the zero and the value
  // would become the acceptable "x".
  const PlaceholderMap map = {{"a", "1"},         {"b", "two"},     {"empty", ""},
                              {"nested", "${a}"}, {" a", "spaced"}, {"nul", "x\0y"s}};
  // A placeholder ends at the first '}' after its "${", and a '}' outside one is ordinary text. In
  // "}${a}}" the first brace is copied, ${a} becomes 1 and the last brace is copied, giving "}1}".
  const std::pair<std::string_view, std::string_view> expanded[] = {
      {"plain", "plain"},  {"", ""},          {"x${a}-${b}y", "x1-twoy"}, {"${empty}", ""},
      {"${ a}", "spaced"}, {"}${a}}", "}1}"},
  };
  for (const auto& [text, result] : expanded) {
    SCOPED_TRACE(text);
    auto out = expand_argument_placeholders(text, map);
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(*out, result);
  }
  // An empty or differently cased name is an unknown key, not an empty value. In "${a}${" the
  // first placeholder is complete, yet the open second one refuses the whole text.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"${a", "Unclosed argument placeholder"},
      {"${a}${", "Unclosed argument placeholder"},
      {"${A}", "Unsupported Minecraft argument placeholder: \"A\""},
      {"${}", "Unsupported Minecraft argument placeholder: \"\""},
      // Values are not expanded again, and what is left must not look like a placeholder.
      {"${nested}", "Invalid/unresolved launch argument"},
      {"${nul}", "Invalid/unresolved launch argument"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    auto out = expand_argument_placeholders(text, map);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full_text(), message);
  }
}

}  // namespace
}  // namespace vantor::game::minecraft
