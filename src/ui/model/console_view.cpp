/*
 * Keeps the console's view state in step with the log being shown, and turns progress and transfer
 * data into display values. A reload starts in plan_console_reload, which stamps its request with
 * the current generation; run_console_log_load reads and cleans the log, and
 * apply_console_log_loaded stores the result if that generation still holds. Changing the source
 * or resetting the view raises the generation, so a load already under way cannot overwrite the
 * new state. console_shown_text then filters the stored text for display.
 */
#include "ui/model/console_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/model/byte_size.h"
#include "ui/model/console_text.h"

namespace vantor::ui {

// console_loading is left as it is: a load still under way ends in apply_console_log_loaded, which
// clears the flag and drops the old text because the generation has moved on.
void reset_console_view(ConsoleViewState& state, bool wrap_preference, bool follow_preference) {
  state.retained_job_files.reset();
  state.console_has_text = false;
  state.console_text.clear();
  state.console_generation += 1;
  state.console_source = kConsoleGameLog;
  state.auto_source = true;
  state.frozen_text.reset();
  state.follow_output = follow_preference;
  state.wrap_lines = wrap_preference;
  state.console_loaded_at.reset();
  state.console_refresh_pending = true;
}

void stop_console_following(ConsoleViewState& state) {
  // Only an automatic load can bring in a different log, so only then must a running one be made
  // stale. With a source already fixed, its result is still wanted.
  if (state.auto_source) {
    state.auto_source = false;
    state.console_generation += 1;
    state.console_loaded_at.reset();
  }
  state.follow_output = false;
}

bool switch_console_source(ConsoleViewState& state, uint8_t source, bool follow_preference) {
  state.auto_source = false;
  state.console_generation += 1;
  state.console_loaded_at.reset();
  // Picking the source already shown still pins it and forces a fresh load, but keeps the text and
  // the follow setting.
  if (source == state.console_source) return false;
  state.console_source = source;
  state.console_text.clear();
  state.frozen_text.reset();
  state.console_has_text = false;
  state.follow_output = follow_preference;
  return true;
}

// Frozen text takes precedence over newer loaded text, yet search and level still apply to it. An
// empty log stays empty; the message appears only when there was text and the filter left none of
// it.
std::string console_shown_text(const ConsoleViewState& state, std::string_view search,
                               uint64_t console_history) {
  const std::string& text = state.frozen_text ? *state.frozen_text : state.console_text;
  std::string shown = build_console_text(text, search, state.console_level, console_history);
  if (shown.empty() && !text.empty()) shown = "No matching output.";
  return shown;
}

std::chrono::milliseconds console_reload_interval(bool job_active) {
  return job_active ? kConsoleActiveInterval : kConsoleIdleInterval;
}

uint64_t console_byte_limit(uint64_t console_history) {
  // Capping the line count before multiplying keeps a huge history setting from overflowing. A
  // history of 0 ends up at kConsoleMinBytes.
  const uint64_t lines = std::min<uint64_t>(console_history, kConsoleMaxBytes / kConsoleBytesPerLine);
  return std::clamp(lines * kConsoleBytesPerLine, kConsoleMinBytes, kConsoleMaxBytes);
}

ConsoleReloadPlan plan_console_reload(const ConsoleViewState& state,
                                      const ConsoleReloadInputs& inputs) {
  ConsoleReloadPlan plan;
  if (!inputs.showing_console || state.console_loading) return plan;
  // A job of any instance shortens the interval; the choice of log below also requires the job to
  // belong to this instance.
  const bool job_active = inputs.has_game_service && inputs.job && inputs.job->phase <= 1;
  const auto interval = console_reload_interval(job_active);
  // An empty console_loaded_at skips the wait, which is how the functions that reset it force an
  // immediate reload.
  if (state.console_loaded_at && inputs.now - *state.console_loaded_at < interval) {
    plan.wake_after = interval;
    return plan;
  }
  if (!inputs.has_game_service) return plan;

  ConsoleLoadRequest request;
  request.instance_id = inputs.instance_id;
  request.generation = state.console_generation;
  request.byte_limit = console_byte_limit(inputs.console_history);
  // Once there is text, a user who has scrolled away, frozen the output or selected part of it
  // keeps the current log. Without text those states have nothing to protect, so the automatic
  // choice still applies.
  const bool manual = !state.auto_source ||
                      (state.console_has_text && (!state.follow_output || state.frozen_text ||
                                                  inputs.output_selected));
  if (manual) {
    request.choice =
        state.console_source == kConsoleInstallerLog ? ConsoleLogChoice::Installer : ConsoleLogChoice::Game;
  } else if (inputs.job && inputs.job->instance_id == inputs.instance_id && inputs.job->phase <= 1) {
    request.choice = inputs.job->phase == 0 ? ConsoleLogChoice::Installer : ConsoleLogChoice::Game;
  } else {
    request.choice = ConsoleLogChoice::Newer;
  }
  plan.load = request;
  return plan;
}

bool apply_console_log_loaded(ConsoleViewState& state, ConsoleLogLoaded loaded,
                              bool showing_console_of_instance, ConsoleClock::time_point now) {
  // Cleared before the staleness check, since plan_console_reload returns an empty plan while it
  // is set and a dropped result would otherwise block later loads.
  state.console_loading = false;
  if (!showing_console_of_instance || loaded.generation != state.console_generation) {
    state.console_loaded_at.reset();
    return false;
  }
  state.console_loaded_at = now;
  // Unchanged text returns false, but the load time above is already renewed, so the next reload
  // waits a full interval.
  if (loaded.source == state.console_source && loaded.text == state.console_text &&
      state.console_has_text)
    return false;
  state.console_source = loaded.source;
  state.console_text = std::move(loaded.text);
  return true;
}

uint64_t console_progress_total(const game::ProgressEvent& event) {
  return event.secondary ? event.secondary->total : event.total;
}

// The secondary progress wins over the event's own numbers. A transfer with total 0 shows an
// unknown size, while a count with total 0 falls through to the working text.
std::string console_progress_text(const game::ProgressEvent& event) {
  if (event.secondary)
    return fmt::format("{} · {} / {}", event.secondary->text, event.secondary->done,
                       event.secondary->total);
  if (event.kind == game::kProgressTransfer)
    return fmt::format("{} / {}", format_byte_size(event.done),
                       event.total == 0 ? std::string("unknown size") : format_byte_size(event.total));
  if (event.kind == game::kProgressCount && event.total > 0)
    return fmt::format("{} / {} items", event.done, event.total);
  return std::string(kConsoleWorkingText);
}

// Works in double so that 100 times a large byte count cannot overflow. Fractions are cut off, so
// 2 of 3 gives 66, and 3 of 2 is held at 100.
int console_progress_percent(const game::ProgressEvent& event) {
  const uint64_t done = event.secondary ? event.secondary->done : event.done;
  const uint64_t total = console_progress_total(event);
  if (total == 0) return 0;
  const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
  return static_cast<int>(std::min(percent, 100.0));
}

bool console_progress_has_content(const game::ProgressEvent& event, bool has_transfer_list) {
  return event.detail || event.secondary || event.done != 0 || event.total != 0 ||
         has_transfer_list;
}

// Active transfers come first, completed ones last and all other states between. The stable sort
// keeps the snapshot's order within each group, so rows do not swap places without a change of
// state.
std::vector<game::TransferItem> console_download_rows(const game::TransferSnapshot& snapshot) {
  auto rank = [](const game::TransferItem& item) {
    switch (item.state) {
      case game::TransferState::Downloading:
      case game::TransferState::Verifying:
        return 0;
      case game::TransferState::Complete:
        return 2;
      default:
        return 1;
    }
  };
  std::vector<game::TransferItem> rows = snapshot.items;
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return rows;
}

std::string download_row_size_text(const game::TransferItem& item) {
  return fmt::format("{} / {}", format_byte_size(item.done),
                     item.total == 0 ? std::string("?") : format_byte_size(item.total));
}

ConsoleLogLoaded run_console_log_load(ConsoleLogSource& logs, const std::filesystem::path& data_dir,
                                      const ConsoleLoadRequest& request) {
  uint8_t source = kConsoleGameLog;
  switch (request.choice) {
    case ConsoleLogChoice::Game:
      source = kConsoleGameLog;
      break;
    case ConsoleLogChoice::Installer:
      source = kConsoleInstallerLog;
      break;
    case ConsoleLogChoice::Newer:
      source = logs.installer_log_is_newer(data_dir, request.instance_id) ? kConsoleInstallerLog
                                                                          : kConsoleGameLog;
      break;
  }
  ConsoleLogLoaded loaded;
  loaded.text = logs.load_console_log(data_dir, request.instance_id, source, request.byte_limit);
  // Cleaned before it is handed over, so apply_console_log_loaded compares cleaned text with
  // cleaned text.
  clean_console_text_in_place(loaded.text);
  loaded.instance_id = request.instance_id;
  loaded.generation = request.generation;
  // Reports the log actually read, which for Newer is known only after the check above.
  loaded.source = source;
  return loaded;
}

}  // namespace vantor::ui
