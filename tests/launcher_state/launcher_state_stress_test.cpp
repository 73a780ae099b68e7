#include <gtest/gtest.h>

#include "launcher_state/launcher_state.h"
#include "launcher_state_doubles.h"

namespace vantor::launcher_state::testing {
namespace {

constexpr int kEdits = 10'000;
// The writer is held this many snapshots behind the edits until the last one is queued.
constexpr size_t kWriterLag = 32;

TEST(LauncherStateStress, TenThousandEditsAgainstASlowWriter) {
  Harness h;
  GatedWriter gate(/*to_disk=*/false);
  auto state = h.start(gate.writer());
  uint64_t acknowledged = 0;

  for (int i = 1; i <= kEdits; ++i) {
    Workspace draft = snapshot_workspace(*state);
    draft.player_name = "P" + std::to_string(i);
    ASSERT_TRUE(validate_preferences(*state, draft));
    if (static_cast<size_t>(i) > kWriterLag) gate.permit(1);
    // What a wake-up of the UI would do; it must never wait for the writer.
    apply_worker_result(*state);

    ASSERT_EQ(state->save_sequence, static_cast<uint64_t>(i));
    ASSERT_TRUE(state->save_pending);
    ASSERT_GE(state->acknowledged_sequence, acknowledged);
    ASSERT_LE(state->acknowledged_sequence, state->save_sequence);
    acknowledged = state->acknowledged_sequence;
    // A snapshot leaves the queue when the writer takes it: nothing is kept or copied twice.
    const size_t taken = gate.started();
    ASSERT_LE(state->save_sender->size(), state->save_sequence - taken);
  }

  gate.open();
  h.pump_until(*state, [&] { return !state->save_pending; });
  const std::vector<std::string> written = gate.written();
  ASSERT_EQ(written.size(), static_cast<size_t>(kEdits));
  for (int i = 0; i < kEdits; ++i) ASSERT_EQ(written[i], "P" + std::to_string(i + 1)) << i;
  EXPECT_EQ(state->acknowledged_sequence, static_cast<uint64_t>(kEdits));
  EXPECT_EQ(state->workspace.player_name, "P10000");
  EXPECT_FALSE(state->save_error);
  EXPECT_EQ(state->save_sender->size(), 0u);
  EXPECT_EQ(state->results->size(), 0u);
}

}  // namespace
}  // namespace vantor::launcher_state::testing
