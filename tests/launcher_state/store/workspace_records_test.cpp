/*
 * Pins down the JSON form of the stored workspace, the preferences and the runtime: what is
 * accepted, the wording of refusals and the exact text written. Parts are read on their own
 * through records::read_json_document, whole documents through deserialize_stored_workspace.
 * Reading is lenient about absent and undefined keys in most places but strict about types, and
 * writing emits the full set of keys in a fixed order. The last test sends a filled workspace
 * through both directions and expects an equal one back.
 */
#include "launcher_state/store/workspace_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantor::launcher_state {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An accepted document yields "(no error)", which matches none of the expected messages, so a
// missing refusal fails with a readable text.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().full_text();
}

Result<Preferences> read_preferences(std::string_view json) {
  return records::read_json_document<Preferences>(json);
}

// A workspace document around the given members of `workspace`.
Result<StoredWorkspace> read_workspace(std::string_view members) {
  return deserialize_stored_workspace(R"({"format_version": 1, "workspace": {)" +
                                      std::string(members) + "}}");
}

// An absent key keeps its default, and a key that matches no field is skipped with its whole
// nested value. Matching is case-sensitive, so "Width" counts as undefined and the width stays at
// its default.
TEST(PreferencesJson, AbsentKeysTakeDefaultsAndUndefinedKeysAreDropped) {
  EXPECT_EQ(read_preferences("{}").value(), Preferences());
  Preferences wide;
  wide.width = 1920;
  EXPECT_EQ(read_preferences(R"({"width": 1920})").value(), wide);
  EXPECT_EQ(read_preferences(R"({"Width": 1920})").value(), Preferences());
  EXPECT_EQ(read_preferences(R"({"extra": {"a": [1, {"b": null}]}, "attempts": 4})")->attempts, 4u);
  EXPECT_EQ(read_preferences(R"({"ui_scale": 1})")->ui_scale, 1.0f);
  // An enum value may also be written as an object with the variant's name as key and null as
  // value.
  EXPECT_EQ(read_preferences(R"({"sort": {"Name": null}})")->sort, SortOrder::Name);
  EXPECT_EQ(read_preferences(R"({"proxy_mode": "Custom"})")->proxy_mode, ProxyMode::Custom);
  // 1e39 is beyond the largest float, about 3.4e38. It is read as infinity instead of being
  // refused.
  EXPECT_EQ(read_preferences(R"({"console_font_size": 1e39})")->console_font_size,
            std::numeric_limits<float>::infinity());

  // An array fills the fields in their declared order and may stop early. 512 is already the
  // default of the first field, so the second, jvm_args, is the one that differs.
  auto positional = read_preferences(R"([512, "-Xss2m"])");
  ASSERT_TRUE(positional) << error_of(positional);
  Preferences expected;
  expected.jvm_args = "-Xss2m";
  EXPECT_EQ(*positional, expected);
}

TEST(PreferencesJson, RefusalsNameTheFoundValueAndTheExpectedType) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // Absent and null are different things: null is refused for a plain field. Numbers are not
  // converted either, so 3.0 is no integer, and 4294967296 is one more than a u32 can hold. Unlike
  // an undefined key, a repeated known key is an error.
  const Case cases[] = {
      {R"({"width": 1, "width": 2})", "duplicate field `width`"},
      {R"({"attempts": null})", "invalid type: null, expected u32"},
      {R"({"attempts": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"attempts": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"attempts": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"console_history": "x"})", "invalid type: string \"x\", expected usize"},
      {R"({"concurrent_downloads": -2})", "invalid value: integer `-2`, expected usize"},
      {R"({"connect_timeout": true})", "invalid type: boolean `true`, expected u64"},
      {R"({"console_font_size": true})", "invalid type: boolean `true`, expected f32"},
      {R"({"fullscreen": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"jvm_args": []})", "invalid type: sequence, expected a string"},
      {R"({"sort": "name"})",
       "unknown variant `name`, expected one of `Creation`, `Name`, `Version`"},
      {R"({"proxy_mode": "custom"})",
       "unknown variant `custom`, expected one of `System`, `Direct`, `Custom`"},
      {R"("text")", "invalid type: string \"text\", expected struct Preferences"},
  };
  for (const auto& c : cases) {
    auto r = read_preferences(c.json);
    // The column is left open, so these cases fix the wording and the line but not the exact
    // position.
    EXPECT_THAT(error_of(r), StartsWith(std::string(c.message) + " at line 1 column ")) << c.json;
  }
  // All 32 fields in array form, each with its default value. One more element is refused as
  // trailing characters, although undefined keys in an object are skipped.
  const std::string all_32 =
      R"([512, "", "", true, false, 1280, 720, false, "", "", "", "", true, false, false, 12.5,)"
      R"( 5000, false, true, "Creation", 210, false, 1, "", "System", "", "", "", 20, 600, 3, 6)";
  EXPECT_EQ(read_preferences(all_32 + "]").value(), Preferences());
  EXPECT_THAT(error_of(read_preferences(all_32 + ", 0]")), StartsWith("trailing characters"));
}

// The password's key is still written, so the set of keys stays complete, but its value is always
// the empty string.
TEST(PreferencesJson, WritesEveryKeyInOrderAndNeverThePassword) {
  Preferences p;
  p.proxy_password = "hunter2";
  const std::string text = records::write_json_compact(p);
  EXPECT_EQ(text,
            R"({"min_memory_mb":512,"jvm_args":"","game_args":"","download_java":true,)"
            R"("custom_resolution":false,"width":1280,"height":720,"fullscreen":false,)"
            R"("wrapper":"","pre_launch":"","post_exit":"","environment":"",)"
            R"("console_on_launch":true,"console_on_error":false,"close_console_on_exit":false,)"
            R"("console_font_size":12.5,"console_history":5000,"console_wrap":false,)"
            R"("console_follow":true,"sort":"Creation","tile_width":210.0,)"
            R"("instance_list_view":false,"ui_scale":1.0,"data_directory":"",)"
            R"("proxy_mode":"System","proxy_url":"","proxy_username":"","proxy_password":"",)"
            R"("connect_timeout":20,"request_timeout":600,"attempts":3,"concurrent_downloads":6})");
  auto back = read_preferences(text);
  // The password is lost on the way through JSON by design, so it is cleared here before the two
  // are compared.
  p.proxy_password.clear();
  EXPECT_EQ(back.value(), p);
}

TEST(WorkspaceJson, EmptyWorkspaceObjectIsTheDefaultWorkspace) {
  auto r = read_workspace("");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->workspace, Workspace());
  // The comparison with Workspace() would hold for whatever defaults the type has. These literals
  // fix the values, so changing a default has to be done knowingly.
  EXPECT_EQ(r->workspace.memory_gb, 4u);
  EXPECT_TRUE(r->workspace.keep_open);
  EXPECT_EQ(r->workspace.player_name, "Player");
  EXPECT_EQ(r->workspace.schema_version, 1u);
  EXPECT_EQ(r->workspace.next_id, 1u);
}

// The outer document requires both of its fields, unlike the workspace inside it, where an empty
// object is enough. Within an instance, the version is required while loader_version may be
// absent, though not null.
TEST(WorkspaceJson, RefusedDocuments) {
  struct Case {
    std::string document;
    std::string_view message;
  };
  const auto ws = [](std::string_view members) {
    return R"({"format_version": 1, "workspace": {)" + std::string(members) + "}}";
  };
  // Arrays that are too short are refused with the number of elements expected: [1] has one of
  // two, and an instance with three values lacks the required fourth, its version. Variant names
  // must match exactly; providers are lower-case, loaders are not.
  const Case cases[] = {
      {R"({"format_version": 1})", "missing field `workspace`"},
      {R"({"workspace": {}})", "missing field `format_version`"},
      {R"({"format_version": -1, "workspace": {}})", "invalid value: integer `-1`, expected u32"},
      {R"({"format_version": 4294967296, "workspace": {}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([1])", "invalid length 1, expected struct StoredWorkspace with 2 elements"},
      {ws(R"("java_path": null)"), "invalid type: null, expected a string"},
      {ws(R"("memory_gb": null)"), "invalid type: null, expected u32"},
      {ws(R"("next_id": -1)"), "invalid value: integer `-1`, expected u64"},
      {ws(R"("instances": [{"id": 1, "name": "a", "loader": "Vanilla"}])"),
       "missing field `version`"},
      {ws(R"("instances": [{"id": 1, "name": "a", "loader": "neoforge", "version": "1"}])"),
       "unknown variant `neoforge`, expected one of `Vanilla`, `Fabric`, `Forge`, `NeoForge`"},
      {ws(R"("instances": [{"id": 1, "name": "a", "loader": "Forge", "version": "1",)"
          R"( "loader_version": null}])"),
       "invalid type: null, expected a string"},
      {ws(R"("instances": [[1, "a", "Vanilla"]])"),
       "invalid length 3, expected struct Instance with 6 elements"},
      {ws(R"("instances": [7])"), "invalid type: integer `7`, expected struct Instance"},
      {ws(R"("instance_providers": {"1": "Local"})"),
       "unknown variant `Local`, expected one of `local`, `modrinth`, `ftb`"},
      {ws(R"("instance_settings": {"1": {"linux": null}})"),
       "invalid type: null, expected struct LinuxLaunchSettings"},
      {ws(R"("lumwing_account": {"provider": {"url": "u", "name": "n"},)"
          R"( "profile": {"id": "i", "name": "p"}})"),
       "missing field `remember`"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(error_of(deserialize_stored_workspace(c.document)),
                StartsWith(std::string(c.message) + " at line "))
        << c.document;
  }
}

// Gives one instance as an object and one as an array of four values. The two remaining fields,
// the loader version and the runtime, take their defaults.
TEST(WorkspaceJson, InstancesAndSettingsTakeAbsentValues) {
  auto r = read_workspace(
      R"("instances": [{"id": 3, "name": "a", "loader": "Fabric", "version": "1.21.4"},)"
      R"( [4, "b", "NeoForge", "1.21.1"]],)"
      R"( "selected": null,)"
      R"( "instance_settings": {"3": {"memory_gb": null, "java_path": null},)"
      R"( "4": {"linux": {"mangohud": true}, "memory_gb": 6}},)"
      R"( "lumwing_account": {"provider": {"url": "u", "name": "n"},)"
      R"( "profile": {"id": "i", "name": "p"}, "remember": true, "extra": 1})");
  ASSERT_TRUE(r) << error_of(r);
  const Workspace& w = r->workspace;
  ASSERT_EQ(w.instances.size(), 2u);
  EXPECT_EQ(w.instances[0].loader_version, "");
  EXPECT_TRUE(w.instances[0].runtime.is_java());
  EXPECT_EQ(w.instances[1].loader, Loader::NeoForge);
  // The selection is optional, so null is accepted here and means that nothing is selected.
  EXPECT_FALSE(w.selected);
  // Null overrides read the same as a settings object without them.
  EXPECT_EQ(w.instance_settings.at(3), InstanceSettings());
  EXPECT_EQ(w.instance_settings.at(4).memory_gb, 6u);
  EXPECT_TRUE(w.instance_settings.at(4).linux.mangohud);
  // A partial linux object sets what it names; the other switch stays off.
  EXPECT_FALSE(w.instance_settings.at(4).linux.gamemode);
  ASSERT_TRUE(w.lumwing_account);
  EXPECT_TRUE(w.lumwing_account->remember);
  EXPECT_EQ(w.lumwing_account->profile.name, "p");

  // Unset overrides are written as null rather than left out, and the linux object appears in full
  // even when it holds defaults.
  const std::string settings = records::write_json_compact(w.instance_settings.at(3));
  EXPECT_EQ(settings,
            R"({"memory_gb":null,"java_path":null,"linux":{"gamemode":false,"mangohud":false}})");
}

// Map keys are instance ids in text form, and one id has one spelling. A repeated key is allowed
// here and the later value wins, so "7" ends up as "later" and two entries remain. In a struct a
// repeated field is refused.
TEST(WorkspaceJson, MapKeysAreStrictDecimalIds) {
  auto notes = read_workspace(R"("instance_notes": {"7": "first", "12": "x", "7": "later"})");
  ASSERT_TRUE(notes) << error_of(notes);
  EXPECT_EQ(notes->workspace.instance_notes.at(7), "later");
  EXPECT_EQ(notes->workspace.instance_notes.size(), 2u);
  // The largest 64-bit value, 2^64 - 1, is still accepted. One more is among the refused keys
  // below.
  EXPECT_TRUE(read_workspace(R"("instance_notes": {"18446744073709551615": ""})"));
  // Leading zeros, signs, spaces, fractions and exponents are refused, because "07" and "7" would
  // otherwise name the same instance.
  for (std::string_view key :
       {"07", " 7", "+7", "-7", "7.0", "seven", "7 ", "", "18446744073709551616", "1e3"}) {
    auto r = read_workspace(R"("instance_notes": {")" + std::string(key) + R"(": "n"})");
    EXPECT_FALSE(r) << key;
  }
}

// The tag "engine" decides how "build" is read, so a build that comes first must be kept until the
// tag is known. Both orders have to give the same runtime and, for a bad build, the same refusal.
TEST(RuntimeJson, AdjacentlyTaggedWithTheBuildBeforeOrAfterTheTag) {
  const std::string build =
      R"({"version": "v", "tag": "nightly", "checksums": "c", "signature": "s"})";
  const auto read = [](const std::string& json) {
    return records::read_json_document<Runtime>(json);
  };
  EXPECT_TRUE(read(R"({"engine": "java"})").value().is_java());
  // Java carries no build, so the key may be absent or null. An empty object is already too much
  // and is refused below.
  EXPECT_TRUE(read(R"({"engine": "java", "build": null})").value().is_java());
  EXPECT_TRUE(read(R"({"build": null, "engine": "java"})").value().is_java());
  EXPECT_TRUE(read(R"({"engine": "java", "other": [1, 2]})").value().is_java());
  const Runtime norvale = Runtime::norvale({"v", "nightly", "c", "s"});
  EXPECT_EQ(read(R"({"engine": "norvale", "build": )" + build + "}").value(), norvale);
  EXPECT_EQ(read(R"({"build": )" + build + R"(, "engine": "norvale"})").value(), norvale);
  // The array form puts the tag first and needs both elements, even for Java, where the second is
  // null.
  EXPECT_EQ(read(R"(["norvale", )" + build + "]").value(), norvale);
  EXPECT_TRUE(read(R"(["java", null])").value().is_java());

  struct Case {
    std::string json;
    std::string_view message;
  };
  // A build with an undefined field. The runtime object skips undefined keys, as "other" shows
  // above, but the build refuses them.
  const std::string with_channel =
      R"({"version": "v", "channel": "x", "tag": "t", "checksums": "c", "signature": "s"})";
  const Case cases[] = {
      {R"({"engine": "norvale"})", "missing field `build`"},
      {R"({"engine": "java", "build": {}})",
       "invalid type: map, expected unit variant Runtime::Java"},
      {R"({"engine": "Java"})", "unknown variant `Java`, expected `java` or `norvale`"},
      {R"({})", "missing field `engine`"},
      {R"({"build": null})", "missing field `engine`"},
      {R"({"engine": "java", "engine": "java"})", "duplicate field `engine`"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum Runtime"},
      {R"(["java"])", "invalid length 1, expected adjacently tagged enum Runtime"},
      {R"([7, null])", "invalid type: integer `7`, expected variant identifier"},
      {R"({"engine": "norvale", "build": )" + with_channel + "}",
       "unknown field `channel`, expected one of `version`, `tag`, `checksums`, `signature`"},
      {R"({"build": )" + with_channel + R"(, "engine": "norvale"})",
       "unknown field `channel`, expected one of `version`, `tag`, `checksums`, `signature`"},
      {R"({"engine": "norvale", "build": {"version": "v", "tag": "t", "checksums": null}})",
       "invalid type: null, expected a string"},
      {R"({"engine": "norvale", "build": ["v", "t", "c"]})",
       "invalid length 3, expected struct Build with 4 elements"},
  };
  // Looks for the message anywhere in the error, so the position that may follow it is not fixed.
  for (const auto& c : cases) EXPECT_THAT(error_of(read(c.json)), HasSubstr(c.message)) << c.json;

  // A Java runtime is written without a build key, not with a null one.
  EXPECT_EQ(records::write_json_compact(Runtime::java()), R"({"engine":"java"})");
  EXPECT_EQ(records::write_json_compact(norvale),
            R"({"engine":"norvale","build":{"version":"v","tag":"nightly","checksums":"c",)"
            R"("signature":"s"}})");
}

// First checks that a default workspace writes its empty maps, lists and null values instead of
// leaving them out, then sends a filled one through a round trip.
TEST(WorkspaceJson, WritesEveryKeyMapsInIdOrderAndReadsBackEqual) {
  StoredWorkspace defaults;
  const std::string text = serialize_stored_workspace(defaults);
  EXPECT_THAT(text, StartsWith("{\n  \"format_version\": 1,\n  \"workspace\": {\n"));
  for (std::string_view member :
       {"\"selected\": null", "\"lumwing_account\": null", "\"instance_groups\": {}",
        "\"instance_settings\": {}", "\"instance_notes\": {}", "\"instance_providers\": {}",
        "\"instances\": []", "\"next_id\": 1"})
    EXPECT_THAT(text, HasSubstr(member));
  // The text ends with the closing brace, without a final newline.
  EXPECT_EQ(text.back(), '}');

  StoredWorkspace full;
  Workspace& w = full.workspace;
  // The ids are out of order on purpose. The instance list keeps this order, while the maps are
  // written by ascending number: 2, 10, 33. Sorting the keys as text would put "10" before "2".
  for (InstanceId id : {10, 2, 33}) {
    Instance i;
    i.id = id;
    i.name = "n" + std::to_string(id);
    i.version = "1.21.4";
    w.instances.push_back(i);
    w.instance_groups[id] = "g" + std::to_string(id);
  }
  // Index 1 is the instance with id 2. The newline in its checksums, like the tab and quotes in
  // the note below, checks that escaping survives the round trip.
  w.instances[1].runtime = Runtime::norvale({"v", "t", "c\nd", "s"});
  w.instances[2].loader = Loader::Forge;
  w.instances[2].loader_version = "52.0.1";
  w.selected = 2;
  w.instance_settings[33].java_path = "/usr/bin/java";
  w.instance_notes[10] = "tab\there \"quoted\"";
  w.instance_providers[2] = InstanceProvider::Modrinth;
  w.lumwing_account = game::accounts::SavedAccount{{"https://u", "Lumwing"}, {"abc", "Alex"}, true};
  // 1.25 is exact in binary, so comparing for equality after the round trip does not suffer from
  // rounding.
  w.preferences.ui_scale = 1.25f;
  w.next_id = 40;
  const std::string written = serialize_stored_workspace(full);
  // The list order of the instances and the key order of this map differ in the same document, so
  // sorting must come from the map and not from the list.
  EXPECT_THAT(written, HasSubstr("\"instance_groups\": {\n      \"2\": \"g2\",\n      \"10\": "
                                 "\"g10\",\n      \"33\": \"g33\"\n    }"));
  auto back = deserialize_stored_workspace(written);
  ASSERT_TRUE(back) << error_of(back);
  EXPECT_EQ(*back, full);
}

}  // namespace
}  // namespace vantor::launcher_state
