/*
 * Shows an instance's game or install log as filtered, searchable text, with a panel for the job
 * running on that instance. User actions change state_, then apply_console_filter brings the text
 * up to date and render the other widgets. Logs are read through a one-shot: reload_console_log
 * starts it when the plan asks for a load, and a later sync collects the result through
 * take_loaded_log. entered must run before the page means anything, since it sets the instance
 * that jobs and loaded logs are compared with. While frozen_text is set, newly loaded text leaves
 * the view alone.
 */
#include "ui/console/console_page.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/console/console_highlighter.h"
#include "ui/model/byte_size.h"
#include "ui/model/console_logs.h"
#include "ui/model/console_text.h"
#include "ui/model/progress_bar.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

constexpr const char* kLevelLabels[] = {"All lines", "Warnings", "Errors"};
// Upper bound on the scroll position set while following; a bar whose maximum lies below it goes
// to its very end.
constexpr int kFollowOffset = 10'000'000;

// Plain text format keeps markup characters in the text literal. A null id leaves the label
// without an object name.
QLabel* muted_label(QWidget* parent, const char* id) {
  auto* label = new QLabel(parent);
  if (id) label->setObjectName(id);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  return label;
}

// A row too narrow for the name beside its state and size puts those two on a line under the
// name, which then has the whole width. Their widths are fixed, so the choice depends on the
// row's width alone and cannot flip back and forth.
class DownloadRow final : public QWidget {
 public:
  using QWidget::QWidget;

  // Call this once the grid is installed and before the row can be resized: place casts layout()
  // to a grid, and resizeEvent uses the labels without a null check. The row starts with all three
  // side by side.
  void take(QLabel* name, QLabel* state, QLabel* size) {
    name_ = name;
    state_ = state;
    size_ = size;
    place(false);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    auto* grid = static_cast<QGridLayout*>(layout());
    const QMargins margins = grid->contentsMargins();
    // The width left for the name in the one-line form, whichever form is in use now. A row 300
    // wide with margins of 4 and 4, a state of 60, a size of 70 and a spacing of 6 leaves 300 - 8
    // - 130 - 12 = 150.
    const int beside = width() - margins.left() - margins.right() - state_->width() -
                       size_->width() - 2 * grid->horizontalSpacing();
    const QFontMetrics metrics = name_->fontMetrics();
    // A short name needs its own full width, a longer one at least 12 average characters, since it
    // can be elided. With 7 pixels a character the limit is at most 84, so 150 stays on one line
    // and 80 stacks a long name.
    place(beside <
          std::min(metrics.horizontalAdvance(name_->text()), 12 * metrics.averageCharWidth()));
  }

 private:
  void place(bool stacked) {
    // Resizing calls this again and again, so an unchanged form returns early and the grid is left
    // alone. placed_ lets the first call through, because stacked_ already starts as false.
    if (stacked == stacked_ && placed_) return;
    placed_ = true;
    stacked_ = stacked;
    auto* grid = static_cast<QGridLayout*>(layout());
    for (QWidget* cell : {static_cast<QWidget*>(name_), static_cast<QWidget*>(state_),
                          static_cast<QWidget*>(size_)})
      grid->removeWidget(cell);
    // Stacked, the name spans all three columns of row 0, while state and size keep columns 1 and
    // 2 in row 1. Column 0 takes the spare width in both forms.
    grid->addWidget(name_, 0, 0, 1, stacked ? 3 : 1);
    grid->addWidget(state_, stacked ? 1 : 0, 1);
    grid->addWidget(size_, stacked ? 1 : 0, 2);
    grid->setColumnStretch(0, 1);
  }

  QLabel* name_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* size_ = nullptr;
  bool stacked_ = false;
  bool placed_ = false;
};

}  // namespace

// Builds one row, owned by its parent. The index goes into the object names, whose prefixes
// align_download_columns searches for, so the two must change together. An item without a name
// gets an empty label.
QWidget* render_download_file_row(size_t index, const game::TransferItem& item, QWidget* parent) {
  auto* row = new DownloadRow(parent);
  row->setObjectName(QStringLiteral("download-file-%1").arg(index));
  auto* layout = new QGridLayout(row);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setVerticalSpacing(0);
  // A long path keeps its file name in sight; the tooltip has it whole.
  auto* name = new ElidedLabel(row, Qt::ElideMiddle);
  name->setText(item.name ? qs(*item.name) : QString());
  name->setObjectName(QStringLiteral("download-name-%1").arg(index));
  name->setTextFormat(Qt::PlainText);
  name->setToolTip(plain_tooltip(name->text()));
  auto* state = new QLabel(qs(game::transfer_state_label(item.state)), row);
  state->setObjectName(QStringLiteral("download-state-%1").arg(index));
  auto* size = new QLabel(qs(download_row_size_text(item)), row);
  size->setObjectName(QStringLiteral("download-size-%1").arg(index));
  // The state and size take their own texts' width and the name the rest; a width kept for the
  // longest text any row could show left the name nothing at a large interface scale.
  // align_download_columns evens the columns out over the rows shown.
  for (QLabel* label : {state, size})
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(label->text()) + 8);
  size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->take(name, state, size);
  return row;
}

// Run this after the last row is added, as it measures only the labels it finds. The minimum width
// is the one setFixedWidth stored, so it can be read before any layout has happened: states of 40,
// 62 and 55 all become 62. Without rows it changes nothing.
void align_download_columns(QWidget& rows) {
  for (const char* column : {"download-state-", "download-size-"}) {
    QList<QLabel*> cells = rows.findChildren<QLabel*>();
    cells.removeIf([column](const QLabel* cell) {
      return !cell->objectName().startsWith(QLatin1String(column));
    });
    int width = 0;
    for (const QLabel* cell : cells) width = std::max(width, cell->minimumWidth());
    for (QLabel* cell : cells) cell->setFixedWidth(width);
  }
}

// A null log source falls back to instance_log_files().
ConsolePage::ConsolePage(Launcher& view, std::shared_ptr<ConsoleLogSource> logs)
    : PageWidget(view), logs_(logs ? std::move(logs) : instance_log_files()) {
  build();
}

// Creates the widgets and connects them, once, from the constructor. Texts that depend on state,
// such as the level button's, stay empty until render fills them in.
void ConsolePage::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  // Header row.
  auto* header = new QHBoxLayout;
  auto* heading = new QLabel("Console", this);
  heading->setObjectName("console-heading");
  style_semibold(*heading, 18);
  source_tabs_ = new QTabBar(this);
  source_tabs_->setObjectName("console-source");
  source_tabs_->addTab("Game output");
  // A single & would mark a shortcut letter instead of showing.
  source_tabs_->addTab("Build && install");
  source_tabs_->setDrawBase(false);
  source_tabs_->setExpanding(false);
  // tabBarClicked comes from the mouse alone, so the setCurrentIndex in render does not lead back
  // here. The index is -1 for a click beside the tabs.
  connect(source_tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
    if (index >= 0) select_console_source(index == 1 ? kConsoleInstallerLog : kConsoleGameLog);
  });
  // A push button with a menu keeps its arrow beside the words, not over their corner.
  level_button_ = make_button(this, "log-level", QString());
  level_button_->setAccessibleName("Filter log severity");
  auto* menu = new QMenu(level_button_);
  menu->setObjectName("log-level-menu");
  auto* group = new QActionGroup(menu);
  for (uint8_t level = 0; level < 3; ++level) {
    QAction* action = menu->addAction(kLevelLabels[level]);
    action->setCheckable(true);
    group->addAction(action);
    // The level is captured by value, since the loop variable is gone when the action fires. The
    // filter is forced so that the choice also applies to a frozen view.
    connect(action, &QAction::triggered, this, [this, level] {
      state_.console_level = level;
      apply_console_filter(true);
      render();
    });
  }
  level_button_->setMenu(menu);
  keep_updating_ = new QCheckBox("Keep updating", this);
  keep_updating_->setObjectName("keep-updating-log");
  // clicked is not emitted by setChecked, so render can set this box without running the handler.
  // Unticking keeps a copy of the log text as it stands; ticking drops the copy and shows the
  // current log again.
  connect(keep_updating_, &QCheckBox::clicked, this, [this](bool on) {
    if (on) {
      state_.frozen_text.reset();
      apply_console_filter(true);
    } else {
      stop_following();
      state_.frozen_text = state_.console_text;
    }
    render();
  });
  wrap_ = new QCheckBox("Wrap lines", this);
  wrap_->setObjectName("wrap-log");
  connect(wrap_, &QCheckBox::clicked, this, [this](bool on) {
    state_.wrap_lines = on;
    output_->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    render();
  });
  copy_ = make_button(this, "copy-log", "Copy", "copy");
  // Copies what the view shows, so lines left out by the level filter or the search are not
  // included.
  connect(copy_, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(output_->toPlainText()); });
  clear_ = make_button(this, "clear-log", "Clear", "trash-2");
  text_tooltip(*clear_, "Clear the view and pause updates; the log file is kept");
  // An empty frozen_text is not the same as none: the view stays paused, on nothing. It is set
  // before stop_following, whose render then already shows updates as off. shown_ has to match the
  // emptied widget, or the next filter run would compare against text that is no longer there.
  connect(clear_, &QPushButton::clicked, this, [this] {
    state_.frozen_text = std::string();
    stop_following();
    state_.console_has_text = true;
    output_->clear();
    shown_.clear();
    shown_set_ = true;
    render();
  });
  // The log's tabs share the heading's row; the view options and the tools go on a row of
  // their own, since all of them together are wider than the editor window's console.
  source_tabs_->setUsesScrollButtons(false);
  // Where the row is too narrow for both whole labels (a large scale) both tabs shorten theirs
  // rather than one leaving the row; each keeps its whole label as its tooltip.
  source_tabs_->setElideMode(Qt::ElideRight);
  source_tabs_->setTabToolTip(0, "Game output");
  source_tabs_->setTabToolTip(1, "Build & install");
  header->addWidget(heading);
  header->addSpacing(8);
  header->addWidget(source_tabs_);
  header->addStretch(1);
  column->addLayout(header);
  // The view options and the tools wrap onto a second line where the page is too narrow for
  // them (a large scale), so none is cut or pushes the tabs out of their row.
  auto* options = new FlowLayout(nullptr, 8);
  options->addWidget(level_button_);
  options->addWidget(keep_updating_);
  options->addWidget(wrap_);
  options->addWidget(copy_);
  options->addWidget(clear_);
  column->addLayout(options);

  // Job panel.
  job_panel_ = new QWidget(this);
  job_panel_->setObjectName("console-job");
  auto* job = new QVBoxLayout(job_panel_);
  job->setContentsMargins(0, 0, 0, 0);
  auto* status_row = new QHBoxLayout;
  task_message_ = new QLabel(job_panel_);
  task_message_->setObjectName("console-task-message");
  task_message_->setWordWrap(true);
  task_message_->setTextFormat(Qt::PlainText);
  stop_ = make_button(job_panel_, "stop", "Cancel install", "x");
  connect(stop_, &QPushButton::clicked, this, [this] { view().stop_instance_job(); });
  retry_ = make_button(job_panel_, "retry-launch", "Retry launch", "play");
  connect(retry_, &QPushButton::clicked, this,
          [this] { view().request_instance_play(instance_, true); });
  status_row->addWidget(task_message_, 1);
  status_row->addWidget(stop_);
  status_row->addWidget(retry_);
  job->addLayout(status_row);
  progress_block_ = new QWidget(job_panel_);
  auto* progress = new QVBoxLayout(progress_block_);
  progress->setContentsMargins(0, 0, 0, 0);
  auto* progress_row = new QHBoxLayout;
  progress_text_ = muted_label(progress_block_, "install-progress-text");
  show_downloads_ = make_button(progress_block_, "show-downloads", QString(), "files");
  show_downloads_->setCheckable(true);
  connect(show_downloads_, &QPushButton::clicked, this, [this] {
    state_.show_job_files = !state_.show_job_files;
    render();
  });
  progress_row->addWidget(progress_text_, 1);
  progress_row->addWidget(show_downloads_);
  progress->addLayout(progress_row);
  progress_bar_ = new QProgressBar(progress_block_);
  progress_bar_->setObjectName("install-progress");
  progress_bar_->setAccessibleName("Current installation stage progress");
  progress_bar_->setTextVisible(false);
  progress_bar_->setMaximumHeight(8);
  progress->addWidget(progress_bar_);
  current_file_ = new ElidedLabel(progress_block_, Qt::ElideMiddle);
  current_file_->setObjectName("current-install-file");
  current_file_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  current_file_size_ = muted_label(progress_block_, "current-install-file-size");
  progress->addWidget(current_file_);
  progress->addWidget(current_file_size_);
  download_files_ = new QScrollArea(progress_block_);
  download_files_->setObjectName("download-files");
  // Lets the rows follow the width of the area; that resizing is what makes DownloadRow choose
  // between its two forms.
  download_files_->setWidgetResizable(true);
  download_files_->setMinimumHeight(120);
  download_files_->setMaximumHeight(220);
  download_rows_ = new QWidget(download_files_);
  // No pointer to this layout is kept; render_job_panel gets it back through layout() and casts it
  // to a QVBoxLayout.
  new QVBoxLayout(download_rows_);
  download_files_->setWidget(download_rows_);
  progress->addWidget(download_files_);
  job->addWidget(progress_block_);
  column->addWidget(job_panel_);

  // Output.
  output_ = new QPlainTextEdit(this);
  output_->setObjectName("console-output");
  output_->setReadOnly(true);
  output_->setPlaceholderText("No output yet.");
  output_->setUndoRedoEnabled(false);
  output_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The document is the highlighter's parent and deletes it, so no pointer is kept. It recolours
  // changed blocks by itself.
  new ConsoleHighlighter(output_->document());
  // Both objects are watched because key presses go to the text widget, while mouse and wheel
  // events arrive at its viewport.
  output_->installEventFilter(this);
  output_->viewport()->installEventFilter(this);
  column->addWidget(output_, 1);

  // Search row.
  auto* search_row = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName("console-search");
  search_->setAccessibleName("Search console output");
  search_->setPlaceholderText("Search output");
  search_->addAction(launcher_icon("search"), QLineEdit::LeadingPosition);
  connect(search_, &QLineEdit::textChanged, this, [this] { apply_console_filter(true); });
  find_ = make_button(this, "find-log", "Find", "search");
  connect(find_, &QPushButton::clicked, this, [this] { apply_console_filter(true); });
  follow_ = make_button(this, "follow-log", "Bottom", "arrow-down-to-line");
  follow_->setCheckable(true);
  text_tooltip(*follow_, "Jump to the latest output and follow new lines");
  // The selection has to go first: apply_console_filter turns following off again while one
  // exists. The bar is then moved explicitly, since the filter leaves the scroll position alone
  // when the text has not changed.
  connect(follow_, &QPushButton::clicked, this, [this] {
    state_.frozen_text.reset();
    state_.follow_output = true;
    QTextCursor cursor = output_->textCursor();
    cursor.clearSelection();
    output_->setTextCursor(cursor);
    apply_console_filter(true);
    output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
    render();
  });
  search_row->addWidget(search_, 1);
  search_row->addWidget(find_);
  search_row->addWidget(follow_);
  column->addLayout(search_row);
}

QWidget* ConsolePage::search_field() { return search_; }
QWidget* ConsolePage::focus_target() { return output_; }

// The instance is compared as well as the page kind, so the console of another instance does not
// count as this one.
bool ConsolePage::showing_this_console() const {
  return view().page().tag == PageTag::Console && view().page().instance == instance_;
}

// The instance is set first, as the reload and the job panel both depend on it. A load still
// pending for an earlier instance is told apart by its id in take_loaded_log. Resetting
// rows_shown_ makes the download rows be built anew when they are next shown.
void ConsolePage::entered(const LauncherPage& page) {
  instance_ = page.instance;
  const ls::Preferences& prefs = session().workspace().preferences;
  reset_console_view(state_, prefs.console_wrap, prefs.console_follow);
  rows_shown_.reset();
  output_->setLineWrapMode(state_.wrap_lines ? QPlainTextEdit::WidgetWidth
                                             : QPlainTextEdit::NoWrap);
  apply_console_filter(true);
  reload_console_log();
  render();
}

// A finished load is collected even when another page is in front, so that load_ does not keep it;
// the rest is done only for the console being shown.
void ConsolePage::sync(const SessionEvent&) {
  take_loaded_log();
  if (!showing_this_console()) return;
  // Keeps the latest file list, so the panel can still show it when a later progress event comes
  // without one.
  if (auto job = session().job();
      job && job->instance == instance_ && job->progress && job->progress->items)
    state_.retained_job_files = job->progress->items;
  if (state_.console_refresh_pending) apply_console_filter(true);
  reload_console_log();
  render();
}

// Polls without waiting. A result counts as ours only if this console is still showing and the log
// belongs to its instance, as the user may have moved on during the read. The filter is not forced
// here, so a frozen view stays as it is.
void ConsolePage::take_loaded_log() {
  if (!load_) return;
  std::optional<ConsoleLogLoaded> loaded;
  switch (load_->poll(loaded)) {
    case OneShot<ConsoleLogLoaded>::State::Waiting:
      return;
    case OneShot<ConsoleLogLoaded>::State::Ready: {
      load_.reset();
      const bool ours = showing_this_console() && loaded->instance_id == instance_;
      if (apply_console_log_loaded(state_, std::move(*loaded), ours, ConsoleClock::now()))
        apply_console_filter(false);
      return;
    }
    case OneShot<ConsoleLogLoaded>::State::Lost:
      // No result will come from this load, so the state must stop saying that one is under way;
      // the load time is dropped with it.
      load_.reset();
      state_.console_loading = false;
      state_.console_loaded_at.reset();
      return;
  }
}

// Collects the inputs and leaves the decision to plan_console_reload. The plan may ask for a later
// wake-up, a load, both or neither. service is dereferenced only for a load, so the plan must not
// give one when has_game_service is false.
void ConsolePage::reload_console_log() {
  ls::GameService* service = session().game_service();
  ConsoleReloadInputs inputs;
  inputs.showing_console = showing_this_console();
  inputs.instance_id = instance_;
  inputs.has_game_service = service != nullptr;
  if (auto job = session().job()) inputs.job = ConsoleJob{job->instance, job->phase};
  inputs.output_selected = output_->textCursor().hasSelection();
  inputs.console_history = session().workspace().preferences.console_history;
  inputs.now = ConsoleClock::now();
  const ConsoleReloadPlan plan = plan_console_reload(state_, inputs);
  const UiWaker waker = session().waker();
  if (plan.wake_after && waker) waker(*plan.wake_after);
  if (!plan.load) return;
  state_.console_loading = true;
  load_.emplace();
  // The work captures the log source, the folder and the request by value and not the page itself;
  // the shared pointer keeps the source alive until the work is done.
  spawn_one_shot<ConsoleLogLoaded>(*load_, nullptr, waker,
                                   [logs = logs_, dir = service->data_dir(), request = *plan.load] {
                                     return run_console_log_load(*logs, dir, request);
                                   });
}

// Called when the user scrolls up, presses a mouse button in the output, clears it or unticks the
// updates. The state changes before the reload, because the plan is made from it.
void ConsolePage::stop_following() {
  stop_console_following(state_);
  // With the source no longer automatic, the log chosen now is read at once.
  reload_console_log();
  render();
}

void ConsolePage::select_console_source(uint8_t source) {
  if (switch_console_source(state_, source, session().workspace().preferences.console_follow)) {
    // The area shows nothing until the new log is read.
    apply_console_filter(true);
    // The load time belonged to the log shown before; it is cleared ahead of the reload so that
    // the plan does not see it.
    state_.console_loaded_at.reset();
    reload_console_log();
  }
  render();
}

// Brings the output widget in line with the state, the search text and the history setting.
// Unforced calls come from finished loads and stop at a frozen view; user actions force it, so a
// filter or search still works on frozen text.
void ConsolePage::apply_console_filter(bool force) {
  if (!force && state_.frozen_text) return;
  // A selection means the user is working with the text, so neither new lines nor an automatic
  // change of log may move it away.
  if (output_->textCursor().hasSelection()) {
    state_.follow_output = false;
    state_.auto_source = false;
  }
  std::string visible = console_shown_text(state_, to_std(search_->text()),
                                           session().workspace().preferences.console_history);
  const auto wrap = state_.wrap_lines ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
  if (output_->lineWrapMode() != wrap) output_->setLineWrapMode(wrap);
  // shown_ is the text last put into the widget, and equal text skips all the work below.
  // shown_set_ tells a view never filled from one filled with an empty text, so the first run
  // always goes through.
  if (!shown_set_ || visible != shown_) {
    QScrollBar* bar = output_->verticalScrollBar();
    const int offset = bar->value();
    const QTextCursor before = output_->textCursor();
    // With "a\n" shown and "a\nb\n" wanted, only "b\n" is inserted. If the new text no longer
    // begins with the old, for example after a change of filter, or if nothing was shown, the
    // whole document is replaced.
    const bool appended = shown_set_ && !shown_.empty() && visible.starts_with(shown_);
    if (appended) {
      // New lines only: the document keeps its blocks, so only the added lines are laid
      // out and coloured again, which keeps a long log cheap to follow.
      QTextCursor end(output_->document());
      end.movePosition(QTextCursor::End);
      end.insertText(qs(std::string_view(visible).substr(shown_.size())));
    } else {
      output_->setPlainText(qs(visible));
    }
    // A selection is put back only after an append, since its positions mean nothing in replaced
    // text.
    if (before.hasSelection() && appended) {
      QTextCursor cursor = output_->textCursor();
      cursor.setPosition(before.anchor());
      cursor.setPosition(before.position(), QTextCursor::KeepAnchor);
      output_->setTextCursor(cursor);
    }
    if (state_.follow_output) {
      output_->moveCursor(QTextCursor::End);
      // Following the newest lines shows where they start: the move to the end would scroll
      // a view that does not wrap sideways to wherever the text ends.
      output_->horizontalScrollBar()->setValue(0);
      bar->setValue(std::min(bar->maximum(), kFollowOffset));
    } else {
      // Replacing the text sends the view back to the top, so a reader who is not following gets
      // the earlier position again, limited by the bar to its new range.
      bar->setValue(offset);
    }
    shown_ = std::move(visible);
    shown_set_ = true;
  }
  // Judged by the unfiltered log, so a search without matches does not make the log count as
  // empty.
  state_.console_has_text = !state_.console_text.empty();
  state_.console_refresh_pending = false;
}

// Copies the state into the controls and may be called from any handler: setting a check box or a
// tab from code does not emit the click signals connected in build.
void ConsolePage::render() {
  const ls::Preferences& prefs = session().workspace().preferences;
  source_tabs_->setCurrentIndex(state_.console_source == kConsoleInstallerLog ? 1 : 0);
  // The clamp keeps the index within the three labels; a level of 5 would read "Errors".
  level_button_->setText(kLevelLabels[std::min<uint8_t>(state_.console_level, 2)]);
  const auto actions = level_button_->menu()->actions();
  for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == state_.console_level);
  keep_updating_->setChecked(!state_.frozen_text);
  wrap_->setChecked(state_.wrap_lines);
  follow_->setChecked(!state_.frozen_text && state_.follow_output);
  output_->setAccessibleName(state_.console_source == kConsoleInstallerLog
                                 ? "Build and install output"
                                 : "Game console output");
  // Rounded to whole pixels and never below 8: 12.6 becomes 13, and 5 becomes 8.
  const int font_px = std::max(8, static_cast<int>(std::lround(prefs.console_font_size)));
  // The chosen size is at scale 1, like every other size of the window.
  set_font_px(*output_, font_px);
  // An empty log after a failed job is not output still to come.
  const auto job = session().job();
  const bool failed_here = job && job->instance == instance_ && job->phase == ls::kJobFailed;
  const QString placeholder = failed_here ? QStringLiteral("Nothing was written before it failed.")
                                          : QStringLiteral("No output yet.");
  if (output_->placeholderText() != placeholder) output_->setPlaceholderText(placeholder);
  render_job_panel();
}

// Shows the job only if it belongs to this instance. Cancelling is offered while the job prepares,
// a retry after it failed.
void ConsolePage::render_job_panel() {
  const auto job = session().job();
  const bool ours = job && job->instance == instance_;
  job_panel_->setVisible(ours);
  if (!ours) return;
  const bool active = job->phase == ls::kJobPreparing || job->phase == ls::kJobRunning;
  // Cancelling is a request: until the job leaves its active phase the panel says it is stopping,
  // and the button is disabled so it cannot be pressed twice.
  const bool cancelled = active && job->cancel && job->cancel->is_cancelled();
  task_message_->setText(cancelled ? QStringLiteral("Stopping…") : qs(job->status));
  task_message_->setStyleSheet(job->phase == ls::kJobFailed ? "color: #f87171;" : "");
  stop_->setVisible(job->phase == ls::kJobPreparing);
  stop_->setEnabled(!cancelled);
  retry_->setVisible(job->phase == ls::kJobFailed);

  const game::ProgressEvent event = job->progress.value_or(game::ProgressEvent{});
  // The event's own list comes first; the one retained by sync stands in when the event has none.
  // Both may be null, which hides the file button and the rows.
  const auto& list = event.items ? event.items : state_.retained_job_files;
  const bool block = (job->phase == ls::kJobPreparing || job->phase == ls::kJobFailed) &&
                     console_progress_has_content(event, list != nullptr);
  progress_block_->setVisible(block);
  if (!block) return;
  const bool failed = job->phase == ls::kJobFailed;
  const std::string progress_text = console_progress_text(event);
  // A failed job is no longer working: its panel keeps where it stopped, without a bar.
  progress_text_->setVisible(!(failed && progress_text == kConsoleWorkingText));
  progress_text_->setText(qs(progress_text));
  progress_bar_->setVisible(!failed);
  show_downloads_->setVisible(list != nullptr);
  if (list)
    show_downloads_->setText(
        QStringLiteral("%1 · %2 / %3")
            .arg(job->phase == ls::kJobFailed ? "Files at interruption" : "Files")
            .arg(list->completed)
            .arg(list->items.size()));
  show_downloads_->setChecked(state_.show_job_files);
  // Stage counts, when present, decide alone: a stage total of 0 shows a busy bar, a total of 40
  // shows a percentage. Without them progress_looks_busy judges the event's own numbers.
  const bool busy = job->phase == ls::kJobPreparing &&
                    (event.secondary ? event.secondary->total == 0
                                     : progress_looks_busy(event.kind, event.done, event.total));
  if (busy) {
    // A range of 0 to 0 makes Qt draw the moving busy bar, so the other branch must restore 0 to
    // 100 before it sets a value.
    progress_bar_->setRange(0, 0);
  } else {
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(console_progress_percent(event));
  }
  current_file_->setVisible(event.detail.has_value());
  // Without stage counts the progress line already gives the file's bytes.
  current_file_size_->setVisible(event.detail && event.kind == game::kProgressTransfer &&
                                 event.secondary.has_value());
  if (event.detail) {
    current_file_->setText(qs(*event.detail));
    current_file_->setToolTip(plain_tooltip(qs(*event.detail)));
    // A total of 0 is treated as unknown and shown as a question mark after the bytes done.
    current_file_size_->setText(QStringLiteral("%1 / %2").arg(
        qs(format_byte_size(event.done)),
        event.total == 0 ? QStringLiteral("?") : qs(format_byte_size(event.total))));
  }
  const bool rows = state_.show_job_files && list;
  download_files_->setVisible(rows);
  // The pointers are compared, not the contents, so the rows are rebuilt when a different list
  // arrives and kept on the other renders. A list edited in place would go on showing its old
  // rows.
  if (rows && list != rows_shown_) {
    rows_shown_ = list;
    auto* layout = static_cast<QVBoxLayout*>(download_rows_->layout());
    // Deleting a layout item does not delete its widget, so both are deleted; the stretch at the
    // end has a null widget, which delete accepts. Deleting at once rather than later also keeps
    // old rows out of the search in align_download_columns.
    while (QLayoutItem* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    size_t index = 0;
    for (const auto& item : console_download_rows(*list))
      layout->addWidget(render_download_file_row(index++, item, download_rows_));
    // The stretch takes the spare height, so a few rows stay together at the top.
    layout->addStretch(1);
    align_download_columns(*download_rows_);
  }
}

// Only observes: the event always goes on to the base class, so scrolling, keys and selecting work
// as usual.
bool ConsolePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == output_ || watched == output_->viewport()) {
    switch (event->type()) {
      case QEvent::Wheel:
        // A positive vertical delta scrolls towards older lines; scrolling down does not stop the
        // following.
        if (static_cast<QWheelEvent*>(event)->angleDelta().y() > 0) stop_following();
        break;
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Home || key == Qt::Key_PageUp) stop_following();
        break;
      }
      // Any press counts, because it may be the start of a selection that arriving lines would
      // disturb.
      case QEvent::MouseButtonPress:
        stop_following();
        break;
      default:
        break;
    }
  }
  return PageWidget::eventFilter(watched, event);
}

}  // namespace vantor::ui
