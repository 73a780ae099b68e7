/*
 * Drives the console page's model by hand, with no window and with the time passed in as a value.
 * A reload takes three steps: plan_console_reload decides from the view state whether a read is
 * due, run_console_log_load reads and cleans a log, and apply_console_log_loaded takes the result
 * into the state. The generation ties them together: a request carries it out, the loaded log
 * carries it back, and a load with an outdated one is dropped. Filtering comes last, when
 * console_shown_text is asked for the text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ui/model/console_text.h"
#include "ui/model/console_view.h"

namespace vantor::ui {
namespace {

using namespace std::chrono_literals;

// A freshly reset page has an automatic source and no load time, so a plan made from it with the
// inputs below reads at once.
ConsoleViewState entered_console() {
  ConsoleViewState state;
  reset_console_view(state, false, true);
  return state;
}

// Page shown and service present, so a test can take one condition away at a time. The clock
// stands an hour after its epoch, which leaves room for loads in the past.
ConsoleReloadInputs inputs_for(uint64_t instance, std::optional<ConsoleJob> job = std::nullopt) {
  ConsoleReloadInputs in;
  in.showing_console = true;
  in.instance_id = instance;
  in.has_game_service = true;
  in.job = job;
  in.now = ConsoleClock::time_point{} + 1h;
  return in;
}

// A job whose second value is 0 or 1 shortens the interval to 250 ms, even when it belongs to
// instance 8 while the page shows 7. With 2, 3 or no job it is 2000 ms.
TEST(ConsoleView, ReloadWaitsOneIntervalAfterALoad) {
  struct Case {
    std::optional<ConsoleJob> job;
    std::chrono::milliseconds interval;
  };
  const std::vector<Case> cases = {
      {ConsoleJob{7, 0}, 250ms}, {ConsoleJob{8, 1}, 250ms},  // any instance's active job
      {ConsoleJob{7, 2}, 2000ms}, {ConsoleJob{7, 3}, 2000ms}, {std::nullopt, 2000ms}};
  for (const auto& c : cases) {
    ConsoleViewState state = entered_console();
    ConsoleReloadInputs in = inputs_for(7, c.job);
    // One millisecond short of due, for example 249 ms ago with the 250 ms interval. The plan asks
    // to be woken after the whole interval, not after the 1 ms that is left.
    state.console_loaded_at = in.now - (c.interval - 1ms);
    ConsoleReloadPlan plan = plan_console_reload(state, in);
    EXPECT_EQ(plan.wake_after, c.interval);
    EXPECT_FALSE(plan.load);
    // An age equal to the interval already counts as due.
    state.console_loaded_at = in.now - c.interval;
    plan = plan_console_reload(state, in);
    EXPECT_FALSE(plan.wake_after);
    EXPECT_TRUE(plan.load);
  }
}

TEST(ConsoleView, ReloadDoesNothingOffThePageWhileLoadingOrWithoutService) {
  ConsoleViewState state = entered_console();
  ConsoleReloadInputs in = inputs_for(7);
  // Each condition is broken alone and mended before the next. The state has no load time, so a
  // read would otherwise be due.
  in.showing_console = false;
  EXPECT_FALSE(plan_console_reload(state, in).load);
  in.showing_console = true;
  state.console_loading = true;
  EXPECT_FALSE(plan_console_reload(state, in).load);
  state.console_loading = false;
  in.has_game_service = false;
  const ConsoleReloadPlan plan = plan_console_reload(state, in);
  EXPECT_FALSE(plan.load);
  EXPECT_FALSE(plan.wake_after);
}

TEST(ConsoleView, ByteLimitIsClamped) {
  // 5000 gives 5000 * 512 = 2'560'000, inside the bounds. 100 would give 51'200 and is raised to
  // 131'072; 50'000 would give 25'600'000 and is lowered to 8'388'608.
  EXPECT_EQ(console_byte_limit(100), 131'072u);
  EXPECT_EQ(console_byte_limit(5000), 2'560'000u);
  EXPECT_EQ(console_byte_limit(50'000), 8'388'608u);
  EXPECT_EQ(console_byte_limit(UINT64_MAX), 8'388'608u);
  ConsoleReloadInputs in = inputs_for(7);
  in.console_history = 100;
  EXPECT_EQ(plan_console_reload(entered_console(), in).load->byte_limit, 131'072u);
}

// The job picks the log while the source is automatic, output is followed and no shown text is
// selected: value 0 for this instance means the installer log, 1 the game log, and anything else
// leaves the worker to find the newer one. Otherwise the current console_source is kept, where 0
// is the game log and 1 the installer log.
TEST(ConsoleView, AutomaticSourceFollowsTheJob) {
  struct Case {
    std::string name;
    std::optional<ConsoleJob> job;
    bool has_text;
    bool follow;
    bool selected;
    bool auto_source;
    // In the three rows that keep the source, this is the opposite of what the job would pick, so
    // following the job by mistake would show.
    uint8_t console_source;
    ConsoleLogChoice choice;
  };
  const std::vector<Case> cases = {
      {"installing this instance", ConsoleJob{7, 0}, true, true, false, true, 0,
       ConsoleLogChoice::Installer},
      {"running this instance", ConsoleJob{7, 1}, true, true, false, true, 1,
       ConsoleLogChoice::Game},
      {"ended job", ConsoleJob{7, 2}, true, true, false, true, 0, ConsoleLogChoice::Newer},
      {"another instance's job", ConsoleJob{8, 0}, true, true, false, true, 0,
       ConsoleLogChoice::Newer},
      {"no job", std::nullopt, false, true, false, true, 0, ConsoleLogChoice::Newer},
      {"selection keeps the source", ConsoleJob{7, 0}, true, true, true, true, 0,
       ConsoleLogChoice::Game},
      {"not following keeps the source", ConsoleJob{7, 1}, true, false, false, true, 1,
       ConsoleLogChoice::Installer},
      {"selection without text yet is automatic", ConsoleJob{7, 0}, false, true, true, true, 0,
       ConsoleLogChoice::Installer},
      {"manual source", ConsoleJob{7, 0}, false, true, false, false, 0, ConsoleLogChoice::Game},
  };
  for (const auto& c : cases) {
    ConsoleViewState state = entered_console();
    state.console_has_text = c.has_text;
    state.follow_output = c.follow;
    state.auto_source = c.auto_source;
    state.console_source = c.console_source;
    ConsoleReloadInputs in = inputs_for(7, c.job);
    in.output_selected = c.selected;
    const ConsoleReloadPlan plan = plan_console_reload(state, in);
    ASSERT_TRUE(plan.load) << c.name;
    EXPECT_EQ(plan.load->choice, c.choice) << c.name;
    EXPECT_EQ(plan.load->generation, state.console_generation) << c.name;
  }
}

TEST(ConsoleView, LateLoadsAreDroppedAndReloadAtOnce) {
  ConsoleViewState state = entered_console();
  const auto now = ConsoleClock::time_point{} + 1h;
  state.console_loading = true;
  // The user switched to another instance: the page's generation moved on.
  const uint64_t old_generation = state.console_generation;
  reset_console_view(state, false, true);
  EXPECT_FALSE(apply_console_log_loaded(state, {"old text", 7, old_generation, 0}, true, now));
  // Neither a pending load nor a load time is left after the drop, so nothing makes the new
  // instance wait out an interval before its first read.
  EXPECT_FALSE(state.console_loading);
  EXPECT_FALSE(state.console_loaded_at);
  EXPECT_EQ(state.console_text, "");
  // Another page: dropped too.
  EXPECT_FALSE(apply_console_log_loaded(state, {"x", 8, state.console_generation, 0}, false, now));
  // The current one is taken over with its source.
  EXPECT_TRUE(apply_console_log_loaded(state, {"new", 8, state.console_generation, 1}, true, now));
  EXPECT_EQ(state.console_text, "new");
  EXPECT_EQ(state.console_source, 1);
  EXPECT_EQ(state.console_loaded_at, now);
  // Loading the same text again gives false although page and generation match, so a false result
  // does not by itself mean that the load was dropped.
  state.console_has_text = true;
  EXPECT_FALSE(apply_console_log_loaded(state, {"new", 8, state.console_generation, 1}, true, now));
}

TEST(ConsoleView, StoppingFollowOnAnAutomaticSourceReloadsAtOnce) {
  ConsoleViewState state = entered_console();
  state.console_loaded_at = ConsoleClock::time_point{} + 1h;
  const uint64_t generation = state.console_generation;
  // Stopping pins the source that is shown. The new generation drops a read still in flight under
  // the automatic choice, and the cleared load time makes the next plan due at once.
  stop_console_following(state);
  EXPECT_FALSE(state.follow_output);
  EXPECT_FALSE(state.auto_source);
  EXPECT_EQ(state.console_generation, generation + 1);
  EXPECT_FALSE(state.console_loaded_at);
  // Once the source is manual, stopping again keeps the generation.
  stop_console_following(state);
  EXPECT_EQ(state.console_generation, generation + 1);
}

game::TransferItem item(std::string name, game::TransferState state, uint64_t done = 0,
                        uint64_t total = 0) {
  return {std::make_shared<const std::string>(std::move(name)), done, total, state};
}

TEST(ConsoleView, JobPanelTexts) {
  using game::ProgressEvent;
  struct Case {
    ProgressEvent event;
    std::string text;
    int percent;
  };
  // Secondary progress wins over the main count: 3 of 4 gives 75 percent, where 1 of 2 would give
  // 50.
  ProgressEvent secondary = game::progress_count_event("Files", 1, 2);
  secondary.secondary = game::ProgressSecondary{"Libraries", 3, 4};
  // A total of zero gives 0 percent, and more done than expected stops at 100. A stage has no
  // counts to print, yet its position still sets the percentage: 1 of 3 gives 33.
  const std::vector<Case> cases = {
      {secondary, "Libraries · 3 / 4", 75},
      {game::progress_transfer_event("Assets", 1536, 0), "1.5 KiB / unknown size", 0},
      {game::progress_transfer_event("Assets", 3, 2), "3 B / 2 B", 100},
      {game::progress_count_event("Files", 2, 8), "2 / 8 items", 25},
      {game::progress_count_event("Files", 0, 0), "Working…", 0},
      {game::progress_stage_event("Java", 1, 3), "Working…", 33},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console_progress_text(c.event), c.text);
    EXPECT_EQ(console_progress_percent(c.event), c.percent) << c.text;
  }
  EXPECT_FALSE(console_progress_has_content(game::progress_stage_event("x", 0, 0), false));
  EXPECT_TRUE(console_progress_has_content(game::progress_stage_event("x", 0, 0), true));
  EXPECT_TRUE(console_progress_has_content(
      game::set_event_detail(game::progress_stage_event("x", 0, 0), "file.jar"), false));

  EXPECT_EQ(download_row_size_text(item("a", game::TransferState::Queued)), "0 B / ?");
  EXPECT_EQ(download_row_size_text(item("a", game::TransferState::Downloading, 2'097'152)),
            "2.0 MiB / ?");
  EXPECT_EQ(download_row_size_text(item("a", game::TransferState::Complete, 512, 1024)),
            "512 B / 1.0 KiB");
}

// There are three ranks: downloading or verifying, then queued or failed, then complete. Within a
// rank the snapshot's order stays, which is why "failed" remains between the two queued items.
TEST(ConsoleView, DownloadRowsPutActiveFirstAndCompleteLast) {
  game::TransferSnapshot snapshot;
  snapshot.items = {item("done1", game::TransferState::Complete),
                    item("queued1", game::TransferState::Queued),
                    item("verify", game::TransferState::Verifying),
                    item("failed", game::TransferState::Failed),
                    item("down", game::TransferState::Downloading),
                    item("done2", game::TransferState::Complete),
                    item("queued2", game::TransferState::Queued)};
  std::vector<std::string> names;
  for (const auto& row : console_download_rows(snapshot)) names.push_back(*row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"verify", "down", "queued1", "failed", "queued2",
                                             "done1", "done2"}));
}

// The worker picks the newer log only when asked to and cleans what it read.
class ScriptedLogs final : public ConsoleLogSource {
 public:
  std::map<uint8_t, std::string> logs;
  bool installer_newer = false;
  std::string load_console_log(const std::filesystem::path&, uint64_t, uint8_t source,
                               uint64_t) override {
    return logs[source];
  }
  bool installer_log_is_newer(const std::filesystem::path&, uint64_t) override {
    return installer_newer;
  }
};

TEST(ConsoleView, WorkerChoosesAndCleansTheLog) {
  ScriptedLogs logs;
  // Each raw text holds something cleaning must remove: a carriage return here, colour escapes in
  // the next.
  logs.logs[0] = "game\r\n";
  logs.logs[1] = "\x1b[32minstaller\x1b[0m";
  ConsoleLoadRequest request{7, ConsoleLogChoice::Newer, 1000, 4};
  logs.installer_newer = true;
  ConsoleLogLoaded loaded = run_console_log_load(logs, "/data", request);
  EXPECT_EQ(loaded.text, "installer");
  EXPECT_EQ(loaded.source, kConsoleInstallerLog);
  EXPECT_EQ(loaded.generation, 4u);
  logs.installer_newer = false;
  loaded = run_console_log_load(logs, "/data", request);
  EXPECT_EQ(loaded.text, "game\n");
  EXPECT_EQ(loaded.source, kConsoleGameLog);
  // installer_newer is still false, so the installer log can only come from the explicit choice.
  request.choice = ConsoleLogChoice::Installer;
  EXPECT_EQ(run_console_log_load(logs, "/data", request).source, kConsoleInstallerLog);
}

TEST(ConsoleView, FilterBySeveritySearchAndSource) {
  ScriptedLogs logs;
  // In the game log a line without a tag belongs to the entry above it. The stack line therefore
  // appears with its error at every level that shows the error, and a search that matches either
  // line shows both.
  logs.logs[kConsoleGameLog] =
      "[12:00:00] [main/INFO] Loading\n"
      "[12:00:01] [Render thread/WARN] Texture missing\n"
      "[12:00:02] [main/ERROR] Crash in client\n"
      "\tat net.minecraft.Main.run\n";
  // Installer lines stand alone. The untagged last line follows a warning but is not shown with it
  // at the warnings level, and a search for it does not bring the warning along.
  logs.logs[kConsoleInstallerLog] =
      "[INFO] Downloading client.jar\n"
      "[WARN] Mirror 1 timed out\n"
      "   Compiling bridge v0.3\n";
  struct Case {
    uint8_t source;
    uint8_t level;
    std::string search;
    std::string shown;
  };
  const std::string crash = "[12:00:02] [main/ERROR] Crash in client\n\tat net.minecraft.Main.run";
  // Level and search must both match: "loading" exists, but as INFO it fails the warnings level.
  // Searches ignore case and outer spaces, and the shown text loses its final newline.
  const std::vector<Case> cases = {
      {kConsoleGameLog, kConsoleLevelAll, "", "[12:00:00] [main/INFO] Loading\n"
                                              "[12:00:01] [Render thread/WARN] Texture missing\n" +
                                                  crash},
      {kConsoleGameLog, kConsoleLevelWarnings, "",
       "[12:00:01] [Render thread/WARN] Texture missing\n" + crash},
      {kConsoleGameLog, kConsoleLevelErrors, "", crash},
      {kConsoleGameLog, kConsoleLevelAll, "  MAIN.RUN ", crash},
      {kConsoleGameLog, kConsoleLevelAll, "client", crash},
      {kConsoleGameLog, kConsoleLevelWarnings, "loading", "No matching output."},
      {kConsoleGameLog, kConsoleLevelAll, "mirror", "No matching output."},
      {kConsoleInstallerLog, kConsoleLevelAll, "mirror", "[WARN] Mirror 1 timed out"},
      {kConsoleInstallerLog, kConsoleLevelAll, "client", "[INFO] Downloading client.jar"},
      {kConsoleInstallerLog, kConsoleLevelWarnings, "", "[WARN] Mirror 1 timed out"},
      {kConsoleInstallerLog, kConsoleLevelWarnings, "client", "No matching output."},
      {kConsoleInstallerLog, kConsoleLevelErrors, "", "No matching output."},
      {kConsoleInstallerLog, kConsoleLevelAll, "compiling", "   Compiling bridge v0.3"},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.source) + "/" + std::to_string(c.level) + "/" + c.search;
    ConsoleViewState state = entered_console();
    state.console_level = c.level;
    ConsoleReloadInputs in = inputs_for(7);
    // The automatic first read finds the game log.
    const ConsoleLoadRequest first = *plan_console_reload(state, in).load;
    ASSERT_TRUE(apply_console_log_loaded(state, run_console_log_load(logs, "/data", first), true,
                                         in.now));
    // Choosing the source already shown returns false, but it still ends the automatic choice, so
    // a later job no longer moves the page to another log.
    const bool switched = switch_console_source(state, c.source, true);
    EXPECT_EQ(switched, c.source != kConsoleGameLog) << name;
    EXPECT_FALSE(state.auto_source) << name;
    if (switched) {
      EXPECT_EQ(console_shown_text(state, c.search, 5000), "")
          << name << ": a new source shows nothing until its log is read";
      // The game log read for the old generation comes late and is dropped.
      EXPECT_FALSE(apply_console_log_loaded(state, run_console_log_load(logs, "/data", first),
                                            true, in.now))
          << name;
      const ConsoleReloadPlan plan = plan_console_reload(state, in);
      ASSERT_TRUE(plan.load) << name << ": the switch reads at once";
      EXPECT_EQ(plan.load->choice, ConsoleLogChoice::Installer) << name;
      ASSERT_TRUE(apply_console_log_loaded(state, run_console_log_load(logs, "/data", *plan.load),
                                           true, in.now))
          << name;
    }
    EXPECT_EQ(state.console_source, c.source) << name;
    EXPECT_EQ(console_shown_text(state, c.search, 5000), c.shown) << name;
  }
}

TEST(ConsoleView, PausedTextIsFilteredAndASwitchResumes) {
  ConsoleViewState state = entered_console();
  state.console_text = "[main/INFO] new\n[main/ERROR] newer";
  state.frozen_text = "[main/INFO] old\n[main/WARN] older";
  EXPECT_EQ(console_shown_text(state, "old", 5000), "[main/INFO] old\n[main/WARN] older");
  state.console_level = kConsoleLevelWarnings;
  EXPECT_EQ(console_shown_text(state, "", 5000), "[main/WARN] older");
  // A frozen text that is set but empty still hides the live text, whose error line would pass the
  // warnings level.
  state.frozen_text = "";
  EXPECT_EQ(console_shown_text(state, "", 5000), "") << "a cleared view shows no refusal";

  state.follow_output = false;
  const uint64_t generation = state.console_generation;
  EXPECT_FALSE(switch_console_source(state, kConsoleGameLog, true));
  EXPECT_TRUE(state.frozen_text) << "the shown source stays as it is";
  EXPECT_FALSE(state.follow_output);
  EXPECT_EQ(state.console_generation, generation + 1) << "but a read in flight is dropped";
  // A real switch discards the frozen and the live text together, since both came from the old
  // source. Whether output is followed afterwards is set by the last argument, not by the earlier
  // state.
  EXPECT_TRUE(switch_console_source(state, kConsoleInstallerLog, false));
  EXPECT_FALSE(state.frozen_text);
  EXPECT_EQ(state.console_text, "");
  EXPECT_FALSE(state.console_has_text);
  EXPECT_FALSE(state.follow_output) << "following comes from the preference";
  EXPECT_TRUE(switch_console_source(state, kConsoleGameLog, true));
  EXPECT_TRUE(state.follow_output);
}

}  // namespace
}  // namespace vantor::ui
