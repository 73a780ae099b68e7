// The instance editor's rules that need no window: defaults, the memory field, the selects'
// refill and the proposed archive name.
#include <gtest/gtest.h>

#include "page_doubles.h"
#include "ui/editor/editor_state.h"
#include "ui/editor/operation_panel.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
using doubles::instance;

// Spaces around the number, one plus sign and leading zeros are accepted; a unit, a fraction or a
// second sign refuses the whole text. The two long numbers guard the range check: 4294967304 is
// 2^32 + 8 and would pass as 8 if it were narrowed to 32 bits before being compared with 256, and
// the twenty nines do not fit in 64 bits either.
TEST(EditorStateTest, MemoryFieldAcceptsOnlyWholeGibibytesFrom1To256) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"8", 8},          {"+8", 8},          {"  12 ", 12},    {"1", 1},
      {"256", 256},      {"007", 7},         {"0", {}},        {"257", {}},
      {"-4", {}},        {"8GB", {}},        {"8 GiB", {}},    {"", {}},
      {"   ", {}},       {"+", {}},          {"++8", {}},      {"8.5", {}},
      {"99999999999999999999", {}},          {"4294967304", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_memory_gb(text), expected) << text;
}

TEST(EditorStateTest, SettingsStoreOnlyWhatIsNotInherited) {
  ls::Workspace workspace;
  workspace.memory_gb = 6;
  workspace.instances = {instance(1, "Game", "1.20.1")};
  // The instance has no entry in instance_settings, so both inherit flags start set and the memory
  // field takes the workspace's 6.
  InstanceEditorState state = editor_defaults(workspace, workspace.instances[0]);
  EXPECT_TRUE(state.inherit_memory);
  EXPECT_TRUE(state.inherit_java);
  EXPECT_EQ(state.memory, "6") << "the launcher's value fills the field";
  // Both fields now hold something that differs from the defaults, one of them unreadable. With
  // the inherit flags still set, editor_settings() must return plain default settings and no
  // error.
  state.memory = "not a number";
  state.java_path = "/opt/java";
  auto inherited = editor_settings(state);
  ASSERT_TRUE(inherited) << "inherited fields are not read";
  EXPECT_EQ(*inherited, ls::InstanceSettings{});

  // The same text that was ignored above is refused once the instance has its own limit, so the
  // flag alone decides whether the field is parsed.
  state.inherit_memory = false;
  auto refused = editor_settings(state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Enter a memory limit from 1 to 256 GiB.");

  // Both texts carry outer whitespace, a tab included, which must be gone from the stored
  // settings.
  state.memory = " 10 ";
  state.inherit_java = false;
  state.java_path = "  /opt/java/bin/java\t";
  state.linux.gamemode = true;
  auto own = editor_settings(state);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->memory_gb, 10u);
  EXPECT_EQ(own->java_path, "/opt/java/bin/java");
  EXPECT_TRUE(own->linux.gamemode) << "the Linux flags go back as loaded";
}

// A copy name holds at most 40 characters and " copy" takes 5, which leaves 35 for the old name.
// "Survival world with friends and fam" is exactly 35 and stays whole. With "family" the cut falls
// inside the word, so it goes back to "and"; with "fam ily" the cut falls on a space, so "fam"
// stays. A name without spaces is simply cut at 35.
TEST(EditorStateTest, ACopyNameEndsOnAWholeWord) {
  const struct {
    std::string name, copy;
  } cases[] = {
      {"Survival", "Survival copy"},
      {"Survival world with friends and fam", "Survival world with friends and fam copy"},
      {"Survival world with friends and family", "Survival world with friends and copy"},
      {"Survival world with friends and fam ily", "Survival world with friends and fam copy"},
      {std::string(38, 'a'), std::string(35, 'a') + " copy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_copy_name(c.name), c.copy) << c.name;
    // size() counts bytes, which equals characters here because these names are plain ASCII.
    EXPECT_LE(default_copy_name(c.name).size(), 40u) << c.name;
  }
}

TEST(EditorStateTest, DefaultsComeFromTheWorkspace) {
  ls::Workspace workspace;
  // Each "é" is two bytes in UTF-8, so this name has 40 characters but 45 bytes. Keeping 35
  // characters leaves all five "é"; keeping 35 bytes would split the third one in half.
  const std::string long_name = std::string(30, 'a') + "ééééé" + "bbbbb";  // 40 characters
  workspace.instances = {instance(4, long_name, "1.20.1", ls::Loader::Fabric)};
  workspace.instance_groups[4] = "Friends";
  workspace.instance_notes[4] = "Seed 42";
  // An entry with its own memory and Java path turns both inherit flags off, and its values fill
  // the fields in place of the workspace's.
  workspace.instance_settings[4] = ls::InstanceSettings{3, "/usr/bin/java", {true, false}};
  const InstanceEditorState state = editor_defaults(workspace, workspace.instances[0]);
  EXPECT_EQ(state.copy_name, std::string(30, 'a') + "ééééé copy") << "35 characters, not bytes";
  EXPECT_EQ(state.copy_group, "Friends");
  EXPECT_EQ(state.group, "Friends");
  EXPECT_EQ(state.notes, "Seed 42");
  EXPECT_EQ(state.memory, "3");
  EXPECT_FALSE(state.inherit_memory);
  EXPECT_EQ(state.java_path, "/usr/bin/java");
  EXPECT_FALSE(state.inherit_java);
  EXPECT_TRUE(state.linux.gamemode);
  EXPECT_EQ(state.loader, ls::Loader::Fabric);
  EXPECT_EQ(state.tab, EditorTab::Version);
  EXPECT_TRUE(state.include_worlds);
  EXPECT_FALSE(state.metadata_export);
}

// The three selects are refilled through one call, and the order of preference is checked in
// steps: a choice still in the list, then the instance's own value, then the first entry.
TEST(EditorStateTest, SelectsKeepTheUsersChoiceAndOfferTheInstancesOwnVersion) {
  doubles::PageGameService service("/tmp");
  // Version 1.19.2 is absent from the service's list below, while loader build 0.15.0 is in its
  // list but not first. Each select therefore shows that the instance's value wins over the first
  // entry.
  ls::Instance game = instance(1, "Game", "1.19.2", ls::Loader::Fabric);
  game.loader_version = "0.15.0";
  InstanceEditorState state;
  state.loader = ls::Loader::Fabric;
  service.versions = {"1.21.4", "1.20.1"};
  service.loader_builds = std::vector<std::string>{"0.16.9", "0.15.0"};
  refresh_editor_selects(state, game, service);
  EXPECT_EQ(state.versions.items, (std::vector<std::string>{"1.19.2", "1.21.4", "1.20.1"}))
      << "a version missing from the catalogue comes first";
  EXPECT_EQ(state.versions.selected, "1.19.2");
  EXPECT_EQ(state.loader_builds.selected, "0.15.0") << "the instance's own loader version";
  EXPECT_FALSE(state.norvale_builds.selected) << "an empty list chooses nothing";

  state.versions.selected = "1.20.1";
  state.loader_builds.selected = "0.16.9";
  refresh_editor_selects(state, game, service);
  EXPECT_EQ(state.versions.selected, "1.20.1") << "an unchanged list keeps the choice";
  EXPECT_EQ(state.loader_builds.selected, "0.16.9");

  // Neither the user's 0.16.9 nor the instance's 0.15.0 is in this list, so only the first entry
  // is left to take.
  service.loader_builds = std::vector<std::string>{"47.2.0", "47.1.0"};
  refresh_editor_selects(state, game, service);
  EXPECT_EQ(state.loader_builds.selected, "47.2.0")
      << "a choice the new list lacks falls back to the first build";

  ls::Instance companion = instance(2, "C", "");
  companion.runtime = ls::Runtime::norvale(game::norvale::Build{"4.2", "t", "c", "s"});
  // The current build stands second, so a select that merely took the first entry would show 4.3
  // and fail. A fresh state is used so that no earlier choice takes part.
  service.builds = {{"4.3", "t", "c", "s"}, {"4.2", "t", "c", "s"}};
  InstanceEditorState other;
  refresh_editor_selects(other, companion, service);
  EXPECT_EQ(other.norvale_builds.selected, "4.2") << "the instance's current build";
}

// The slash, the colon and the backslash each become an underscore; the space, the accented
// letter, the star and the question mark stay. Without an instance a fixed name is proposed.
TEST(EditorStateTest, ProposedArchiveNameReplacesOnlyPathSeparators) {
  const ls::Instance odd = instance(1, "a/b:c\\d é*?", "1.20");
  EXPECT_EQ(proposed_export_name(&odd), "a_b_c_d é*?.vantor");
  EXPECT_EQ(proposed_export_name(nullptr), "instance.vantor");
}

TEST(OperationPanelTest, PercentIsCappedAndZeroWithoutATotal) {
  // 50 of 200 gives 25; 300 of 200 would give 150 and is held at 100; a total of 0 must not be
  // divided by.
  EXPECT_EQ(operation_percent(50, 200), 25.0f);
  EXPECT_EQ(operation_percent(300, 200), 100.0f);
  EXPECT_EQ(operation_percent(5, 0), 0.0f);
}

TEST(OperationPanelTest, FileRowsListRunningFirstAndFinishedLastInSnapshotOrder) {
  using S = game::TransferState;
  const S states[] = {S::Complete, S::Queued,    S::Downloading, S::Failed, S::Verifying,
                      S::Stopped,  S::Cancelled, S::Complete,    S::Downloading};
  game::TransferSnapshot snapshot;
  std::vector<std::string> expected_groups[3];
  // Three rounds of the nine states give 27 rows with the groups well mixed. A sort that does not
  // keep equal rows in order may still pass on a short list, so the input is made longer.
  for (size_t round = 0; round < 3; ++round)
    for (size_t i = 0; i < std::size(states); ++i) {
      const std::string name = std::to_string(round) + "-" + std::to_string(i);
      snapshot.items.push_back({std::make_shared<const std::string>(name), 0, 0, states[i]});
      const S s = states[i];
      // Group 0 is running (Downloading, Verifying), group 2 is Complete, and group 1 takes the
      // rest, failed and stopped files included. In round 0 that puts items 2, 4 and 8 first and
      // items 0 and 7 last.
      const int group = s == S::Downloading || s == S::Verifying ? 0 : s == S::Complete ? 2 : 1;
      expected_groups[group].push_back(name);
    }
  std::vector<std::string> expected;
  for (const auto& group : expected_groups) expected.insert(expected.end(), group.begin(), group.end());
  std::vector<std::string> names;
  for (const auto& row : operation_file_rows(snapshot)) names.push_back(*row.name);
  EXPECT_EQ(names, expected);
  // Item 0-0 is Complete, so sorting the snapshot in place would have moved it off the front.
  EXPECT_EQ(*snapshot.items.front().name, "0-0") << "the shared snapshot is left alone";
}

}  // namespace
}  // namespace vantor::ui
