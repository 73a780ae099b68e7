#pragma once

// The console page's state and the decisions around it that do not need a widget: when and
// what to reload, how a loaded log is taken over, and the job panel's texts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/transfers.h"

namespace vantor::ui {

using ConsoleClock = std::chrono::steady_clock;

inline constexpr uint8_t kConsoleGameLog = 0;
inline constexpr uint8_t kConsoleInstallerLog = 1;

inline constexpr std::chrono::milliseconds kConsoleActiveInterval{250};
inline constexpr std::chrono::milliseconds kConsoleIdleInterval{2000};
inline constexpr uint64_t kConsoleBytesPerLine = 512;
inline constexpr uint64_t kConsoleMinBytes = 131'072;
inline constexpr uint64_t kConsoleMaxBytes = 8'388'608;

// The game job as the console sees it.
struct ConsoleJob {
  uint64_t instance_id = 0;
  // 0 installing, 1 running, 2 ended, 3 failed.
  uint8_t phase = 0;
};

struct ConsoleViewState {
  std::string console_text;
  // Present while paused: shown instead of console_text.
  std::optional<std::string> frozen_text;
  uint8_t console_level = 0;
  uint64_t console_generation = 0;
  std::shared_ptr<const game::TransferSnapshot> retained_job_files;
  bool wrap_lines = false;
  bool follow_output = true;
  uint8_t console_source = kConsoleGameLog;
  bool auto_source = false;
  bool console_has_text = false;
  bool console_refresh_pending = false;
  bool show_job_files = false;
  std::optional<ConsoleClock::time_point> console_loaded_at;
  bool console_loading = false;
};

// Entering the console page.
void reset_console_view(ConsoleViewState& state, bool wrap_preference, bool follow_preference);
// Scrolling up, a press in the output, pausing and Clear all end following; when the source
// was automatic the next reload starts at once.
void stop_console_following(ConsoleViewState& state);

// Choosing a source ends the automatic choice and drops a load in flight. A new source starts
// empty and resumed, following as the preference says; false when it was already shown.
bool switch_console_source(ConsoleViewState& state, uint8_t source, bool follow_preference);

// What the output area shows: the paused text when there is one, else the live text, cut by
// the severity, the search text and the history; "No matching output." when a text that is
// not empty has no line left.
std::string console_shown_text(const ConsoleViewState& state, std::string_view search,
                               uint64_t console_history);

std::chrono::milliseconds console_reload_interval(bool job_active);
// console_history lines of 512 bytes, kept between 128 KiB and 8 MiB.
uint64_t console_byte_limit(uint64_t console_history);

// Which log a reload reads: one of the two, or whichever was written last.
enum class ConsoleLogChoice : uint8_t { Game, Installer, Newer };

struct ConsoleReloadInputs {
  bool showing_console = false;
  uint64_t instance_id = 0;
  bool has_game_service = false;
  std::optional<ConsoleJob> job;
  // The user has text selected in the output area.
  bool output_selected = false;
  uint64_t console_history = 5000;
  ConsoleClock::time_point now;
};

struct ConsoleLoadRequest {
  uint64_t instance_id = 0;
  ConsoleLogChoice choice = ConsoleLogChoice::Game;
  uint64_t byte_limit = 0;
  uint64_t generation = 0;
};

struct ConsoleReloadPlan {
  // Ask the waker to come back after this long.
  std::optional<std::chrono::milliseconds> wake_after;
  std::optional<ConsoleLoadRequest> load;
};

// Decides a reload; the caller sets console_loading and starts the worker for `load`.
ConsoleReloadPlan plan_console_reload(const ConsoleViewState& state,
                                      const ConsoleReloadInputs& inputs);

// What the console log worker sends back.
struct ConsoleLogLoaded {
  std::string text;
  uint64_t instance_id = 0;
  uint64_t generation = 0;
  uint8_t source = kConsoleGameLog;
};

// Takes a loaded log over when it still belongs to what the page shows; true when the text
// or the source changed, so the output must be refreshed.
bool apply_console_log_loaded(ConsoleViewState& state, ConsoleLogLoaded loaded,
                              bool showing_console_of_instance, ConsoleClock::time_point now);

inline constexpr std::string_view kConsoleWorkingText = "Working…";
// The job panel's progress line: "{} · {} / {}", "{} / {}" in bytes, "{} / {} items" or
// "Working…".
std::string console_progress_text(const game::ProgressEvent& event);
// 0 to 100 from the secondary line when there is one, else from the event.
int console_progress_percent(const game::ProgressEvent& event);
uint64_t console_progress_total(const game::ProgressEvent& event);
// Whether the block has anything to show besides the bar.
bool console_progress_has_content(const game::ProgressEvent& event, bool has_transfer_list);
// Downloading and verifying rows first, complete rows last, the list's order otherwise.
std::vector<game::TransferItem> console_download_rows(const game::TransferSnapshot& snapshot);
// A download row's size column: "{done} / {total}", "?" for an unknown total.
std::string download_row_size_text(const game::TransferItem& item);

// The worker's reading of a log. A missing or unreadable log reads as the empty text.
struct ConsoleLogSource {
  virtual ~ConsoleLogSource() = default;
  virtual std::string load_console_log(const std::filesystem::path& data_dir, uint64_t instance_id,
                                       uint8_t source, uint64_t byte_limit) = 0;
  virtual bool installer_log_is_newer(const std::filesystem::path& data_dir,
                                      uint64_t instance_id) = 0;
};

// The body of the console log worker: picks the log, reads and cleans it.
ConsoleLogLoaded run_console_log_load(ConsoleLogSource& logs, const std::filesystem::path& data_dir,
                                      const ConsoleLoadRequest& request);

}  // namespace vantor::ui
