/*
 * Shows the worlds, saved-server files, screenshots or logs of one instance as a searchable table,
 * with a preview for screenshots and logs. Reading happens on worker threads: a request fills
 * `state_.pending`, each sync polls it, `apply` moves the answer into `state_`, and `render` draws
 * the widgets from `state_`. There is at most one pending read, and starting another cancels it.
 * Opening a folder goes its own way through `folder_answers_` and outlives a change of page.
 * Widgets and `state_` are touched on the UI thread only; the workers get copies of what they
 * need.
 */
#include "ui/files/files_page.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <system_error>

#include "game/launch_settings.h"
#include "game/modpack/pack_paths.h"
#include "platform/thread.h"
#include "ui/model/byte_size.h"
#include "ui/model/console_text.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace fs = std::filesystem;
using files::InstanceFileSection;

namespace {

constexpr const char* kPreviewThread = "vantor-instance-preview";
constexpr const char* kFolderThread = "vantor-instance-folder";
constexpr const char* kStorageUnavailable = "Instance storage is unavailable.";
constexpr const char* kReaderStopped = "The file reader stopped. Refresh to try again.";
constexpr const char* kFolderBusy = "Wait for instance file operations to finish.";
constexpr const char* kContentBusy = "Wait for the current content operation to finish.";
constexpr int kNameColumn = 0;
// The table keeps its columns readable; a narrower page scrolls it sideways.
constexpr int kTableMinWidth = 430;
constexpr double kActionColumnRem = 9.5;
constexpr int kPreviewFontPx = 12;
// Above a preview the table keeps a few rows and no more.
constexpr double kPreviewTableRem = 8;

// Sizes are right-aligned against the times beside them: a gap before the time keeps "—" and
// "7 h ago" from reading as one text.
constexpr int kTimeColumn = 3;
constexpr double kTimeGapRem = 0.75;
constexpr int kCellPaddingPx = 6;

// The values are the page indexes in the preview stack, so `build` has to insert the panes in this
// same order.
enum PreviewPane { kPaneMessage = 0, kPaneImage = 1, kPaneText = 2 };

// The table's cells, and its last heading (the time's) moved by the gap like the times under it.
QString files_list_style(int gap) {
  // Both uses of %1 take the cell padding, and %2 takes the padding plus the gap. With a gap of 12
  // px the last heading starts 6 + 12 = 18 px in, in line with the times below it.
  return QStringLiteral(
             "QTreeView::item { padding: 3px %1px; }"
             " QHeaderView::section { padding: 0 %1px; }"
             " QHeaderView::section:last { padding-left: %2px; }")
      .arg(kCellPaddingPx)
      .arg(kCellPaddingPx + gap);
}

// Draws a cell's text `gap` further in; the cell's background and selection still fill it.
class LeadingGapDelegate final : public QStyledItemDelegate {
 public:
  // The gap is a function, not a number, so each paint and each size hint follows the interface
  // scale of that moment.
  LeadingGapDelegate(std::function<int()> gap, QObject* parent)
      : QStyledItemDelegate(parent), gap_(std::move(gap)) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The column sizes itself to this hint. Without the added gap the shifted text would run out
    // of room and be cut.
    return QStyledItemDelegate::sizeHint(option, index) + QSize(gap_(), 0);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The cell is drawn in two passes: first everything but the text over the full rectangle, then
    // the text alone in a rectangle that starts `gap_` further right. Shifting a single pass would
    // move the background and the selection too.
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionViewItem back(cell);
    back.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &back, painter, widget);
    // The text alone, in the colour the selection gives it.
    QStyleOptionViewItem front(cell);
    front.rect.setLeft(front.rect.left() + gap_());
    // The second pass drops the selected state so that it paints no highlight of its own. The
    // style would then pick the normal text colour, so the highlighted one is copied into its
    // place first, for each colour group.
    if (front.state & QStyle::State_Selected)
      for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        front.palette.setColor(group, QPalette::Text,
                               front.palette.color(group, QPalette::HighlightedText));
    front.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    front.backgroundBrush = Qt::NoBrush;
    // An alternate-row background drawn again here would cover only the shifted part of the cell.
    front.features &= ~QStyleOptionViewItem::Alternate;
    style->drawControl(QStyle::CE_ItemViewItem, &front, painter, widget);
  }

 private:
  std::function<int()> gap_;
};

// The last heading's style sheet padding holds the gap, but a heading's size hint is taken
// without knowing it is the last: with no row to widen the column the heading was cut.
class TimeGapHeader final : public QHeaderView {
 public:
  TimeGapHeader(std::function<int()> gap, QWidget* parent)
      : QHeaderView(Qt::Horizontal, parent), gap_(std::move(gap)) {
    // As a tree view's own header.
    setSectionsMovable(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }

 protected:
  QSize sectionSizeFromContents(int logical) const override {
    QSize size = QHeaderView::sectionSizeFromContents(logical);
    // The logical index is compared, so the extra width stays with the time column even after the
    // user drags the sections into another order.
    if (logical == kTimeColumn) size.rwidth() += gap_();
    return size;
  }

 private:
  std::function<int()> gap_;
};

std::string_view section_label(InstanceFileSection section) {
  switch (section) {
    case InstanceFileSection::Worlds:
      return "Worlds";
    case InstanceFileSection::Servers:
      return "Servers";
    case InstanceFileSection::Screenshots:
      return "Screenshots";
    case InstanceFileSection::Logs:
      return "Other Logs";
  }
  // A value outside the cases above gives an empty label.
  return {};
}

// An entry that is a folder is called one in whichever section it stands. The section decides only
// for the others, and for worlds the answer is "Folder" either way.
std::string_view file_type_label(InstanceFileSection section, bool folder) {
  if (folder) return "Folder";
  switch (section) {
    case InstanceFileSection::Servers:
      return "Data";
    case InstanceFileSection::Screenshots:
      return "Image";
    case InstanceFileSection::Logs:
      return "Log";
    case InstanceFileSection::Worlds:
      break;
  }
  return "Folder";
}

// One answer serves three decisions that must agree: whether selecting a file starts a preview
// read, whether the table is held to a small height, and whether the preview stack shows.
bool has_preview(InstanceFileSection section) {
  return section == InstanceFileSection::Screenshots || section == InstanceFileSection::Logs;
}

// A time of the file system as the relative-time text counts it (100 ns since 1601).
std::optional<uint64_t> file_time_of(std::optional<std::chrono::system_clock::time_point> time) {
  if (!time) return std::nullopt;
  // Nanoseconds divided by 100 give the 100 ns ticks, and the constant moves the start from 1970
  // back to the file-time epoch. One second after 1970 is 1,000,000,000 / 100 = 10,000,000 ticks
  // plus that constant.
  const int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count() / 100 +
      static_cast<int64_t>(game::kFileTimeUnixEpoch);
  // Cast to unsigned, a negative count would turn into a time in the far future, so it is treated
  // as no time at all.
  if (ticks < 0) return std::nullopt;
  return static_cast<uint64_t>(ticks);
}

void mute(QLabel& label) {
  label.setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
}

// A screenshot preview drawn whole, as large as the panel allows.
class PreviewImage final : public QWidget {
 public:
  explicit PreviewImage(QWidget* parent) : QWidget(parent) {
    setObjectName("instance-file-preview-image");
    setMinimumSize(1, 1);
  }
  void set_image(QImage image) {
    image_ = std::move(image);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is fitted into the widget with its proportions kept, enlarged if it is smaller,
    // and centred. A 1920 × 1080 image in a 480 × 480 widget becomes 480 × 270 and starts at y =
    // (480 − 270) / 2 = 105.
    const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

}  // namespace

// The count is written into the text and not taken from the code that lists the files, so a change
// of that limit has to be repeated here. The same goes for the size in the log notice below.
std::string files_list_limit_notice() {
  return "List limited to 1,000 items. Open the folder to see all files.";
}
std::string log_preview_limit_notice() { return "This log preview is limited to 512 KiB."; }

std::string_view instance_files_empty_text(InstanceFileSection section) {
  switch (section) {
    case InstanceFileSection::Worlds:
      return "No worlds yet. Saved worlds will appear here.";
    case InstanceFileSection::Servers:
      return "No saved-server files. Minecraft creates these when you save multiplayer entries.";
    case InstanceFileSection::Screenshots:
      return "No screenshots yet. Take a screenshot in the game to see it here.";
    case InstanceFileSection::Logs:
      return "No log files yet. Game logs and crash reports will appear here.";
  }
  return {};
}

// An empty `opener` selects the system's file manager; a caller can pass its own function instead.
// The widgets are built once here, and `render` only updates them afterwards.
InstanceFilesPage::InstanceFilesPage(Launcher& view, FolderOpener opener)
    : PageWidget(view), opener_(opener ? std::move(opener) : system_folder_opener()) {
  build();
}

int InstanceFilesPage::time_gap() const {
  // Computed anew at each call, since the rem follows the interface scale: 0.75 × 16 px gives 12
  // px.
  return static_cast<int>(std::lround(kTimeGapRem * view().rem_px()));
}

void InstanceFilesPage::build() {
  const int rem = static_cast<int>(view().rem_px());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  title_ = new QLabel(this);
  title_->setObjectName("instance-files-title");
  style_semibold(*title_, 18);
  column->addWidget(title_);

  error_box_ = new QWidget(this);
  error_box_->setObjectName("instance-files-error");
  auto* error_layout = new QVBoxLayout(error_box_);
  error_layout->setContentsMargins(0, 0, 0, 0);
  error_ = make_alert(error_box_, "instance-files-error-message", true);
  error_->setTextFormat(Qt::PlainText);
  error_layout->addWidget(error_);
  column->addWidget(error_box_);

  notice_ = new QLabel(this);
  notice_->setObjectName("instance-files-notice");
  notice_->setWordWrap(true);
  notice_->setTextFormat(Qt::PlainText);
  mute(*notice_);
  column->addWidget(notice_);

  auto* row = files_row_ = new QBoxLayout(QBoxLayout::LeftToRight);
  row->setSpacing(12);
  auto* content = new QVBoxLayout;
  content->setSpacing(8);

  list_ = new QTreeWidget(this);
  list_->setObjectName("instance-files-list");
  list_->setAccessibleName("Instance files");
  list_->setColumnCount(4);
  list_->setHeaderLabels({"Name", "Type", "Size", "Modified"});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->setMinimumWidth(kTableMinWidth);
  list_->setStyleSheet(files_list_style(time_gap()));
  list_->setItemDelegateForColumn(kTimeColumn,
                                  new LeadingGapDelegate([this] { return time_gap(); }, list_));
  // The header has to be replaced before the settings below, because `setHeader` discards the old
  // one and whatever was set on it.
  list_->setHeader(new TimeGapHeader([this] { return time_gap(); }, list_));
  list_->header()->setObjectName("instance-files-header");
  list_->header()->setFixedHeight(static_cast<int>(1.625 * rem));
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
  // Type, size and time take the width of what they show at the current font, and the name the
  // rest: widths kept for the longest texts any row could show left the names a few letters at
  // a large interface scale.
  for (int column = 1; column < 4; ++column)
    list_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  list_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // `render` rebuilds the rows and sets the selection itself, which raises this signal too.
    // Without the check each render would count as a click and start another preview read.
    if (rendering_) return;
    const auto chosen = list_->selectedItems();
    if (chosen.isEmpty()) return;
    // The row carries its index into `state_.items`, which differs from its position in the table
    // while a search hides some files.
    const auto index = chosen.front()->data(kNameColumn, Qt::UserRole).toULongLong();
    if (index < state_.items.size()) select_instance_file(state_.items[index].path);
  });
  // The list's own line while no row shows: reading, no match or the section's empty text.
  auto* empty_layout = new QVBoxLayout(list_->viewport());
  empty_layout->setContentsMargins(12, 12, 12, 12);
  list_empty_ = new QLabel(list_->viewport());
  list_empty_->setObjectName("instance-files-empty");
  list_empty_->setWordWrap(true);
  list_empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  mute(*list_empty_);
  empty_layout->addWidget(list_empty_);
  empty_layout->addStretch(1);
  content->addWidget(list_, 1);

  servers_note_ = new QLabel(
      "Saved-server files are shown as files. Manage multiplayer entries in Minecraft.", this);
  servers_note_->setObjectName("instance-files-servers-note");
  servers_note_->setWordWrap(true);
  mute(*servers_note_);
  content->addWidget(servers_note_);

  preview_ = new QStackedWidget(this);
  preview_->setObjectName("instance-file-preview");
  preview_message_ = new QLabel(preview_);
  preview_message_->setObjectName("instance-file-preview-message");
  preview_message_->setTextFormat(Qt::PlainText);
  preview_message_->setAlignment(Qt::AlignCenter);
  preview_message_->setWordWrap(true);
  mute(*preview_message_);
  preview_image_ = new PreviewImage(preview_);
  preview_text_ = new QPlainTextEdit(preview_);
  preview_text_->setObjectName("instance-file-preview-text");
  preview_text_->setAccessibleName("Other log output");
  preview_text_->setReadOnly(true);
  preview_text_->setUndoRedoEnabled(false);
  preview_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  preview_text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The log text grows with the interface scale like the rest of the page (a size in points
  // would keep it small beside the scaled table).
  set_font_px(*preview_text_, kPreviewFontPx);
  // Inserted in ascending order, so each widget really gets the index its enumerator names.
  preview_->insertWidget(kPaneMessage, preview_message_);
  preview_->insertWidget(kPaneImage, preview_image_);
  preview_->insertWidget(kPaneText, preview_text_);
  content->addWidget(preview_, 1);

  search_ = new QLineEdit(this);
  search_->setObjectName("instance-files-search");
  search_->setPlaceholderText("Search");
  search_->setAccessibleName("Search instance files");
  search_->addAction(launcher_icon("search"), QLineEdit::LeadingPosition);
  // A search only filters the items already read; it starts no new listing.
  connect(search_, &QLineEdit::textChanged, this, [this] { render(); });
  content->addWidget(search_);
  row->addLayout(content, 1);

  auto* actions_box = actions_box_ = new QWidget(this);
  auto* actions = actions_ = new QGridLayout(actions_box);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(6);
  refresh_ = make_button(actions_box, "instance-files-refresh", "Refresh", "refresh-cw");
  connect(refresh_, &QPushButton::clicked, this, [this] { refresh_instance_files(); });
  open_world_ = make_button(actions_box, "instance-file-open", "Open world folder", "folder");
  connect(open_world_, &QPushButton::clicked, this, [this] { open_instance_files_folder(true); });
  copy_ = make_button(actions_box, "instance-file-copy", "Copy preview", "copy");
  connect(copy_, &QPushButton::clicked, this, [this] { copy_instance_file_preview(); });
  view_folder_ = make_button(actions_box, "instance-files-folder", "View Folder", "folder");
  // For logs the selected file is passed along with the folder, but only while the search leaves
  // it visible. In the other sections this button opens the section's folder without a selection.
  connect(view_folder_, &QPushButton::clicked, this, [this] {
    const bool logs = state_.section == InstanceFileSection::Logs;
    open_instance_files_folder(logs && selected_visible(visible_items()));
  });
  for (QPushButton* button : {refresh_, open_world_, copy_, view_folder_})
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->addWidget(actions_box);
  column->addLayout(row, 1);
  // Comes last because it reads the table's minimum width and moves the buttons, which must exist
  // by then.
  arrange_actions();
}

// Puts the buttons beside the table, or in a two-by-two grid under it when the page is too narrow
// for both. It runs on every resize and every render, so it returns early when nothing has
// changed.
void InstanceFilesPage::arrange_actions() {
  const int rem = static_cast<int>(view().rem_px());
  const int column = static_cast<int>(kActionColumnRem * rem);
  const QMargins margins = layout()->contentsMargins();
  // With a rem of 16 px the button column takes 9.5 × 16 = 152 px, so both fit from 430 + 12 + 152
  // = 594 px inside the margins, which is a page 618 px wide.
  const bool under = width() - margins.left() - margins.right() <
                     list_->minimumWidth() + files_row_->spacing() + column;
  // Side by side, the column's width depends on the rem, so a new interface scale has to go
  // through the layout again even if the direction stays.
  if (actions_under_ == under && (under || actions_box_->maximumWidth() == column)) return;
  actions_under_ = under;
  // The buttons leave the grid before they are placed again; otherwise their old cells would still
  // count in the layout.
  for (QPushButton* button : {refresh_, open_world_, copy_, view_folder_})
    actions_->removeWidget(button);
  files_row_->setDirection(under ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  if (under) {
    actions_box_->setMinimumWidth(0);
    actions_box_->setMaximumWidth(QWIDGETSIZE_MAX);
    // Takes back the stretch that the side-by-side arrangement gives this row.
    actions_->setRowStretch(3, 0);
    actions_->addWidget(refresh_, 0, 0);
    actions_->addWidget(open_world_, 0, 1);
    actions_->addWidget(copy_, 1, 0);
    actions_->addWidget(view_folder_, 1, 1);
  } else {
    actions_box_->setFixedWidth(column);
    actions_->addWidget(refresh_, 0, 0);
    actions_->addWidget(open_world_, 1, 0);
    actions_->addWidget(copy_, 2, 0);
    // The empty row 3 takes the spare height, which keeps the folder button at the bottom, apart
    // from the others.
    actions_->setRowStretch(3, 1);
    actions_->addWidget(view_folder_, 4, 0);
  }
}

void InstanceFilesPage::resizeEvent(QResizeEvent* event) {
  PageWidget::resizeEvent(event);
  arrange_actions();
}

QWidget* InstanceFilesPage::search_field() { return search_; }
// The arrow keys walk the list, and each file they reach is previewed.
QWidget* InstanceFilesPage::focus_target() { return list_; }

// The page can hold the state of a section the view has since left. This compares instance and
// section with the view's current page; a tab number is the section's enumerator value.
bool InstanceFilesPage::showing_this_section() const {
  const LauncherPage& page = view().page();
  return state_.section && page.tag == PageTag::InstanceFiles && page.instance == state_.instance &&
         page.tab == static_cast<uint8_t>(*state_.section);
}

bool InstanceFilesPage::file_work_in_progress() const {
  const Session& s = session();
  return s.instance_operation_running() || s.instance_being_created() ||
         s.content_operation_running() || s.job_active();
}

// --- Requests -------------------------------------------------------------------------------

void InstanceFilesPage::cancel_pending() {
  // Raises the flag for the worker and drops the answer slot, so a result that still arrives is
  // never applied. Calling it with nothing pending does nothing.
  if (!state_.pending) return;
  state_.pending->cancel->cancel();
  state_.pending.reset();
}

void InstanceFilesPage::cancel_work() { cancel_pending(); }

void InstanceFilesPage::reset_state() {
  // Has to come before `state_` is replaced: dropping the pending request with the old state would
  // leave its cancel flag unraised.
  cancel_pending();
  state_ = InstanceFilesState{};
  // The counter lives outside `state_` and only grows, so the next render sees a different
  // generation and rebuilds the rows even if the visible indexes are equal.
  ++listing_generation_;
  // Clearing the field would otherwise call `render` in the middle of the reset.
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  preview_text_->clear();
}

// Runs `work` on its own thread as the only pending read, replacing an earlier one whether that
// was a listing or a preview. If the thread can't be started it leaves the reason in
// `state_.error` and returns false; drawing the outcome is left to the caller.
bool InstanceFilesPage::start_request(std::function<InstanceFilesMessage(const CancelFlag&)> work) {
  cancel_pending();
  PendingFilesRequest request{OneShot<InstanceFilesMessage>(), make_cancel_flag()};
  try {
    spawn_one_shot<InstanceFilesMessage>(request.answer, request.cancel, session().waker(),
                                         [cancel = request.cancel, work = std::move(work)] {
                                           platform::set_current_thread_name(kPreviewThread);
                                           return work(*cancel);
                                         });
  } catch (const std::system_error& e) {
    state_.error = std::string("Couldn't read instance files: ") + e.what();
    return false;
  }
  // Stored only once the thread has started, so after a failed start nothing is pending and the
  // page doesn't wait for an answer that can't come.
  state_.pending = std::move(request);
  state_.error.reset();
  return true;
}

void InstanceFilesPage::refresh_instance_files() {
  if (!state_.section) return;
  launcher_state::GameService* service = session().game_service();
  if (!service) {
    state_.error = kStorageUnavailable;
    render();
    return;
  }
  // The old rows stay until the new listing arrives. The lambda captures values and not `this`,
  // because it runs on the worker thread while the page may change or go away. A failure comes
  // back as plain text, which `apply` tells apart by its type.
  start_request([dir = service->data_dir(), id = state_.instance,
                 section = *state_.section](const CancelFlag& cancel) -> InstanceFilesMessage {
    auto listing = files::list_instance_files(dir, id, section, cancel);
    if (!listing) return listing.error().full_text();
    return std::move(*listing);
  });
  render();
}

// Serves both a click in the table and the selection `apply` makes after a listing. A path that
// isn't listed is ignored. The former file's preview is cleared at once, so it never stands beside
// the new selection.
void InstanceFilesPage::select_instance_file(const fs::path& path) {
  if (!state_.section) return;
  const auto found = std::find_if(state_.items.begin(), state_.items.end(),
                                  [&](const auto& item) { return item.path == path; });
  if (found == state_.items.end()) return;
  cancel_pending();
  state_.selected = path;
  state_.preview_text.clear();
  state_.preview_image.reset();
  state_.error.reset();
  // Worlds and saved-server files have no preview; the folder buttons open them.
  if (has_preview(*state_.section)) {
    if (launcher_state::GameService* service = session().game_service())
      start_request([dir = service->data_dir(), id = state_.instance, section = *state_.section,
                     path](const CancelFlag& cancel) -> InstanceFilesMessage {
        auto preview = files::preview_instance_file(dir, id, section, path, cancel);
        if (!preview) return preview.error().full_text();
        // The path travels with the preview so that `apply` can check it against the file selected
        // by then.
        return InstanceFilesPreviewAnswer{path, std::move(*preview)};
      });
  }
  render();
}

// Hands the section's folder, and on request the selected entry, to the opener on a separate
// thread. It doesn't use `state_.pending`, so a preview being read goes on undisturbed.
void InstanceFilesPage::open_instance_files_folder(bool with_selection) {
  if (file_work_in_progress()) {
    state_.error = kFolderBusy;
    render();
    return;
  }
  launcher_state::GameService* service = session().game_service();
  if (!state_.section || !service) return;
  std::optional<fs::path> selected;
  if (with_selection && state_.selected) selected = state_.selected;
  // Remembered so that a failure is reported only while the view is still on the page the request
  // came from.
  folder_page_ = view().page();
  auto& answer = folder_answers_.emplace_back();
  try {
    // No cancel flag is passed: leaving the page doesn't call off a folder that is about to open.
    spawn_one_shot<std::optional<std::string>>(
        answer, nullptr, session().waker(),
        [dir = service->data_dir(), id = state_.instance, section = *state_.section,
         selected = std::move(selected), opener = opener_] {
          platform::set_current_thread_name(kFolderThread);
          // The `ui::` is needed, since the member function of the same name would hide the free
          // one.
          return ui::open_instance_files_folder(dir, id, section, selected, opener);
        });
  } catch (const std::system_error& e) {
    // Removes the slot added just above, which no thread will ever answer.
    folder_answers_.pop_back();
    state_.error = std::string("Couldn't open the file manager: ") + e.what();
    render();
  }
}

void InstanceFilesPage::copy_instance_file_preview() {
  QApplication::clipboard()->setText(qs(state_.preview_text));
}

// --- Answers --------------------------------------------------------------------------------

void InstanceFilesPage::take_folder_answers() {
  // Finished answers are collected even when the view has moved on; the check below only decides
  // whether a failure is shown.
  auto failure = ui::take_folder_answers(folder_answers_);
  if (failure && view().page() == folder_page_) view().notice = std::move(*failure);
}

// Takes the answer of the pending read, if there is one, and never blocks. A deleted instance
// clears the whole state, while a view on another page or section only cancels the read and keeps
// the rows.
void InstanceFilesPage::poll_instance_files() {
  if (!state_.section) return;
  if (!session().find_instance(state_.instance)) {
    // The shell takes a view that showed this page back to the library.
    reset_state();
    return;
  }
  if (!showing_this_section()) {
    cancel_pending();
    return;
  }
  if (!state_.pending) return;
  std::optional<InstanceFilesMessage> message;
  switch (state_.pending->answer.poll(message)) {
    case OneShot<InstanceFilesMessage>::State::Waiting:
      return;
    case OneShot<InstanceFilesMessage>::State::Lost:
      // A worker that ended without an answer is turned into an error message, so it goes the same
      // way through `apply` as a reported failure.
      message = std::string(kReaderStopped);
      break;
    case OneShot<InstanceFilesMessage>::State::Ready:
      break;
  }
  state_.pending->cancel->cancel();
  // Must happen before `apply`: a listing selects a file, which can start a preview read, and a
  // reset afterwards would throw that new request away.
  state_.pending.reset();
  apply(std::move(*message));
}

void InstanceFilesPage::apply(InstanceFilesMessage message) {
  // A failed read changes only the error text. Rows from an earlier listing stay usable.
  if (auto* failed = std::get_if<std::string>(&message)) {
    state_.error = std::move(*failed);
    return;
  }
  if (auto* listing = std::get_if<files::InstanceFileListing>(&message)) {
    state_.items = std::move(listing->items);
    ++listing_generation_;
    // Holds the lower-case names at the same indexes as `state_.items`. `visible_items` reads both
    // with one index, so they must always be refilled together.
    state_.lowered.clear();
    for (const auto& item : state_.items)
      state_.lowered.push_back(game::modpack::unicode_lower(item.name));
    state_.folder = std::move(listing->folder);
    if (listing->truncated)
      state_.notice = files_list_limit_notice();
    else
      state_.notice.reset();
    // The selection survives a refresh while its file is still listed; otherwise the first
    // listed file is taken, even when the search hides it.
    std::optional<fs::path> keep;
    for (const auto& item : state_.items)
      if (state_.selected && item.path == *state_.selected) keep = item.path;
    if (!keep && !state_.items.empty()) keep = state_.items.front().path;
    // Cleared here as well as in `select_instance_file`, because with an empty listing that method
    // isn't called and the old preview would remain.
    state_.selected.reset();
    state_.preview_image.reset();
    state_.preview_text.clear();
    // Goes through the normal selection even for a file that was already selected, so its preview
    // is read again after a refresh.
    if (keep) select_instance_file(*keep);
    return;
  }
  auto& answer = std::get<InstanceFilesPreviewAnswer>(message);
  // An answer for a file that is no longer selected is dropped.
  if (!state_.selected || answer.path != *state_.selected) return;
  if (auto* image = std::get_if<files::ImagePreview>(&answer.preview)) {
    QImage decoded;
    if (decoded.loadFromData(reinterpret_cast<const uchar*>(image->png.data()),
                             static_cast<int>(image->png.size()), "PNG"))
      state_.preview_image = std::move(decoded);
    else
      state_.error = "Cannot show the screenshot preview";
    return;
  }
  auto& text = std::get<files::TextPreview>(answer.preview);
  // The cleaned text is kept in `state_`, so the copy button gives exactly what the preview shows.
  state_.preview_text = clean_console_text(text.text);
  if (text.limited)
    state_.notice = log_preview_limit_notice();
  else
    state_.notice.reset();
  // Set here and not in `render`, which runs at every sync: setting the text again would throw the
  // reader's cursor and scroll position back to the start.
  preview_text_->setPlainText(qs(state_.preview_text));
}

// --- Page life ------------------------------------------------------------------------------

void InstanceFilesPage::entered(const LauncherPage& page) {
  // The tab number is limited to 3 before the cast, so a larger one, such as 7, opens the section
  // with the value 3.
  open_instance_files(page.instance,
                      static_cast<InstanceFileSection>(std::min<uint8_t>(page.tab, 3)));
}

void InstanceFilesPage::open_instance_files(InstanceId id, InstanceFileSection section) {
  if (view().content_operation_running) {
    view().set_busy_notice(kContentBusy);
    return;
  }
  if (!session().find_instance(id)) return;
  // Opening the same section again keeps its rows, selection and search while the refresh runs.
  // Another section or instance starts from an empty state, so rows of one never appear under the
  // title of the other.
  if (state_.section != section || state_.instance != id) {
    reset_state();
    state_.instance = id;
    state_.section = section;
  }
  refresh_instance_files();
}

// Only the read is cancelled; the state stays, so a return to the same section has its rows at
// once.
void InstanceFilesPage::leaving(const LauncherPage&) { cancel_pending(); }

// Answers are taken before drawing, so a result shows in the same pass. If the poll has just reset
// the state, no section is set and the render is skipped.
void InstanceFilesPage::sync(const SessionEvent&) {
  take_folder_answers();
  poll_instance_files();
  if (showing_this_section()) render();
}

// --- Render ---------------------------------------------------------------------------------

std::vector<size_t> InstanceFilesPage::visible_items() const {
  std::vector<size_t> out;
  // The query is lowered by the same function as the names, so case doesn't matter. For "World A",
  // "New World" and "Test" the query "new" gives the index list {1}, and an empty query gives {0,
  // 1, 2}.
  const std::string query = game::modpack::unicode_lower(to_std(search_->text()));
  for (size_t i = 0; i < state_.items.size(); ++i)
    if (query.empty() || state_.lowered[i].find(query) != std::string::npos) out.push_back(i);
  return out;
}

// A selected file hidden by the search stays selected, but its preview and buttons are withheld
// until the search shows it again.
bool InstanceFilesPage::selected_visible(const std::vector<size_t>& visible) const {
  if (!state_.selected) return false;
  for (size_t i : visible)
    if (state_.items[i].path == *state_.selected) return true;
  return false;
}

// Draws the whole page from `state_` and the search text, so it can be called after any change. It
// does nothing but arrange the buttons before a section has been opened.
void InstanceFilesPage::render() {
  arrange_actions();
  if (rendering_ || !state_.section) return;
  // Marks the changes below as the page's own for the selection handler, also blocks a nested
  // call, and is undone on every way out.
  const QScopedValueRollback guard(rendering_, true);
  const InstanceFileSection section = *state_.section;
  const std::vector<size_t> visible = visible_items();
  const bool shown_selected = selected_visible(visible);
  const bool pending = state_.pending.has_value();
  const bool busy = file_work_in_progress();

  QString title = qs(section_label(section));
  if (section != InstanceFileSection::Servers)
    title += QStringLiteral(" (%1)").arg(state_.items.size());
  title_->setText(title);
  show_optional_text(*error_, state_.error);
  error_box_->setVisible(state_.error.has_value());
  show_optional_text(*notice_, state_.notice);

  // Rows: rebuilt only when what they show changed, so the scroll position survives.
  if (visible != shown_rows_ || listing_generation_ != shown_generation_) {
    shown_rows_ = visible;
    shown_generation_ = listing_generation_;
    const auto now = game::file_time_now();
    list_->clear();
    for (size_t index : visible) {
      const files::InstanceFileItem& item = state_.items[index];
      auto* line = new QTreeWidgetItem(list_);
      line->setText(0, qs(item.name));
      line->setToolTip(0, plain_tooltip(qs(item.name)));
      line->setText(1, qs(file_type_label(section, item.is_folder)));
      line->setText(2, item.is_folder ? QStringLiteral("\u2014") : qs(format_byte_size(item.size)));
      line->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      line->setText(3, qs(game::format_relative_time(file_time_of(item.modified), now)));
      // The index into `state_.items`, not the row number. With "new" as the query above, the
      // table's row 0 carries 1.
      line->setData(0, Qt::UserRole, static_cast<qulonglong>(index));
      line->setData(0, Qt::AccessibleTextRole, QStringLiteral("Select %1").arg(qs(item.name)));
    }
  }
  QTreeWidgetItem* current = nullptr;
  for (size_t row = 0; row < visible.size(); ++row)
    if (state_.selected && state_.items[visible[row]].path == *state_.selected)
      current = list_->topLevelItem(static_cast<int>(row));
  if (current) {
    list_->setCurrentItem(current);
    current->setSelected(true);
  } else {
    list_->clearSelection();
  }
  list_empty_->setVisible(visible.empty());
  if (visible.empty()) {
    // The order matters: while a read is running, neither a missing match nor an empty section can
    // be claimed yet.
    if (pending)
      list_empty_->setText("Reading instance files…");
    else if (!search_->text().isEmpty())
      list_empty_->setText("No matching files.");
    else
      list_empty_->setText(qs(instance_files_empty_text(section)));
  }

  // Compared first, because setting a style sheet makes Qt style the table anew even if the text
  // is the same. It differs only after a change of the interface scale.
  if (const QString style = files_list_style(time_gap()); list_->styleSheet() != style)
    list_->setStyleSheet(style);
  const bool preview = has_preview(section);
  const int rem = static_cast<int>(view().rem_px());
  if (preview) {
    list_->setFixedHeight(static_cast<int>(kPreviewTableRem * rem));
  } else {
    // `setFixedHeight` sets both limits, so both have to be lifted when a section without a
    // preview follows one that has it.
    list_->setMinimumHeight(0);
    list_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  servers_note_->setVisible(section == InstanceFileSection::Servers);
  preview_->setVisible(preview);
  if (preview) {
    // A running read comes first, then an image, then text. Image and text show only while the
    // selected file is visible in the table; otherwise the message pane asks for a selection.
    if (pending) {
      preview_message_->setText("Loading preview…");
      preview_->setCurrentIndex(kPaneMessage);
    } else if (state_.preview_image && shown_selected) {
      static_cast<PreviewImage*>(preview_image_)->set_image(*state_.preview_image);
      preview_->setCurrentIndex(kPaneImage);
    } else if (state_.preview_text.empty() || !shown_selected) {
      preview_message_->setText(state_.error && shown_selected
                                    ? "Preview unavailable. Select another file or refresh."
                                    : "Select a file to preview it.");
      preview_->setCurrentIndex(kPaneMessage);
    } else {
      preview_->setCurrentIndex(kPaneText);
    }
  }
  // The image widget keeps its own copy, so it has to be emptied once the state no longer has an
  // image.
  if (!state_.preview_image) static_cast<PreviewImage*>(preview_image_)->set_image(QImage());

  refresh_->setEnabled(!pending);
  open_world_->setVisible(section == InstanceFileSection::Worlds);
  open_world_->setEnabled(shown_selected && !busy);
  copy_->setVisible(section == InstanceFileSection::Logs);
  copy_->setEnabled(shown_selected && !state_.preview_text.empty());
  // The folder is known only from a listing that found one, so the button stays off until then.
  view_folder_->setEnabled(state_.folder.has_value() && !busy);
  const QString busy_tip = "Wait for the game and instance operations to finish";
  // The busy reason is given first, since choosing a world wouldn't enable the button while other
  // work runs.
  open_world_->setToolTip(busy ? busy_tip : shown_selected ? QString() : "Select a world first");
  view_folder_->setToolTip(busy            ? busy_tip
                           : state_.folder ? QString()
                                           : "This instance has not created this folder yet");
  // Reads the state set a few lines above, so it has to stay after `setEnabled`.
  copy_->setToolTip(copy_->isEnabled() ? QString() : "Select a log with a preview first");
}

}  // namespace vantor::ui
