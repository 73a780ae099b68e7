/*
 * Checks launch settings held as text: splitting argument strings into words, reading KEY=VALUE
 * lines, and validating all fields together. The wrapping tests then apply settings to a ready
 * Java command, and a last test covers relative time labels counted in file time ticks. The larger
 * tests walk a table, where SCOPED_TRACE names the failing input because all rows share the same
 * assertions.
 */
#include "game/launch_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantor::game {
namespace {

using Words = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(SplitArguments, Words) {
  struct Case {
    std::string_view text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb\nc\rd", {"a", "b", "c", "d"}},
      // Unicode whitespace separates words, other invisible characters do not.
      {"a\u3000b\u00A0c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
      {"a\u200Bb", {"a\u200Bb"}},
      {"a\\ b", {"a b"}},
      {"a\\\u3000b", {"a\u3000b"}},
      {"'a\\b'", {"a\\b"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"\"a\\b\"", {"a\\b"}},
      {"\"a\\\\b\"", {"a\\b"}},
      {"\\a", {"\\a"}},
      {"a\\", {"a\\"}},
      {"\\\\", {"\\"}},
      {"\\'x\\\"", {"'x\""}},
      {"\"\"", {""}},
      {"word ''", {"word", ""}},
      {"a\"b c\"d", {"ab cd"}},
      {"'it'\\''s'", {"it's"}},
      {"'a \"b\" c' \"d 'e' f\"", {"a \"b\" c", "d 'e' f"}},
      {"-Dname=\"two words\" -Xss1M", {"-Dname=two words", "-Xss1M"}},
      {"caf\u00e9 \u65e5\u672c", {"caf\u00e9", "\u65e5\u672c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: [" << c.text << "]");
    auto words = split_arguments(c.text);
    ASSERT_TRUE(words) << words.error().full_text();
    EXPECT_EQ(*words, c.words);
  }
}

// A null character is refused in plain text, in quotes and after a backslash. It outranks an open
// quote: 'open \0 has both problems and reports the null.
TEST(SplitArguments, Refusals) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of a literal. Without it the view would stop at the first
  // \0 and the null cases would test text with no null in it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"'abc", "Unclosed quote in arguments"},
      {"a \"b c", "Unclosed quote in arguments"},
      {"\"a\\\"", "Unclosed quote in arguments"},
      {"a\0b"sv, "Arguments contain a null character"},
      {"'\0'"sv, "Arguments contain a null character"},
      {"a\\\0"sv, "Arguments contain a null character"},
      {"'open \0"sv, "Arguments contain a null character"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(testing::Message() << "text: [" << text << "]");
    auto words = split_arguments(text);
    ASSERT_FALSE(words);
    EXPECT_EQ(words.error().full_text(), message);
  }
}

// Whitespace around a name is dropped, while the value is everything after the first =, spaces
// included. A \r before a newline belongs to the line ending, but one at the very end of the text
// stays in the value. A repeated name keeps its last value.
TEST(ParseEnvironmentEntries, Entries) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view text;
    Entries entries;
  };
  const Case cases[] = {
      {"", {}},
      {"\n  \n\t\r\n", {}},
      {"A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"  NAME\t=value ", {{"NAME", "value "}}},
      {"\u3000X=1", {{"X", "1"}}},
      {"A=1\nA=2", {{"A", "2"}}},
      {"A=b=c", {{"A", "b=c"}}},
      {"EMPTY=", {{"EMPTY", ""}}},
      {"A= spaced \r", {{"A", " spaced \r"}}},
      {"b=1\nA=2\n_x9=3", {{"A", "2"}, {"_x9", "3"}, {"b", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: [" << c.text << "]");
    auto entries = parse_environment_entries(c.text);
    ASSERT_TRUE(entries) << entries.error().full_text();
    // Copying into a vector checks the order too: b, A, _x9 come back as A, _x9, b, sorted by
    // name.
    EXPECT_EQ(Entries(entries->begin(), entries->end()), c.entries);
  }
}

// One bad line refuses the whole text, even after a valid A=1. There is no comment syntax, so
// #comment fails like other text without an =. Messages show the trimmed name.
TEST(ParseEnvironmentEntries, Refusals) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"#comment", "Environment entry must be KEY=VALUE"},
      {"A=1\njust text", "Environment entry must be KEY=VALUE"},
      {"1A=x", "Invalid environment variable name: 1A"},
      {"=x", "Invalid environment variable name: "},
      {"  =x", "Invalid environment variable name: "},
      {" B A =1", "Invalid environment variable name: B A"},
      {"A-B=1", "Invalid environment variable name: A-B"},
      {"A=x\0y"sv, "Environment contains a null character"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(testing::Message() << "text: [" << text << "]");
    auto entries = parse_environment_entries(text);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().full_text(), message);
  }
}

// Managed names match case-sensitively, as a whole word or up to an =, so -cp=/libs/a.jar is
// refused while -cpfoo and --GAMEDIR pass. JVM and game arguments have separate lists. The
// comparison uses split words, so quoting '-version' does not hide it. A blank wrapper means no
// command, but a quoted empty first word is an empty executable.
TEST(ValidateLaunchSettings, Table) {
  struct Case {
    LaunchSettings settings;
    std::string_view message;  // empty: valid
  };
  const Case cases[] = {
      {{}, ""},
      {{.jvm_args = "-Xmx4G"}, "Heap arguments conflict with memory settings"},
      {{.jvm_args = "-Dx=1 -Xms"}, "Heap arguments conflict with memory settings"},
      {{.jvm_args = "-xmx4G -XX:+UseG1GC"}, ""},
      {{.jvm_args = "-cp=/libs/a.jar"},
       "Managed JVM argument cannot be overridden: -cp=/libs/a.jar"},
      {{.jvm_args = "-jar"}, "Managed JVM argument cannot be overridden: -jar"},
      {{.jvm_args = "-cpfoo -jarx"}, ""},
      {{.jvm_args = "-Da=1 --class-path=x"},
       "Managed JVM argument cannot be overridden: --class-path=x"},
      {{.jvm_args = "'-version'"}, "Managed JVM argument cannot be overridden: -version"},
      // The heap check comes before the managed list for the same word.
      {{.jvm_args = "-Xmx1G -cp x"}, "Heap arguments conflict with memory settings"},
      {{.game_args = "--gameDir=/somewhere"},
       "Managed game argument cannot be overridden: --gameDir=/somewhere"},
      {{.game_args = "--GAMEDIR=/somewhere --gamedir"}, ""},
      {{.game_args = "--session-stdin"},
       "Managed game argument cannot be overridden: --session-stdin"},
      {{.game_args = "--quickPlayPath x -Xmx2G"}, ""},
      {{.jvm_args = "--gameDir", .game_args = "-cp"}, ""},
      {{.wrapper = "\"\""}, "Command executable is empty"},
      {{.wrapper = "   "}, ""},
      {{.wrapper = "prime-run \"\""}, ""},
      {{.pre_launch = "'' arg"}, "Command executable is empty"},
      {{.post_exit = "'x"}, "Unclosed quote in arguments"},
      {{.environment = "JUST_A_NAME"}, "Environment entry must be KEY=VALUE"},
      // Field order decides which error is reported.
      {{.jvm_args = "\"open", .environment = "bad"}, "Unclosed quote in arguments"},
      {{.game_args = "--uuid", .wrapper = "\"\""},
       "Managed game argument cannot be overridden: --uuid"},
      {{.post_exit = "\"\"", .environment = "bad"}, "Command executable is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "jvm [" << c.settings.jvm_args << "] game [" << c.settings.game_args
                 << "] wrapper [" << c.settings.wrapper << "]");
    auto result = validate_launch_settings(c.settings);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(result) << result.error().full_text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), c.message);
    }
  }
}

// The environment names have roles: KEEP stays, REPLACED is overwritten, and GONE is a removal,
// stored as an entry without a value. The Pipe mode differs from the Null expected after wrapping,
// so the tests can tell whether it was carried over.
ProcessCommand java_command() {
  ProcessCommand command;
  command.program = "/opt/jdk/bin/java";
  command.args = {"-Xmx2G", "Main", "two words"};
  command.working_dir = "/data/instances/1/game";
  command.set_env("KEEP", "kept");
  command.set_env("REPLACED", "old");
  command.remove_env("GONE");
  command.stdout_mode = platform::StreamMode::Pipe;
  return command;
}

// The wrapper's first word becomes the program; its other words come before the original program
// and arguments. The argument with a space stays whole, since the list is extended and not joined
// and split again.
TEST(WrapGameCommand, WrapperComesFirstAndKeepsDirectoryAndEnvironment) {
  LaunchSettings settings{.wrapper = "prime-run --flag", .environment = "REPLACED=new\nADDED=1"};
  auto wrapped = wrap_game_command(java_command(), settings);
  ASSERT_TRUE(wrapped) << wrapped.error().full_text();
  EXPECT_EQ(wrapped->program, "prime-run");
  EXPECT_THAT(wrapped->args,
              ElementsAre("--flag", "/opt/jdk/bin/java", "-Xmx2G", "Main", "two words"));
  EXPECT_EQ(wrapped->working_dir, std::filesystem::path("/data/instances/1/game"));
  EXPECT_THAT(wrapped->environment, ElementsAre(Pair("ADDED", "1"), Pair("GONE", std::nullopt),
                                                Pair("KEEP", "kept"), Pair("REPLACED", "new")));
  // The caller sets the streams of the command it starts.
  EXPECT_EQ(wrapped->stdout_mode, platform::StreamMode::Null);
}

// GONE=back turns the earlier removal into a set value. With no wrapper the command keeps its own
// streams, unlike the wrapped case above.
TEST(WrapGameCommand, WithoutWrapperOnlyTheEnvironmentIsAdded) {
  auto wrapped = wrap_game_command(java_command(), {.environment = "GONE=back"});
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->program, "/opt/jdk/bin/java");
  EXPECT_THAT(wrapped->args, ElementsAre("-Xmx2G", "Main", "two words"));
  EXPECT_EQ(wrapped->environment.at("GONE"), "back");
  EXPECT_EQ(wrapped->stdout_mode, platform::StreamMode::Pipe);
}

// A bad jvm_args field stops the wrapping although the wrapper is valid on its own.
TEST(WrapGameCommand, InvalidSettingsAreRefused) {
  auto wrapped =
      wrap_game_command(java_command(), {.jvm_args = "-Xmx1G", .wrapper = "gamemoderun"});
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().full_text(), "Heap arguments conflict with memory settings");
}

// Ages round down to the largest full unit: 3599 s is 59 min, 3600 s is 1 h, and 86399 s is still
// 23 h. One tick short of a minute is still just now.
TEST(FormatRelativeTime, Table) {
  constexpr uint64_t kSecond = kFileTimeTicksPerSecond;
  const uint64_t now = kFileTimeUnixEpoch + 1'700'000'000 * kSecond + 1234;
  const std::pair<uint64_t, std::string_view> cases[] = {
      {0, "Just now"},
      {59 * kSecond, "Just now"},
      {60 * kSecond - 1, "Just now"},
      {61 * kSecond, "1 min ago"},
      {3599 * kSecond, "59 min ago"},
      {3600 * kSecond, "1 h ago"},
      {86399 * kSecond, "23 h ago"},
      {86400 * kSecond, "1 days ago"},
      {3 * 86400 * kSecond + 5, "3 days ago"},
  };
  for (const auto& [ago, text] : cases) {
    SCOPED_TRACE(ago);
    EXPECT_EQ(format_relative_time(now - ago, now), text);
  }
  // A time one tick ahead of now gets the same dash as a missing time; an unsigned subtraction
  // would wrap to a huge age.
  EXPECT_EQ(format_relative_time(now + 1, now), "\u2014");
  EXPECT_EQ(format_relative_time(std::nullopt, now), "\u2014");
  EXPECT_EQ(format_relative_time(std::nullopt), "\u2014");
  // Against the real clock: ten days back from now is ten days whatever the run takes.
  EXPECT_EQ(format_relative_time(file_time_now() - 10 * 86400 * kSecond - 1), "10 days ago");
}

}  // namespace
}  // namespace vantor::game
