/*
 * Checks how preference edits and instance selection reach the workspace file through the save
 * worker, and what the user is told on the way. A test builds a Harness, arranges refusals or a
 * saved workspace on it, and then calls start. Accepted changes raise save_sequence and go to the
 * worker as snapshots; its reports come back through the results channel and, once applied, move
 * acknowledged_sequence, save_pending and the notice. A GatedWriter holds writes back until the
 * test permits them, so the states between queueing and finishing can be checked without relying
 * on timing.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "game/download/network_settings.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/network_preferences.h"
#include "launcher_state_doubles.h"

namespace vantor::launcher_state::testing {
namespace {

// Starts from the current workspace, so the name is the one field that differs and a refusal
// cannot come from another one.
Workspace draft_named(const LauncherState& state, std::string name) {
  Workspace draft = snapshot_workspace(state);
  draft.player_name = std::move(name);
  return draft;
}

// All five drafts are accepted while the gate is shut, so their snapshots pile up behind the
// writer. The worker still has to write each one instead of merging them into the last.
TEST(LauncherStateSave, QuickEditsAreEachWrittenInOrderAndTheLastOneStays) {
  Harness h;
  GatedWriter gate(/*to_disk=*/true);
  auto state = h.start(gate.writer());
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(validate_preferences(*state, draft_named(*state, "P" + std::to_string(i))));
  EXPECT_TRUE(state->save_pending);
  // One number per accepted draft: the sequence goes from 0 to 5 although nothing has been written
  // yet.
  EXPECT_EQ(state->save_sequence, 5u);

  gate.open();
  h.pump_until(*state, [&] { return !state->save_pending; });
  EXPECT_EQ(gate.written(), (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5"}));
  // The save stops being pending when the acknowledged number reaches the last one handed out,
  // here 5 of 5.
  EXPECT_EQ(state->acknowledged_sequence, 5u);
  EXPECT_FALSE(state->save_error);
  EXPECT_EQ(h.read_saved_workspace().player_name, "P5");
}

TEST(LauncherStateSave, FailedSaveShowsUntilALaterSaveSucceeds) {
  Harness h;
  // Set before the start, so that a start-up error is already on show for the save error to cover
  // and later uncover.
  h.backend->refusal = "The game service could not start";
  GatedWriter gate(/*to_disk=*/true);
  auto state = h.start(gate.writer());
  ASSERT_EQ(state->notice, "The game service could not start");

  // The failure is armed first and the gate stays shut, so snapshots 1 and 2 are both in line
  // before the worker can write either of them.
  gate.fail_next("disk full");
  ASSERT_TRUE(save_workspace_now(*state));
  ASSERT_TRUE(save_workspace_now(*state));
  gate.permit(1);
  // A failed write is acknowledged too: number 1 counts as answered, while save_pending stays true
  // because number 2 is still outstanding.
  h.pump_until(*state, [&] { return state->acknowledged_sequence == 1; });
  EXPECT_EQ(state->notice, "Could not save launcher settings: disk full");
  EXPECT_EQ(state->save_error, state->notice);
  EXPECT_TRUE(state->save_pending);

  gate.permit(1);
  h.pump_until(*state, [&] { return state->acknowledged_sequence == 2; });
  // Number 2 succeeded and equals save_sequence, so the pending mark goes, and with it the error
  // left by number 1.
  EXPECT_FALSE(state->save_pending);
  EXPECT_FALSE(state->save_error);
  // Back to the start-up errors: no operation failed meanwhile.
  EXPECT_EQ(state->notice, "The game service could not start");
}

// Walks the notice down its order of precedence: a save error covers an operation error, and with
// both gone nothing is shown.
TEST(LauncherStateSave, NoticeFallsBackToTheOperationErrorThenToNothing) {
  Harness h;
  GatedWriter gate(/*to_disk=*/false);
  auto state = h.start(gate.writer());
  gate.fail_next("disk full");
  ASSERT_TRUE(queue_workspace_save(*state));
  // The unknown id fails at once and queues no save, so number 1 stays the only snapshot waiting
  // at the gate.
  EXPECT_FALSE(select_instance(*state, 99));
  EXPECT_EQ(state->notice, "This instance no longer exists");
  // The failed save arrives after the operation error and takes the notice.
  gate.permit(1);
  h.pump_until(*state, [&] { return state->acknowledged_sequence == 1; });
  ASSERT_EQ(state->notice, "Could not save launcher settings: disk full");

  // Uses queue_workspace_save because save_workspace_now counts as an operation: its success would
  // clear the operation error that has to reappear below.
  ASSERT_TRUE(queue_workspace_save(*state));
  gate.permit(1);
  h.pump_until(*state, [&] { return state->acknowledged_sequence == 2; });
  EXPECT_EQ(state->notice, "This instance no longer exists");
  EXPECT_FALSE(state->save_error);

  // A successful operation clears its own text and nothing is left to show.
  ASSERT_TRUE(save_workspace_now(*state));
  // Checked without pumping: the call itself clears the operation error, before the third snapshot
  // has been written.
  EXPECT_FALSE(state->operation_error);
  EXPECT_FALSE(state->notice);
  // The third snapshot has no permit yet; opening the gate lets the worker through before the
  // state goes out of scope.
  gate.open();
}

// The gate stays shut and the test sends the reports itself, so their numbers and order are exact:
// with save_sequence at 4, it applies reports for 3, 2 and 4 in turn.
TEST(LauncherStateSave, SuccessForAnOlderSnapshotKeepsTheSavePending) {
  Harness h;
  GatedWriter gate(/*to_disk=*/false);
  auto state = h.start(gate.writer());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue_workspace_save(*state));
  // The first field is the error, empty for a success; the second is the number of the snapshot
  // being answered.
  state->results->send(WorkerResult{WorkerResult::Saved{std::nullopt, 3}});
  apply_worker_result(*state);
  EXPECT_EQ(state->acknowledged_sequence, 3u);
  // With 3 of 4 answered the newest snapshot is still open, so even a successful report must not
  // end the pending state.
  EXPECT_TRUE(state->save_pending);
  // A late report of an even older snapshot never lowers the acknowledgement.
  state->results->send(WorkerResult{WorkerResult::Saved{std::nullopt, 2}});
  apply_worker_result(*state);
  EXPECT_EQ(state->acknowledged_sequence, 3u);
  state->results->send(WorkerResult{WorkerResult::Saved{std::nullopt, 4}});
  apply_worker_result(*state);
  // Number 4 matches save_sequence, so nothing is outstanding any more.
  EXPECT_FALSE(state->save_pending);
  gate.open();
}

TEST(LauncherStateSave, SaveWorkerThatDiedRefusesFurtherSaves) {
  Harness h;
  GatedWriter gate(/*to_disk=*/false);
  auto state = h.start(gate.writer());
  gate.explode_next();
  gate.permit(1);
  ASSERT_TRUE(queue_workspace_save(*state));
  // The worker ends on the fault; nothing was reported for the snapshot it held.
  state->save_thread.join();

  // The join above has to come first: once the worker has ended its channel is closed, so this
  // send must fail instead of queueing a snapshot that nobody would read.
  Status saved = save_workspace_now(*state);
  ASSERT_FALSE(saved);
  const std::string expected =
      "The workspace save worker stopped; your changes have not been saved: sending on a closed "
      "channel";
  // The full text carries the cause after the last colon and the short text leaves it out;
  // save_error and the notice use the full one.
  EXPECT_EQ(saved.error().full_text(), expected);
  EXPECT_EQ(saved.error().short_text(),
            "The workspace save worker stopped; your changes have not been saved");
  EXPECT_EQ(state->save_error, expected);
  EXPECT_EQ(state->notice, expected);
  // The refused snapshot took number 2 and is acknowledged as failed on the spot. The numbers are
  // equal, 2 and 2, yet the save stays pending because the changes are not on disk.
  EXPECT_EQ(state->acknowledged_sequence, 2u);
  EXPECT_EQ(state->save_sequence, 2u);
  EXPECT_TRUE(state->save_pending);
}

TEST(LauncherStateSave, SelectingSavesOnlyAChange) {
  Harness h;
  Workspace saved = default_workspace();
  saved.instances = {make_instance(1, "One"), make_instance(2, "Two")};
  saved.selected = 1;
  // Written before the start, so that instance 1 is already the selected one when the workspace is
  // loaded.
  h.write_workspace(saved);
  auto state = h.start();
  // Selecting what is already selected succeeds without queueing a snapshot, so the sequence stays
  // at 0.
  EXPECT_TRUE(select_instance(*state, 1));
  EXPECT_EQ(state->save_sequence, 0u);
  EXPECT_EQ(select_instance(*state, 3).error().full_text(), "This instance no longer exists");
  EXPECT_EQ(state->notice, "This instance no longer exists");
  // A real change queues snapshot 1 and also clears the error that the unknown id 3 left in the
  // notice.
  EXPECT_TRUE(select_instance(*state, 2));
  EXPECT_EQ(state->save_sequence, 1u);
  EXPECT_FALSE(state->notice);
  h.pump_until(*state, [&] { return !state->save_pending; });
  EXPECT_EQ(h.read_saved_workspace().selected, 2u);
}

// One edit of a draft and the outcome expected from it; each becomes a test of its own.
struct PreferenceCase {
  const char* name;
  // Applied to a snapshot of a freshly started workspace, so the fields a case leaves alone keep
  // acceptable values.
  std::function<void(Workspace&)> edit;
  // Empty when the draft is taken over.
  std::string refusal;
};

// The test log names a case rather than dumping its bytes.
void PrintTo(const PreferenceCase& c, std::ostream* out) { *out << c.name; }

class LauncherStatePreferences : public ::testing::TestWithParam<PreferenceCase> {};

// A refused draft must leave no trace: the whole workspace is compared with its earlier copy and
// no snapshot may be queued. An accepted draft queues exactly one.
TEST_P(LauncherStatePreferences, ChecksInOrderAndTakesOverOnlyWhatPasses) {
  const PreferenceCase& c = GetParam();
  Harness h;
  auto state = h.start();
  // A copy, not a reference; otherwise the comparison below would hold the workspace against
  // itself.
  const Workspace before = state->workspace;
  Workspace draft = snapshot_workspace(*state);
  c.edit(draft);
  Status result = validate_preferences(*state, draft);
  if (c.refusal.empty()) {
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(state->save_sequence, 1u);
    EXPECT_EQ(state->workspace.memory_gb, draft.memory_gb);
    EXPECT_EQ(state->workspace.preferences.min_memory_mb, draft.preferences.min_memory_mb);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.refusal);
    EXPECT_EQ(state->notice, c.refusal);
    EXPECT_EQ(state->workspace, before);
    EXPECT_EQ(state->save_sequence, 0u);
  }
}

// The last argument turns each case name into part of a test name. Googletest accepts only
// letters, digits and underscores there and wants the names unique, which a new case has to
// respect.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStatePreferences,
    ::testing::Values(
        PreferenceCase{"MinimumEqualToMaximum",
                       [](Workspace& w) {
                         // 2 GiB is 2 * 1024 = 2048 MB, so equal limits pass; the next case asks
                         // for 2049 and is one over.
                         w.memory_gb = 2;
                         w.preferences.min_memory_mb = 2048;
                       },
                       ""},
        PreferenceCase{"MinimumAboveMaximum",
                       [](Workspace& w) {
                         w.memory_gb = 2;
                         w.preferences.min_memory_mb = 2049;
                       },
                       "Minimum memory cannot exceed maximum memory"},
        PreferenceCase{"NoMemory", [](Workspace& w) { w.memory_gb = 0; },
                       "Maximum memory must be between 1 and 256 GiB"},
        PreferenceCase{"TooMuchMemory", [](Workspace& w) { w.memory_gb = 257; },
                       "Maximum memory must be between 1 and 256 GiB"},
        // Memory is checked before the name: the first failure is the one reported.
        PreferenceCase{"FirstFailureWins",
                       [](Workspace& w) {
                         w.memory_gb = 0;
                         w.player_name = "";
                       },
                       "Maximum memory must be between 1 and 256 GiB"},
        PreferenceCase{"TwentyFourAccentedLetters",
                       [](Workspace& w) {
                         w.player_name.clear();
                         // Each of these letters takes two bytes in UTF-8, so the name is 48 bytes
                         // long and passes only because the limit of 24 counts characters.
                         for (int i = 0; i < 24; ++i) w.player_name += "é";
                       },
                       ""},
        PreferenceCase{"TwentyFiveCharacters",
                       [](Workspace& w) { w.player_name = std::string(25, 'a'); },
                       "Player name must contain 1–24 printable characters"},
        PreferenceCase{"TabInsideTheName", [](Workspace& w) { w.player_name = "Al\tex"; },
                       "Player name must contain 1–24 printable characters"},
        PreferenceCase{"OnlySpaces", [](Workspace& w) { w.player_name = "   "; },
                       "Player name must contain 1–24 printable characters"},
        PreferenceCase{"JavaPathWithNul",
                       [](Workspace& w) { w.java_path = std::string("/usr/bin/java\0x", 15); },
                       "Java path contains an invalid character"},
        PreferenceCase{"RelativeDataDirectory",
                       [](Workspace& w) { w.preferences.data_directory = "games"; },
                       "Choose an absolute path for the game-data directory"},
        PreferenceCase{"ManagedJvmArgument",
                       [](Workspace& w) { w.preferences.jvm_args = "-jar x.jar"; },
                       "Managed JVM argument cannot be overridden: -jar"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherStatePreferences, TakesOverTrimmedTextsAndClampedNumbersOnly) {
  Harness h;
  Workspace saved = default_workspace();
  saved.instances = {make_instance(1, "One")};
  saved.selected = 1;
  h.write_workspace(saved);
  auto state = h.start();
  Workspace draft = snapshot_workspace(*state);
  draft.player_name = "  Alex  ";
  draft.java_path = "  /opt/java/bin/java ";
  draft.keep_open = false;
  // An out-of-range number of attempts is adjusted, whereas an out-of-range memory size is
  // refused.
  draft.preferences.attempts = 0;
  // The draft also drops the instances and the selection. Preferences do not own these, so both
  // must survive in the workspace.
  draft.instances.clear();
  draft.selected.reset();
  ASSERT_TRUE(validate_preferences(*state, draft));
  EXPECT_EQ(state->workspace.player_name, "Alex");
  EXPECT_EQ(state->workspace.java_path, "/opt/java/bin/java");
  EXPECT_FALSE(state->workspace.keep_open);
  EXPECT_EQ(state->workspace.instances.size(), 1u);
  EXPECT_EQ(state->workspace.selected, 1u);
  // The expected value is the draft put through clamp_preferences; the stored preferences and
  // those handed to the network both have to match it.
  Preferences clamped = draft.preferences;
  clamp_preferences(clamped);
  EXPECT_EQ(state->workspace.preferences, clamped);
  ASSERT_TRUE(h.network->last);
  EXPECT_EQ(*h.network->last, clamped);
}

// The process's own network settings decide on the proxy; their refusal is shown unchanged.
TEST(LauncherStatePreferences, ProxyIsCheckedByTheProcessNetworkSettings) {
  Harness h;
  // Replaces the harness's own network double, and has to be set before the start that takes it
  // up.
  h.network_override = process_network_settings();
  auto state = h.start();
  Workspace draft = snapshot_workspace(*state);
  draft.preferences.proxy_mode = ProxyMode::Custom;
  draft.preferences.proxy_url = "ftp://127.0.0.1:2121";
  EXPECT_EQ(validate_preferences(*state, draft).error().full_text(),
            "Proxy must use http:// or https://");
  // The refused draft changed nothing: the mode is still System, not Custom.
  EXPECT_EQ(state->workspace.preferences.proxy_mode, ProxyMode::System);

  draft.preferences.proxy_url = "http://127.0.0.1:3128";
  draft.preferences.attempts = 0;
  ASSERT_TRUE(validate_preferences(*state, draft));
  // Read back through the download code's own accessor, which shows that the accepted settings
  // were really installed, with 0 attempts raised to 1.
  auto installed = game::download::current_network_settings();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->proxy_mode, game::download::ProxyMode::Custom);
  EXPECT_EQ(installed->proxy_url, "http://127.0.0.1:3128");
  EXPECT_EQ(installed->attempts, 1u);
}

TEST(LauncherStatePreferences, FixedNetworkSettingsBringTheGameServiceBack) {
  Harness h;
  // Refused network settings end the start before the backend is asked for a service, hence the
  // zero creations below.
  h.network->refusal = "Proxy must use http:// or https://";
  auto state = h.start();
  ASSERT_FALSE(state->game_service);
  EXPECT_EQ(h.backend->creations, 0);

  h.network->refusal.reset();
  // The draft holds no edit. Accepting it applies the network settings again, and with the refusal
  // gone the missing service is created.
  ASSERT_TRUE(validate_preferences(*state, snapshot_workspace(*state)));
  ASSERT_TRUE(state->game_service);
  // The version list is loaded right away here, with no call to start_after_first_frame.
  EXPECT_EQ(h.backend->last->version_loads, 1);
  // An existing service is kept.
  ASSERT_TRUE(validate_preferences(*state, snapshot_workspace(*state)));
  EXPECT_EQ(h.backend->creations, 1);
}

TEST(LauncherStatePreferences, AServiceThatStillCannotStartIsNoFailedSave) {
  Harness h;
  h.backend->refusal = "Cannot create the game service";
  auto state = h.start();
  ASSERT_FALSE(state->game_service);
  Workspace draft = snapshot_workspace(*state);
  draft.player_name = "Steve";
  // The two outcomes are kept apart: the draft is accepted and saved, while the service's error
  // goes to the notice without becoming a save error.
  ASSERT_TRUE(validate_preferences(*state, draft));
  EXPECT_EQ(state->workspace.player_name, "Steve");
  EXPECT_EQ(state->notice, "Cannot create the game service");
  h.pump_until(*state, [&] { return !state->save_pending; });
  EXPECT_FALSE(state->save_error);
  EXPECT_EQ(h.read_saved_workspace().player_name, "Steve");
}

TEST(LauncherStateSave, AnUnreachableCredentialStoreWarnsButTheSaveSucceeds) {
  Harness h;
  auto state = h.start();
  // Cut off after the start, so that it is the save that meets the unreachable store.
  h.credentials->set_available(false);
  Workspace draft = snapshot_workspace(*state);
  draft.preferences.proxy_password = "hunter2";
  ASSERT_TRUE(validate_preferences(*state, draft));
  h.pump_until(*state, [&] { return !state->save_pending; });
  // The workspace file itself was written, so the password problem appears in the notice alone.
  EXPECT_FALSE(state->save_error);
  ASSERT_TRUE(state->notice);
  EXPECT_EQ(*state->notice,
            "Cannot store the proxy password in the credential store: "
            "The credential store is unavailable");
  // Kept in memory, and stored by the next save once the store answers.
  EXPECT_EQ(state->workspace.preferences.proxy_password, "hunter2");
  h.credentials->set_available(true);
  ASSERT_TRUE(save_workspace_now(*state));
  h.pump_until(*state, [&] { return !state->save_pending; });
  EXPECT_EQ(h.credentials->read(kProxyPasswordKey).value(), "hunter2");
}

}  // namespace
}  // namespace vantor::launcher_state::testing
