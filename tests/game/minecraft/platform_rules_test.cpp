/*
 * Tests the rules that decide which libraries and arguments of a Minecraft version document apply
 * to a platform. Small JSON snippets are parsed into the real record types and evaluated against a
 * fixed Linux description, so the results do not depend on the host. The tests build up from
 * single rules and version comparison to whole library selections, with their classpath, downloads
 * and native archives. The last one runs complete version documents through the same functions.
 */
#include "game/minecraft/platform_rules.h"

#include <gtest/gtest.h>

#include "records/json.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

// The kernel suffix in the version is deliberate input: the version cases below must cope with
// "6.1.0-18-amd64", not just a plain dotted number.
const RunningPlatform kLinux{"linux", "x86_64", "6.1.0-18-amd64", "natives-linux"};

// Returns an optional because evaluate_rules tells a missing list from an empty one. The JSON must
// parse: ASSERT macros cannot be used in a function that returns a value, so a failure here is
// only recorded before the result is dereferenced.
std::optional<std::vector<Rule>> rules_of(std::string_view json) {
  auto rules = records::read_json_document<std::vector<Rule>>(json);
  EXPECT_TRUE(rules) << rules.error().full_text();
  return *rules;
}

TEST(PlatformRules, RunningPlatformIsLinuxWithKernelRelease) {
  const RunningPlatform& platform = running_platform();
  EXPECT_EQ(platform.os, "linux");
  EXPECT_EQ(platform.natives_classifier, "natives-linux");
  EXPECT_FALSE(platform.arch.empty());
  EXPECT_FALSE(platform.os_version.empty());
  // Comparing addresses shows that repeated calls hand out the same object, not an equal copy.
  EXPECT_EQ(&platform, &running_platform());
}

// The answer starts as refused, and the last rule that matches decides. Allow followed by disallow
// for linux gives false; the same two rules in the other order give true, because the later allow
// matches too.
TEST(PlatformRules, EvaluatesRuleLists) {
  struct Case {
    const char* rules;
    bool allowed;
  };
  // No feature is switched on, so a rule that wants is_demo_user true fails and one that wants it
  // false matches. An arch pattern must cover the whole name: "x86" does not match x86_64, while
  // "x86.*" does. "amd64" is accepted as another name for the same architecture.
  const Case cases[] = {
      {R"([])", false},
      {R"([{"action": "allow"}])", true},
      {R"([{"action": "disallow"}])", false},
      {R"([{"action": "allow"}, {"action": "disallow", "os": {"name": "linux"}}])", false},
      {R"([{"action": "disallow", "os": {"name": "linux"}}, {"action": "allow"}])", true},
      {R"([{"action": "allow", "os": {"name": "windows"}}])", false},
      {R"([{"action": "allow", "os": {"name": "osx"}}])", false},
      {R"([{"action": "allow", "features": {"is_demo_user": true}}])", false},
      {R"([{"action": "allow", "features": {"is_demo_user": false}}])", true},
      {R"([{"action": "allow", "os": {"arch": "x86"}}])", false},
      {R"([{"action": "allow", "os": {"arch": "amd64"}}])", true},
      {R"([{"action": "allow", "os": {"arch": "x86_64"}}])", true},
      {R"([{"action": "allow", "os": {"arch": "x86.*"}}])", true},
      {R"([{"action": "allow", "os": {"version": "^6\\."}}])", true},
      {R"([{"action": "allow", "os": {"version": "^1\\."}}])", false},
      {R"([{"action": "allow", "os": {"version": "1\\.0"}}])", true},
      {R"([{"action": "allow", "os": {"versionRange": {"min": "6.1.0"}}}])", true},
      {R"([{"action": "allow", "os": {"versionRange": {"min": "6.1.1"}}}])", false},
      {R"([{"action": "allow", "os": {"versionRange": {"max": "6.1"}}}])", true},
      {R"([{"action": "allow", "os": {"versionRange": {"max": "6.0.99"}}}])", false},
  };
  for (const Case& c : cases) {
    // A version pattern may match anywhere, so "1\.0" is found inside "6.1.0-18-amd64" while
    // "^1\." is not. Range bounds are inclusive and numeric: the kernel counts as 6.1.0, which
    // meets min 6.1.0 and max 6.1 but falls short of min 6.1.1.
    auto allowed = evaluate_rules(rules_of(c.rules), kLinux);
    ASSERT_TRUE(allowed) << c.rules << ": " << allowed.error().full_text();
    EXPECT_EQ(*allowed, c.allowed) << c.rules;
  }
  // A missing list allows, whereas the empty list in the first case above refuses.
  EXPECT_TRUE(*evaluate_rules(std::nullopt, kLinux));

  RunningPlatform no_version = kLinux;
  // With no known version a range cannot match, even one that sets neither min nor max.
  no_version.os_version.clear();
  EXPECT_FALSE(*evaluate_rules(rules_of(R"([{"action": "allow", "os": {"versionRange": {}}}])"),
                               no_version));
}

TEST(PlatformRules, RefusesUnknownActionsAndBadPatterns) {
  // Actions are case-sensitive, and the matching "allow" in front does not end the evaluation
  // before the unknown action is seen.
  auto upper = evaluate_rules(rules_of(R"([{"action": "allow"}, {"action": "ALLOW"}])"), kLinux);
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().full_text(), "Unknown manifest rule action \"ALLOW\"");

  auto bad = evaluate_rules(rules_of(R"([{"action": "allow", "os": {"arch": "x86("}}])"), kLinux);
  ASSERT_FALSE(bad);
  // The message quotes the pattern after wrapping: "x86(" becomes "^(?:x86()$". The wrapper is
  // what ties an arch pattern to the whole name. A pattern that does not compile is an error, not
  // a rule that fails to match.
  EXPECT_EQ(bad.error().short_text(), "Invalid manifest rule regex \"^(?:x86()$\"");
  EXPECT_EQ(bad.error().kind(), ErrorKind::Regex);
}

// Parts are compared as numbers from the left, and a part that is missing or not a number counts
// as 0. So 10.0.19045.1 beats 10.0.19045 because its fourth part, 1, is set against 0, and "1.x"
// equals "1.0".
TEST(PlatformRules, ComparesDottedVersions) {
  EXPECT_EQ(compare_dotted_versions("10.0", "10.0.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare_dotted_versions("1.x", "1.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare_dotted_versions("10.0.19045.1", "10.0.19045"), std::strong_ordering::greater);
  EXPECT_EQ(compare_dotted_versions("10.0.19045", "10.0.22000"), std::strong_ordering::less);
  EXPECT_EQ(compare_dotted_versions("+2", "2"), std::strong_ordering::equal);
  EXPECT_EQ(compare_dotted_versions("", "0"), std::strong_ordering::equal);
}

TEST(PlatformRules, FiltersArgumentsInOrder) {
  auto arguments = records::read_json_document<std::vector<Argument>>(R"([
    "-a",
    {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": ["-b", "-c"]},
    {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-w"},
    {"value": "-d"},
    "-e"])");
  ASSERT_TRUE(arguments) << arguments.error().full_text();
  // A value may be one string or a list, and a list is spliced in at its own place. Bare strings
  // and objects without rules pass unconditionally, so only "-w" drops out.
  auto texts = filter_arguments(*arguments, kLinux);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{"-a", "-b", "-c", "-d", "-e"}));
}

TEST(PlatformRules, ExpandsArchPlaceholder) {
  EXPECT_EQ(expand_arch_placeholder("natives-windows-${arch}"), "natives-windows-64");
  // Each occurrence is replaced, not just the first.
  EXPECT_EQ(expand_arch_placeholder("${arch}-${arch}"), "64-64");
  EXPECT_EQ(expand_arch_placeholder("natives-linux"), "natives-linux");
}

// Forty hex digits, the form a SHA-1 must have to get past validation. No file is hashed in the
// selection tests, so only the form counts.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef01234567";

// Wraps a libraries array in the smallest document these tests need around it. The array is
// inserted as it stands, so its own braces must be single by the time it gets here; the doubled
// ones belong to this format string alone.
Version version_with_libraries(std::string_view libraries) {
  const std::string json = fmt::format(
      R"({{"id": "1.21", "javaVersion": {{"majorVersion": 21}}, "mainClass": "M", "arguments": {{}},
          "downloads": {{"client": {{"url": "u", "sha1": "{0}", "size": 1}}}},
          "assetIndex": {{"id": "17", "url": "u", "sha1": "{0}", "size": 1}}, "libraries": {1}}})",
      kSha, libraries);
  auto version = records::read_json_document<Version>(json);
  EXPECT_TRUE(version) << version.error().full_text();
  return *version;
}

TEST(PlatformRules, SelectsLibrariesWithNativeClassifiers) {
  // Doubled braces come out single, so "natives-windows-${{arch}}" reaches the parser as
  // "natives-windows-${arch}".
  const Version version = version_with_libraries(fmt::format(R"([
    {{"name": "a:both:1", "downloads": {{"artifact": {{"url": "u1", "sha1": "{0}", "size": 1, "path": "a/both.jar"}},
      "classifiers": {{"natives-windows-64": {{"url": "u2", "sha1": "{0}", "size": 2, "path": "a/both-win.jar"}},
                      "natives-linux": {{"url": "u3", "sha1": "{0}", "size": 3, "path": "a/both-linux.jar"}}}}}},
      "natives": {{"linux": "natives-linux", "windows": "natives-windows-${{arch}}"}},
      "extract": {{"exclude": ["META-INF/"]}}}},
    {{"name": "a:mac:1", "rules": [{{"action": "allow", "os": {{"name": "osx"}}}}],
      "downloads": {{"artifact": {{"url": "u4", "sha1": "{0}", "size": 4, "path": "a/mac.jar"}}}}}},
    {{"name": "a:empty:1", "downloads": {{}}}}
  ])",
                                                             kSha));
  auto selection = select_platform_libraries(version, "/data", kLinux);
  ASSERT_TRUE(selection) << selection.error().full_text();
  EXPECT_EQ(selection->classpath,
            (std::vector<std::filesystem::path>{"/data/libraries/a/both.jar"}));
  // The first library gives both downloads, its artifact and its Linux classifier. The mac library
  // fails its rule, and the one with empty downloads adds nothing and is not an error.
  ASSERT_EQ(selection->downloads.size(), 2u);
  EXPECT_EQ(selection->downloads[1].destination, "/data/libraries/a/both-linux.jar");
  EXPECT_EQ(selection->downloads[1].size, 3u);
  ASSERT_EQ(selection->natives.size(), 1u);
  // The classifier archive is listed for extraction, with its exclude list, and stays off the
  // classpath.
  EXPECT_EQ(selection->natives[0].archive, "/data/libraries/a/both-linux.jar");
  EXPECT_EQ(selection->natives[0].exclude, (std::vector<std::string>{"META-INF/"}));

  RunningPlatform windows = kLinux;
  // Only os changes and natives_classifier still says natives-linux, which shows that the
  // library's own natives map picks the archive: "natives-windows-${arch}" expands to
  // "natives-windows-64".
  windows.os = "windows";
  auto on_windows = select_platform_libraries(version, "/data", windows);
  ASSERT_TRUE(on_windows);
  EXPECT_EQ(on_windows->natives[0].archive, "/data/libraries/a/both-win.jar");
}

TEST(PlatformRules, SelectionRefusals) {
  struct Case {
    // Owning strings, because several cases are built by fmt::format and a plain pointer into its
    // temporary result would dangle.
    std::string libraries;
    std::string message;
  };
  // The last conflict pairs "a/x.jar" with "a//x.jar", sizes 1 and 2. They count as one file
  // although the spelling differs, and the message quotes the second path as written.
  const Case cases[] = {
      {fmt::format(
           R"([{{"name": "x:y:1", "natives": {{"linux": "natives-linux"}}, "downloads": {{}}}}])"),
       "Native classifier \"natives-linux\" missing for \"x:y:1\""},
      {R"([{"name": "x:y:1", "downloads": {"artifact": {"url": "u", "sha1": "abc", "size": 1, "path": "x.jar"}}}])",
       "Invalid SHA-1: \"abc\""},
      // Text of the document cannot start a line of its own in the message.
      {R"([{"name": "x:y:1", "downloads": {"artifact": {"url": "u", "sha1": "abc\nReady: yes\u001b[2J", "size": 1, "path": "x.jar"}}}])",
       "Invalid SHA-1: \"abc\\nReady: yes\\u{1b}[2J\""},
      {R"([{"name": "x:y:1", "rules": [{"action": "maybe\nOK"}], "downloads": {}}])",
       "Unknown manifest rule action \"maybe\\nOK\""},
      // One file, two digests or sizes: the second download would undo the first.
      {fmt::format(
           R"([{{"name": "x:y:1", "downloads": {{"artifact": {{"url": "u", "sha1": "{0}", "size": 1, "path": "a/x.jar"}}}}}},
               {{"name": "x:y:2", "downloads": {{"artifact": {{"url": "v", "sha1": "{1}", "size": 1, "path": "a/x.jar"}}}}}}])",
           kSha, std::string(40, 'b')),
       "Conflicting library downloads for \"a/x.jar\""},
      {fmt::format(
           R"([{{"name": "x:y:1", "downloads": {{"artifact": {{"url": "u", "sha1": "{0}", "size": 1, "path": "a/x.jar"}}}}}},
               {{"name": "x:y:2", "downloads": {{"artifact": {{"url": "u", "sha1": "{0}", "size": 2, "path": "a//x.jar"}}}}}}])",
           kSha),
       "Conflicting library downloads for \"a//x.jar\""},
      {fmt::format(
           R"([{{"name": "x:y:1", "downloads": {{"artifact": {{"url": "u", "sha1": "{}", "size": 1, "path": "../x.jar"}}}}}}])",
           kSha),
       "Unsafe relative path: \"../x.jar\""},
  };
  for (const Case& c : cases) {
    auto selection =
        select_platform_libraries(version_with_libraries(c.libraries), "/data", kLinux);
    ASSERT_FALSE(selection) << c.libraries;
    EXPECT_EQ(selection.error().full_text(), c.message);
  }
}

TEST(PlatformRules, RealVersionDocumentsPassTheLinuxRules) {
  // Complete documents catch combinations that the small snippets above do not have.
  for (const char* name : {"minecraft/1.20.1.json", "minecraft/1.21.1.json"}) {
    auto version = records::read_json_document<Version>(test::read_fixture(name));
    ASSERT_TRUE(version) << name << ": " << version.error().full_text();
    auto selection = select_platform_libraries(*version, "/data", kLinux);
    ASSERT_TRUE(selection) << name << ": " << selection.error().full_text();
    bool linux_natives = false;
    for (const auto& path : selection->classpath) {
      const std::string text = path.string();
      EXPECT_EQ(text.find("natives-windows"), std::string::npos) << text;
      EXPECT_EQ(text.find("natives-macos"), std::string::npos) << text;
      EXPECT_EQ(text.find("java-objc-bridge"), std::string::npos) << text;
      // Checked once per document, so that a selection which dropped native jars for every
      // platform could not pass the three negative checks above.
      if (text.find("natives-linux") != std::string::npos) linux_natives = true;
    }
    EXPECT_TRUE(linux_natives) << name;
    // In these documents the Linux native jars are ordinary classpath libraries chosen by rules,
    // so no archive is left to extract.
    EXPECT_TRUE(selection->natives.empty()) << name;
    auto jvm = filter_arguments(version->arguments.jvm, kLinux);
    ASSERT_TRUE(jvm) << jvm.error().full_text();
    EXPECT_EQ(std::count(jvm->begin(), jvm->end(), "-XstartOnFirstThread"), 0);
    // Filtering leaves placeholders alone: ${natives_directory} is still unexpanded here.
    EXPECT_EQ(std::count(jvm->begin(), jvm->end(), "-Djava.library.path=${natives_directory}"), 1);
    auto game = filter_arguments(version->arguments.game, kLinux);
    ASSERT_TRUE(game);
    EXPECT_EQ(std::count(game->begin(), game->end(), "--demo"), 0);
  }
}

}  // namespace
}  // namespace vantor::game::minecraft
