/*
 * Checks the functions that keep a Workspace consistent: clamping preferences, normalizing and
 * repairing a whole workspace, and adding, copying, renaming, regrouping and removing instances.
 * An instance is a record in `instances` plus optional entries in four side maps keyed by its id,
 * so the tests look at the list, the maps, `selected` and `next_id` together. Records are mostly
 * put into the list by hand, which makes states such as a stale `next_id` or an orphaned note
 * possible before the tested function runs. Refused edits show up as an empty or false result.
 */
#include "launcher_state/workspace_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantor::launcher_state {
namespace {

// No id can follow this one: adding one to it would wrap to 0. The tests for an exhausted id range
// count down from here.
constexpr uint64_t kLastId = std::numeric_limits<uint64_t>::max();

// Fills a record directly, with no name or version check, no step of next_id and no side-map
// entry. A test that needs those has to set them on the Workspace itself.
Instance make_instance(InstanceId id, std::string name = "World", Loader loader = Loader::Vanilla,
                       std::string version = "1.21.4") {
  Instance i;
  i.id = id;
  i.name = std::move(name);
  i.loader = loader;
  i.version = std::move(version);
  return i;
}

// Keeps list order, so comparing the result also catches a reordering and not just a lost record.
std::vector<InstanceId> ids(const Workspace& w) {
  std::vector<InstanceId> out;
  for (const auto& i : w.instances) out.push_back(i.id);
  return out;
}

TEST(ClampPreferences, BringsEveryNumberIntoRange) {
  Preferences p;
  // Infinity becomes 12.5, not the upper bound of 24 that the finite value 30 gets further down.
  p.console_font_size = std::numeric_limits<float>::infinity();
  p.tile_width = 1000;
  // NaN compares false against both bounds, so a plain clamp would let it through; it has to be
  // caught separately and becomes 1.0.
  p.ui_scale = std::nanf("");
  p.attempts = 0;
  p.concurrent_downloads = 99;
  p.connect_timeout = 2;
  p.request_timeout = 4000;
  p.min_memory_mb = 1;
  p.width = 1;
  p.height = 100'000;
  p.console_history = 0;
  clamp_preferences(p);
  EXPECT_EQ(p.console_font_size, 12.5f);
  EXPECT_EQ(p.tile_width, 240.0f);
  EXPECT_EQ(p.ui_scale, 1.0f);
  EXPECT_EQ(p.attempts, 1u);
  EXPECT_EQ(p.concurrent_downloads, 16u);
  EXPECT_EQ(p.connect_timeout, 5u);
  EXPECT_EQ(p.request_timeout, 1800u);
  EXPECT_EQ(p.min_memory_mb, 128u);
  EXPECT_EQ(p.width, 320u);
  EXPECT_EQ(p.height, 16384u);
  EXPECT_EQ(p.console_history, 100u);

  Preferences q;
  q.tile_width = -std::numeric_limits<float>::infinity();
  q.console_font_size = 30;
  q.ui_scale = 0.1f;
  clamp_preferences(q);
  EXPECT_EQ(q.tile_width, 160.0f);  // not finite: not the default
  EXPECT_EQ(q.console_font_size, 24.0f);
  EXPECT_EQ(q.ui_scale, 0.75f);

  // Clamping must leave the defaults as they are. A default moved outside its own range, or a
  // range narrowed past its default, fails here.
  Preferences defaults;
  clamp_preferences(defaults);
  EXPECT_EQ(defaults, Preferences());
}

TEST(NormalizeWorkspace, MemoryAndPlayerName) {
  struct Case {
    uint32_t memory;
    std::string name;
    uint32_t memory_after;
    std::string name_after;
  };
  // Memory is held to 1..256, so 0 becomes 1 and 300 becomes 256. Names lose control characters
  // and outer whitespace, wide Unicode spaces included, and are cut to 24 characters, not bytes:
  // one two-byte letter plus 29 'y' keeps the letter and 23 'y', which is 25 bytes. A name with
  // nothing left over becomes "Player".
  const Case cases[] = {
      {0, "   ", 1, "Player"},
      {300, "  Steve  ", 256, "Steve"},
      {8, std::string(30, 'x'), 8, std::string(24, 'x')},
      {8, "\u00e9" + std::string(29, 'y'), 8, "\u00e9" + std::string(23, 'y')},
      {8, "Al\tex\x01", 8, "Alex"},
      {8, "\x7f\n", 8, "Player"},
      {8, "\u3000Name\u2003", 8, "Name"},
  };
  for (const auto& c : cases) {
    Workspace w;
    w.memory_gb = c.memory;
    w.player_name = c.name;
    // The result comes back as a new value, unlike repair_workspace_model, which edits its
    // argument in place.
    Workspace n = normalize_workspace(w);
    EXPECT_EQ(n.memory_gb, c.memory_after) << c.name;
    EXPECT_EQ(n.player_name, c.name_after) << c.name;
  }
}

TEST(RepairWorkspace, NextIdFollowsTheLargestId) {
  struct Case {
    std::vector<InstanceId> instance_ids;
    InstanceId next_id;
    InstanceId expected;
  };
  // next_id ends up above the largest id but is not lowered: ids 5 and 3 with next_id 2 give 6,
  // while id 4 with next_id 100 keeps 100. Listing 5 before 3 tells the largest id from the last
  // one, which would give 4. An empty list turns 0 into 1, and kLastId stays put instead of
  // wrapping to 0.
  const Case cases[] = {
      {{5, 3}, 2, 6}, {{}, 0, 1}, {{}, 9, 9}, {{4}, 100, 100}, {{kLastId}, 3, kLastId},
  };
  for (const auto& c : cases) {
    Workspace w;
    for (auto id : c.instance_ids) w.instances.push_back(make_instance(id));
    w.next_id = c.next_id;
    repair_workspace_model(w);
    EXPECT_EQ(w.next_id, c.expected);
  }
}

TEST(RepairWorkspace, SampleInstancesLeaveOnceWithTheirEntries) {
  Workspace w;
  // Schema 0 is what lets the repair remove the samples; it then sets the version to 1, so the
  // removal does not happen again on a later run.
  w.schema_version = 0;
  w.instances = {make_instance(1, "The quiet world", Loader::Vanilla, "1.21.5"),
                 make_instance(2, "Fabric 1.21.4", Loader::Fabric, "1.21.4"),
                 make_instance(3, "Above & beyond", Loader::Forge, "1.20.2"),  // not a sample
                 make_instance(4, "Mine")};
  // All four instances get an entry in all four maps, so that entries left behind by a removed
  // sample can be seen.
  for (InstanceId id : {1, 2, 3, 4}) {
    w.instance_groups[id] = "g";
    w.instance_settings[id] = InstanceSettings();
    w.instance_notes[id] = "n";
    w.instance_providers[id] = InstanceProvider::Local;
  }
  // Points at a sample about to be removed, so the selection has to move to 3, the first instance
  // still in the list.
  w.selected = 1;
  w.next_id = 1;
  repair_workspace_model(w);
  EXPECT_EQ(ids(w), (std::vector<InstanceId>{3, 4}));
  EXPECT_EQ(w.schema_version, 1u);
  EXPECT_EQ(w.next_id, 5u);  // raised before the samples left
  EXPECT_EQ(w.selected, 3u);
  // Groups and notes have the same map type and can share a loop; settings and providers hold
  // other value types and are checked on their own below.
  for (const auto* keys : {&w.instance_groups, &w.instance_notes}) EXPECT_EQ(keys->size(), 2u);
  EXPECT_FALSE(w.instance_settings.contains(1));
  EXPECT_FALSE(w.instance_providers.contains(2));

  // The same record under schema 1 stays, which shows that the version, not the look of the
  // record, decides whether samples are removed.
  Workspace kept;
  kept.schema_version = 1;
  kept.instances = {make_instance(1, "The quiet world", Loader::Vanilla, "1.21.5")};
  repair_workspace_model(kept);
  EXPECT_EQ(ids(kept), (std::vector<InstanceId>{1}));
}

TEST(RepairWorkspace, DropsEntriesOfMissingInstancesAndFixesSelection) {
  Workspace w;
  // 7 comes before 2 on purpose: the first in the list and the smallest id differ, so the expected
  // selection tells the two rules apart.
  w.instances = {make_instance(7), make_instance(2)};
  // Id 8 is not in the list, and all four maps get an entry for it. The note of instance 2 shows
  // that the sweep spares entries whose instance exists.
  w.instance_notes[8] = "orphan";
  w.instance_notes[2] = "kept";
  w.instance_groups[8] = "orphan";
  w.instance_settings[8] = InstanceSettings();
  w.instance_providers[8] = InstanceProvider::Ftb;
  w.selected = 99;
  repair_workspace_model(w);
  EXPECT_EQ(w.instance_notes.size(), 1u);
  EXPECT_TRUE(w.instance_groups.empty());
  EXPECT_TRUE(w.instance_settings.empty());
  EXPECT_TRUE(w.instance_providers.empty());
  EXPECT_EQ(w.selected, 7u);  // the first in list order, not the smallest id
  EXPECT_EQ(ids(w), (std::vector<InstanceId>{7, 2}));

  // With no instance to fall back on, the selection is cleared instead of keeping the dangling 3.
  Workspace empty;
  empty.selected = 3;
  repair_workspace_model(empty);
  EXPECT_FALSE(empty.selected);
}

TEST(InsertInstanceRecord, TrimsSelectsAndMarksLocal) {
  Workspace w;
  w.instances = {make_instance(3)};
  // Lies behind the existing id 3. The insert has to work out 4 by itself, without a repair
  // beforehand, or ids could collide; next_id then moves on to 5.
  w.next_id = 2;
  auto id = insert_instance_record(w, "  Survival  ", Loader::Fabric, "1.21.4");
  ASSERT_EQ(id, 4u);
  // This reference points into the vector and holds until the next insert, which may reallocate
  // the storage.
  const Instance& added = w.instances.back();
  EXPECT_EQ(added.name, "Survival");
  EXPECT_EQ(added.loader, Loader::Fabric);
  EXPECT_TRUE(added.loader_version.empty());
  EXPECT_TRUE(added.runtime.is_java());
  EXPECT_EQ(w.selected, 4u);
  EXPECT_EQ(w.next_id, 5u);
  EXPECT_EQ(w.instance_providers.at(4), InstanceProvider::Local);

  // A counter ahead of the largest id wins: 50 is handed out although the list ends at 4, so gaps
  // in the ids are fine.
  w.next_id = 50;
  EXPECT_EQ(insert_instance_record(w, "Next", Loader::Vanilla, "1.21"), 50u);

  // Compared after the refusals below: a refused insert must leave no trace, neither a record nor
  // a moved next_id or selection.
  const Workspace before = w;
  // The first four cases have a bad name, the last four a bad game version. A plus sign is refused
  // here, although a loader version may contain one.
  for (auto [name, version] :
       std::initializer_list<std::pair<std::string, std::string>>{{std::string(41, 'n'), "1.21"},
                                                                  {"", "1.21"},
                                                                  {"   ", "1.21"},
                                                                  {"bad\tname", "1.21"},
                                                                  {"ok", "1.21 4"},
                                                                  {"ok", "1.21+x"},
                                                                  {"ok", ".."},
                                                                  {"ok", ""}}) {
    EXPECT_FALSE(insert_instance_record(w, name, Loader::Vanilla, version)) << name << version;
  }
  EXPECT_EQ(w, before);
  // 40 characters is the longest name accepted; the 41 above is the first length refused.
  EXPECT_TRUE(insert_instance_record(w, std::string(40, 'n'), Loader::Vanilla, "1.21"));
}

TEST(InsertInstanceRecord, RefusesWhenNoIdIsLeft) {
  Workspace at_last;
  at_last.instances = {make_instance(kLastId)};
  at_last.next_id = kLastId;
  EXPECT_FALSE(insert_instance_record(at_last, "x", Loader::Vanilla, "1.21"));

  // The new instance would get kLastId itself, after which next_id would have no value left to
  // move on to, so this is refused as well.
  Workspace next_is_last;
  next_is_last.instances = {make_instance(kLastId - 1)};
  EXPECT_FALSE(insert_instance_record(next_is_last, "x", Loader::Vanilla, "1.21"));

  // kLastId - 1 is the highest id an insert hands out.
  Workspace one_left;
  one_left.instances = {make_instance(kLastId - 2)};
  EXPECT_EQ(insert_instance_record(one_left, "x", Loader::Vanilla, "1.21"), kLastId - 1);
}

TEST(AddInstanceRecord, LoaderVersionMustFitTheLoader) {
  Workspace w;
  // Fabric needs a loader version and Vanilla must come without one. insert_instance_record makes
  // no such demand: it took Fabric with no loader version and left the field empty.
  EXPECT_FALSE(add_instance_record(w, "a", Loader::Fabric, "1.21.4", ""));
  EXPECT_FALSE(add_instance_record(w, "a", Loader::Vanilla, "1.21.4", "0.16.9"));
  EXPECT_FALSE(add_instance_record(w, "a", Loader::Forge, "1.21.4", "52 0"));
  EXPECT_TRUE(w.instances.empty());
  auto id = add_instance_record(w, "a", Loader::Fabric, "1.21.4", "0.16.9+build.1");
  ASSERT_TRUE(id);
  EXPECT_EQ(find_instance(w, *id)->loader_version, "0.16.9+build.1");
  EXPECT_TRUE(add_instance_record(w, "b", Loader::Vanilla, "1.21.4", ""));
}

TEST(PrepareInstanceCopy, CarriesRuntimeEntriesAndProvider) {
  Workspace w;
  Instance source = make_instance(5, "Pack", Loader::NeoForge, "1.21.1");
  source.loader_version = "21.1.1";
  source.runtime = Runtime::norvale({"v1", "nightly", "sums", "sig"});
  // "Plain" gets no side-map entries, so its copy further down must not gain any either.
  w.instances = {source, make_instance(6, "Plain")};
  w.instance_groups[5] = "Group";
  w.instance_notes[5] = "Notes";
  w.instance_settings[5].memory_gb = 6;
  w.instance_providers[5] = InstanceProvider::Modrinth;

  // next_id was not set here, so the new id 7 follows from the largest id in the list, 6. The name
  // is trimmed as on insert, but the provider is taken from the source instead of being set to
  // Local.
  auto id = prepare_instance_copy(w, 5, " Copy ");
  ASSERT_EQ(id, 7u);
  const Instance& copy = *find_instance(w, 7);
  EXPECT_EQ(copy.name, "Copy");
  EXPECT_EQ(copy.loader, Loader::NeoForge);
  EXPECT_EQ(copy.loader_version, "21.1.1");
  EXPECT_EQ(copy.runtime, source.runtime);
  EXPECT_EQ(w.instance_groups.at(7), "Group");
  EXPECT_EQ(w.instance_notes.at(7), "Notes");
  EXPECT_EQ(w.instance_settings.at(7).memory_gb, 6u);
  EXPECT_EQ(w.instance_providers.at(7), InstanceProvider::Modrinth);
  EXPECT_EQ(w.selected, 7u);

  auto plain = prepare_instance_copy(w, 6, "Plain copy");
  ASSERT_TRUE(plain);
  // A source without a provider entry gives a copy without one; the Local that a fresh insert
  // writes must not appear here.
  EXPECT_FALSE(w.instance_providers.contains(*plain));
  EXPECT_FALSE(w.instance_groups.contains(*plain));
  // An unknown source id and an empty name are both refused.
  EXPECT_FALSE(prepare_instance_copy(w, 99, "x"));
  EXPECT_FALSE(prepare_instance_copy(w, 5, ""));
}

TEST(RecordEdits, RemoveRenameRegroup) {
  Workspace w;
  w.instances = {make_instance(1), make_instance(2), make_instance(3)};
  w.instance_groups[2] = "g";
  w.instance_notes[2] = "n";
  w.instance_settings[2] = InstanceSettings();
  w.instance_providers[2] = InstanceProvider::Local;
  // The selected instance is the one removed, so the selection has to move. It goes to 1, the
  // first in the list, and not to the following neighbour 3.
  w.selected = 2;
  remove_instance_record(w, 2);
  EXPECT_EQ(ids(w), (std::vector<InstanceId>{1, 3}));
  EXPECT_TRUE(w.instance_groups.empty() && w.instance_notes.empty() &&
              w.instance_settings.empty() && w.instance_providers.empty());
  EXPECT_EQ(w.selected, 1u);
  remove_instance_record(w, 1);
  remove_instance_record(w, 3);
  EXPECT_FALSE(w.selected);

  w.instances = {make_instance(1)};
  EXPECT_TRUE(set_instance_name(w, 1, "  New name "));
  EXPECT_EQ(w.instances[0].name, "New name");
  EXPECT_FALSE(set_instance_name(w, 1, std::string(41, 'x')));
  EXPECT_FALSE(set_instance_name(w, 9, "x"));

  // Groups share the trimming, the limit of 40 characters and the ban on control characters with
  // names, but a blank group is allowed and means "no group".
  EXPECT_TRUE(set_instance_group(w, 1, "  Modded "));
  EXPECT_EQ(instance_group(w, 1), "Modded");
  EXPECT_FALSE(set_instance_group(w, 1, std::string(41, 'g')));
  EXPECT_FALSE(set_instance_group(w, 1, "a\tb"));
  EXPECT_FALSE(set_instance_group(w, 9, "x"));
  // The three refusals above must not have touched the stored group.
  EXPECT_EQ(instance_group(w, 1), "Modded");
  EXPECT_TRUE(set_instance_group(w, 1, "   "));
  // Three spaces trim to nothing, which erases the entry instead of storing an empty string.
  // Reading the group then gives "" for the absent entry.
  EXPECT_FALSE(w.instance_groups.contains(1));
  EXPECT_EQ(instance_group(w, 1), "");
}

TEST(InstanceNameRule, CountsCharactersAndRefusesControls) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u00e9";  // 80 bytes, 40 characters
  EXPECT_TRUE(is_valid_instance_name(forty));
  EXPECT_FALSE(is_valid_instance_name(forty + "x"));
  EXPECT_FALSE(is_valid_instance_name(""));
  // In UTF-8 this control takes two bytes, both above 0x7f, so a test of single bytes below 0x20
  // would miss it.
  EXPECT_FALSE(is_valid_instance_name("a\u0085b"));  // C1 control
  EXPECT_TRUE(is_valid_instance_name("Above & beyond"));
}

}  // namespace
}  // namespace vantor::launcher_state
