#include "ui/content/content_page.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <system_error>

#include "game/content/storage.h"
#include "platform/thread.h"
#include "ui/content/content_widgets.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/content/picker/content_picker.h"
#include "ui/content/picker/download_review.h"
#include "ui/content/picker_state.h"
#include "ui/content_file_dialog.h"
#include "ui/item_roles.h"
#include "ui/model/view_workers.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"
#include "ui/ui_thread.h"
#include "ui/windows.h"

namespace vantor::ui::content {

namespace {

constexpr std::string_view kOperationRefused =
    "Stop the instance or finish its current operation before changing content.";
constexpr size_t kShownTransfers = 32;
constexpr const char* kFolderThread = "vantor-content-folder";
constexpr std::string_view kFolderFailed = "Could not open the folder: ";

std::mutex& save_hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
SaveFileDialog& save_hook() {
  static SaveFileDialog hook;
  return hook;
}

// The native save dialog, on the UI thread; the worker waits for the answer.
std::optional<fs::path> ask_save_path(QPointer<QWidget> parent, const std::string& name) {
  {
    std::lock_guard lock(save_hook_mutex());
    if (save_hook()) return save_hook()(name);
  }
  const std::optional<QString> path = answer_on_ui_thread([parent, name] {
    return QFileDialog::getSaveFileName(parent.data(), "Export content list", qs(name),
                                        "Text file (*.txt)");
  });
  if (!path || path->isEmpty()) return std::nullopt;
  return fs::path(path->toStdString());
}

game::ContentKind game_kind(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mods:
      return game::ContentKind::Mod;
    case ContentKind::ResourcePacks:
      return game::ContentKind::ResourcePack;
    case ContentKind::ShaderPacks:
      return game::ContentKind::Shader;
  }
  return game::ContentKind::Mod;
}

ContentKind view_kind(game::ContentKind kind) {
  switch (kind) {
    case game::ContentKind::Mod:
      return ContentKind::Mods;
    case game::ContentKind::ResourcePack:
      return ContentKind::ResourcePacks;
    case game::ContentKind::Shader:
      return ContentKind::ShaderPacks;
  }
  return ContentKind::Mods;
}

// A scroll area of limited height around a label, so long texts scroll instead of growing.
QScrollArea* limited_scroll(QWidget* parent, const char* id, QLabel* inner, int height) {
  auto* scroll = plain_scroll(parent, id);
  scroll->setMaximumHeight(height);
  scroll->setWidget(inner);
  scroll->hide();
  return scroll;
}

int percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

// One result row of the catalog: activating it opens its project.
class HitRow final : public ActivatableRow {
 public:
  HitRow(const CatalogHit& hit, bool open, bool compact, std::function<void()> activate,
         QWidget* parent)
      : ActivatableRow(std::move(activate), parent) {
    setObjectName(qs("content-hit-" + hit.project_id));
    setAccessibleName(qs(hit.title));
    setToolTip(qs(hit.title + "\n" + hit.description));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    const CardColours colours = card_colours(QApplication::palette(), open, open);
    setStyleSheet(QStringLiteral("HitRow, QFrame#%1 { border: 1px solid %2; border-radius: 6px;"
                                 " background: %3; }")
                      .arg(objectName(), colours.outline.name(), colours.fill.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(2);
    auto* top = new QHBoxLayout;
    auto* title = plain_label(this, "content-hit-title");
    title->setText(qs(hit.title));
    style_semibold(*title);
    top->addWidget(title);
    if (!compact && !hit.author.empty()) {
      auto* author = muted_label(this, "content-hit-author");
      author->setWordWrap(false);
      author->setText(qs("by " + hit.author));
      top->addWidget(author);
    }
    top->addStretch(1);
    column->addLayout(top);
    auto* below = muted_label(this, "content-hit-description");
    below->setText(compact ? qs(hit.author + " · " + hit.description) : qs(hit.description));
    column->addWidget(below);
  }
};

// Resolves, creates when missing, and opens the content or configuration folder; runs on the
// folder worker, since the folders may sit on a slow or stalled disk. None on success.
std::optional<std::string> open_content_folder(const fs::path& dir, uint64_t id,
                                               game::ContentKind kind, bool configs,
                                               const FolderOpener& opener) {
  // A new instance has no content or configuration folder yet: it is made on the way.
  Result<std::optional<fs::path>> folder = std::nullopt;
  if (configs) {
    auto game = game::content::resolve_instance_storage(dir, id, true);
    folder = game ? (*game ? game::content::ensure_real_directory(**game / "config", true)
                           : Result<std::optional<fs::path>>(std::nullopt))
                  : Result<std::optional<fs::path>>(std::unexpected(std::move(game.error())));
  } else {
    folder = game::content::active_content_dir(dir, id, kind, true);
  }
  Status opened = !folder    ? Status(std::unexpected(std::move(folder.error())))
                  : !*folder ? Status(fail("the instance has no game folder"))
                             : opener(**folder);
  if (!opened) return std::string(kFolderFailed) + opened.error().full_text();
  return std::nullopt;
}

bool same_record(const ls::Instance& a, const ls::Instance& b) {
  return a.id == b.id && a.loader == b.loader && a.version == b.version &&
         a.loader_version == b.loader_version && a.runtime == b.runtime;
}

}  // namespace

void set_save_file_hook(SaveFileDialog hook) {
  std::lock_guard lock(save_hook_mutex());
  save_hook() = std::move(hook);
}

// The installed table's rows: the visible rows of the page's listing.
class InstalledModel final : public QAbstractTableModel {
 public:
  InstalledModel(ContentPage& page, QObject* parent) : QAbstractTableModel(parent), page_(page) {}

  void reload() {
    beginResetModel();
    icons_.clear();
    for (const auto& item : page_.state().items) {
      if (!item.icon) continue;
      QPixmap pixmap;
      if (pixmap.loadFromData(reinterpret_cast<const uchar*>(item.icon->data()),
                              static_cast<uint>(item.icon->size())))
        icons_[item.path] = pixmap.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    endResetModel();
  }
  void refresh(bool allowed) {
    allowed_ = allowed;
    if (rowCount({}) > 0) emit dataChanged(index(0, 0), index(rowCount({}) - 1, 4));
  }
  const ContentItem* item(int row) const {
    const auto& state = page_.state();
    if (row < 0 || static_cast<size_t>(row) >= state.visible_rows.size()) return nullptr;
    return &state.items[state.visible_rows[static_cast<size_t>(row)]];
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(page_.state().visible_rows.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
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
          return launcher_icon("package", kMutedText).pixmap(20, 20);
        }
        return {};
      case Qt::ToolTipRole:
        return qs(row->title + "\n" + row->version + "\n" + row->file_name);
      case Qt::AccessibleTextRole:
        if (column == 0) return qs("Enable " + row->title);
        return {};
      case Qt::BackgroundRole:
        if (page_.state().selection.contains(row->path))
          return card_colours(QApplication::palette(), true, false).fill;
        return {};
      case kRowSelectedRole:
        return page_.state().selection.contains(row->path);
      case Qt::ForegroundRole:
        if (!row->enabled && column >= 2) return kMutedText;
        return {};
      case Qt::TextAlignmentRole:
        if (column == 4) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags out = Qt::ItemIsEnabled;
    if (index.column() == 0 && allowed_) out |= Qt::ItemIsUserCheckable;
    return out;
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    const ContentItem* row = item(index.row());
    if (!row || role != Qt::CheckStateRole || index.column() != 0 || !allowed_) return false;
    const bool enable = value.toInt() == Qt::Checked;
    const auto path = row->path;
    // The toggle starts an operation that redraws the table; leave the model's call first.
    QMetaObject::invokeMethod(
        this, [this, path, enable] { page_.start_toggle_content(path, enable); },
        Qt::QueuedConnection);
    return true;
  }

 private:
  ContentPage& page_;
  bool allowed_ = false;
  std::map<fs::path, QPixmap> icons_;
};

ContentPage::ContentPage(Launcher& view, FolderOpener opener)
    : PageWidget(view),
      dialogs_(std::make_shared<QtFileDialogs>(this)),
      opener_(opener ? std::move(opener) : system_folder_opener()) {
  build();
  if (view.window_kind().kind == WindowKind::ContentBrowser) {
    // A content browser shows the picker in place of the page's own body; the picker takes
    // the parts the two share (title, search, feedback) into its own tree.
    results_scroll_->setObjectName("content-result-pages");
    picker_ = new ContentPicker(*this, this);
    static_cast<QBoxLayout*>(layout())->addWidget(picker_, 1);
    page_->hide();
  }
}

ContentPage::~ContentPage() = default;

PickerParts ContentPage::picker_parts() const {
  return {title_,
          search_,
          search_button_,
          policy_,
          ftb_,
          {error_scroll_, notice_scroll_, status_row_, progress_, detail_, secondary_,
           downloads_summary_, files_scroll_},
          results_count_,
          results_empty_};
}

void ContentPage::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 12, 16, 12);
  empty_target_ = plain_label(this, "content-no-target");
  empty_target_->setText("Select an instance to manage content.");
  outer->addWidget(empty_target_);
  page_ = new QWidget(this);
  outer->addWidget(page_, 1);
  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  title_ = plain_label(page_, "content-title");
  style_semibold(*title_, 18);
  column->addWidget(title_);
  policy_ = make_alert(page_, "content-policy", true);
  column->addWidget(policy_);
  ftb_ = make_alert(page_, "content-ftb", false);
  ftb_->setText("FTB instances support local files only.");
  column->addWidget(ftb_);

  // Feedback column.
  error_ = make_alert(nullptr, "content-error", true);
  error_->show();
  error_scroll_ = limited_scroll(page_, "content-error-scroll", error_, 96);
  column->addWidget(error_scroll_);
  notice_ = make_alert(nullptr, "content-notice", false);
  notice_->show();
  notice_scroll_ = limited_scroll(page_, "content-notice-scroll", notice_, 96);
  column->addWidget(notice_scroll_);
  status_row_ = new QWidget(page_);
  auto* status_line = new QHBoxLayout(status_row_);
  status_line->setContentsMargins(0, 0, 0, 0);
  busy_ = new QProgressBar(status_row_);
  busy_->setObjectName("content-busy");
  busy_->setRange(0, 0);
  busy_->setFixedSize(48, 8);
  busy_->setTextVisible(false);
  status_ = plain_label(status_row_, "content-status");
  cancel_ = make_button(status_row_, "content-cancel", "Cancel");
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_content_page_work(); });
  status_line->addWidget(busy_);
  status_line->addWidget(status_, 1);
  status_line->addWidget(cancel_);
  column->addWidget(status_row_);
  progress_ = new QProgressBar(page_);
  progress_->setObjectName("content-progress");
  progress_->setTextVisible(false);
  progress_->setFixedHeight(8);
  column->addWidget(progress_);
  detail_ = muted_label(page_, "content-progress-detail");
  column->addWidget(detail_);
  secondary_ = muted_label(page_, "content-progress-secondary");
  column->addWidget(secondary_);
  downloads_summary_ = muted_label(page_, "content-downloads-summary");
  column->addWidget(downloads_summary_);
  auto* files = new QWidget;
  files_ = new QVBoxLayout(files);
  files_->setContentsMargins(0, 0, 0, 0);
  files_->setSpacing(2);
  files_scroll_ = plain_scroll(page_, "content-download-files");
  files_scroll_->setMaximumHeight(140);
  // As tall as its rows up to that height, with no gap under a short list.
  files_scroll_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  files_scroll_->setWidget(files);
  column->addWidget(files_scroll_);

  body_ = new QStackedWidget(page_);
  column->addWidget(body_, 1);

  // Installed mode: the removal confirmation over the table.
  installed_ = new QWidget(body_);
  auto* installed_column = new QVBoxLayout(installed_);
  installed_column->setContentsMargins(0, 0, 0, 0);
  updates_box_ = new QFrame(installed_);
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
  installed_column->addWidget(updates_box_);
  // The companion check's report, as sent, in a plain-text block it cannot break out of.
  norvale_updates_ = new QFrame(installed_);
  norvale_updates_->setObjectName("content-norvale-updates");
  style_info_alert(*norvale_updates_);
  auto* norvale_column = new QVBoxLayout(norvale_updates_);
  norvale_output_ = new ReadmeView(norvale_updates_);
  norvale_output_->setObjectName("norvale-update-output");
  norvale_output_->setAccessibleName("Norvale update check");
  norvale_output_->setOpenLinks(false);
  norvale_output_->setFrameShape(QFrame::NoFrame);
  norvale_output_->setMaximumHeight(160);
  // The report keeps its own height when the table below is empty or hidden.
  norvale_updates_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  norvale_output_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  norvale_column->addWidget(norvale_output_);
  norvale_update_ = make_button(norvale_updates_, "content-norvale-update",
                                "Update enabled content", "refresh-cw");
  connect(norvale_update_, &QPushButton::clicked, this, [this] {
    if (!idle()) return;
    state_.norvale_update_confirmation_open = true;
    render();
  });
  norvale_column->addWidget(norvale_update_, 0, Qt::AlignLeft);
  installed_column->addWidget(norvale_updates_);
  confirm_ = new QFrame(installed_);
  confirm_->setObjectName("content-remove-confirmation");
  style_info_alert(*confirm_);
  auto* confirm_row = new QHBoxLayout(confirm_);
  confirm_question_ = plain_label(confirm_, "content-remove-question");
  keep_ = make_button(confirm_, "content-keep-files", "Keep files");
  confirm_remove_ = make_button(confirm_, "content-confirm-remove", "Remove files", "trash-2");
  connect(keep_, &QPushButton::clicked, this, [this] {
    state_.remove_confirmation_open = false;
    render();
  });
  connect(confirm_remove_, &QPushButton::clicked, this,
          [this] { start_local_content_action(LocalAction::Remove); });
  confirm_row->addWidget(confirm_question_, 1);
  confirm_row->addWidget(keep_);
  confirm_row->addWidget(confirm_remove_);
  installed_column->addWidget(confirm_);
  norvale_confirm_ = new QFrame(installed_);
  norvale_confirm_->setObjectName("content-norvale-update-confirmation");
  style_info_alert(*norvale_confirm_);
  auto* norvale_row = new QHBoxLayout(norvale_confirm_);
  auto* norvale_question = plain_label(norvale_confirm_, "content-norvale-update-question", true);
  norvale_question->setText("Update enabled content to the latest compatible releases?");
  auto* norvale_cancel = make_button(norvale_confirm_, "content-cancel-norvale-update", "Cancel");
  connect(norvale_cancel, &QPushButton::clicked, this, [this] {
    state_.norvale_update_confirmation_open = false;
    render();
  });
  norvale_confirm_update_ =
      make_button(norvale_confirm_, "content-confirm-norvale-update", "Update content");
  connect(norvale_confirm_update_, &QPushButton::clicked, this,
          [this] { start_norvale_content_update(); });
  norvale_row->addWidget(norvale_question, 1);
  norvale_row->addWidget(norvale_cancel);
  norvale_row->addWidget(norvale_confirm_update_);
  installed_column->addWidget(norvale_confirm_);
  table_ = new QTableView(installed_);
  table_->setObjectName("installed-content-table");
  table_->setAccessibleName("Installed content table");
  model_ = new InstalledModel(*this, table_);
  table_->setModel(model_);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(30);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setIconSize(QSize(20, 20));
  table_->verticalScrollBar()->setObjectName("installed-content-vertical-scrollbar");
  auto* header = table_->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->resizeSection(0, 64);
  header->resizeSection(1, 56);
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  header->resizeSection(3, 160);
  header->resizeSection(4, 90);
  connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    const ContentItem* item = model_->item(index.row());
    if (!item) return;
    const auto mods = QGuiApplication::keyboardModifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool control = mods & (Qt::ControlModifier | Qt::MetaModifier);
    select_rows(item->path, shift     ? (control ? SelectModifier::RangeAdd : SelectModifier::Range)
                            : control ? SelectModifier::Toggle
                                      : SelectModifier::None);
  });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    const ContentItem* item = model_->item(index.row());
    if (item && item->project_id && !state_.operation_task)
      request_project_details(*item->project_id);
  });
  table_->installEventFilter(this);
  installed_column->addWidget(table_, 1);
  installed_empty_ = plain_label(installed_, "installed-content-empty", true);
  installed_empty_->setAlignment(Qt::AlignCenter);
  installed_empty_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  installed_column->addWidget(installed_empty_);
  body_->addWidget(installed_);

  // Catalog mode.
  results_scroll_ = plain_scroll(body_, "content-results");
  results_ = new QWidget;
  auto* results_column = new QVBoxLayout(results_);
  results_column->setContentsMargins(0, 0, 4, 0);
  auto* summary = new QHBoxLayout;
  auto* projects = plain_label(results_, "content-projects-label");
  projects->setText("Projects");
  style_semibold(*projects);
  results_count_ = muted_label(results_, "content-result-count");
  summary->addWidget(projects);
  summary->addWidget(results_count_, 1);
  results_column->addLayout(summary);
  results_rows_ = new QVBoxLayout;
  results_rows_->setSpacing(6);
  results_column->addLayout(results_rows_);
  results_empty_ = plain_label(results_, "content-results-empty", true);
  results_empty_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  results_column->addWidget(results_empty_);
  pager_ = new QWidget(results_);
  auto* pager = new QHBoxLayout(pager_);
  pager->setContentsMargins(0, 0, 0, 0);
  range_ = plain_label(pager_, "content-range");
  previous_ = make_button(pager_, "content-previous", "Previous");
  next_ = make_button(pager_, "content-next", "Next");
  connect_pager(previous_, next_);
  pager->addWidget(range_, 1);
  pager->addWidget(previous_);
  pager->addWidget(next_);
  results_column->addWidget(pager_);
  results_column->addStretch(1);
  results_scroll_->setWidget(results_);
  body_->addWidget(results_scroll_);

  // Project detail.
  project_ = new QWidget(body_);
  body_->addWidget(project_);
  // Review.
  review_ = new QWidget(body_);
  body_->addWidget(review_);

  search_ = new QLineEdit(page_);
  search_->setObjectName("content-search-input");
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_.search_text = to_std(text);
    if (!state_.catalog_mode) {
      apply_installed_filter(state_, state_.search_text);
      table_->scrollToTop();
    }
    render();
  });
  connect(search_, &QLineEdit::returnPressed, this, [this] {
    if (state_.catalog_mode) start_catalog_search(0);
  });
  column->addWidget(search_);

  // Action bar: one run of buttons that wraps onto further lines where the window is too
  // narrow for it, so every button stays whole and nothing scrolls sideways.
  actions_bar_ = new QWidget(page_);
  actions_bar_->setObjectName("content-action-scroll");
  auto* bar = actions_bar_;
  auto* flow = new FlowLayout(bar);
  download_ = make_button(bar, "content-download", "Download Mods", "download");
  connect(download_, &QPushButton::clicked, this, [this] { open_download_view(); });
  check_updates_ = make_button(bar, "content-check-updates", "Check for Updates", "refresh-cw");
  connect(check_updates_, &QPushButton::clicked, this, [this] { start_content_update_check(); });
  change_version_ = make_button(bar, "content-change-version", "Change Version");
  connect(change_version_, &QPushButton::clicked, this, [this] {
    auto project = single_selected_project(state_);
    if (!project || !state_.target) return;
    open_selected_project(*project);
  });
  import_ = make_button(bar, "content-import", "Add File", "plus");
  connect(import_, &QPushButton::clicked, this,
          [this] { start_local_content_action(LocalAction::Import); });
  remove_ = make_button(bar, "content-remove", "Remove", "trash-2");
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (!idle() || state_.selection.empty()) return;
    state_.remove_confirmation_open = true;
    render();
  });
  enable_ = make_button(bar, "content-enable", "Enable");
  connect(enable_, &QPushButton::clicked, this,
          [this] { start_local_content_action(LocalAction::Enable); });
  disable_ = make_button(bar, "content-disable", "Disable");
  connect(disable_, &QPushButton::clicked, this,
          [this] { start_local_content_action(LocalAction::Disable); });
  homepage_ = make_button(bar, "content-homepage", "View Homepage", "external-link");
  connect(homepage_, &QPushButton::clicked, this, [this] {
    if (auto project = single_selected_project(state_); project && state_.provider_usable())
      if (auto address = content_homepage(state_, *project, norvale_catalog_sites().web_site))
        session().open_address(*address);
  });
  export_ = make_button(bar, "content-export-list", "Export List", "file-text");
  connect(export_, &QPushButton::clicked, this, [this] { start_list_export(); });
  refresh_ = make_button(bar, "content-refresh", "Refresh", "refresh-cw");
  connect(refresh_, &QPushButton::clicked, this, [this] { start_installed_content_scan(); });
  identify_ = make_button(bar, "content-identify", "Identify Files", "search");
  connect(identify_, &QPushButton::clicked, this,
          [this] { start_local_content_action(LocalAction::Identify); });
  installed_actions_ = {download_, check_updates_, change_version_, import_, remove_,
                        enable_,   disable_,       homepage_,       export_, refresh_};
  for (QWidget* w : installed_actions_) flow->addWidget(w);
  flow->addWidget(identify_);

  installed_button_ = make_button(bar, "content-installed", "Installed", "arrow-left");
  connect(installed_button_, &QPushButton::clicked, this, [this] { show_installed_content(); });
  search_button_ = make_button(bar, "content-search", "Search", "search");
  connect(search_button_, &QPushButton::clicked, this, [this] { start_catalog_search(0); });
  compatible_ = new QCheckBox("Compatible only", bar);
  compatible_->setObjectName("content-compatible");
  connect(compatible_, &QCheckBox::clicked, this, [this](bool on) {
    state_.compatible_only = on;
    start_catalog_search(0);
  });
  catalog_actions_ = {installed_button_, search_button_, compatible_};
  for (QWidget* w : catalog_actions_) flow->addWidget(w);
  // The engine choice stays one piece: its label beside its three buttons.
  engines_ = new QWidget(bar);
  auto* engine_row = new QHBoxLayout(engines_);
  engine_row->setContentsMargins(0, 0, 0, 0);
  auto* engine_label = plain_label(engines_);
  engine_label->setText("Shader engine");
  engine_row->addWidget(engine_label);
  for (auto [value, label] : {std::pair{"iris", "Iris"}, std::pair{"optifine", "OptiFine"},
                              std::pair{"canvas", "Canvas"}}) {
    auto* button = make_button(engines_, nullptr, label);
    button->setObjectName(qs(std::string("content-engine-") + value));
    button->setCheckable(true);
    connect(button, &QPushButton::clicked, this, [this, engine = std::string(value)] {
      state_.shader_engine = engine;
      state_.review_plan.reset();
      state_.plan_origin.reset();
      start_catalog_search(0);
    });
    engine_buttons_.push_back(button);
    engine_row->addWidget(button);
  }
  flow->addWidget(engines_);
  folder_ = make_button(bar, "content-folder", "View Folder", "folder");
  connect(folder_, &QPushButton::clicked, this, [this] { open_folder(false); });
  configs_ = make_button(bar, "content-configs", "View Configs", "settings");
  connect(configs_, &QPushButton::clicked, this, [this] { open_folder(true); });
  flow->addWidget(folder_);
  flow->addWidget(configs_);
  column->addWidget(actions_bar_);
}

// --- Page life -----------------------------------------------------------------------------

void ContentPage::entered(const LauncherPage& page) {
  shown_ = true;
  if (picker_) {
    open_content_view(game_kind(view().content_kind), std::nullopt);
    render();
    return;
  }
  select_content_instance(page.instance);
  switch_content_kind(game_kind(view().content_kind));
  render();
}

void ContentPage::leaving(const LauncherPage&) {
  shown_ = false;
  cancel_content_requests();
}

QWidget* ContentPage::search_field() { return search_; }
QWidget* ContentPage::focus_target() { return search_; }

bool ContentPage::step_back() {
  if (state_.operation_task) return false;
  if (state_.review_plan) {
    state_.review_plan.reset();
    state_.plan_origin.reset();
    state_.review_revision.reset();
    render();
    return true;
  }
  if (state_.project) {
    clear_project_details();
    return true;
  }
  if (state_.catalog_mode) {
    show_installed_content();
    return true;
  }
  return false;
}

void ContentPage::cancel_work() {
  cancel_content_requests();
  if (state_.operation_task && state_.operation_task->cancellable())
    state_.operation_task->cancel();
}

// A dialog of the window, or any other modal one (a file dialog, say), other than the window.
bool ContentPage::dialog_open() const {
  QWidget* own = window();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != own) return true;
  for (const QDialog* dialog : own->findChildren<QDialog*>())
    if (dialog->isVisible()) return true;
  return false;
}

bool ContentPage::intercept_close() {
  if (!picker_ || view().content_operation_running) return false;
  if (state_.picker.review.open) {
    // A close with the review open closes only the review.
    if (const auto& close_review = download_review_hooks().close_review)
      close_review(*this);
    else
      state_.picker.review.open = false;
    render();
    return true;
  }
  if (state_.picker.queue.empty()) return false;
  // One question at a time; a dialog already open (a file dialog, say) keeps the window.
  if (dialog_open()) return true;
  auto* box =
      new QMessageBox(QMessageBox::Warning, "Discard downloads?",
                      qs(fmt::format("{} selected project(s) will be removed from the queue.",
                                     state_.picker.queue.size())),
                      QMessageBox::Cancel, this);
  box->setObjectName("discard-downloads-dialog");
  QPushButton* discard = box->addButton("Discard", QMessageBox::DestructiveRole);
  discard->setObjectName("discard-downloads");
  style_message_box_heading(*box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<ContentPage> weak(this);
  connect(box, &QMessageBox::buttonClicked, this, [weak, discard](QAbstractButton* button) {
    if (button != discard || !weak) return;
    Launcher& view = weak->view();
    if (view.try_close_window() && view.window_handle()) view.window_handle()->force_close();
  });
  box->open();
  return true;
}

// Enter and Space on the focused row select it as a click would; Enter also opens its project.
bool ContentPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter || key->key() == Qt::Key_Space) {
      const ContentItem* item = model_->item(table_->currentIndex().row());
      if (!item) return false;
      const auto mods = key->modifiers();
      const bool shift = mods & Qt::ShiftModifier;
      const bool control = mods & (Qt::ControlModifier | Qt::MetaModifier);
      const auto path = item->path;
      const auto project = item->project_id;
      select_rows(path, shift     ? (control ? SelectModifier::RangeAdd : SelectModifier::Range)
                        : control ? SelectModifier::Toggle
                                  : SelectModifier::None);
      if (enter && project && !state_.operation_task) request_project_details(*project);
      return true;
    }
  }
  return PageWidget::eventFilter(watched, event);
}

void ContentPage::sync(const SessionEvent&) {
  track_target();
  drain();
  take_folder_answers();
  render();
}

// --- Guards ------------------------------------------------------------------------------

std::optional<fs::path> ContentPage::data_dir() const {
  if (auto* service = session().game_service()) return service->data_dir();
  return std::nullopt;
}

std::optional<uint64_t> ContentPage::revision() const {
  if (!state_.target) return std::nullopt;
  return session().content_revision(state_.target->id);
}

bool ContentPage::content_operation_allowed() const {
  const Session& session = this->session();
  if (!state_.target) return false;
  const ls::Instance* instance = session.find_instance(state_.target->id);
  if (!instance || !same_record(*instance, *state_.target)) return false;
  return !session.read_only() && !session.instance_being_created() &&
         !session.instance_operation_running() && !session.content_operation_running() &&
         !session.job_active() && !state_.operation_task;
}

bool ContentPage::idle() const {
  return content_operation_allowed() && !state_.scan_task && !state_.request_task;
}

const game::modrinth::Version* ContentPage::selected_version() const {
  if (!state_.project || !state_.selected_version_id) return nullptr;
  for (const auto& version : state_.project->versions)
    if (version.id == *state_.selected_version_id) return &version;
  return nullptr;
}

std::optional<std::string> ContentPage::selected_version_blocker() const {
  if (state_.any_task()) return "Wait for the current operation to finish.";
  if (!content_operation_allowed())
    return "Stop the instance or finish its current operation before installing content.";
  if (!state_.provider_usable())
    return "Online content integration is unavailable for this instance.";
  if (!state_.target || !state_.project) return std::nullopt;
  if (const auto& norvale = state_.project->norvale)
    return game::norvale_catalog::pick_norvale_release(norvale->project, norvale->revision);
  if (state_.kind == game::ContentKind::Mod && state_.target->loader == ls::Loader::Vanilla &&
      !state_.target->runtime.is_norvale())
    return "Choose Fabric, Forge, or NeoForge before installing mods.";
  if (!game::modrinth::supports_client_side(state_.project->project))
    return "This project does not support a Minecraft client.";
  const auto* version = selected_version();
  if (version &&
      game::modrinth::version_fits_instance(*version, compatibility_target(state_), state_.kind) &&
      game::modrinth::primary_installable_file(*version))
    return std::nullopt;
  return "Choose a compatible version with a verified download.";
}

// --- Starters ----------------------------------------------------------------------------

void ContentPage::cancel_content_requests() {
  state_.request_task.reset();
  state_.more_task.reset();
  state_.scan_task.reset();
  state_.request_revision.reset();
  state_.scan_revision.reset();
  state_.pending.reset();
}

void ContentPage::begin_content_operation(const std::string& label, bool cancellable,
                                          ContentWork work) {
  if (!content_operation_allowed()) {
    state_.error = std::string(kOperationRefused);
    render();
    return;
  }
  cancel_content_requests();
  state_.error.reset();
  state_.notice.reset();
  state_.progress = ContentProgress{label, {}, {}, 0, 0, {}};
  view().content_operation_running = true;
  state_.operation_task =
      start_content_worker(label, cancellable, session().waker(), std::move(work));
  session().start_content_operation();
}

void ContentPage::begin_content_request(const std::string& label, ContentWork work) {
  state_.request_task.reset();
  state_.request_revision = revision();
  state_.error.reset();
  state_.notice.reset();
  state_.request_task = start_content_worker(label, true, session().waker(), std::move(work));
  render();
}

void ContentPage::start_installed_content_scan() {
  auto dir = data_dir();
  if (state_.operation_task || !state_.target || !dir) return;
  std::optional<ls::InstanceProvider> recorded;
  const auto& providers = session().workspace().instance_providers;
  if (auto it = providers.find(state_.target->id); it != providers.end()) recorded = it->second;
  state_.listing_loaded = false;
  const uint64_t current = *revision();
  if (current != state_.known_revision) {
    state_.review_plan.reset();
    state_.plan_origin.reset();
    state_.review_revision.reset();
    clear_updates();
    state_.known_revision = current;
  }
  state_.scan_revision = current;
  state_.scan_task =
      start_content_worker("Reading installed content…", true, session().waker(),
                           installed_scan_work(*dir, state_.target->id, state_.kind, recorded));
  render();
}

void ContentPage::start_catalog_search(uint32_t offset) {
  if (state_.operation_task) return;
  state_.more_task.reset();
  state_.load_more_error.reset();
  last_search_.reset();
  if (!state_.listing_loaded) {
    state_.pending = PendingRequest{PendingRequest::Kind::Search, offset, {}};
    if (!state_.scan_task) start_installed_content_scan();
    return;
  }
  state_.pending.reset();
  if (!state_.provider_usable()) return;
  auto dir = data_dir();
  if (!dir || !state_.target) return;
  // The browser's preview outlives its searches; the page's open project closes for its
  // results.
  if (!picker_) state_.project.reset();
  state_.results.clear();
  state_.results_loaded = false;
  ++state_.generation;
  const std::string text = to_std(QString::fromStdString(state_.search_text).trimmed());
  const std::string sort(
      kSortChoices[std::min<size_t>(state_.picker.sort, kSortChoices.size() - 1)].key);
  const bool companion = state_.target->runtime.is_norvale();
  const bool norvale = state_.use_norvale_catalog;
  if (picker_) {
    last_search_ = LastSearch{
        text, state_.compatible_only, compatibility_target(state_), companion, sort, norvale};
    state_.has_more = false;
  }
  begin_content_request(
      "Searching catalog…",
      catalog_search_work(work_instance(*dir, *state_.target), state_.kind, state_.compatible_only,
                          text, compatibility_target(state_), companion, offset, sort, norvale));
}

void ContentPage::request_project_details(const std::string& project_id) {
  if (state_.operation_task) return;
  if (!state_.listing_loaded) {
    state_.pending = PendingRequest{PendingRequest::Kind::Project, 0, project_id};
    if (!state_.scan_task) start_installed_content_scan();
    return;
  }
  state_.pending.reset();
  auto dir = data_dir();
  if (!state_.provider_usable() || !dir || !state_.target) return;
  state_.project.reset();
  state_.selected_version_id.reset();
  state_.catalog_mode = true;
  // Companion catalog projects are judged against the instance's companion build.
  std::optional<game::norvale::Build> build;
  if (state_.use_norvale_catalog && state_.target->runtime.build())
    build = *state_.target->runtime.build();
  begin_content_request("Loading project…",
                        project_load_work(work_instance(*dir, *state_.target), state_.kind,
                                          project_id, std::move(build)));
}

void ContentPage::run_pending_content_request() {
  if (!state_.listing_loaded || state_.operation_task || !state_.pending) return;
  PendingRequest pending = std::move(*state_.pending);
  state_.pending.reset();
  if (!state_.provider_usable()) return;
  if (pending.kind == PendingRequest::Kind::Search)
    start_catalog_search(pending.offset);
  else
    request_project_details(pending.project_id);
}

void ContentPage::start_toggle_content(const fs::path& item, bool enable) {
  auto dir = data_dir();
  if (!state_.target || !dir) return;
  begin_content_operation(enable ? "Enabling content…" : "Disabling content…", false,
                          toggle_content_work(*dir, state_.target->id, state_.kind, item, enable));
  render();
}

void ContentPage::start_local_content_action(LocalAction action) {
  auto dir = data_dir();
  if (!state_.target || !dir) return;
  const bool needs_selection = action != LocalAction::Import && action != LocalAction::Identify;
  if (needs_selection && state_.selection.empty()) return;
  if (action == LocalAction::Identify && !state_.provider_usable()) return;
  state_.remove_confirmation_open = false;
  static constexpr std::string_view labels[] = {"Importing content…", "Enabling content…",
                                                "Disabling content…", "Removing content…",
                                                "Identifying local files…"};
  begin_content_operation(std::string(labels[static_cast<size_t>(action)]),
                          action == LocalAction::Identify,
                          local_content_work(work_instance(*dir, *state_.target), state_.kind,
                                             action, selected_paths(state_), dialogs_));
  render();
}

void ContentPage::start_list_export() {
  if (state_.any_task() || state_.items.empty()) return;
  const std::string name = std::string(game::content_kind_folder(state_.kind)) + "-list.txt";
  QPointer<QWidget> parent(window());
  begin_content_request(
      "Exporting content list…",
      list_export_work(name, content_list_text(state_.items),
                       [parent](const std::string& file) { return ask_save_path(parent, file); }));
}

void ContentPage::install_selected_project() {
  if (auto blocker = selected_version_blocker()) {
    state_.error = *blocker;
    render();
    return;
  }
  auto dir = data_dir();
  if (dir && state_.target && state_.project && state_.project->norvale) {
    begin_content_operation("Installing Norvale content…", true,
                            norvale_install_work(work_instance(*dir, *state_.target), state_.kind,
                                                 state_.project->project.id));
    render();
    return;
  }
  const auto* version = selected_version();
  if (!dir || !state_.target || !state_.project || !version) return;
  ReviewOrigin origin{
      state_.project->project.id, version->id, state_.include_optional_dependencies, {}};
  begin_content_request("Resolving dependencies…",
                        resolve_dependencies_work(work_instance(*dir, *state_.target), state_.kind,
                                                  compatibility_target(state_), *version,
                                                  state_.include_optional_dependencies, origin));
}

void ContentPage::install_reviewed_content() {
  auto dir = data_dir();
  if (!dir || !state_.target || !state_.review_plan || !state_.plan_origin) return;
  if (!state_.review_revision || *state_.review_revision != *revision()) {
    state_.review_plan.reset();
    state_.plan_origin.reset();
    state_.review_revision.reset();
    state_.notice = "Installed content changed. Review the installation again.";
    start_installed_content_scan();
    render();
    return;
  }
  const auto& plan = *state_.review_plan;
  const auto target = compatibility_target(state_);
  if (plan.instance_id != state_.target->id || plan.profile.game_version != target.game_version ||
      plan.profile.loader != target.loader || plan.profile.shader_loader != target.shader_loader ||
      !state_.provider_usable() || *state_.plan_origin != current_origin() ||
      !plan_covers_origin(plan, *state_.plan_origin))
    return;
  begin_content_operation(
      "Installing content…", true,
      install_plan_work(work_instance(*dir, *state_.target), state_.review_plan));
  render();
}

void ContentPage::cancel_content_page_work() {
  cancel_content_requests();
  if (state_.operation_task && state_.operation_task->cancellable())
    state_.operation_task->cancel();
  render();
}

void ContentPage::open_folder(bool configs) {
  auto dir = data_dir();
  const Session& session = this->session();
  if (!dir || !state_.target || state_.operation_task || session.read_only() ||
      session.instance_operation_running() || session.instance_being_created())
    return;
  auto& answer = folder_answers_.emplace_back();
  try {
    spawn_one_shot<std::optional<std::string>>(
        answer, nullptr, session.waker(),
        [dir = *dir, id = state_.target->id, kind = state_.kind, configs, opener = opener_] {
          platform::set_current_thread_name(kFolderThread);
          return open_content_folder(dir, id, kind, configs, opener);
        });
  } catch (const std::system_error& failure) {
    folder_answers_.pop_back();
    state_.error = std::string(kFolderFailed) + failure.what();
    render();
  }
}

void ContentPage::take_folder_answers() {
  if (auto failure = ui::take_folder_answers(folder_answers_)) state_.error = std::move(*failure);
}

void ContentPage::clear_updates(bool companion_report) {
  state_.available_updates.clear();
  state_.update_selection.clear();
  if (companion_report) state_.norvale_update_output.reset();
  ++state_.updates_generation;
}

ReviewOrigin ContentPage::current_origin() const {
  if (!state_.project) return updates_origin(state_);
  const auto* version = selected_version();
  return ReviewOrigin{state_.project->project.id,
                      version ? version->id : std::string(),
                      state_.include_optional_dependencies,
                      {}};
}

void ContentPage::start_content_update_check() {
  auto dir = data_dir();
  if (state_.any_task() || !state_.provider_usable() || !content_operation_allowed() || !dir)
    return;
  clear_updates();
  if (state_.target->runtime.is_norvale() && state_.kind != game::ContentKind::ResourcePack) {
    begin_content_operation("Checking Norvale updates…", true,
                            norvale_update_check_work(work_instance(*dir, *state_.target)));
    render();
    return;
  }
  begin_content_request("Checking updates…",
                        update_check_work(work_instance(*dir, *state_.target), state_.kind,
                                          compatibility_target(state_)));
}

void ContentPage::start_norvale_content_update() {
  auto dir = data_dir();
  if (!dir || !state_.target || !state_.target->runtime.is_norvale() || !state_.provider_usable() ||
      !content_operation_allowed())
    return;
  // The update starts now (the checks above are the ones it would refuse on), and the
  // confirmation closes with it; a fast worker may even have ended by the next line.
  state_.norvale_update_confirmation_open = false;
  begin_content_operation("Updating Norvale content…", true,
                          norvale_update_work(work_instance(*dir, *state_.target)));
  render();
}

void ContentPage::start_resolve_updates() {
  auto dir = data_dir();
  if (state_.any_task() || !content_operation_allowed() || !dir) return;
  std::vector<game::content_install::ContentUpdate> selected;
  for (const auto& update : state_.available_updates)
    if (state_.update_selection.contains(update.entry.project_id)) selected.push_back(update);
  if (selected.empty()) return;
  begin_content_request("Resolving updates…",
                        resolve_updates_work(work_instance(*dir, *state_.target), state_.kind,
                                             compatibility_target(state_), std::move(selected),
                                             updates_origin(state_)));
}

// --- Navigation --------------------------------------------------------------------------

// Empties the search input without treating it as typing.
void ContentPage::clear_search() {
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  state_.search_text.clear();
}

void ContentPage::select_content_instance(InstanceId id) {
  if (state_.operation_task && (!state_.target || state_.target->id != id)) {
    view().set_notice(std::string(kContentOperationRunning));
    return;
  }
  const ls::Instance* instance = session().find_instance(id);
  if (!instance) return;
  if (state_.target && same_record(*state_.target, *instance)) {
    state_.target->name = instance->name;
    if (!state_.operation_task && !state_.scan_task &&
        (!state_.listing_loaded || *revision() != state_.known_revision))
      start_installed_content_scan();
    return;
  }
  cancel_content_requests();
  state_ = ContentPageState{};
  state_.kind = game_kind(view().content_kind);
  state_.catalog_mode = picker_ != nullptr;
  state_.target = *instance;
  state_.use_norvale_catalog = default_norvale_catalog(state_);
  state_.known_revision = session().content_revision(id);
  clear_search();
  ++state_.generation;
  start_installed_content_scan();
}

void ContentPage::switch_content_kind(game::ContentKind kind) {
  if (state_.operation_task || kind == state_.kind) {
    if (!state_.operation_task && state_.catalog_mode && kind == state_.kind && !picker_)
      show_installed_content();
    return;
  }
  cancel_content_requests();
  state_.kind = kind;
  state_.use_norvale_catalog = default_norvale_catalog(state_);
  state_.norvale_update_confirmation_open = false;
  state_.catalog_mode = picker_ != nullptr;
  // Queued projects of one kind must not be installed as another.
  state_.picker.queue.clear();
  const bool include_optional = state_.picker.review.include_optional;
  state_.picker.review = ReviewState{};
  state_.picker.review.include_optional = include_optional;
  state_.project.reset();
  state_.review_plan.reset();
  state_.plan_origin.reset();
  state_.items.clear();
  state_.listing_loaded = false;
  state_.selection.clear();
  state_.selection_anchor.reset();
  state_.results.clear();
  state_.results_loaded = false;
  state_.remove_confirmation_open = false;
  clear_updates();
  clear_search();
  apply_installed_filter(state_, "");
  start_installed_content_scan();
}

void ContentPage::open_download_view() {
  if (state_.operation_task || !state_.provider_usable() || !state_.target) return;
  if (view().window_kind().kind == WindowKind::Library || picker_) {
    open_content_view(state_.kind, std::nullopt);
    render();
    return;
  }
  open_content_browser_window(session(), state_.target->id, view_kind(state_.kind));
}

void ContentPage::open_selected_project(const std::string& project_id) {
  if (!state_.target) return;
  if (view().window_kind().kind == WindowKind::Library || picker_) {
    open_content_view(state_.kind, project_id);
    render();
    return;
  }
  open_content_browser_window(session(), state_.target->id, view_kind(state_.kind), project_id);
}

void ContentPage::open_content_view(game::ContentKind kind, std::optional<std::string> project_id) {
  if (state_.operation_task) return;
  const LauncherWindowKind& window = view().window_kind();
  const std::optional<InstanceId> id = window.kind != WindowKind::Library
                                           ? std::optional(window.instance)
                                       : state_.target ? std::optional(state_.target->id)
                                                       : std::nullopt;
  if (!id) return;
  const ls::Instance* instance = session().find_instance(*id);
  const bool unchanged = instance && state_.target && same_record(*state_.target, *instance) &&
                         state_.kind == kind && state_.catalog_mode;
  select_content_instance(*id);
  if (!state_.target || state_.target->id != *id) return;
  if (kind != state_.kind) switch_content_kind(kind);
  state_.catalog_mode = true;
  if (!unchanged) {
    state_.request_task.reset();
    state_.request_revision.reset();
    state_.project.reset();
    state_.selected_version_id.reset();
    state_.results.clear();
    state_.results_loaded = false;
    state_.total_hits = 0;
    state_.page_offset = 0;
    ++state_.generation;
    clear_search();
    state_.pending = PendingRequest{PendingRequest::Kind::Search, 0, {}};
  }
  if (project_id) {
    if (state_.project && state_.project->project.id == *project_id) {
      state_.pending.reset();
      versions_tab_pending_ = true;
    } else {
      state_.pending = PendingRequest{PendingRequest::Kind::Project, 0, *project_id};
      versions_tab_pending_ = true;
    }
  }
  if (!state_.listing_loaded && !state_.scan_task) start_installed_content_scan();
  run_pending_content_request();
  if (!unchanged) search_->setFocus(Qt::OtherFocusReason);
}

void ContentPage::load_more_results() {
  if (state_.operation_task || !state_.listing_loaded || !state_.provider_usable() ||
      state_.more_task || !last_search_ || !state_.has_more)
    return;
  auto dir = data_dir();
  if (!dir || !state_.target) return;
  const LastSearch& search = *last_search_;
  state_.load_more_error.reset();
  // No revision: further results do not depend on the installed content.
  state_.more_task = start_content_worker(
      "Loading more results…", true, session().waker(),
      catalog_search_work(work_instance(*dir, *state_.target), state_.kind, search.compatible_only,
                          search.text, search.target, search.companion,
                          state_.page_offset + kCatalogPageSize, search.sort, search.norvale));
  render();
}

void ContentPage::set_catalog_provider(bool norvale) {
  // Only a companion instance's resource packs come from either catalog.
  if (state_.kind != game::ContentKind::ResourcePack || !state_.target ||
      !state_.target->runtime.is_norvale() || norvale == state_.use_norvale_catalog ||
      state_.operation_task || state_.picker.review.open || !state_.picker.queue.empty())
    return;
  state_.use_norvale_catalog = norvale;
  state_.request_task.reset();
  state_.request_revision.reset();
  state_.more_task.reset();
  state_.project.reset();
  state_.selected_version_id.reset();
  state_.review_plan.reset();
  state_.plan_origin.reset();
  state_.review_revision.reset();
  state_.picker.review.result.reset();
  state_.picker.review.plan.reset();
  state_.picker.review.revision.reset();
  start_catalog_search(0);
  render();
}

void ContentPage::show_installed_content() {
  if (state_.operation_task || picker_) return;
  state_.project.reset();
  state_.pending.reset();
  state_.catalog_mode = false;
  clear_search();
  apply_installed_filter(state_, "");
  if (!state_.listing_loaded && !state_.scan_task) start_installed_content_scan();
  render();
}

void ContentPage::clear_project_details() {
  if (state_.operation_task) return;
  state_.request_task.reset();
  state_.request_revision.reset();
  state_.pending.reset();
  state_.project.reset();
  state_.detail_tab = DetailTab::Description;
  changelog_row_.reset();
  state_.selected_version_id.reset();
  state_.review_plan.reset();
  state_.plan_origin.reset();
  state_.review_revision.reset();
  render();
}

void ContentPage::select_version(const std::string& version_id) {
  if (state_.any_task()) return;
  state_.selected_version_id = version_id;
  state_.review_plan.reset();
  state_.plan_origin.reset();
  render();
}

void ContentPage::select_rows(const fs::path& path, SelectModifier modifier) {
  select_installed_content_rows(state_, path, modifier);
  render();
}

// Another window may have changed, renamed or removed the instance, or changed its content.
void ContentPage::track_target() {
  if (!state_.target || state_.operation_task) return;
  const ls::Instance* instance = session().find_instance(state_.target->id);
  if (!instance) {
    cancel_content_requests();
    state_ = ContentPageState{};
    return;
  }
  if (!same_record(*instance, *state_.target)) {
    const InstanceId id = instance->id;
    state_.target.reset();
    select_content_instance(id);
    // A browser lists what fits the instance as it is now: search again once the new
    // listing is read.
    if (picker_ && state_.target)
      state_.pending = PendingRequest{PendingRequest::Kind::Search, 0, {}};
    return;
  }
  state_.target->name = instance->name;
  if (*revision() != state_.known_revision) {
    state_.scan_task.reset();
    state_.review_plan.reset();
    state_.plan_origin.reset();
    state_.review_revision.reset();
    clear_updates();
    if (shown_)
      start_installed_content_scan();
    else
      state_.listing_loaded = false;
  }
}

// --- Results -----------------------------------------------------------------------------

void ContentPage::finish_operation() {
  view().content_operation_running = false;
  state_.progress.reset();
  session().finish_content_operation(state_.target ? std::optional(state_.target->id)
                                                   : std::nullopt);
}

void ContentPage::drain() {
  bool more = false;
  // The catalog task and the operation share the one progress state; an event without a file
  // list keeps the last one shown.
  auto keep_progress = [this](game::ProgressEvent event) {
    if (!state_.progress) state_.progress = ContentProgress{};
    state_.progress->status = event.label;
    state_.progress->detail = event.detail;
    state_.progress->secondary = event.secondary;
    state_.progress->done = event.done;
    state_.progress->total = event.total;
    if (event.items) state_.progress->downloads = event.items;
  };
  if (state_.scan_task) {
    if (auto result = drain_content_results(state_.scan_task, nullptr, more)) {
      const auto recorded = std::exchange(state_.scan_revision, std::nullopt);
      if (state_.target ? recorded && *recorded == *revision() : !recorded) {
        if (auto* failure = std::get_if<std::string>(&*result))
          state_.error = *failure;
        else
          apply_outcome(std::get<ContentOutcome>(std::move(*result)));
        run_pending_content_request();
      }
    }
  }
  if (state_.request_task) {
    if (auto result = drain_content_results(state_.request_task, keep_progress, more)) {
      // A request's progress is its own: it must not stand in for an operation started later.
      if (!state_.operation_task) state_.progress.reset();
      const auto recorded = std::exchange(state_.request_revision, std::nullopt);
      if (auto* failure = std::get_if<std::string>(&*result)) {
        state_.error = *failure;
      } else {
        auto outcome = std::get<ContentOutcome>(std::move(*result));
        if (recorded != revision() && (std::holds_alternative<ReviewPlan>(outcome) ||
                                       std::holds_alternative<AvailableUpdates>(outcome) ||
                                       std::holds_alternative<QueueReview>(outcome)))
          state_.notice = "Installed content changed. Run the check again.";
        else
          apply_outcome(std::move(outcome));
      }
    }
  }
  if (state_.more_task) {
    if (auto result = drain_content_results(state_.more_task, nullptr, more)) {
      if (auto* failure = std::get_if<std::string>(&*result)) {
        state_.load_more_error = *failure;
      } else if (auto* page = std::get_if<CatalogPage>(&std::get<ContentOutcome>(*result))) {
        std::set<std::string> seen;
        for (const auto& hit : state_.results) seen.insert(hit.project_id);
        for (auto& hit : page->hits)
          if (seen.insert(hit.project_id).second) state_.results.push_back(std::move(hit));
        state_.has_more = !page->hits.empty() && page->offset + page->hits.size() < page->total;
        state_.page_offset = page->offset;
        state_.total_hits = page->total;
        ++state_.generation;
      }
    }
  }
  if (state_.operation_task) {
    if (auto result = drain_content_results(state_.operation_task, keep_progress, more)) {
      const std::optional<uint64_t> before = revision();
      finish_operation();
      auto* outcome = std::get_if<ContentOutcome>(&*result);
      // The companion check runs as an operation, whose end moves the revision like any
      // other; it changed nothing, so its report must not be cleared as stale by that move.
      if (outcome && std::holds_alternative<NorvaleUpdates>(*outcome) && before &&
          *before == state_.known_revision)
        state_.known_revision = *revision();
      if (auto* failure = std::get_if<std::string>(&*result))
        state_.error = *failure;
      else
        apply_outcome(std::get<ContentOutcome>(std::move(*result)));
      // The operation changed the revision: read the content again.
      track_target();
    }
  }
  if (more) {
    if (auto waker = session().waker()) waker(std::chrono::nanoseconds(0));
  }
}

void ContentPage::apply_outcome(ContentOutcome outcome) {
  std::visit(
      [this](auto&& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, InstalledListing>) {
          store_listing(state_, std::move(value.items));
          if (auto* provider = std::get_if<ls::InstanceProvider>(&value.standing)) {
            state_.instance_provider = *provider;
            state_.policy_message.reset();
          } else {
            state_.instance_provider.reset();
            state_.policy_message = std::get<std::string>(value.standing);
          }
        } else if constexpr (std::is_same_v<T, CatalogPage>) {
          state_.results.clear();
          std::set<std::string> seen;
          for (auto& hit : value.hits)
            if (seen.insert(hit.project_id).second) state_.results.push_back(std::move(hit));
          state_.page_offset = value.offset;
          state_.total_hits = value.total;
          state_.has_more = !value.hits.empty() && value.offset + value.hits.size() < value.total;
          state_.results_loaded = true;
          ++state_.generation;
        } else if constexpr (std::is_same_v<T, ProjectLoaded>) {
          state_.selected_version_id =
              value.details->norvale
                  ? std::nullopt
                  : preselected_version(*value.details, compatibility_target(state_), state_.kind);
          // A queued project opens on the version it was queued with.
          if (auto queued = state_.picker.queue.find(value.details->project.id);
              queued != state_.picker.queue.end() && queued->second.version)
            state_.selected_version_id = queued->second.version->id;
          state_.project = value.details;
          state_.catalog_mode = true;
        } else if constexpr (std::is_same_v<T, ReviewPlan>) {
          if (value.origin != current_origin() || !plan_covers_origin(*value.plan, value.origin))
            return;
          state_.review_plan = value.plan;
          state_.plan_origin = value.origin;
          state_.review_revision = state_.known_revision;
        } else if constexpr (std::is_same_v<T, AvailableUpdates>) {
          state_.update_selection.clear();
          for (const auto& update : value.updates)
            state_.update_selection.insert(update.entry.project_id);
          if (value.updates.empty()) state_.notice = "Your managed content is up to date.";
          state_.available_updates = std::move(value.updates);
          ++state_.updates_generation;
        } else if constexpr (std::is_same_v<T, Summary>) {
          state_.notice = value.text;
          clear_updates(false);
          state_.review_plan.reset();
          state_.plan_origin.reset();
          state_.selection.clear();
          state_.selection_anchor.reset();
        } else if constexpr (std::is_same_v<T, ListExported>) {
          state_.notice = value.text;
        } else if constexpr (std::is_same_v<T, QueueReview>) {
          apply_queue_review(state_, std::move(value), state_.known_revision);
        } else if constexpr (std::is_same_v<T, BatchInstalled>) {
          apply_batch_installed(state_, std::move(value));
        } else if constexpr (std::is_same_v<T, NorvaleUpdates>) {
          state_.norvale_update_output = std::move(value.output);
          ++state_.updates_generation;
        }
      },
      std::move(outcome));
}

// --- Rendering ---------------------------------------------------------------------------

void ContentPage::render() {
  const bool has_target = state_.target.has_value();
  empty_target_->setVisible(!has_target);
  if (picker_) {
    picker_->setVisible(has_target);
    if (!has_target) return;
    title_->setText(
        qs(fmt::format("Download {} — {}", kind_title(state_.kind), catalog_name(state_))));
    show_optional_text(*policy_, state_.policy_message);
    ftb_->setVisible(state_.instance_provider == ls::InstanceProvider::Ftb);
    // Pending requests show in the picker's own busy row, beside the result count.
    render_feedback(false);
    search_->setPlaceholderText("Search catalog");
    if (search_->text() != qs(state_.search_text)) {
      search_->blockSignals(true);
      search_->setText(qs(state_.search_text));
      search_->blockSignals(false);
    }
    picker_->render();
    return;
  }
  page_->setVisible(has_target);
  if (!has_target) return;
  const bool reviewing = state_.review_plan != nullptr;
  const bool detail = !reviewing && state_.project != nullptr;
  const bool catalog = state_.catalog_mode;
  const bool running = state_.operation_task.has_value();

  const std::string kind = std::string(kind_title(state_.kind));
  title_->setText(catalog || detail || reviewing
                      ? qs(fmt::format("Download {} — {}", kind, catalog_name(state_)))
                      : qs(fmt::format("{} ({} installed)", kind, state_.items.size())));
  show_optional_text(*policy_, state_.policy_message);
  ftb_->setVisible(state_.instance_provider == ls::InstanceProvider::Ftb);

  // Installed mode shows what runs beside its table (a scan, a request); catalog mode, the
  // detail and the review show every pending request.
  render_feedback(true);
  if (reviewing) {
    render_review();
    body_->setCurrentWidget(review_);
  } else if (detail) {
    render_project();
    body_->setCurrentWidget(project_);
  } else if (catalog) {
    render_results();
    body_->setCurrentWidget(results_scroll_);
  } else {
    if (model_->rowCount({}) != static_cast<int>(state_.visible_rows.size()) ||
        table_generation_ != state_.generation) {
      model_->reload();
      table_generation_ = state_.generation;
    }
    model_->refresh(idle());
    const bool empty = state_.visible_rows.empty() && state_.listing_loaded && !state_.any_task();
    installed_empty_->setVisible(empty);
    if (empty)
      installed_empty_->setText(state_.filter_text.empty()
                                    ? "No files installed. Download content or add a file."
                                    : "No installed files match your search.");
    table_->setVisible(!empty);
    render_updates();
    confirm_->setVisible(state_.remove_confirmation_open);
    norvale_confirm_->setVisible(state_.norvale_update_confirmation_open);
    set_enabled(norvale_confirm_update_, idle(), "Wait for the current operation to finish.");
    confirm_question_->setText(
        qs(fmt::format("Permanently remove {} selected files?", state_.selection.size())));
    set_enabled(confirm_remove_, idle());
    body_->setCurrentWidget(installed_);
  }
  const bool proper = !reviewing && !detail;
  search_->setVisible(proper);
  actions_bar_->setVisible(proper);
  search_->setPlaceholderText(catalog ? "Search catalog" : "Search installed content");
  if (search_->text() != qs(state_.search_text)) {
    search_->blockSignals(true);
    search_->setText(qs(state_.search_text));
    search_->blockSignals(false);
  }
  (void)running;
  render_actions();
}

void ContentPage::render_updates() {
  updates_box_->setVisible(!state_.available_updates.empty());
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
      connect(box, &QCheckBox::clicked, this, [this, key = update.entry.project_id](bool on) {
        if (!idle()) return;
        if (on)
          state_.update_selection.insert(key);
        else
          state_.update_selection.erase(key);
        render();
      });
      updates_rows_->addWidget(box);
    }
  }
  const bool actions = idle();
  for (int i = 0; i < updates_rows_->count(); ++i) {
    auto* box = qobject_cast<QCheckBox*>(updates_rows_->itemAt(i)->widget());
    if (!box || static_cast<size_t>(i) >= state_.available_updates.size()) continue;
    box->setChecked(state_.update_selection.contains(
        state_.available_updates[static_cast<size_t>(i)].entry.project_id));
    box->setEnabled(actions);
  }
  review_updates_->setEnabled(actions && !state_.update_selection.empty());
  norvale_updates_->setVisible(state_.norvale_update_output.has_value());
  if (state_.norvale_update_output && norvale_output_built_ != state_.updates_generation) {
    norvale_output_built_ = state_.updates_generation;
    norvale_output_->setMarkdown(qs(norvale_update_markdown(*state_.norvale_update_output)));
  }
  set_enabled(norvale_update_, actions, "Wait for the current operation to finish.");
}

void ContentPage::render_feedback(bool show_pending) {
  error_scroll_->setVisible(state_.error.has_value());
  if (state_.error) error_->setText(qs(*state_.error));
  notice_scroll_->setVisible(state_.notice.has_value());
  if (state_.notice) notice_->setText(qs(*state_.notice));

  const ContentTask* task = nullptr;
  if (state_.operation_task)
    task = &*state_.operation_task;
  else if (show_pending)
    task = state_.request_task ? &*state_.request_task
           : state_.scan_task  ? &*state_.scan_task
           : state_.more_task  ? &*state_.more_task
                               : nullptr;
  status_row_->setVisible(task != nullptr);
  const bool operation = state_.operation_task.has_value() && state_.progress.has_value();
  if (task) {
    QString text = task->cancelled() ? QStringLiteral("Cancelling…")
                   : operation       ? qs(state_.progress->status)
                                     : qs(task->label());
    status_->setText(text);
    cancel_->setVisible(task->cancellable());
    cancel_->setEnabled(!task->cancelled());
  }
  progress_->setVisible(operation);
  detail_->setVisible(operation && state_.progress->detail.has_value());
  secondary_->setVisible(operation && state_.progress->secondary.has_value());
  downloads_summary_->setVisible(operation && state_.progress->downloads != nullptr);
  files_scroll_->setVisible(operation && state_.progress->downloads != nullptr);
  if (!operation) return;
  const ContentProgress& progress = *state_.progress;
  if (progress.total == 0) {
    progress_->setRange(0, 0);
  } else {
    progress_->setRange(0, 100);
    progress_->setValue(percent(progress.done, progress.total));
  }
  if (progress.detail) detail_->setText(qs(*progress.detail));
  if (progress.secondary)
    secondary_->setText(qs(fmt::format("{} · {} / {}", progress.secondary->text,
                                       progress.secondary->done, progress.secondary->total)));
  if (!progress.downloads) return;
  const auto& group = *progress.downloads;
  downloads_summary_->setText(qs(fmt::format(
      "{} / {} files verified · {:.1f} / {:.1f} MiB", group.completed, group.items.size(),
      static_cast<double>(group.done) / 1048576.0, static_cast<double>(group.total) / 1048576.0)));
  std::vector<const game::TransferItem*> ordered;
  for (const auto& item : group.items)
    if (item.state == game::TransferState::Downloading ||
        item.state == game::TransferState::Verifying)
      ordered.push_back(&item);
  for (const auto& item : group.items)
    if (item.state != game::TransferState::Downloading &&
        item.state != game::TransferState::Verifying)
      ordered.push_back(&item);
  if (ordered.size() > kShownTransfers) ordered.resize(kShownTransfers);
  clear_layout(files_);
  for (size_t i = 0; i < ordered.size(); ++i) {
    const auto& item = *ordered[i];
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = muted_label(row);
    name->setWordWrap(false);
    name->setText(qs(fmt::format("{} · {}", item.name ? *item.name : std::string(),
                                 game::transfer_state_label(item.state))));
    auto* bar = new QProgressBar(row);
    bar->setObjectName(qs(fmt::format("content-file-progress{}", i)));
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    const bool active = item.state == game::TransferState::Downloading ||
                        item.state == game::TransferState::Verifying;
    if (item.total == 0 && active) {
      bar->setRange(0, 0);
    } else {
      bar->setRange(0, 100);
      bar->setValue(percent(item.done, item.total));
    }
    line->addWidget(name, 1);
    line->addWidget(bar);
    files_->addWidget(row);
  }
}

void ContentPage::render_actions() {
  const bool catalog = state_.catalog_mode;
  for (QWidget* w : installed_actions_) w->setVisible(!catalog);
  for (QWidget* w : catalog_actions_) w->setVisible(catalog);
  const bool running = state_.operation_task.has_value();
  const bool busy = running || state_.scan_task || state_.request_task;
  const bool usable = state_.provider_usable();
  const bool is_idle = idle();
  const bool selected = !state_.selection.empty();
  const bool restricted = state_.target && state_.target->runtime.is_norvale() &&
                          state_.kind != game::ContentKind::ResourcePack;
  const QString wait = busy ? "Wait for the current operation to finish."
                            : "Stop the instance or finish its current operation first.";
  const QString offline = state_.policy_message ? qs(*state_.policy_message)
                          : state_.instance_provider == ls::InstanceProvider::Ftb
                              ? "FTB instances support local files only."
                              : "Waiting for the installed content.";
  download_->setText(qs(download_label(state_.kind)));
  set_enabled(download_, !running && usable, running ? wait : offline);
  set_enabled(check_updates_, usable && is_idle, !usable ? offline : wait);
  const bool one_project = single_selected_project(state_).has_value();
  set_enabled(change_version_, usable && is_idle && one_project && !restricted,
              !usable   ? offline
              : is_idle ? "Select one file that came from Modrinth."
                        : wait);
  set_enabled(import_, is_idle, wait);
  const QString choose = "Select files in the table first.";
  set_enabled(remove_, is_idle && selected, is_idle ? choose : wait);
  // Each is offered only where it would change a selected file.
  bool any_disabled = false, any_enabled = false;
  for (const auto& item : state_.items)
    if (state_.selection.contains(item.path)) (item.enabled ? any_enabled : any_disabled) = true;
  set_enabled(enable_, is_idle && any_disabled,
              !is_idle    ? wait
              : !selected ? choose
                          : QStringLiteral("The selected files are already enabled."));
  set_enabled(disable_, is_idle && any_enabled,
              !is_idle    ? wait
              : !selected ? choose
                          : QStringLiteral("The selected files are already disabled."));
  const auto project = single_selected_project(state_);
  const bool homepage =
      project && usable && content_homepage(state_, *project, norvale_catalog_sites().web_site);
  set_enabled(homepage_, homepage,
              restricted ? "Select one file that came from the Norvale catalog."
                         : "Select one file that came from Modrinth.");
  set_enabled(export_, !busy && !state_.items.empty(), busy ? wait : "No files to list.");
  set_enabled(refresh_, !busy, wait);
  identify_->setVisible(!catalog && !restricted);
  set_enabled(identify_, usable && is_idle, usable ? wait : offline);

  set_enabled(installed_button_, !running, wait);
  set_enabled(search_button_, !busy, wait);
  compatible_->setChecked(state_.compatible_only);
  compatible_->setEnabled(!busy);
  engines_->setVisible(catalog && state_.kind == game::ContentKind::Shader);
  for (auto* button : engine_buttons_) {
    button->setChecked(button->objectName() == qs("content-engine-" + state_.shader_engine));
    button->setEnabled(!busy);
  }
  const Session& session = this->session();
  const bool folders = !session.read_only() && !session.instance_operation_running() &&
                       !session.instance_being_created() && !running;
  set_enabled(folder_, folders && data_dir().has_value(), wait);
  const bool has_configs = state_.target && (state_.target->runtime.is_norvale() ||
                                             state_.target->loader != ls::Loader::Vanilla);
  set_enabled(configs_, folders && data_dir().has_value() && has_configs,
              has_configs ? wait : "A Vanilla instance has no mod configurations.");
}

void ContentPage::render_results() {
  if (results_generation_ != state_.generation) {
    results_generation_ = state_.generation;
    rebuild_results();
  }
  const bool busy = state_.operation_task || state_.scan_task || state_.request_task;
  const bool empty = state_.results.empty() && !busy;
  results_empty_->setVisible(empty);
  results_empty_->setText(state_.results_loaded
                              ? "No matches. Change the search or turn off Compatible only."
                              : "Search for content to add.");
  results_count_->setText(state_.total_hits == 1
                              ? QStringLiteral("1 result")
                              : qs(fmt::format("{} results", state_.total_hits)));
  results_count_->setVisible(state_.results_loaded);
  pager_->setVisible(state_.results_loaded);
  render_pager(*range_, *previous_, *next_);
}

void ContentPage::connect_pager(QPushButton* previous, QPushButton* next) {
  connect(previous, &QPushButton::clicked, this, [this] {
    start_catalog_search(
        state_.page_offset < kCatalogPageSize ? 0 : state_.page_offset - kCatalogPageSize);
  });
  connect(next, &QPushButton::clicked, this,
          [this] { start_catalog_search(state_.page_offset + kCatalogPageSize); });
}

void ContentPage::render_pager(QLabel& range, QPushButton& previous, QPushButton& next) {
  const bool busy = state_.operation_task || state_.scan_task || state_.request_task;
  const uint32_t total = state_.total_hits;
  range.setText(
      total == 0 ? QStringLiteral("0 results")
                 : qs(fmt::format("{}–{} of {}", state_.page_offset + 1,
                                  std::min(state_.page_offset + kCatalogPageSize, total), total)));
  previous.setEnabled(!busy && state_.page_offset > 0);
  next.setEnabled(!busy && state_.page_offset + kCatalogPageSize < total);
}

void ContentPage::rebuild_results() {
  clear_layout(results_rows_);
  for (const auto& hit : state_.results) {
    const bool open = state_.project && state_.project->project.id == hit.project_id;
    results_rows_->addWidget(new HitRow(
        hit, open, state_.project != nullptr,
        [this, id = hit.project_id] { request_project_details(id); }, results_));
  }
}

}  // namespace vantor::ui::content
