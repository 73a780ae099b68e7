/*
 * Checks the two readers of the older launcher's saved text: read_legacy_entries turns a map of
 * quoted strings into a std::map, and parse_legacy_workspace turns a record into a Workspace.
 * Input that must be accepted mostly goes through parsed and is then compared field by field or
 * with default_workspace. Input that must be refused sits in tables of text and expected message,
 * compared through error_of. The messages carry a line and a column, so changing a literal, or the
 * wrapper text in with_runtime, moves the expected positions too. The tests share no mutable state
 * and can run in any order.
 */
#include "launcher_state/legacy_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_state/workspace_model.h"

namespace vantor::launcher_state {
namespace {

// Gives an empty string for a success, so a refusal case whose input is wrongly accepted fails the
// comparison with its message instead of reading an error that does not exist.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string() : r.error().full_text();
}

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns a Workspace. After a failed parse the caller still runs, on a
// value-initialized Workspace, which is why callers assert sizes and optionals before they index
// or dereference.
Workspace parsed(std::string_view text) {
  auto workspace = parse_legacy_workspace(text);
  EXPECT_TRUE(workspace) << text << "\n" << error_of(workspace);
  return workspace ? std::move(*workspace) : Workspace();
}

// Builds balanced empty lists, one inside the other: nested(3) is "[[[]]]". Used to reach the
// nesting limit exactly.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An account record without Some(...) around it, so the same text can be shown to fail by default
// and to read once implicit_some is enabled.
constexpr std::string_view kAccount =
    "(provider: (url: \"https://auth.lumwing.test\", name: \"Lumwing\"),"
    " profile: (id: \"ab\", name: \"Alex\"), remember: true)";

// Wraps a runtime value in the smallest workspace that holds one instance. The text before the
// value is 72 characters long, so the value starts at column 73; the columns expected in the
// runtime refusal cases count from there.
std::string with_runtime(std::string_view runtime) {
  return "(instances: [(id: 1, name: \"A\", loader: Vanilla, version: \"1\", runtime: " +
         std::string(runtime) + ")])";
}

// Covers what may surround and separate entries: line and block comments, raw strings with and
// without #, and a trailing comma.
TEST(LegacyEntries, ReadsAMapOfStrings) {
  // The key is written once as the raw string r"app" and once as "app". Both spell the same key,
  // so the second value, 9, must replace the first, 8.
  auto entries = read_legacy_entries(
      "// written by the older launcher\n{ /* first */ \"egui\": \"(x: 1)\",\n"
      "  r\"app\": r#\"(memory_gb: 8)\"#, \"app\": \"(memory_gb: 9)\", }\n/* end */\n");
  ASSERT_TRUE(entries) << error_of(entries);
  EXPECT_EQ(*entries, (std::map<std::string, std::string>{{"app", "(memory_gb: 9)"},
                                                          {"egui", "(x: 1)"}}));
  // A map without entries is a success with an empty result, unlike empty text, which is refused
  // because no map is found.
  auto empty = read_legacy_entries("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(LegacyEntries, RefusesAnythingButAMapOfStrings) {
  struct Case {
    // Not always text: one case holds a lone 0xE9 byte, which is not valid UTF-8.
    std::string bytes;
    std::string error;
  };
  // Columns count from 1 and point at the offending token after blanks are skipped: in {"a" "b"}
  // the missing colon is reported at column 6, where "b" starts. When input ends too early the
  // position is one past the last character, so the 9 characters of {"a": "b" give column 10, and
  // the unclosed comment is reported at the end of the text, not where it opens.
  const std::vector<Case> cases = {
      {"", "expected a map at line 1 column 1"},
      {"[]", "expected a map at line 1 column 1"},
      {"(app: \"()\")", "expected a map at line 1 column 1"},
      {"{\"app\": (memory_gb: 8)}", "expected a string at line 1 column 9"},
      {"{\"app\": 1}", "expected a string at line 1 column 9"},
      {"{app: \"()\"}", "expected a string at line 1 column 2"},
      {"{\"a\" \"b\"}", "expected `:` at line 1 column 6"},
      {"{\"a\": \"b\"\n \"c\": \"d\"}", "expected `,` or `}` at line 2 column 2"},
      {"{\"a\": \"b\"", "expected `,` or `}` at line 1 column 10"},
      {"{\"a\": \"b\"} x", "trailing characters at line 1 column 12"},
      {"{\"a\": \"b\"} {}", "trailing characters at line 1 column 12"},
      {"{\"a\": \"b\"} /* open", "unclosed block comment at line 1 column 19"},
      {"{\"a\": \"\xE9\"}", "invalid UTF-8 at line 1 column 8"},
  };
  // EXPECT_EQ keeps the loop going, so one run reports every failing case, each with its input.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(read_legacy_entries(c.bytes)), c.error) << c.bytes;
  }
}

// The record name is optional, and blanks or a comment around the record change nothing. With
// explicit_struct_names enabled the name has to be present, as it is in the third text.
TEST(LegacyWorkspace, EmptyRecordIsTheDefaultWorkspace) {
  EXPECT_EQ(parsed("()"), default_workspace());
  EXPECT_EQ(parsed(" Workspace ( ) // nothing else\n"), default_workspace());
  EXPECT_EQ(parsed("#![enable(explicit_struct_names)] Workspace()"), default_workspace());
}

// A key added to one of these records should be added both to the text and to the checks, since
// undefined keys outside a build are dropped silently and a misspelt one would not fail the parse.
TEST(LegacyWorkspace, ReadsEveryKeyOfTheRecords) {
  // The literal also mixes spellings of values: an underscore inside a number, a hexadecimal
  // number, a raw string, an integer for a float field, and records written with their names.
  const Workspace w = parsed(
      "Workspace(preferences: Preferences(min_memory_mb: 1024, jvm_args: \"-Xss2m\","
      " game_args: \"--demo\", download_java: false, custom_resolution: true, width: 1920,"
      " height: 1080, fullscreen: true, wrapper: \"w\", pre_launch: \"pre\", post_exit: \"post\","
      " environment: \"A=1\\nB=2\", console_on_launch: false, console_on_error: true,"
      " close_console_on_exit: true, console_font_size: 14, console_history: 10_000,"
      " console_wrap: true, console_follow: false, sort: Version, tile_width: 240.5,"
      " instance_list_view: true, ui_scale: 1.25, data_directory: \"/games\","
      " proxy_mode: Custom, proxy_url: \"http://proxy.test:3128\", proxy_username: \"me\","
      " proxy_password: \"pw\", connect_timeout: 30, request_timeout: 900, attempts: 5,"
      " concurrent_downloads: 0x10),"
      " instances: [Instance(id: 4, name: \"Modded\", loader: Fabric, version: \"1.20.1\","
      " loader_version: \"0.15.11\", runtime: Runtime(engine: java))],"
      " selected: Some(4), memory_gb: 6, keep_open: false, reduce_motion: true,"
      " player_name: \"Steve\", lumwing_account: Some(SavedAccount(provider: Provider(url: \"u\","
      " name: \"n\"), profile: Profile(id: \"i\", name: \"p\"), remember: true)),"
      " java_path: \"/j\", instance_groups: {4: \"Mods\"}, instance_settings: {4:"
      " InstanceSettings(memory_gb: Some(8), java_path: Some(\"/k\"),"
      " linux: LinuxLaunchSettings(gamemode: true, mangohud: true))},"
      " instance_notes: {4: r\"note\"}, instance_providers: {4: modrinth}, schema_version: 0,"
      " next_id: 18446744073709551615)");
  const Preferences& p = w.preferences;
  EXPECT_EQ(p.min_memory_mb, 1024u);
  EXPECT_EQ(p.jvm_args, "-Xss2m");
  EXPECT_EQ(p.game_args, "--demo");
  EXPECT_FALSE(p.download_java);
  EXPECT_TRUE(p.custom_resolution);
  EXPECT_EQ(p.width, 1920u);
  EXPECT_EQ(p.height, 1080u);
  EXPECT_TRUE(p.fullscreen);
  EXPECT_EQ(p.wrapper, "w");
  EXPECT_EQ(p.pre_launch, "pre");
  EXPECT_EQ(p.post_exit, "post");
  // The C++ literal passes a backslash followed by n to the parser, which must turn that escape
  // into a real line break.
  EXPECT_EQ(p.environment, "A=1\nB=2");
  EXPECT_FALSE(p.console_on_launch);
  EXPECT_TRUE(p.console_on_error);
  EXPECT_TRUE(p.close_console_on_exit);
  // The text says 14 without a decimal point; a float field accepts an integer. Exact comparison
  // is fine here and for 240.5 and 1.25, as binary floats represent all three exactly.
  EXPECT_EQ(p.console_font_size, 14.0f);
  // Written as 10_000; the underscore is only a separator.
  EXPECT_EQ(p.console_history, 10000u);
  EXPECT_TRUE(p.console_wrap);
  EXPECT_FALSE(p.console_follow);
  EXPECT_EQ(p.sort, SortOrder::Version);
  EXPECT_EQ(p.tile_width, 240.5f);
  EXPECT_TRUE(p.instance_list_view);
  EXPECT_EQ(p.ui_scale, 1.25f);
  EXPECT_EQ(p.data_directory, "/games");
  EXPECT_EQ(p.proxy_mode, ProxyMode::Custom);
  EXPECT_EQ(p.proxy_url, "http://proxy.test:3128");
  EXPECT_EQ(p.proxy_username, "me");
  EXPECT_EQ(p.proxy_password, "pw");
  EXPECT_EQ(p.connect_timeout, 30u);
  EXPECT_EQ(p.request_timeout, 900u);
  EXPECT_EQ(p.attempts, 5u);
  // Written as 0x10, which is 16.
  EXPECT_EQ(p.concurrent_downloads, 16u);

  // Stops the test before the index below when the list was not read as expected.
  ASSERT_EQ(w.instances.size(), 1u);
  const Instance& i = w.instances[0];
  EXPECT_EQ(i.id, 4u);
  EXPECT_EQ(i.name, "Modded");
  EXPECT_EQ(i.loader, Loader::Fabric);
  EXPECT_EQ(i.version, "1.20.1");
  EXPECT_EQ(i.loader_version, "0.15.11");
  EXPECT_TRUE(i.runtime.is_java());
  EXPECT_EQ(w.selected, std::optional<InstanceId>(4));
  EXPECT_EQ(w.memory_gb, 6u);
  EXPECT_FALSE(w.keep_open);
  EXPECT_TRUE(w.reduce_motion);
  EXPECT_EQ(w.player_name, "Steve");
  ASSERT_TRUE(w.lumwing_account);
  // The braces follow the order of the records: provider url and name, profile id and name, then
  // remember.
  EXPECT_EQ(*w.lumwing_account,
            (game::accounts::SavedAccount{{"u", "n"}, {"i", "p"}, true}));
  EXPECT_EQ(w.java_path, "/j");
  EXPECT_EQ(w.instance_groups, (InstanceMap<std::string>{{4, "Mods"}}));
  // In order: memory_gb, java_path, then the linux pair gamemode and mangohud. The two optional
  // values arrive wrapped in Some in the text.
  EXPECT_EQ(w.instance_settings,
            (InstanceMap<InstanceSettings>{{4, {8, "/k", {true, true}}}}));
  EXPECT_EQ(w.instance_notes, (InstanceMap<std::string>{{4, "note"}}));
  // Provider variants are lower case in the text, while sort orders, proxy modes and loaders are
  // capitalised as in the enums.
  EXPECT_EQ(w.instance_providers, (InstanceMap<InstanceProvider>{{4, InstanceProvider::Modrinth}}));
  // The parser hands the stored number back as it is and does not raise it to a newer schema.
  EXPECT_EQ(w.schema_version, 0u);
  // The largest 64-bit unsigned value, 2^64 - 1, must survive unchanged; one more is refused as
  // out of range for u64.
  EXPECT_EQ(w.next_id, 18446744073709551615u);
}

TEST(LegacyWorkspace, AbsentKeysTakeTheirDefaults) {
  // Comparing whole workspaces shows that setting one nested key leaves its sibling preferences
  // and the outer fields at their defaults.
  Workspace expected = default_workspace();
  expected.preferences.width = 1920;
  EXPECT_EQ(parsed("(preferences: (width: 1920))"), expected);

  // An instance may omit loader_version and runtime, giving an empty string and the java runtime.
  // Keys such as id and loader have no default and are refused when absent.
  const Workspace w = parsed("(instances: [(id: 1, name: \"A\", loader: Forge, version: \"1\")],"
                             " instance_settings: {1: ()})");
  ASSERT_EQ(w.instances.size(), 1u);
  EXPECT_EQ(w.instances[0].loader_version, "");
  EXPECT_TRUE(w.instances[0].runtime.is_java());
  EXPECT_EQ(w.instance_settings.at(1), InstanceSettings());
}

TEST(LegacyWorkspace, OptionalValuesNeedSomeUnlessTheDocumentEnablesBareOnes) {
  EXPECT_EQ(parsed("(selected: Some(3))").selected, std::optional<InstanceId>(3));
  // Blanks and a trailing comma are allowed inside Some, as they are in records.
  EXPECT_EQ(parsed("(selected: Some( 3, ))").selected, std::optional<InstanceId>(3));
  EXPECT_EQ(parsed("(selected: None)").selected, std::nullopt);
  // The position is that of the bare value: "(selected: " takes 11 characters, so the 3 stands at
  // column 12.
  EXPECT_EQ(error_of(parse_legacy_workspace("(selected: 3)")),
            "expected an optional value, `Some(...)` or `None` at line 1 column 12");
  EXPECT_EQ(error_of(parse_legacy_workspace("(lumwing_account: " + std::string(kAccount) + ")")),
            "expected an optional value, `Some(...)` or `None` at line 1 column 19");

  // The extension is switched on once at the top but must reach each level: an optional number, an
  // optional record, and optional values nested inside a map of records.
  const std::string bare = "#![enable(implicit_some)]\n(selected: 3, lumwing_account: " +
                           std::string(kAccount) +
                           ", instance_settings: {1: (memory_gb: 2, java_path: \"/j\")})";
  const Workspace w = parsed(bare);
  EXPECT_EQ(w.selected, std::optional<InstanceId>(3));
  ASSERT_TRUE(w.lumwing_account);
  EXPECT_EQ(w.lumwing_account->profile.name, "Alex");
  EXPECT_EQ(w.instance_settings.at(1).memory_gb, std::optional<uint32_t>(2));
  EXPECT_EQ(w.instance_settings.at(1).java_path, std::optional<std::string>("/j"));
  // Explicit forms still read with the extension on.
  EXPECT_EQ(parsed("#![enable(implicit_some)] (selected: None)").selected, std::nullopt);
  EXPECT_EQ(parsed("#![enable(implicit_some)] (selected: Some(5))").selected,
            std::optional<InstanceId>(5));
}

// The engine decides which builds are acceptable, yet the build may come first in the text. The
// reader must therefore cope with a build whose engine it has not seen yet.
TEST(LegacyWorkspace, RuntimesAndBuildsInEitherOrder) {
  // The checksums hold a real line break here, while the text below holds the escape, so equality
  // also proves that escapes inside a build are decoded in both orders.
  const game::norvale::Build build{"0.4.2", "v0.4.2", "abc  norvale.jar\n", "sig"};
  const std::string fields =
      "version: \"0.4.2\", tag: \"v0.4.2\", checksums: \"abc  norvale.jar\\n\", signature: "
      "\"sig\"";
  // The third text puts an undefined key with nested lists between build and engine, and ends with
  // a trailing comma; neither may disturb the build already passed over.
  for (const std::string& runtime :
       {"(engine: norvale, build: (" + fields + "))",
        "Runtime(build: Build(" + fields + "), engine: norvale)",
        "(build: (" + fields + "), extra: [1, [2]], engine: norvale,)"}) {
    const Workspace w = parsed(with_runtime(runtime));
    ASSERT_EQ(w.instances.size(), 1u);
    // Asserted first because the next check dereferences the build.
    ASSERT_TRUE(w.instances[0].runtime.is_norvale()) << runtime;
    EXPECT_EQ(*w.instances[0].runtime.build(), build);
  }
  // For java the build may be left out, be an empty record, with or without blanks inside, or be
  // None, on either side of the engine.
  for (const std::string_view runtime : {"(engine: java)", "(engine: java, build: ())",
                                    "(build: ( ), engine: java)", "(engine: java, build: None)",
                                    "(build: None, engine: java, other: (a: 1))"}) {
    const Workspace w = parsed(with_runtime(runtime));
    ASSERT_EQ(w.instances.size(), 1u);
    EXPECT_TRUE(w.instances[0].runtime.is_java()) << runtime;
  }
}

// One input for parse_legacy_workspace with the complete message it must produce, position
// included.
struct RefusedCase {
  std::string text;
  std::string error;
};

TEST(LegacyWorkspace, RefusesRuntimesAndBuildsOfTheWrongForm) {
  // Many cases come in pairs with the engine before and after the build. The message must be the
  // same and point into the build both times, so the columns differ only by the 17 characters of
  // "engine: norvale, ", as in 108 and 91 for the version that is not a string. A missing field is
  // reported at the closing parenthesis of its record: "()" starts at column 73 and gives 74. None
  // is accepted as a java build but Some(()) is not, so build does not behave as an ordinary
  // optional value.
  const std::vector<RefusedCase> cases = {
      {with_runtime("(engine: norvale)"), "missing field `build` in `Runtime` at line 1 column 89"},
      {with_runtime("()"), "missing field `engine` in `Runtime` at line 1 column 74"},
      {with_runtime("(build: ())"), "missing field `engine` in `Runtime` at line 1 column 83"},
      {with_runtime("(engine: Java)"),
       "unknown variant `Java`, expected `java` or `norvale` at line 1 column 82"},
      {with_runtime("(engine: \"java\")"),
       "expected a bare variant name for `engine` at line 1 column 82"},
      {with_runtime("java"), "expected record `Runtime`, found `java` at line 1 column 73"},
      {with_runtime("(engine: java, engine: java)"),
       "duplicate field `engine` at line 1 column 88"},
      {with_runtime("(build: None, build: None, engine: java)"),
       "duplicate field `build` at line 1 column 87"},
      {with_runtime("(engine: java, build: (version: \"1\"))"),
       "expected `()` or `None` as the build of a java runtime at line 1 column 95"},
      {with_runtime("(build: Build(version: \"1\"), engine: java)"),
       "expected `()` or `None` as the build of a java runtime at line 1 column 81"},
      {with_runtime("(engine: java, build: Some(()))"),
       "expected `()` or `None` as the build of a java runtime at line 1 column 95"},
      {with_runtime("(engine: norvale, build: (version: \"1\", tag: \"t\", checksums: \"c\","
                    " signature: \"s\", channel: \"beta\"))"),
       "unknown field `channel` in `Build`, expected one of `version`, `tag`, `checksums`, "
       "`signature` at line 1 column 155"},
      {with_runtime("(build: (version: \"1\", tag: \"t\", checksums: \"c\", signature: \"s\","
                    " channel: \"beta\"), engine: norvale)"),
       "unknown field `channel` in `Build`, expected one of `version`, `tag`, `checksums`, "
       "`signature` at line 1 column 138"},
      {with_runtime("(engine: norvale, build: (version: \"1\", tag: \"t\", tag: \"u\"))"),
       "duplicate field `tag` at line 1 column 123"},
      {with_runtime("(build: (version: \"1\", tag: \"t\", tag: \"u\"), engine: norvale)"),
       "duplicate field `tag` at line 1 column 106"},
      {with_runtime("(engine: norvale, build: (version: \"1\", tag: \"t\", checksums: \"c\"))"),
       "missing field `signature` in `Build` at line 1 column 137"},
      {with_runtime("(build: (version: \"1\", tag: \"t\", checksums: \"c\"), engine: norvale)"),
       "missing field `signature` in `Build` at line 1 column 120"},
      {with_runtime("(engine: norvale, build: (version: 1))"),
       "expected a string at line 1 column 108"},
      {with_runtime("(build: (version: 1), engine: norvale)"),
       "expected a string at line 1 column 91"},
      {with_runtime("(build: Other(version: \"1\"), engine: norvale)"),
       "expected record `Build`, found `Other` at line 1 column 81"},
      {with_runtime("(engine: norvale, build: Other(version: \"1\"))"),
       "expected record `Build`, found `Other` at line 1 column 98"},
      {with_runtime("(build: \"b\", engine: norvale)"),
       "expected record `Build` at line 1 column 81"},
      {with_runtime("(build: (\"1\", \"t\", \"c\", \"s\"), engine: norvale)"),
       "expected a field name at line 1 column 82"},
      {"#![enable(explicit_struct_names)] Workspace(instances: [Instance(id: 1, name: \"A\","
       " loader: Vanilla, version: \"1\", runtime: Runtime(build: (), engine: norvale))])",
       "missing the record name `Build` at line 1 column 139"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_legacy_workspace(c.text)), c.error) << c.text;
  }
}

TEST(LegacyWorkspace, RefusesRecordsAndValuesOfTheWrongForm) {
  // A few distinctions are easy to lose. An integer that does not fit, including -1, is out of
  // range, whereas 4.0 is not an unsigned integer at all. The workspace's java_path is a plain
  // string and refuses Some and None, unlike the one in instance settings. The record counts as a
  // level, so with 128 lists inside it the last bracket, at column 8 + 128 = 136, is one too deep.
  // The undefined key note in a build is refused by name before its value, which would itself
  // exceed the limit, is read.
  const std::vector<RefusedCase> cases = {
      {"", "expected record `Workspace` at line 1 column 1"},
      {"  // only a comment\n", "expected record `Workspace` at line 2 column 1"},
      {"Settings()", "expected record `Workspace`, found `Settings` at line 1 column 1"},
      {"{}", "expected record `Workspace` at line 1 column 1"},
      {"{\"memory_gb\": 4}", "expected record `Workspace` at line 1 column 1"},
      {"(\"memory_gb\": 4)", "expected a field name at line 1 column 2"},
      {"(memory_gb: 4, memory_gb: 5)", "duplicate field `memory_gb` at line 1 column 16"},
      {"(memory_gb: 4 keep_open: true)", "expected `,` or `)` at line 1 column 15"},
      {"(memory_gb 4)", "expected `:` at line 1 column 12"},
      {"() ()", "trailing characters at line 1 column 4"},
      {"()\n(memory_gb: 4)", "trailing characters at line 2 column 1"},
      {"(memory_gb: 4294967296)", "integer out of range for u32 at line 1 column 13"},
      {"(memory_gb: -1)", "integer out of range for u32 at line 1 column 13"},
      {"(memory_gb: 4.0)", "expected an unsigned integer at line 1 column 13"},
      {"(memory_gb: None)", "expected an unsigned integer at line 1 column 13"},
      {"(java_path: None)", "expected a string at line 1 column 13"},
      {"(java_path: Some(\"/j\"))", "expected a string at line 1 column 13"},
      {"(keep_open: 1)", "expected a boolean at line 1 column 13"},
      {"(player_name: Player)", "expected a string at line 1 column 15"},
      {"(next_id: 18446744073709551616)", "integer out of range for u64 at line 1 column 11"},
      {"(preferences: (console_history: -5))",
       "integer out of range for usize at line 1 column 33"},
      {"(preferences: (ui_scale: \"1.0\"))", "expected a number at line 1 column 26"},
      {"(preferences: (sort: name))",
       "unknown variant `name`, expected one of `Creation`, `Name`, `Version` at line 1 column 22"},
      {"(preferences: (proxy_mode: \"Custom\"))",
       "expected a bare variant name for `proxy_mode` at line 1 column 28"},
      {"(preferences: (width: 1, width: 2))", "duplicate field `width` at line 1 column 26"},
      {"(preferences: Prefs())", "expected record `Preferences`, found `Prefs` at line 1 column 15"},
      {"(instances: (id: 1))", "expected a list at line 1 column 13"},
      {"(instances: [(id: 1, name: \"A\", version: \"1\")])",
       "missing field `loader` in `Instance` at line 1 column 45"},
      {"(instances: [(name: \"A\", loader: Vanilla)])",
       "missing field `id` in `Instance` at line 1 column 41"},
      {"(instances: [(id: 1, name: \"A\", loader: fabric, version: \"1\")])",
       "unknown variant `fabric`, expected one of `Vanilla`, `Fabric`, `Forge`, `NeoForge` at "
       "line 1 column 41"},
      {"(instances: [(id: 1, name: \"A\", loader: \"Fabric\", version: \"1\")])",
       "expected a bare variant name for `loader` at line 1 column 41"},
      {"(instance_groups: {\"7\": \"Mods\"})", "expected an unsigned integer at line 1 column 20"},
      {"(instance_groups: {7: Mods})", "expected a string at line 1 column 23"},
      {"(instance_providers: {1: Local})",
       "unknown variant `Local`, expected one of `local`, `modrinth`, `ftb` at line 1 column 26"},
      {"(instance_settings: {1: (linux: None)})",
       "expected record `LinuxLaunchSettings`, found `None` at line 1 column 33"},
      {"(instance_settings: {1: (memory_gb: 4)})",
       "expected an optional value, `Some(...)` or `None` at line 1 column 37"},
      {"(lumwing_account: Some((provider: (url: \"u\", name: \"n\"), profile: (id: \"i\","
       " name: \"p\"))))",
       "missing field `remember` in `SavedAccount` at line 1 column 87"},
      {"(lumwing_account: Some((provider: (url: \"u\"), profile: (id: \"i\", name: \"p\"),"
       " remember: true)))",
       "missing field `name` in `Provider` at line 1 column 44"},
      {"#![enable(explicit_struct_names)] ()",
       "missing the record name `Workspace` at line 1 column 35"},
      {"#![enable(explicit_struct_names)] Workspace(preferences: ())",
       "missing the record name `Preferences` at line 1 column 58"},
      {"(extra: " + nested(128) + ")",
       "exceeded the nesting limit of 128 levels at line 1 column 136"},
      {"(instances: [(id: 1, name: \"A\", loader: Vanilla, version: \"1\","
       " runtime: (engine: norvale, build: (version: \"1\", tag: \"t\", checksums: \"c\","
       " signature: \"s\", note: " + nested(125) + ")))])",
       "unknown field `note` in `Build`, expected one of `version`, `tag`, `checksums`, "
       "`signature` at line 1 column 155"},
      {"\n\n  (memory_gb: \"4\")", "expected an unsigned integer at line 3 column 15"},
  };
  for (const auto& c : cases) {
    // The whole message is compared, so rewording an error or reordering its list of expected
    // names breaks these cases.
    EXPECT_EQ(error_of(parse_legacy_workspace(c.text)), c.error) << c.text;
  }
}

// Undefined keys are skipped together with their values, whatever their shape, so a file with
// extra keys still loads. A build is the exception and refuses them.
TEST(LegacyWorkspace, DropsUndefinedKeysOutsideABuild) {
  // The undefined keys stand before, between and after known ones, so a skip that consumed too
  // much or too little would upset a neighbouring value.
  const Workspace w = parsed(
      "(future: [[1, (a: [])], {\"k\": Some(Thing(1, 2))}], memory_gb: 8,"
      " preferences: (Width: 1, attempts: 4, x: [[]]),"
      " instances: [(id: 1, name: \"A\", loader: Vanilla, version: \"1\", tags: [\"x\"])],"
      " instance_settings: {1: (linux: (gamemode: true, vulkan: true), extra: ())},"
      " lumwing_account: Some((provider: (url: \"u\", name: \"n\", kind: 1),"
      " profile: (id: \"i\", name: \"p\", skin: None), remember: false, since: 3)))");
  EXPECT_EQ(w.memory_gb, 8u);
  EXPECT_EQ(w.preferences.attempts, 4u);
  // Key names are case-sensitive: Width is an undefined key and must not set width.
  EXPECT_EQ(w.preferences.width, Preferences().width);
  ASSERT_EQ(w.instances.size(), 1u);
  EXPECT_TRUE(w.instance_settings.at(1).linux.gamemode);
  ASSERT_TRUE(w.lumwing_account);
  EXPECT_FALSE(w.lumwing_account->remember);
  // 127 levels inside the record still read.
  EXPECT_EQ(parsed("(extra: " + nested(127) + ")"), default_workspace());
}

TEST(LegacyWorkspace, LaterMapEntriesReplaceEarlierOnes) {
  // 7 and 0x7 are the same number, so they are one key and the later value wins. Repeating a map
  // key is allowed, whereas repeating a record field is an error.
  const Workspace w = parsed(
      "(instance_groups: {7: \"First\", 0x7: \"Second\",}, instance_notes: {1: \"a\", 2: \"b\"})");
  EXPECT_EQ(w.instance_groups, (InstanceMap<std::string>{{7, "Second"}}));
  EXPECT_EQ(w.instance_notes.size(), 2u);
}

}  // namespace
}  // namespace vantor::launcher_state
