#pragma once

// The console of one instance: its game or installer log, cleaned, grouped by level,
// filtered and cut to the history, above it the install-and-launch job of that instance.

#include <memory>
#include <optional>
#include <string>

#include "ui/launcher.h"
#include "ui/model/console_view.h"
#include "ui/model/view_workers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace vantor::ui {

// One row of the download list: name, state and size.
QWidget* render_download_file_row(size_t index, const game::TransferItem& item, QWidget* parent);
// Gives the state and size columns of the download rows under `rows` the width of their widest
// cell, so the rows line up.
void align_download_columns(QWidget& rows);

class ConsolePage final : public PageWidget {
  Q_OBJECT
 public:
  // `logs` reads the logs on the console's worker; the launcher's log files when null.
  ConsolePage(Launcher& view, std::shared_ptr<ConsoleLogSource> logs = nullptr);

  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  QWidget* search_field() override;
  QWidget* focus_target() override;

  const ConsoleViewState& console_state() const { return state_; }
  // Rebuilds the visible text; unforced it leaves a paused view alone.
  void apply_console_filter(bool force);
  void select_console_source(uint8_t source);
  void reload_console_log();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void render();
  void render_job_panel();
  void take_loaded_log();
  void stop_following();
  bool showing_this_console() const;

  std::shared_ptr<ConsoleLogSource> logs_;
  InstanceId instance_ = 0;
  ConsoleViewState state_;
  std::optional<OneShot<ConsoleLogLoaded>> load_;
  // What the output area was last given, so an unchanged text costs no comparison of it.
  std::string shown_;
  bool shown_set_ = false;

  QTabBar* source_tabs_ = nullptr;
  QPushButton* level_button_ = nullptr;
  QCheckBox* keep_updating_ = nullptr;
  QCheckBox* wrap_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* clear_ = nullptr;
  QWidget* job_panel_ = nullptr;
  QLabel* task_message_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* progress_block_ = nullptr;
  QLabel* progress_text_ = nullptr;
  QPushButton* show_downloads_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QLabel* current_file_ = nullptr;
  QLabel* current_file_size_ = nullptr;
  QScrollArea* download_files_ = nullptr;
  QWidget* download_rows_ = nullptr;
  std::shared_ptr<const game::TransferSnapshot> rows_shown_;
  QPlainTextEdit* output_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* find_ = nullptr;
  QPushButton* follow_ = nullptr;
};

}  // namespace vantor::ui
