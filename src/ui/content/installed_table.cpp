/*
 * Shows the installed files as a table, with update blocks above it and confirmations laid over
 * its lower edge, and turns clicks, keys and buttons into background work. The page state is
 * borrowed from the host, and the table model reads its rows live from it, keeping only icons and
 * a permission flag. Handlers change that state or start a worker, and render() brings the widgets
 * back in line. Generation counters tell it when to rebuild rather than repaint. Geometry runs
 * separately: resize and layout events lead to place_layer(), which positions the confirmations
 * and reserves scrolling room beneath them.
 */
#include "ui/content/installed_table.h"

#include <fmt/format.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <utility>

#include "ui/content/content_widgets.h"
#include "ui/content/page_host.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/item_roles.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/pages/page_parts.h"
#include "ui/session.h"
#include "ui/theme.h"

namespace vantor::ui::content {

namespace {

constexpr int kEnableColumnPx = 64;
constexpr int kImageColumnPx = 56;
constexpr int kIconPx = 20;
constexpr int kRowPx = 30;

}  // namespace

// The installed table's rows: the visible rows of the page's listing.
class InstalledModel final : public QAbstractTableModel {
 public:
  InstalledModel(InstalledTable& table, QObject* parent)
      : QAbstractTableModel(parent), owner_(table) {}

  // The icons' side in pixels: 20 at scale 1, growing with the interface scale.
  int icon_px() const { return icon_px_; }
  // Icons are decoded once here, for the whole listing including rows a filter hides, and kept by
  // path, so data() only looks them up while painting. An image that fails to decode gets no
  // entry, and data() then draws the package icon instead.
  void reload() {
    icon_px_ = scaled_font_px(kIconPx);
    beginResetModel();
    icons_.clear();
    for (const auto& item : owner_.state().items) {
      if (!item.icon) continue;
      QPixmap pixmap;
      if (pixmap.loadFromData(reinterpret_cast<const uchar*>(item.icon->data()),
                              static_cast<uint>(item.icon->size())))
        icons_[item.path] =
            pixmap.scaled(icon_px_, icon_px_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    endResetModel();
  }
  // Repaints every row without a reset, because selection and permission can change while the rows
  // stay the same. Column 4 is the last one. With no rows there is no valid index to name, so
  // nothing is emitted.
  void refresh(bool allowed) {
    allowed_ = allowed;
    if (rowCount({}) > 0) emit dataChanged(index(0, 0), index(rowCount({}) - 1, 4));
  }
  // Maps a table row to its item through visible_rows, whose entries must be valid indices into
  // items. A row outside the list, such as the -1 of an invalid index, gives null. The pointer
  // leads into the state's own list, so it must not be kept across anything that may replace the
  // listing.
  const ContentItem* item(int row) const {
    const auto& state = owner_.state();
    if (row < 0 || static_cast<size_t>(row) >= state.visible_rows.size()) return nullptr;
    return &state.items[state.visible_rows[static_cast<size_t>(row)]];
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(owner_.state().visible_rows.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
      // The section indexes this array directly, so callers must stay within 0 to 4, the range
      // columnCount() announces. The order has to match the column numbers used in data().
      static const char* const names[] = {"Enable", "Image", "Name", "Version", "Size"};
      return QString(names[section]);
    }
    if (role == Qt::TextAlignmentRole)
      return QVariant::fromValue(section == 4 ? Qt::AlignRight | Qt::AlignVCenter
                                              : Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const ContentItem* row = item(index.row());
    if (!row) return {};
    const int column = index.column();
    switch (role) {
      case Qt::DisplayRole:
        if (column == 2) return qs(row->title);
        if (column == 3) return qs(row->version);
        if (column == 4) return qs(format_content_size(row->size));
        return {};
      case Qt::CheckStateRole:
        if (column == 0) return row->enabled ? Qt::Checked : Qt::Unchecked;
        return {};
      case Qt::DecorationRole:
        if (column == 1) {
          if (auto it = icons_.find(row->path); it != icons_.end()) return it->second;
          return launcher_icon("package", kMutedText).pixmap(icon_px_, icon_px_);
        }
        return {};
      case Qt::ToolTipRole:
        return qs(row->title + "\n" + row->version + "\n" + row->file_name);
      case Qt::AccessibleTextRole:
        if (column == 0) return qs("Enable " + row->title);
        return {};
      // The selection lives in the page state as a set of paths, not in the view, which is set to
      // NoSelection. The highlight therefore has to come from the model, here and in the role
      // below.
      case Qt::BackgroundRole:
        if (owner_.state().selection.contains(row->path))
          return card_colours(QApplication::palette(), true, false).fill;
        return {};
      case kRowSelectedRole:
        return owner_.state().selection.contains(row->path);
      case Qt::ForegroundRole:
        if (!row->enabled && column >= 2) return kMutedText;
        return {};
      case Qt::TextAlignmentRole:
        if (column == 4) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    return {};
  }
  // Rows are not marked selectable, in keeping with the selection held in the page state. The
  // check box accepts clicks only while the last refresh() allowed it.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags out = Qt::ItemIsEnabled;
    if (index.column() == 0 && allowed_) out |= Qt::ItemIsUserCheckable;
    return out;
  }
  // Accepts a click on the check box but changes nothing in the model: the box goes on showing the
  // item's enabled flag until the listing itself changes. The path is copied because the item may
  // be gone by the time the queued call runs.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    const ContentItem* row = item(index.row());
    if (!row || role != Qt::CheckStateRole || index.column() != 0 || !allowed_) return false;
    const bool enable = value.toInt() == Qt::Checked;
    const auto path = row->path;
    // The toggle starts an operation that redraws the table; leave the model's call first.
    QMetaObject::invokeMethod(
        this, [this, path, enable] { owner_.start_toggle(path, enable); }, Qt::QueuedConnection);
    return true;
  }

 private:
  InstalledTable& owner_;
  bool allowed_ = false;
  int icon_px_ = kIconPx;
  std::map<fs::path, QPixmap> icons_;
};

// The installed table, whose viewport leaves room at its lower edge for the confirmations
// drawn over it, so that its last rows can still be scrolled into sight. It asks for no more
// than `wanted` rows' height: the blocks above it take what they need first, and the table
// grows into whatever room is left.
class EdgeTable final : public QTableView {
 public:
  using QTableView::QTableView;
  // Reserves room at the bottom of the viewport, which lengthens the scroll range so that the last
  // rows can move clear of the layer. place_layer() calls this on every pass, so an unchanged
  // height returns early.
  void leave_bottom(int height) {
    if (height == bottom_) return;
    bottom_ = height;
    updateGeometries();
  }
  void ask_height(int height) {
    if (height == asked_) return;
    asked_ = height;
    // This tells the surrounding layout that the size hint has changed, whereas updateGeometries()
    // in leave_bottom() arranges the table's own inner parts.
    updateGeometry();
  }
  QSize sizeHint() const override {
    QSize hint = QTableView::sizeHint();
    // Zero means that no height has been asked for, and the view's own hint stands. The hint is
    // never put below the minimum height.
    if (asked_ > 0) hint.setHeight(std::max(asked_, minimumHeight()));
    return hint;
  }

 protected:
  // The table keeps its header's room in the viewport margins; the lower one comes on top.
  void updateGeometries() override {
    QTableView::updateGeometries();
    const QMargins margins = viewportMargins();
    // Setting the margins lays the viewport out again, so it is done only when the base call left
    // a different lower margin. The other three sides are passed back as the base class set them.
    if (margins.bottom() != bottom_)
      setViewportMargins(margins.left(), margins.top(), margins.right(), bottom_);
  }

 private:
  int bottom_ = 0;
  int asked_ = 0;
};

// Installed mode: the removal confirmation over the table.
InstalledTable::InstalledTable(PageHost& host, std::shared_ptr<game::content::FileDialogs> dialogs,
                               QWidget* parent, const BlockBuilder& companion_report,
                               const BlockBuilder& companion_confirmation)
    : QObject(parent), host_(host), state_(host.edit_state()), dialogs_(std::move(dialogs)) {
  installed_ = new QWidget(parent);
  auto* installed_column = new QVBoxLayout(installed_);
  installed_column->setContentsMargins(0, 0, 0, 0);
  // The blocks over the table take the height they need where the page has it; in a short page
  // they scroll, so the table keeps its rows and no block is drawn over another.
  notes_ = new EdgeView<QScrollArea>(installed_);
  notes_->setObjectName("content-installed-notes");
  notes_->setFrameShape(QFrame::NoFrame);
  notes_->setWidgetResizable(true);
  notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Maximum makes the size hint the upper limit and lets the area shrink below it, at which point
  // its content scrolls.
  notes_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  notes_column_ = new QWidget(notes_);
  auto* notes_layout = new QVBoxLayout(notes_column_);
  notes_layout->setContentsMargins(0, 0, 0, 0);
  notes_->setWidget(notes_column_);
  notes_->viewport()->setAutoFillBackground(false);
  // QScrollArea::setWidget() turns background filling on for the widget it takes, so this has to
  // come after that call.
  notes_column_->setAutoFillBackground(false);
  // A block that is shown, hidden or resized posts a layout request to this column, which
  // eventFilter() answers with fit_notes().
  notes_column_->installEventFilter(this);
  installed_column->addWidget(notes_);
  updates_box_ = new QFrame(notes_column_);
  updates_box_->setObjectName("content-updates");
  style_info_alert(*updates_box_);
  auto* updates_column = new QVBoxLayout(updates_box_);
  auto* updates_heading = plain_label(updates_box_, "content-updates-heading");
  updates_heading->setText("Available updates");
  style_semibold(*updates_heading);
  updates_column->addWidget(updates_heading);
  updates_rows_ = new QVBoxLayout;
  updates_column->addLayout(updates_rows_);
  review_updates_ = make_button(updates_box_, "content-review-updates", "Review selected updates");
  connect(review_updates_, &QPushButton::clicked, this, [this] { start_resolve_updates(); });
  updates_column->addWidget(review_updates_, 0, Qt::AlignLeft);
  notes_layout->addWidget(updates_box_);
  notes_layout->addWidget(companion_report(notes_column_));
  // The confirmations are a layer over the table's lower edge, outside the layout: opening one
  // moves nothing under the pointer, and its buttons are in view at every size and scale. The
  // layer belongs to the page around the table, so where the table and the blocks above it are
  // shorter than a confirmation (the smallest window at a large scale) it reaches over the
  // page's title rather than being cut.
  layer_ = new QWidget(parent->parentWidget() ? parent->parentWidget() : parent);
  layer_->setObjectName("content-installed-confirmations");
  layer_->setAttribute(Qt::WA_StyledBackground);
  layer_->setStyleSheet(
      QStringLiteral("QWidget#content-installed-confirmations { background: palette(window);"
                     " border-top: 1px solid palette(mid); }"));
  auto* layer_column = new QVBoxLayout(layer_);
  layer_column->setContentsMargins(0, 6, 0, 0);
  layer_column->setSpacing(6);
  // The layer stays hidden until place_layer() finds an open confirmation in it.
  layer_->hide();
  layer_->installEventFilter(this);
  confirm_ = new QFrame(layer_);
  confirm_->setObjectName("content-remove-confirmation");
  style_info_alert(*confirm_);
  auto* confirm_row = new QHBoxLayout(confirm_);
  confirm_question_ = plain_label(confirm_, "content-remove-question");
  keep_ = make_button(confirm_, "content-keep-files", "Keep files");
  confirm_remove_ = make_button(confirm_, "content-confirm-remove", "Remove files", "trash-2");
  // Only closes the question; the selected rows stay selected.
  connect(keep_, &QPushButton::clicked, this, [this] {
    state_.remove_confirmation_open = false;
    host_.render();
  });
  connect(confirm_remove_, &QPushButton::clicked, this,
          [this] { start_local_action(LocalAction::Remove); });
  confirm_row->addWidget(confirm_question_, 1);
  confirm_row->addWidget(keep_);
  confirm_row->addWidget(confirm_remove_);
  layer_column->addWidget(confirm_);
  layer_column->addWidget(companion_confirmation(layer_));
  table_ = new EdgeTable(installed_);
  table_->setObjectName("installed-content-table");
  table_->setAccessibleName("Installed content table");
  model_ = new InstalledModel(*this, table_);
  table_->setModel(model_);
  // The view still tracks a current index, which the Enter and Space handling in eventFilter()
  // relies on.
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(kRowPx);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setIconSize(QSize(kIconPx, kIconPx));
  table_->verticalScrollBar()->setObjectName("installed-content-vertical-scrollbar");
  auto* header = table_->horizontalHeader();
  // The model must already be set, since the header has no sections to size before that. This call
  // applies to all sections, so it has to precede the one that lets Name stretch, or it would undo
  // it.
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->resizeSection(0, kEnableColumnPx);
  header->resizeSection(1, kImageColumnPx);
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  header->resizeSection(3, 160);
  header->resizeSection(4, 90);
  connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    const ContentItem* item = model_->item(index.row());
    if (!item) return;
    // The clicked signal carries no modifiers, so they are read from the application. Shift alone
    // selects a range, Shift with Control or Meta adds a range, Control or Meta alone toggles the
    // row, and no modifier is a plain selection.
    const auto mods = QGuiApplication::keyboardModifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool control = mods & (Qt::ControlModifier | Qt::MetaModifier);
    select_rows(item->path, shift     ? (control ? SelectModifier::RangeAdd : SelectModifier::Range)
                            : control ? SelectModifier::Toggle
                                      : SelectModifier::None);
  });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    const ContentItem* item = model_->item(index.row());
    // An item without a project id has no details to request, and the request is also held back
    // while an operation runs.
    if (item && item->project_id && !state_.operation_task)
      host_.request_project_details(*item->project_id);
  });
  table_->installEventFilter(this);
  installed_column->addWidget(table_, 1);
  installed_empty_ = plain_label(installed_, "installed-content-empty", true);
  installed_empty_->setAlignment(Qt::AlignCenter);
  installed_empty_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  installed_column->addWidget(installed_empty_);
  installed_->installEventFilter(this);
  // The parent is watched as well, because a move or resize of it can shift the table relative to
  // the page that holds the layer.
  parent->installEventFilter(this);
  layer_->raise();
}

// Enter and Space on the focused row select it as a click would; Enter also opens its project.
bool InstalledTable::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (watched == notes_column_ && type == QEvent::LayoutRequest) fit_notes();
  // The layer is outside any layout, so nothing moves it when the table does. These events are
  // what keep it in place; its own layout request covers a confirmation that opens, closes or
  // changes height.
  if ((watched == layer_ && type == QEvent::LayoutRequest) ||
      ((watched == installed_ || watched == table_ || watched == installed_->parentWidget()) &&
       (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show ||
        type == QEvent::Hide)))
    place_layer();
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter || key->key() == Qt::Key_Space) {
      const ContentItem* item = model_->item(table_->currentIndex().row());
      // Without a current row the key is left to the table. After a selection the key is consumed
      // instead, so the table does not act on it as well.
      if (!item) return false;
      const auto mods = key->modifiers();
      const bool shift = mods & Qt::ShiftModifier;
      const bool control = mods & (Qt::ControlModifier | Qt::MetaModifier);
      // Copied before select_rows(), which renders the page: the item pointer may not outlive
      // that, and the project id is still needed afterwards.
      const auto path = item->path;
      const auto project = item->project_id;
      select_rows(path, shift     ? (control ? SelectModifier::RangeAdd : SelectModifier::Range)
                        : control ? SelectModifier::Toggle
                                  : SelectModifier::None);
      if (enter && project && !state_.operation_task) host_.request_project_details(*project);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Starts reading the target's files in the background. Nothing happens while an operation is
// running or when there is no target or data folder. The task is stored before render(), so the
// page is already drawn as busy.
void InstalledTable::start_scan() {
  auto dir = host_.data_dir();
  if (state_.operation_task || !state_.target || !dir) return;
  std::optional<ls::InstanceProvider> recorded;
  const auto& providers = host_.session().workspace().instance_providers;
  if (auto it = providers.find(state_.target->id); it != providers.end()) recorded = it->second;
  // Keeps render() from announcing an empty list before the new listing has arrived.
  state_.listing_loaded = false;
  const uint64_t current = *host_.revision();
  // A revision other than the last one seen means that the review plan and the found updates were
  // worked out for an earlier state, so they are dropped. At an unchanged revision they survive
  // the scan.
  if (current != state_.known_revision) {
    state_.review_plan.reset();
    state_.plan_origin.reset();
    state_.review_revision.reset();
    clear_updates();
    state_.known_revision = current;
  }
  state_.scan_revision = current;
  state_.scan_task =
      start_content_worker("Reading installed content…", true, host_.session().waker(),
                           installed_scan_work(*dir, state_.target->id, state_.kind, recorded));
  host_.render();
}

// Acts on the given path alone, whatever rows are selected; start_local_action() is the way to
// enable or disable the selection.
void InstalledTable::start_toggle(const fs::path& item, bool enable) {
  auto dir = host_.data_dir();
  if (!state_.target || !dir) return;
  host_.begin_content_operation(
      enable ? "Enabling content…" : "Disabling content…", false,
      toggle_content_work(*dir, state_.target->id, state_.kind, item, enable));
  host_.render();
}

void InstalledTable::start_local_action(LocalAction action) {
  auto dir = host_.data_dir();
  if (!state_.target || !dir) return;
  // Import and Identify do not depend on selected rows. The other actions do, and stop here when
  // none is selected.
  const bool needs_selection = action != LocalAction::Import && action != LocalAction::Identify;
  if (needs_selection && state_.selection.empty()) return;
  if (action == LocalAction::Identify && !state_.provider_usable()) return;
  // Starting any action closes the removal question, including the removal that was just confirmed
  // there.
  state_.remove_confirmation_open = false;
  // Indexed by the numeric value of the action, so the order must follow LocalAction, and a value
  // added to that enum needs a label in the same place.
  static constexpr std::string_view labels[] = {"Importing content…", "Enabling content…",
                                                "Disabling content…", "Removing content…",
                                                "Identifying local files…"};
  host_.begin_content_operation(std::string(labels[static_cast<size_t>(action)]),
                                action == LocalAction::Identify,
                                local_content_work(work_instance(*dir, *state_.target), state_.kind,
                                                   action, selected_paths(state_), dialogs_));
  host_.render();
}

void InstalledTable::select_rows(const fs::path& path, SelectModifier modifier) {
  select_installed_content_rows(state_, path, modifier);
  host_.render();
}

// Raising the generation is what makes render_updates() rebuild its check boxes. Code that
// replaces available_updates has to raise it too, or the old boxes stay on screen.
void InstalledTable::clear_updates(bool companion_report) {
  state_.available_updates.clear();
  state_.update_selection.clear();
  if (companion_report) state_.norvale_update_output.reset();
  ++state_.updates_generation;
}

// Old results are cleared only after the guards pass, so a refused check leaves the present list
// alone. The check then takes one of two routes: a Norvale runtime, except for resource packs,
// runs its own check as an operation, and everything else goes out as a request for the target's
// compatibility.
void InstalledTable::start_update_check() {
  auto dir = host_.data_dir();
  if (state_.any_task() || !state_.provider_usable() || !host_.content_operation_allowed() || !dir)
    return;
  clear_updates();
  if (state_.target->runtime.is_norvale() && state_.kind != game::ContentKind::ResourcePack) {
    host_.begin_content_operation("Checking Norvale updates…", true,
                                  norvale_update_check_work(work_instance(*dir, *state_.target)));
    host_.render();
    return;
  }
  host_.begin_content_request("Checking updates…",
                              update_check_work(work_instance(*dir, *state_.target), state_.kind,
                                                compatibility_target(state_)));
}

void InstalledTable::start_resolve_updates() {
  auto dir = host_.data_dir();
  if (state_.any_task() || !host_.content_operation_allowed() || !dir) return;
  std::vector<game::content_install::ContentUpdate> selected;
  // Walks the found updates rather than the ticked ids, so the result keeps the list's order and
  // an id that is no longer listed is ignored. The updates are copied, because the worker must not
  // depend on a list that may be cleared.
  for (const auto& update : state_.available_updates)
    if (state_.update_selection.contains(update.entry.project_id)) selected.push_back(update);
  if (selected.empty()) return;
  host_.begin_content_request(
      "Resolving updates…", resolve_updates_work(work_instance(*dir, *state_.target), state_.kind,
                                                 compatibility_target(state_), std::move(selected),
                                                 updates_origin(state_)));
}

// Can be run at any time to match the widgets to the state. Rows are reloaded when the listing's
// generation or the icon size has changed; otherwise refresh() just repaints them. The stored
// generation starts at the largest value, so that the first listing counts as new.
void InstalledTable::render() {
  fit_narrow_columns();
  const int icon = scaled_font_px(kIconPx);
  if (model_->rowCount({}) != static_cast<int>(state_.visible_rows.size()) ||
      table_generation_ != state_.generation || model_->icon_px() != icon) {
    model_->reload();
    table_generation_ = state_.generation;
  }
  model_->refresh(host_.idle());
  // The empty message waits for a finished listing and for all tasks to end, so the table does not
  // give way to it during a scan.
  const bool empty = state_.visible_rows.empty() && state_.listing_loaded && !state_.any_task();
  installed_empty_->setVisible(empty);
  if (empty)
    installed_empty_->setText(state_.filter_text.empty()
                                  ? "No files installed. Download content or add a file."
                                  : "No installed files match your search.");
  table_->setVisible(!empty);
  // The icons follow the interface scale. The table asks for two rows and the blocks above it
  // give way first; in a page too short for both (the smallest window at a large scale) the
  // table keeps one row and the blocks one line, both scrolling, so the action rows below stay
  // whole.
  table_->setIconSize(QSize(icon, icon));
  // Leaves 10 pixels around the icon but never goes under the base height: a 20 pixel icon gives a
  // row of 30, a 28 pixel icon a row of 38.
  const int row = std::max(kRowPx, icon + 10);
  table_->verticalHeader()->setDefaultSectionSize(row);
  const int header = table_->horizontalHeader()->sizeHint().height() + 2 * table_->frameWidth();
  // With 30 pixels for header and frame and rows of 30, the table may shrink to 60 pixels and asks
  // for 90.
  table_->setMinimumHeight(header + row);
  table_->ask_height(header + 2 * row);
  notes_->setMinimumHeight(notes_->fontMetrics().lineSpacing());
  render_updates();
  confirm_->setVisible(state_.remove_confirmation_open);
  confirm_question_->setText(
      qs(fmt::format("Permanently remove {} selected files?", state_.selection.size())));
  set_enabled(confirm_remove_, host_.idle());
}

void InstalledTable::render_updates() {
  updates_box_->setVisible(!state_.available_updates.empty());
  // The boxes are rebuilt only for a new generation. A click on one renders the page while its
  // signal is still being delivered, and since ticking does not raise the generation, that box is
  // not torn down under its own handler.
  if (updates_built_ != state_.updates_generation) {
    updates_built_ = state_.updates_generation;
    clear_layout(updates_rows_);
    for (size_t i = 0; i < state_.available_updates.size(); ++i) {
      const auto& update = state_.available_updates[i];
      auto* box = new QCheckBox(
          qs(fmt::format("{} · {} → {}", update.entry.title, update.entry.version_number,
                         update.candidate.version_number)),
          updates_box_);
      box->setObjectName(qs(fmt::format("content-update{}", i)));
      // The id is captured by value, as the list may be replaced while the box exists. The signal
      // is clicked, not toggled, so the setChecked() calls below do not come back through this
      // handler.
      connect(box, &QCheckBox::clicked, this, [this, key = update.entry.project_id](bool on) {
        if (!host_.idle()) return;
        if (on)
          state_.update_selection.insert(key);
        else
          state_.update_selection.erase(key);
        host_.render();
      });
      updates_rows_->addWidget(box);
    }
  }
  const bool actions = host_.idle();
  // Box i belongs to update i, because the boxes were added in list order. Ticks are set again
  // from the state on every pass, and a box past the end of the list is skipped.
  for (int i = 0; i < updates_rows_->count(); ++i) {
    auto* box = qobject_cast<QCheckBox*>(updates_rows_->itemAt(i)->widget());
    if (!box || static_cast<size_t>(i) >= state_.available_updates.size()) continue;
    box->setChecked(state_.update_selection.contains(
        state_.available_updates[static_cast<size_t>(i)].entry.project_id));
    box->setEnabled(actions);
  }
  review_updates_->setEnabled(actions && !state_.update_selection.empty());
}

// The Enable and Image columns keep their width unless a larger interface scale makes their
// headings wider: the headings stay whole, the Name column gives up the room.
void InstalledTable::fit_narrow_columns() {
  QHeaderView* header = table_->horizontalHeader();
  const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  // With header margins of 4 pixels on each side, an Enable heading of 40 pixels needs 48 and the
  // column keeps its 64, while one of 70 pixels widens it to 78.
  for (auto [section, width] : {std::pair{0, kEnableColumnPx}, std::pair{1, kImageColumnPx}}) {
    const QString heading = model_->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    const int wanted = std::max(width, header->fontMetrics().horizontalAdvance(heading) + margins);
    if (header->sectionSize(section) != wanted) header->resizeSection(section, wanted);
  }
}

// A block shown or hidden changes the room the blocks ask for; none shown takes none.
void InstalledTable::fit_notes() {
  // Visibility is asked relative to the column. Once the whole area is hidden, isVisible() would
  // be false for every block, and the area could never come back.
  bool any = false;
  for (QWidget* block : notes_column_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    any = any || block->isVisibleTo(notes_column_);
  notes_->setVisible(any);
  // The cap follows the column's wish, so the area takes no spare height from the table. Given
  // less than that, it scrolls.
  notes_->setMaximumHeight(notes_column_->sizeHint().height());
  notes_->updateGeometry();
  place_layer();
}

// The layer keeps to the lower edge of the table, as tall as its confirmations (over the blocks
// above where the table is shorter); what it covers can be scrolled out from under it.
void InstalledTable::place_layer() {
  bool open = false;
  for (QWidget* block : layer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    open = open || block->isVisibleTo(layer_);
  QWidget* host = layer_->parentWidget();
  // The layer is not a child of the installed widget, so it has to be closed here when that widget
  // is hidden. The host must be an ancestor of it, which mapTo() below needs too.
  open = open && installed_->isVisibleTo(host);
  int covered_table = 0, covered_notes = 0;
  if (open) {
    const int width = installed_->width();
    // Applies pending layout changes first, so that a confirmation shown or hidden just now is
    // counted in the height. The height is then taken for the actual width where wrapped text
    // makes it depend on that.
    layer_->layout()->activate();
    int height =
        layer_->hasHeightForWidth() ? layer_->heightForWidth(width) : layer_->sizeHint().height();
    const QPoint origin = installed_->mapTo(host, QPoint(0, 0));
    const int bottom = origin.y() + installed_->height();
    // Limits the layer to the space between the host's top and the table's lower edge. With that
    // edge at 400 and 60 wanted, it starts at 340; with the edge at 50 it starts at 0 and is 50
    // high.
    height = std::min(height, bottom);
    const QRect placed(origin.x(), bottom - height, width, height);
    if (layer_->geometry() != placed) layer_->setGeometry(placed);
    // What the layer covers, in the table's own coordinates.
    const QRect edge = placed.translated(-origin);
    // Measures how much of a view's lower part is under the layer. If the layer starts at 340, a
    // table reaching down to 400 is covered by 60, and blocks ending at 100 give -240, which is
    // clamped to 0. The 1 is added because QRect::bottom() names the last row inside the
    // rectangle.
    const auto covered = [&](QWidget* view) {
      if (view->isHidden()) return 0;
      const int bottom = view->geometry().bottom() + 1;
      return std::clamp(bottom - edge.top(), 0, view->height());
    };
    const int header = table_->horizontalHeader()->height() + 2 * table_->frameWidth();
    // The reserved room may not exceed what lies below the header: a table 80 high with 30 for
    // header and frame gives up at most 50.
    covered_table = std::min(covered(table_), std::max(0, table_->height() - header));
    covered_notes = covered(notes_);
  }
  layer_->setVisible(open);
  if (open) layer_->raise();
  // Also runs when nothing is open, with zero, which gives the reserved room back.
  table_->leave_bottom(covered_table);
  // The blocks above keep their height under the layer instead of being squeezed into what it
  // leaves, so nothing in them moves: the covered part scrolls.
  notes_column_->setMinimumHeight(
      covered_notes > 0 ? std::max(notes_column_->minimumHeight(), notes_column_->height()) : 0);
  notes_->leave_bottom(covered_notes);
}

void InstalledTable::scroll_to_top() { table_->scrollToTop(); }

}  // namespace vantor::ui::content
