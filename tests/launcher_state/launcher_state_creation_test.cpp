/*
 * Follows the creation of an instance from the form to the saved workspace. A creation checks the
 * form, advances next_id, fills the creation_cancel slot and starts a worker that reserves the
 * directory; the record joins the workspace when the worker's result is applied, which also
 * empties the slot. Tests therefore pump until the slot is empty before they look at the outcome.
 * Some tests fill the slot and send a worker result by hand, to reach cases that depend on timing.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <fstream>
#include <limits>

#include "game/modpack/instance_provider.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/paths.h"
#include "launcher_state_doubles.h"
#include "platform/faults.h"

namespace vantor::launcher_state::testing {
namespace {

// The workspace gives 10 (above instance 9 and next_id 5); the directory scan finds 12 on
// disk and raises it to 13, which is what the workspace ends up with.
TEST(LauncherStateCreation, ReservesAFreshIdOnDiskAndAddsTheSelectedLocalInstance) {
  Harness h;
  Workspace saved = default_workspace();
  saved.instances = {make_instance(3, "Three"), make_instance(9, "Nine")};
  saved.selected = 3;
  saved.next_id = 5;
  h.write_workspace(saved);
  // Files of an instance the workspace does not list still hold their id (an empty folder would
  // be a crash's leftover, which start-up removes).
  fs::create_directories(instance_game_dir(h.data_dir(), 12));
  auto state = h.start();

  ASSERT_TRUE(create_instance(*state, "  Fresh  ", Loader::Vanilla, "1.20.1", ""));
  // Id 10 is taken at once, before the worker has looked at the disk, so the counter already
  // stands at 11.
  EXPECT_EQ(state->workspace.next_id, 11u);
  EXPECT_TRUE(state->creation_cancel);
  EXPECT_EQ(state->workspace.instances.size(), 2u) << "added only once reserved";
  // The filled slot is what turns the second creation away.
  EXPECT_EQ(create_instance(*state, "Other", Loader::Vanilla, "1.20.1", "").error().full_text(),
            "Wait for the current instance creation to finish");

  h.pump_until(*state, [&] { return !state->creation_cancel; });
  const Instance* created = find_instance(state->workspace, 13);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "Fresh");
  EXPECT_EQ(state->workspace.selected, 13u);
  EXPECT_EQ(state->workspace.instance_providers.at(13), InstanceProvider::Local);
  // The counter has to pass the id found on disk, or the next creation would start from one
  // already used.
  EXPECT_GE(state->workspace.next_id, 14u);
  EXPECT_EQ(test::read_file(instance_dir(h.data_dir(), 13) / "instance-provider.json"),
            "{\n  \"schema\": 1,\n  \"provider\": \"local\"\n}");
  // Saving runs on its own after the instance was added, so the file is read once no save is
  // pending.
  h.pump_until(*state, [&] { return !state->save_pending; });
  EXPECT_TRUE(find_instance(h.read_saved_workspace(), 13));
}

TEST(LauncherStateCreation, FirstInstanceOfAnEmptyWorkspaceGetsIdOne) {
  Harness h;
  auto state = h.start();
  ASSERT_TRUE(create_instance(*state, "First", Loader::Vanilla, "1.20.1", ""));
  h.pump_until(*state, [&] { return !state->creation_cancel; });
  ASSERT_EQ(state->workspace.instances.size(), 1u);
  EXPECT_EQ(state->workspace.instances.front().id, 1u);
}

// One row of the form test: how the fake service is set up, what the user entered, and the refusal
// expected.
struct FormCase {
  const char* name;
  std::function<void(FakeGameService&)> service;
  Loader loader;
  std::string version;
  std::string loader_version;
  // Empty when the creation starts.
  std::string refusal;
};

// The test log names a case rather than dumping its bytes.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class LauncherStateCreationForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(LauncherStateCreationForm, ChecksTheFormAgainstWhatTheServiceOffers) {
  const FormCase& c = GetParam();
  Harness h;
  auto state = h.start();
  // Applied after the start, so the lists are in place when the form is checked.
  c.service(*h.service);
  Status result = create_instance(*state, "Name", c.loader, c.version, c.loader_version);
  if (c.refusal.empty()) {
    EXPECT_TRUE(result) << result.error().full_text();
    // Lets the started creation run to its end before the state and harness go away.
    h.pump_until(*state, [&] { return !state->creation_cancel; });
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.refusal);
    EXPECT_EQ(state->notice, c.refusal);
    // A refused form uses up no id; the counter of an empty workspace stays at 1.
    EXPECT_EQ(state->workspace.next_id, 1u);
  }
}

// Leaves the service without version or build lists, as before they have loaded.
void no_lists(FakeGameService&) {}
// Offers two game versions, but builds for just one pair, Fabric on 1.20.1. Other loaders have no
// build list.
void offers_1_20_1(FakeGameService& s) {
  s.versions = {"1.20.1", "1.19.4"};
  s.builds[{Loader::Fabric, "1.20.1"}] = {"0.15.0", "0.14.22"};
}

// A list restricts the choice only once it is there: 24w99z passes with no version list, and Forge
// 47.2.0 passes because builds are listed for Fabric alone. A missing version or loader build is
// refused even without lists.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStateCreationForm,
    ::testing::Values(
        FormCase{"MissingVersion", no_lists, Loader::Vanilla, "", "",
                 "Enter a valid name and choose Minecraft and loader versions"},
        FormCase{"FabricWithoutBuild", no_lists, Loader::Fabric, "1.20.1", "",
                 "Enter a valid name and choose Minecraft and loader versions"},
        FormCase{"AnyVersionBeforeTheListLoaded", no_lists, Loader::Vanilla, "24w99z", "", ""},
        FormCase{"VersionNotOffered", offers_1_20_1, Loader::Vanilla, "1.18.2", "",
                 "Choose a Minecraft version from the available releases"},
        FormCase{"BuildNotOffered", offers_1_20_1, Loader::Fabric, "1.20.1", "0.13.0",
                 "Choose a compatible Fabric build for Minecraft 1.20.1"},
        FormCase{"BuildOffered", offers_1_20_1, Loader::Fabric, "1.20.1", "0.15.0", ""},
        FormCase{"NoBuildListLoadedYet", offers_1_20_1, Loader::Forge, "1.20.1", "47.2.0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherStateCreationForm, InvalidNameIsReportedBeforeTheReadOnlyState) {
  Harness h;
  // Bytes that do not parse leave the state read-only, so both refusals would apply and the name's
  // comes first.
  h.write_workspace_bytes("not json");
  auto state = h.start();
  EXPECT_EQ(create_instance(*state, "", Loader::Vanilla, "1.20.1", "").error().full_text(),
            "Enter a valid name and choose Minecraft and loader versions");
}

TEST(LauncherStateCreation, StartRefusalsInOrder) {
  Harness h;
  auto state = h.start();
  // The id is a placeholder; the creation assigns the real one.
  const Instance record = make_instance(0, "New");

  // Three blocking conditions are set together and then cleared one at a time, so each message
  // shows which check comes next.
  state->creation_cancel = make_cancel_flag();
  state->file_operation_active = true;
  h.service->active = true;
  EXPECT_EQ(start_instance_creation(*state, record).error().full_text(),
            "Wait for the current instance creation to finish");
  state->creation_cancel.reset();
  EXPECT_EQ(start_instance_creation(*state, record).error().full_text(),
            "Wait for instance file operations to finish");
  state->file_operation_active = false;
  EXPECT_EQ(start_instance_creation(*state, record).error().full_text(),
            "Wait for the current installation or game session to finish");
  h.service->active = false;
  // Moved out to act as a missing backend, and put back for the check on ids.
  auto service = std::move(state->game_service);
  EXPECT_EQ(start_instance_creation(*state, record).error().full_text(),
            "The installation backend is unavailable");
  state->game_service = std::move(service);

  state->workspace.next_id = std::numeric_limits<InstanceId>::max();
  EXPECT_EQ(start_instance_creation(*state, record).error().full_text(),
            "No unused instance IDs remain");
  // No refusal above asked for a save or left the slot filled.
  EXPECT_EQ(state->save_sequence, 0u);
  EXPECT_FALSE(state->creation_cancel);
}

TEST(LauncherStateCreation, ThreadThatCannotStartKeepsTheAdvancedId) {
  Harness h;
  auto state = h.start();
  platform::faults::Scope faults;
  // Makes starting the worker thread fail with EAGAIN, after the checks have passed.
  platform::faults::inject(platform::FaultPoint::ThreadStart, EAGAIN);
  Status started = start_instance_creation(*state, make_instance(0, "New"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().full_text(),
            "Cannot start instance creation: Resource temporarily unavailable (os error 11)");
  // The slot is emptied again, so a later creation is not blocked by one that never ran.
  EXPECT_FALSE(state->creation_cancel);
  // Id 1 was taken before the thread was started and is not given back.
  EXPECT_EQ(state->workspace.next_id, 2u);
}

TEST(LauncherStateCreation, ReservationFailureIsShownAndLeavesTheWorkspace) {
  Harness h;
  auto state = h.start();
  // A file where the instances directory belongs.
  fs::create_directories(h.data_dir());
  { std::ofstream(instances_dir(h.data_dir())) << "x"; }
  // The start succeeds, since the storage is examined in the worker; the failure arrives with its
  // result.
  ASSERT_TRUE(create_instance(*state, "New", Loader::Vanilla, "1.20.1", ""));
  h.pump_until(*state, [&] { return !state->creation_cancel; });
  EXPECT_TRUE(state->workspace.instances.empty());
  ASSERT_TRUE(state->notice);
  // The same text is shown as the notice and kept as the operation's error.
  EXPECT_EQ(state->notice, state->operation_error);
  EXPECT_NE(state->notice->find("Instance storage is not a real directory"), std::string::npos)
      << *state->notice;
}

TEST(LauncherStateCreation, NorvaleBuildCheckAndNameRule) {
  Harness h;
  auto state = h.start();
  const game::norvale::Build build{"1.0.0", "stable", "sums", "sig"};
  h.builds->refusal = "Companion build signature does not verify";
  EXPECT_EQ(create_norvale_instance(*state, build, "Relay").error().full_text(),
            "Companion build signature does not verify");
  h.builds->refusal.reset();
  // A lone tab is blank, so the name is refused.
  EXPECT_EQ(create_norvale_instance(*state, build, "\t").error().full_text(),
            "Enter a valid instance name");
  EXPECT_FALSE(state->creation_cancel);
}

TEST(LauncherStateCreation, ACompanionInstanceIsRefusedBeforeAnythingIsReserved) {
  Harness h;
  auto state = h.start();
  const game::norvale::Build build{"1.0.0", "stable", "sums", "sig"};
  const InstanceId next = state->workspace.next_id;
  h.builds->refusal = "Norvale build signature does not match its official or legacy release key";
  // Repeated so that an id lost on each refusal would show in the counter.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto refused = create_norvale_instance(*state, build, "Relay");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), *h.builds->refusal);
  }
  EXPECT_FALSE(state->creation_cancel);
  EXPECT_EQ(state->workspace.next_id, next);
  // The directory may exist, but nothing may have been reserved in it.
  EXPECT_FALSE(fs::exists(instances_dir(h.data_dir())) &&
               !fs::is_empty(instances_dir(h.data_dir())));
}

TEST(LauncherStateCreation, ACompanionInstanceIsCreatedWithItsBuildRecord) {
  Harness h;
  auto state = h.start();
  const game::norvale::Build build{"nightly-2025-01-02-abc1234", "nightly", "sums", "sig"};
  // No refusal is set on the fake build service, so the signature check passes and the creation
  // runs in full.
  ASSERT_TRUE(create_norvale_instance(*state, build, "Relay"));
  h.pump_until(*state, [&] { return !state->creation_cancel; });
  ASSERT_EQ(state->workspace.instances.size(), 1u) << state->notice.value_or("");
  const Instance& created = state->workspace.instances.front();
  ASSERT_TRUE(created.runtime.is_norvale());
  // The record file holds the build exactly as the pretty JSON writer produces it.
  EXPECT_EQ(test::read_file(instance_dir(h.data_dir(), created.id) / "norvale-instance.json"),
            records::write_json_pretty(build));
  EXPECT_TRUE(fs::is_directory(instance_game_dir(h.data_dir(), created.id)));
  EXPECT_EQ(state->workspace.instance_providers.at(created.id), InstanceProvider::Local);
}

TEST(LauncherStateCreation, CancelledCreationOnlyClearsTheSlot) {
  Harness h;
  auto state = h.start();
  // Stands in for a running creation; no thread is behind it.
  state->creation_cancel = make_cancel_flag();
  cancel_instance_creation(*state);
  EXPECT_TRUE(state->creation_cancel->is_cancelled());
  // Cancelling just raises the flag. The slot is emptied when the worker's answer is applied, so
  // that answer is sent here by hand.
  state->results->send(WorkerResult{WorkerResult::Cancelled{}});
  ApplyReport report = apply_worker_result(*state);
  EXPECT_TRUE(report.changed);
  EXPECT_FALSE(state->creation_cancel);
  // A cancellation the user asked for is not reported as a problem.
  EXPECT_FALSE(state->notice);
}

TEST(LauncherStateCreation, CreatedIdTakenMeanwhileIsNotAdded) {
  Harness h;
  Workspace saved = default_workspace();
  saved.instances = {make_instance(7, "Imported")};
  h.write_workspace(saved);
  auto state = h.start();
  state->creation_cancel = make_cancel_flag();
  // Reports a finished creation for id 7, which the workspace already lists under another name.
  state->results->send(WorkerResult{WorkerResult::Created{make_instance(7, "Created")}});
  apply_worker_result(*state);
  EXPECT_FALSE(state->creation_cancel);
  ASSERT_EQ(state->workspace.instances.size(), 1u);
  EXPECT_EQ(state->workspace.instances.front().name, "Imported");
  EXPECT_EQ(state->notice,
            "Instance 7 already exists; the new files were left in place for inspection.");
  EXPECT_EQ(state->operation_error, state->notice);
  // The list did not change, so no save is requested.
  EXPECT_EQ(state->save_sequence, 0u);
}

}  // namespace
}  // namespace vantor::launcher_state::testing
