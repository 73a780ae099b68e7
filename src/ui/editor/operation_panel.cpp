#include "ui/editor/operation_panel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "launcher_state/instance_operation.h"
#include "ui/launcher.h"
#include "ui/model/byte_size.h"
#include "ui/model/progress_bar.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

// Rows of the file list in view at once; the rest scroll.
constexpr int kShownFileRows = 3;

int row_group(game::TransferState state) {
  switch (state) {
    case game::TransferState::Downloading:
    case game::TransferState::Verifying:
      return 0;
    case game::TransferState::Complete:
      return 2;
    default:
      return 1;
  }
}

QLabel* small_label(QWidget* parent, const char* id, bool muted) {
  auto* label = new QLabel(parent);
  label->setObjectName(id);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  set_font_px(*label, 12);
  if (muted) label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  return label;
}

// An operation shown on a page bound to an instance must be about that instance.
bool operation_for_view(const Launcher& view, const ls::OperationStatus& operation) {
  if (view.window_kind().kind == WindowKind::ContentBrowser) return true;
  if (!view.page().is_instance_page()) return true;
  return operation.instance && *operation.instance == view.page().instance;
}

}  // namespace

bool operation_panel_visible(const Launcher& view, const ls::OperationStatus* operation) {
  if (!operation) return false;
  if (!operation_for_view(view, *operation)) return false;
  return operation->phase != ls::OperationPhase::Complete || operation->output_path.has_value();
}

float operation_percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  return std::min(100.0f, static_cast<float>(done) * 100.0f / static_cast<float>(total));
}

std::vector<game::TransferItem> operation_file_rows(const game::TransferSnapshot& snapshot) {
  std::vector<game::TransferItem> rows = snapshot.items;
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return row_group(a.state) < row_group(b.state);
  });
  return rows;
}

OperationPanel::OperationPanel(Launcher& view, QWidget* parent) : QFrame(parent), view_(view) {
  setObjectName("operation-panel");
  setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(4);

  auto* header = new QHBoxLayout;
  // An operation's title can carry an instance's name; a long one is cut, never the panel.
  title_ = new ElidedLabel(this);
  title_->setObjectName("operation-title");
  // Operation titles and progress name instances and files.
  title_->setTextFormat(Qt::PlainText);
  style_semibold(*title_);
  cancel_ = make_button(this, "cancel-operation", "Cancel");
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_clicked(); });
  header->addWidget(title_, 1);
  header->addWidget(cancel_);
  column->addLayout(header);

  label_ = new QLabel(this);
  label_->setObjectName("operation-label");
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  column->addWidget(label_);

  bar_ = new QProgressBar(this);
  bar_->setObjectName("operation-progress");
  bar_->setAccessibleName("Operation progress");
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(8);
  column->addWidget(bar_);

  error_ = make_alert(this, "operation-error", true);
  column->addWidget(error_);
  saved_ = small_label(this, "operation-saved", false);
  saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(saved_);
  summary_ = small_label(this, "operation-transfers", true);
  column->addWidget(summary_);

  files_ = new QTreeWidget(this);
  files_->setObjectName("operation-files");
  files_->setColumnCount(3);
  files_->setHeaderHidden(true);
  files_->setRootIsDecorated(false);
  files_->setUniformRowHeights(true);
  files_->setSelectionMode(QAbstractItemView::NoSelection);
  files_->setFocusPolicy(Qt::NoFocus);
  // Cut in the middle: many names share a long start ("assets/objects/…") and differ at the end.
  files_->setTextElideMode(Qt::ElideMiddle);
  // Whole rows only: the height is set from the row height once there are rows to measure.
  files_->setFixedHeight(56);
  set_font_px(*files_, 12);
  files_->header()->setStretchLastSection(false);
  files_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  files_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  files_->header()->setSectionResizeMode(2, QHeaderView::Fixed);
  fit_state_column();
  column->addWidget(files_);
  hide();
}

bool OperationPanel::offers_cancel() const {
  return isVisibleTo(parentWidget()) && cancel_->isVisibleTo(this);
}

void OperationPanel::cancel_clicked() {
  Session& session = view_.session();
  const auto& operation = session.state().operation_status;
  if (!operation || !operation_for_view(view_, *operation)) return;
  (void)session.run([](ls::LauncherState& state) -> Status {
    ls::cancel_instance_operation(state);
    return {};
  });
}

// The state column is as wide as its longest label at the list's present font (it follows the
// interface scale), so no state is cut short.
void OperationPanel::fit_state_column() {
  int state_width = 68;
  for (auto state : {game::TransferState::Downloading, game::TransferState::Verifying,
                     game::TransferState::Cancelled})
    state_width = std::max(
        state_width,
        QFontMetrics(files_->font()).horizontalAdvance(qs(game::transfer_state_label(state))) + 12);
  if (files_->header()->sectionSize(2) != state_width)
    files_->header()->resizeSection(2, state_width);
}

void OperationPanel::sync() {
  Session& session = view_.session();
  const auto& stored = session.state().operation_status;
  const ls::OperationStatus* operation = stored ? &*stored : nullptr;
  if (!operation_panel_visible(view_, operation)) {
    hide();
    return;
  }
  const bool active = operation->active();
  fit_state_column();
  title_->setText(qs(operation->title));
  const bool cancelling = operation->phase == ls::OperationPhase::Cancelling;
  cancel_->setVisible(active && operation->cancellable);
  cancel_->setText(cancelling ? "Cancelling…" : "Cancel");
  cancel_->setEnabled(!cancelling);

  const game::ProgressEvent& progress = operation->progress;
  // A failed operation shows its failure, not the step or the counts it stopped at.
  const bool failed = operation->phase == ls::OperationPhase::Failed;
  // An operation's first step is often named after the operation itself: the title says it.
  label_->setVisible(!failed && !progress.label.empty() && progress.label != operation->title);
  label_->setText(qs(progress.label));

  bar_->setVisible(active);
  if (progress_looks_busy(progress.kind, progress.done, progress.total)) {
    // No known total: the bar says so by its busy look.
    bar_->setRange(0, 0);
  } else {
    bar_->setRange(0, 100);
    bar_->setValue(static_cast<int>(operation_percent(progress.done, progress.total)));
  }

  const bool own_error = operation->error_text && !view_.banner_shows(operation->error_text);
  show_optional_text(*error_, own_error ? operation->error_text : std::nullopt);

  saved_->setVisible(operation->output_path.has_value());
  if (operation->output_path)
    saved_->setText(QStringLiteral("Saved to %1").arg(qs(operation->output_path->string())));

  const game::TransferSnapshot* snapshot = progress.items.get();
  summary_->setVisible(snapshot != nullptr && !failed);
  files_->setVisible(snapshot && active);
  if (snapshot) {
    const QString counted = QStringLiteral("%1 of %2 files verified")
                                .arg(snapshot->completed)
                                .arg(snapshot->items.size());
    // A single file's row below already says its bytes.
    summary_->setText(active && snapshot->items.size() == 1
                          ? counted
                          : QStringLiteral("%1 · %2 / %3")
                                .arg(counted, qs(format_byte_size(snapshot->done)),
                                     qs(format_byte_size(snapshot->total))));
    if (active && shown_rows_ != progress.items) {
      shown_rows_ = progress.items;
      const std::vector<game::TransferItem> rows = operation_file_rows(*snapshot);
      files_->clear();
      for (const game::TransferItem& row : rows) {
        auto* item = new QTreeWidgetItem(files_);
        item->setText(0, row.name ? qs(*row.name) : QString());
        // The list cuts a long name with an ellipsis; the tooltip keeps it whole.
        item->setToolTip(0, item->text(0));
        item->setText(1, QStringLiteral("%1 / %2").arg(qs(format_byte_size(row.done)),
                                                       qs(format_byte_size(row.total))));
        item->setText(2, qs(game::transfer_state_label(row.state)));
        item->setForeground(1, kMutedText);
        item->setForeground(2, kMutedText);
      }
      if (const int row = files_->sizeHintForRow(0); row > 0)
        files_->setFixedHeight(kShownFileRows * row + 2 * files_->frameWidth());
    }
  }
  show();
}

}  // namespace vantor::ui
