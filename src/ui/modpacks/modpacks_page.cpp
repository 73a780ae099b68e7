#include "ui/modpacks/modpacks_page.h"

#include <fmt/format.h>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "core/ascii.h"
#include "core/text.h"
#include "game/image_http/fetcher.h"
#include "game/modpack/prepared_pack.h"
#include "game/modpack/update/update_paths.h"
#include "launcher_state/workflows/instance_operations.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/preview_image.h"
#include "ui/editor/operation_panel.h"
#include "ui/model/byte_size.h"
#include "ui/pages/file_dialogs.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using content::clear_layout;
using content::muted_label;
using content::plain_label;
using content::set_enabled;

namespace {

// The pack's icon beside its title: 3 rem square.
constexpr QSize kDetailIconSize(48, 48);
// A gallery picture stands 15 rem high, at full card width.
constexpr int kGalleryHeight = 240;
// The warning colour of a beta or alpha release.
const QColor kReleaseWarningText(0xe3, 0xb3, 0x41);

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
ArchivePickerHook& picker_hook() {
  static ArchivePickerHook hook;
  return hook;
}

constexpr std::string_view kNoVersionChosen = "Choose a pack version to review.";

QLabel* bold_label(QWidget* parent, const char* id, int pixels = 0) {
  auto* label = plain_label(parent, id, true);
  style_semibold(*label, pixels);
  return label;
}

bool absolute_url(const std::string& text) {
  const QUrl url(qs(text), QUrl::StrictMode);
  return url.isValid() && !url.isRelative() && !url.host().isEmpty();
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

const game::modpack::ArchiveProfile* archive_profile(const game::modpack::PreparedPack& pack) {
  if (!pack.snapshot || !pack.snapshot->archive_profile) return nullptr;
  return &*pack.snapshot->archive_profile;
}

// A step's page: one column without margins.
QWidget* step_page(QWidget* parent, QVBoxLayout*& column) {
  auto* page = new QWidget(parent);
  column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  return page;
}

// One search result: a click, Enter or Space opens its pack.
class PackRow final : public content::ActivatableRow {
 public:
  PackRow(const ls::PackHit& hit, bool selected, bool enabled, bool compact,
          std::function<void()> open, QWidget* parent)
      : ActivatableRow(std::move(open), parent) {
    setObjectName(qs("pack-result:" + hit.project_id));
    setAccessibleName(qs("Choose " + hit.title));
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    // Ids hold a colon, which a style selector cannot name: ".QFrame" is this row alone (its
    // labels are QFrames' subclasses, which the dot leaves out).
    setStyleSheet(QStringLiteral(".QFrame { border: 1px solid %1; border-radius: 6px;"
                                 " background: %2; }")
                      .arg(selected ? "#4c8bf5" : "#2f343b", selected ? "#25324a" : "#1f2328"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    row->addWidget(content::project_image(this, "pack-icon", hit.icon_url, QSize(36, 36)), 0,
                   Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = bold_label(this, nullptr);
    title->setObjectName(qs("pack-title:" + hit.project_id));
    title->setText(qs(hit.title));
    text->addWidget(title);
    auto* summary = muted_label(this);
    summary->setObjectName(qs("pack-summary:" + hit.project_id));
    summary->setText(qs(hit.description));
    text->addWidget(summary);
    row->addLayout(text, 1);
    if (compact) return;
    auto* author = muted_label(this);
    author->setObjectName(qs("pack-author:" + hit.project_id));
    author->setText(qs(hit.author));
    author->setFixedWidth(scaled_font_px(104));
    row->addWidget(author, 0, Qt::AlignTop);
    auto* downloads = muted_label(this);
    downloads->setObjectName(qs("pack-downloads:" + hit.project_id));
    downloads->setText(qs(content::grouped_count(hit.downloads)));
    downloads->setAlignment(Qt::AlignRight | Qt::AlignTop);
    downloads->setFixedWidth(scaled_font_px(76));
    row->addWidget(downloads, 0, Qt::AlignTop);
  }
};

QLabel* column_title(QWidget* parent, const char* text, int width, bool right = false) {
  auto* label = new QLabel(text, parent);
  set_font_px(*label, 12);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  // Its row's column has the same width, both scaled with the text they hold.
  if (width > 0) label->setFixedWidth(scaled_font_px(width));
  if (right) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

void set_archive_picker_hook(ArchivePickerHook hook) {
  std::lock_guard lock(hook_mutex());
  picker_hook() = std::move(hook);
}

std::string pack_range_text(uint32_t offset, size_t hits, uint32_t total) {
  if (hits == 0) return fmt::format("{} results", total);
  return fmt::format("{}\u2013{} of {} results", uint64_t{offset} + 1, uint64_t{offset} + hits,
                     total);
}

std::string published_date(const std::string& timestamp) {
  return timestamp.substr(0, timestamp.find('T'));
}

void review_modpack_update(Launcher& view, InstanceId id) {
  const Status outcome = view.session().run(
      [&](ls::LauncherState& state) { return ls::start_modpack_release_check(state, id); });
  if (!outcome) {
    view.set_notice(outcome.error().full_text());
    view.render();
    return;
  }
  auto* page = static_cast<ModpacksPage*>(view.page_widget(PageTag::Modpacks));
  page->enter_update_mode(id);
  view.navigate_to_page(LauncherPage{PageTag::Modpacks, kUpdateModeEntry, 0});
}

ModpacksPage::ModpacksPage(Launcher& view) : PageWidget(view) { build(); }

ModpacksPage::~ModpacksPage() {
  if (dialog_) dialog_->deleteLater();
}

void ModpacksPage::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 12, 16, 12);
  outer->setSpacing(8);

  auto* header = new QWidget(this);
  header_ = header;
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(0, 0, 0, 0);
  back_ = make_button(header, "pack-back", "Back to new instance", "arrow-left");
  text_tooltip(*back_, "Back");
  connect(back_, &QPushButton::clicked, this, [this] { view().navigate_back(); });
  title_ = bold_label(header, "pack-page-title", 18);
  import_ = make_button(header, "import-pack", "Import archive\u2026", "folder-open");
  connect(import_, &QPushButton::clicked, this, [this] { pick_import_archive(); });
  header_row->addWidget(back_);
  header_row->addWidget(title_, 1);
  header_row->addWidget(import_);
  outer->addWidget(header);

  update_header_ = new QWidget(this);
  auto* update_column = new QVBoxLayout(update_header_);
  update_column->setContentsMargins(0, 0, 0, 0);
  update_column->setSpacing(4);
  auto* update_row = new QHBoxLayout;
  update_back_ = make_button(update_header_, "pack-update-back", "Back", "arrow-left");
  connect(update_back_, &QPushButton::clicked, this, [this] {
    if (step_back()) view().render();
  });
  update_title_ = bold_label(update_header_, "pack-update-title", 18);
  // Instance names run long; a narrow window wraps the title rather than cutting it.
  update_title_->setWordWrap(true);
  update_row->addWidget(update_back_);
  update_row->addWidget(update_title_, 1);
  update_column->addLayout(update_row);
  update_installed_ = muted_label(update_header_, "pack-update-installed");
  update_column->addWidget(update_installed_);
  update_error_ = make_alert(update_header_, "pack-update-error", true);
  update_column->addWidget(update_error_);
  update_header_->hide();
  outer->addWidget(update_header_);

  error_ = make_alert(nullptr, "pack-error", true);
  error_->show();
  error_scroll_ = plain_scroll(this, "pack-error-scroll");
  error_scroll_->setMaximumHeight(72);
  error_scroll_->setWidget(error_);
  error_scroll_->hide();
  outer->addWidget(error_scroll_);

  steps_ = new QStackedWidget(this);
  steps_->addWidget(build_results(steps_));
  steps_->addWidget(build_detail(steps_));
  steps_->addWidget(build_review(steps_));
  outer->addWidget(steps_, 1);
  update_empty_ = muted_label(this, "pack-update-empty");
  update_empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  update_empty_->hide();
  outer->addWidget(update_empty_, 1);

  operation_ = new OperationPanel(view(), this);
  outer->addWidget(operation_);
  render();
}

void ModpacksPage::make_results_list(PackResultsList& list, QWidget* parent, const char* id) {
  list.scroll = plain_scroll(parent, id);
  auto* rows = new QWidget(list.scroll);
  list.rows = new QVBoxLayout(rows);
  list.rows->setContentsMargins(0, 0, 0, 0);
  list.rows->setSpacing(4);
  list.scroll->setWidget(rows);
}

QWidget* ModpacksPage::build_results(QWidget* parent) {
  QVBoxLayout* column = nullptr;
  QWidget* page = step_page(parent, column);

  auto* providers = segmented_buttons(page, "pack-provider",
                                      {{"pack-provider-modrinth", "Modrinth", &modrinth_},
                                       {"pack-provider-ftb", "FTB", &ftb_}});
  connect(modrinth_, &QPushButton::clicked, this,
          [this] { choose_pack_provider(PackProvider::Modrinth); });
  connect(ftb_, &QPushButton::clicked, this, [this] { choose_pack_provider(PackProvider::Ftb); });
  column->addWidget(providers);

  auto* search_row = new QHBoxLayout;
  search_ = new QLineEdit(page);
  search_->setObjectName("pack-search-input");
  search_->setAccessibleName("Search modpacks");
  search_->setPlaceholderText("Find a modpack");
  connect(search_, &QLineEdit::returnPressed, this, [this] { submit_pack_search(0); });
  search_button_ = make_button(page, "search-packs", "Search", "search");
  connect(search_button_, &QPushButton::clicked, this, [this] { submit_pack_search(0); });
  search_row->addWidget(search_, 1);
  search_row->addWidget(search_button_);
  column->addLayout(search_row);

  auto* titles = new QHBoxLayout;
  titles->setContentsMargins(56, 0, 22, 0);
  titles->setSpacing(10);
  titles->addWidget(column_title(page, "Modpack", 0), 1);
  titles->addWidget(column_title(page, "Author", 104));
  titles->addWidget(column_title(page, "Downloads", 76, true));
  column->addLayout(titles);

  make_results_list(results_, page, "pack-results");
  column->addWidget(results_.scroll, 1);

  auto* pager = new QHBoxLayout;
  range_ = muted_label(page, "pack-range");
  previous_ = make_button(page, "previous-packs", "Previous", "chevron-left");
  next_ = make_button(page, "next-packs", "Next", "chevron-right");
  connect(previous_, &QPushButton::clicked, this, [this] {
    const uint32_t offset = view().session().state().packs.page_offset;
    submit_pack_search(offset >= kPackPageSize ? offset - kPackPageSize : 0);
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    const uint32_t offset = view().session().state().packs.page_offset;
    submit_pack_search(offset > UINT32_MAX - kPackPageSize ? UINT32_MAX : offset + kPackPageSize);
  });
  pager->addWidget(range_, 1);
  pager->addWidget(previous_);
  pager->addWidget(next_);
  column->addLayout(pager);
  return page;
}

QWidget* ModpacksPage::build_detail(QWidget* parent) {
  auto* split = new QWidget(parent);
  auto* sides = new QHBoxLayout(split);
  sides->setContentsMargins(0, 0, 0, 0);
  sides->setSpacing(12);
  QVBoxLayout* column = nullptr;
  QWidget* page = step_page(split, column);
  sides->addWidget(page, 1);
  make_results_list(compact_, split, "pack-compact-results");
  compact_.scroll->setFixedWidth(250);
  sides->addWidget(compact_.scroll);

  auto* header = new QWidget(page);
  project_header_ = header;
  header->setObjectName("pack-project-header");
  header->setAccessibleName("Modpack navigation");
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(0, 0, 0, 0);
  all_results_ = make_button(header, "pack-all-results", "Results", "arrow-left");
  connect(all_results_, &QPushButton::clicked, this, [this] {
    if (step_back()) view().render();
  });
  compact_title_ = bold_label(header, "pack-compact-title");
  header_row->addWidget(all_results_);
  header_row->addWidget(compact_title_, 1);
  column->addWidget(header);

  tabs_ = new QTabBar(page);
  tabs_->setObjectName("pack-detail-tabs");
  tabs_->setDrawBase(false);
  for (const char* name : {"Description", "Versions", "Gallery"}) tabs_->addTab(name);
  connect(tabs_, &QTabBar::tabBarClicked, this,
          [this](int index) { choose_detail_tab(static_cast<DetailTab>(index)); });
  column->addWidget(tabs_);

  detail_body_ = new QStackedWidget(page);
  document_ = plain_scroll(detail_body_, "pack-project-document");
  document_->setAccessibleName("Modpack documentation");
  connect(document_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { render(); });
  auto* doc = new QWidget(document_);
  auto* doc_column = new QVBoxLayout(doc);
  doc_column->setContentsMargins(12, 12, 12, 12);
  doc_column->setSpacing(10);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  detail_top_ = top;
  detail_icon_ = content::project_image(doc, "pack-project-icon", std::nullopt, kDetailIconSize);
  top->addWidget(detail_icon_, 0, Qt::AlignTop);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(2);
  detail_title_ = bold_label(doc, "pack-project-title", 18);
  detail_summary_ = muted_label(doc, "pack-project-summary");
  detail_line_ = muted_label(doc, "pack-project-line");
  heading->addWidget(detail_title_);
  heading->addWidget(detail_summary_);
  heading->addWidget(detail_line_);
  top->addLayout(heading, 1);
  doc_column->addLayout(top);
  detail_status_ = muted_label(doc, "pack-detail-status");
  doc_column->addWidget(detail_status_);
  readme_ = new content::ReadmeView(doc);
  readme_->setObjectName("pack-readme");
  readme_->setOpenLinks(false);
  readme_->setFrameShape(QFrame::NoFrame);
  readme_->setMaximumWidth(kReadingWidth);
  readme_->setMinimumHeight(240);
  connect(readme_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { view().session().open_address(to_std(url.toString())); });
  doc_column->addWidget(readme_, 1);
  gallery_ = new QWidget(doc);
  gallery_rows_ = new QVBoxLayout(gallery_);
  gallery_rows_->setContentsMargins(0, 0, 0, 0);
  doc_column->addWidget(gallery_);
  doc_column->addStretch(1);
  document_->setWidget(doc);
  detail_body_->addWidget(document_);

  auto* versions = new QWidget(detail_body_);
  auto* versions_column = new QVBoxLayout(versions);
  versions_column->setContentsMargins(0, 0, 0, 0);
  versions_empty_ = muted_label(versions, "pack-versions-empty");
  versions_column->addWidget(versions_empty_);
  versions_ = new QTreeWidget(versions);
  versions_->setObjectName("pack-version-scroll");
  versions_->setColumnCount(3);
  versions_->setHeaderLabels({"Release", "Version", "Published"});
  versions_->setRootIsDecorated(false);
  versions_->setUniformRowHeights(true);
  versions_->header()->setStretchLastSection(false);
  versions_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  versions_->header()->resizeSection(1, 90);
  versions_->header()->resizeSection(2, 88);
  versions_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  connect(versions_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    choose_version(static_cast<size_t>(versions_->indexOfTopLevelItem(item)));
  });
  connect(versions_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    choose_version(static_cast<size_t>(versions_->indexOfTopLevelItem(item)));
  });
  versions_column->addWidget(versions_, 1);
  detail_body_->addWidget(versions);
  column->addWidget(detail_body_, 1);

  detail_footer_ = new QWidget(page);
  auto* footer = new QHBoxLayout(detail_footer_);
  footer->setContentsMargins(0, 0, 0, 0);
  selected_version_ = plain_label(page, "pack-selected-version");
  set_font_px(*selected_version_, 12);
  retry_ = make_button(page, "reload-pack-versions", "Retry", "refresh-cw");
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (state_.selected_pack) open_pack_detail(ls::PackHit(*state_.selected_pack));
  });
  website_ = make_button(page, "pack-project-web", "Website", "external-link");
  connect(website_, &QPushButton::clicked, this, [this] {
    const auto& details = view().session().state().packs.details;
    if (details) view().session().open_address(details->page_url);
  });
  review_pack_ = make_button(page, "review-pack", "Review install", "arrow-right");
  connect(review_pack_, &QPushButton::clicked, this, [this] { review_selected_pack_version(); });
  footer->addWidget(selected_version_, 1);
  footer->addWidget(retry_);
  footer->addWidget(website_);
  footer->addWidget(review_pack_);
  column->addWidget(detail_footer_);

  update_footer_ = new QWidget(page);
  auto* update_row = new QHBoxLayout(update_footer_);
  update_row->setContentsMargins(0, 0, 0, 0);
  release_warning_ = plain_label(update_footer_, "pack-update-release-warning");
  release_warning_->setStyleSheet(QStringLiteral("color: %1;").arg(kReleaseWarningText.name()));
  review_update_ =
      make_button(update_footer_, "review-pack-update", "Review update", "arrow-right");
  connect(review_update_, &QPushButton::clicked, this, [this] { review_selected_pack_version(); });
  update_row->addWidget(release_warning_, 1);
  update_row->addWidget(review_update_);
  update_footer_->hide();
  column->addWidget(update_footer_);
  return split;
}

QWidget* ModpacksPage::build_review(QWidget* parent) {
  QVBoxLayout* column = nullptr;
  QWidget* page = step_page(parent, column);
  review_empty_ = plain_label(page, "pack-review-empty");
  review_empty_->setText("Choose an archive or pack version to review.");
  column->addWidget(review_empty_);

  review_scroll_ = plain_scroll(page, "pack-review-scroll");
  auto* body = new QWidget(review_scroll_);
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(0, 0, 8, 0);
  inner->setSpacing(8);
  review_title_ = bold_label(body, "pack-review-title", 16);
  review_game_ = muted_label(body, "pack-review-game");
  review_summary_ = muted_label(body, "pack-review-summary");
  inner->addWidget(review_title_);
  inner->addWidget(review_game_);
  inner->addWidget(review_summary_);

  changelog_box_ = new QWidget(body);
  changelog_box_->setObjectName("pack-update-changelog");
  auto* changelog_column = new QVBoxLayout(changelog_box_);
  changelog_column->setContentsMargins(0, 0, 0, 0);
  changelog_column->addWidget(new QLabel("Changelog", changelog_box_));
  changelog_ = new content::ReadmeView(changelog_box_);
  changelog_->setObjectName("update-release-changelog");
  changelog_->setReadOnly(true);
  changelog_->setOpenLinks(false);
  changelog_->setMaximumHeight(160);
  connect(changelog_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { view().session().open_address(to_std(url.toString())); });
  changelog_column->addWidget(changelog_);
  inner->addWidget(changelog_box_);
  changes_ = plain_label(body, "pack-update-changes");
  inner->addWidget(changes_);
  removed_ = muted_label(body, "pack-update-removed");
  removed_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  inner->addWidget(removed_);

  name_fields_ = new QWidget(body);
  auto* fields = new QHBoxLayout(name_fields_);
  fields->setContentsMargins(0, 0, 0, 0);
  auto* name_column = new QVBoxLayout;
  name_column->addWidget(new QLabel("Instance name", body));
  name_ = new QLineEdit(body);
  name_->setObjectName("pack-instance-name");
  name_->setAccessibleName("Imported instance name");
  limit_instance_name(*name_);
  name_column->addWidget(name_);
  auto* group_column = new QVBoxLayout;
  group_column->addWidget(new QLabel("Group", body));
  group_ = new QLineEdit(body);
  group_->setObjectName("pack-instance-group");
  group_->setAccessibleName("Imported instance group");
  group_->setFixedWidth(180);
  group_column->addWidget(group_);
  fields->addLayout(name_column, 1);
  fields->addLayout(group_column);
  inner->addWidget(name_fields_);

  warnings_box_ = new QWidget(body);
  warnings_box_->setObjectName("pack-review-warnings");
  style_error_alert(*warnings_box_);
  warnings_ = new QVBoxLayout(warnings_box_);
  inner->addWidget(warnings_box_);
  ftb_notice_ = muted_label(body, "pack-review-ftb");
  ftb_notice_->setText(
      "FTB manages this pack\u2019s content; Modrinth downloads are unavailable in this "
      "instance.");
  inner->addWidget(ftb_notice_);

  auto* titles = new QHBoxLayout;
  files_header_ = column_title(body, "Files", 0);
  files_header_->setObjectName("pack-review-files-header");
  titles->addWidget(files_header_, 1);
  titles->addWidget(column_title(body, "Type", 64));
  titles->addWidget(column_title(body, "Size", 84, true));
  inner->addLayout(titles);

  files_ = new QTableWidget(body);
  files_->setObjectName("review-pack-files");
  files_->setColumnCount(3);
  files_->horizontalHeader()->hide();
  files_->verticalHeader()->hide();
  files_->verticalHeader()->setDefaultSectionSize(24);
  files_->setShowGrid(false);
  files_->setSelectionMode(QAbstractItemView::NoSelection);
  files_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  files_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  files_->horizontalHeader()->resizeSection(1, scaled_font_px(64));
  files_->horizontalHeader()->resizeSection(2, scaled_font_px(84));
  files_->setTextElideMode(Qt::ElideMiddle);
  files_->setMinimumHeight(220);
  connect(files_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() != 0 || !(item->flags() & Qt::ItemIsUserCheckable)) return;
    const std::string path = to_std(item->data(Qt::UserRole).toString());
    const bool include = item->checkState() == Qt::Checked;
    // The toggle re-renders the table; leave the model's signal first.
    QMetaObject::invokeMethod(
        this, [this, path, include] { toggle_optional_file(path, include); },
        Qt::QueuedConnection);
  });
  inner->addWidget(files_, 1);
  review_scroll_->setWidget(body);
  column->addWidget(review_scroll_, 1);

  auto* footer = new QHBoxLayout;
  files_total_ = muted_label(page, "pack-review-total");
  install_ = make_button(page, "install-reviewed-pack", "Create instance", "download");
  connect(install_, &QPushButton::clicked, this, [this] { install_reviewed_pack(); });
  footer->addWidget(files_total_, 1);
  footer->addWidget(install_);
  column->addLayout(footer);
  return page;
}

// --- State --------------------------------------------------------------------------------

bool ModpacksPage::page_busy() const {
  const Session& session = view().session();
  if (update_mode()) return session.instance_operation_running();
  return state_.picker_open || session.instance_operation_running() || session.read_only();
}

bool ModpacksPage::install_locked() const {
  const Session& session = view().session();
  return page_busy() || session.instance_being_created() || session.content_operation_running() ||
         session.job_active();
}

bool ModpacksPage::detail_loaded() const {
  const auto& packs = view().session().state().packs;
  return state_.selected_pack && packs.details &&
         packs.ftb == (state_.provider == PackProvider::Ftb) &&
         packs.details->project_id == state_.selected_pack->project_id;
}

const std::vector<ls::PackHit>* ModpacksPage::shown_hits() const {
  const auto& packs = view().session().state().packs;
  if (packs.hits_ftb != (state_.provider == PackProvider::Ftb) ||
      packs.search_text != state_.last_query)
    return nullptr;
  return &packs.hits;
}

const ls::PackUpdateLink* ModpacksPage::update_link() const {
  const auto& link = view().session().state().packs.release_check;
  if (!state_.update_instance || !link || link->instance != *state_.update_instance) return nullptr;
  return &*link;
}

void ModpacksPage::reset_state() {
  state_ = ModpacksPageState{};
  for (PackResultsList* list : {&results_, &compact_}) {
    list->hits.clear();
    list->selected.reset();
    clear_layout(list->rows);
  }
  versions_built_.clear();
  installed_built_.clear();
  readme_built_.reset();
  review_built_ = nullptr;
  search_->clear();
  name_->clear();
  group_->clear();
  versions_->clear();
}

void ModpacksPage::enter_update_mode(InstanceId id) {
  reset_state();
  state_.update_instance = id;
  state_.step = PackStep::Detail;
  state_.detail_tab = DetailTab::Versions;
  render();
}

void ModpacksPage::refresh() {
  render();
  view().render();
}

void ModpacksPage::set_outcome(const Status& outcome) {
  if (outcome)
    state_.notice.reset();
  else
    state_.notice = outcome.error().full_text();
}

// --- Actions ------------------------------------------------------------------------------

void ModpacksPage::submit_pack_search(uint32_t offset) {
  const std::string query(trim_white_space(to_std(search_->text())));
  const uint32_t effective = query == state_.last_query ? offset : 0;
  const PackProvider provider = state_.provider;
  const Status outcome = view().session().run([&](ls::LauncherState& state) {
    return ls::start_modpack_search(state, provider, query, effective);
  });
  set_outcome(outcome);
  if (outcome) {
    state_.last_query = query;
    state_.search_submitted = true;
    state_.step = PackStep::Results;
    results_.scroll->verticalScrollBar()->setValue(0);
  }
  refresh();
}

void ModpacksPage::choose_pack_provider(PackProvider provider) {
  if (view().session().instance_operation_running()) {
    render();
    return;
  }
  state_.provider = provider;
  state_.selected_pack.reset();
  state_.version_ids.clear();
  state_.selected_version.reset();
  submit_pack_search(0);
}

void ModpacksPage::open_pack_detail(const ls::PackHit& hit) {
  Session& session = view().session();
  if (session.instance_operation_running()) return;
  const auto& packs = session.state().packs;
  const bool loaded = packs.ftb == (state_.provider == PackProvider::Ftb) && packs.details &&
                      packs.details->project_id == hit.project_id;
  const bool keep_versions =
      loaded && state_.selected_pack && state_.selected_pack->project_id == hit.project_id;
  const PackProvider provider = state_.provider;
  const Status outcome = session.run([&](ls::LauncherState& state) -> Status {
    if (loaded) {
      state.packs.prepared_pack.reset();
      return {};
    }
    return ls::start_load_modpack(state, provider, hit.project_id);
  });
  if (!outcome) {
    set_outcome(outcome);
    refresh();
    return;
  }
  state_.selected_pack = hit;
  state_.step = PackStep::Detail;
  document_->verticalScrollBar()->setValue(0);
  if (!keep_versions) {
    state_.version_ids.clear();
    state_.selected_version.reset();
  }
  state_.review.reset();
  state_.notice.reset();
  refresh();
}

void ModpacksPage::choose_detail_tab(DetailTab tab) {
  state_.detail_tab = tab;
  document_->verticalScrollBar()->setValue(0);
  render();
}

void ModpacksPage::choose_version(size_t index) {
  if (page_busy()) return;
  if (const ls::PackUpdateLink* link = update_link();
      link && index < state_.version_ids.size() && state_.version_ids[index] == link->version_id)
    return;
  state_.selected_version = index;
  render();
}

void ModpacksPage::review_selected_pack_version() {
  Status outcome;
  if (!state_.selected_version || *state_.selected_version >= state_.version_ids.size() ||
      !state_.selected_pack) {
    outcome = fail(std::string(kNoVersionChosen));
  } else {
    const PackProvider provider = state_.provider;
    const std::string project = state_.selected_pack->project_id;
    const std::string version = state_.version_ids[*state_.selected_version];
    outcome = view().session().run([&](ls::LauncherState& state) {
      return ls::start_pack_review(state, provider, project, version);
    });
  }
  set_outcome(outcome);
  refresh();
}

void ModpacksPage::toggle_optional_file(const std::string& path, bool include) {
  if (!state_.review || install_locked()) return;
  if (include)
    state_.optional_selection.insert(path);
  else
    state_.optional_selection.erase(path);
  render();
}

void ModpacksPage::install_reviewed_pack() {
  if (install_locked()) return;
  const std::string name = to_std(name_->text());
  const std::string group = to_std(group_->text());
  const std::set<std::string> chosen = state_.optional_selection;
  const std::optional<InstanceId> updated = state_.update_instance;
  const Status outcome = view().session().run([&](ls::LauncherState& state) {
    if (updated) return ls::start_modpack_update(state, *updated, chosen);
    return ls::start_import_instance(state, name, group, chosen);
  });
  set_outcome(outcome);
  refresh();
}

void ModpacksPage::pick_import_archive() {
  if (state_.picker_open || view().session().instance_operation_running()) return;
  ArchivePickerHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = picker_hook();
  }
  state_.picker_open = true;
  state_.notice.reset();
  if (hook) {
    // The stand-in answers on the next pass of the event loop, as a real dialog would.
    QMetaObject::invokeMethod(
        this, [this, hook] { archive_chosen(hook()); }, Qt::QueuedConnection);
    refresh();
    return;
  }
  // The dialog is window-modal and asynchronous, so the window keeps drawing while it is open.
  auto* dialog = new QFileDialog(window(), "Import an instance archive");
  dialog->setObjectName("pack-archive-dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  size_file_dialog(*dialog);
  dialog->setNameFilter("Instance archives (*.vantor *.mrpack)");
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& file) { archive_chosen(fs::path(to_std(file))); });
  connect(dialog, &QFileDialog::rejected, this, [this] { archive_chosen(std::nullopt); });
  dialog_ = dialog;
  dialog->open();
  refresh();
}

void ModpacksPage::archive_chosen(std::optional<fs::path> path) {
  if (!state_.picker_open) return;
  state_.picker_open = false;
  if (path) {
    state_.selected_pack.reset();
    const Status outcome = view().session().run(
        [&](ls::LauncherState& state) { return ls::start_read_instance_archive(state, *path); });
    set_outcome(outcome);
  }
  refresh();
}

bool ModpacksPage::step_back() {
  if (update_mode()) {
    if (view().session().instance_operation_running()) return true;
    if (state_.step == PackStep::Review) {
      // Every step but the review shows the releases.
      state_.step = PackStep::Detail;
      state_.review.reset();
      state_.notice.reset();
      view().session().state().packs.prepared_pack.reset();
      render();
      return true;
    }
    reset_state();
    view().navigate_to_page(LauncherPage::library());
    return true;
  }
  if (state_.step == PackStep::Results) return false;
  if (view().session().instance_operation_running()) return true;
  state_.step = state_.step == PackStep::Review && state_.selected_pack ? PackStep::Detail
                                                                        : PackStep::Results;
  if (state_.review) {
    state_.review.reset();
    view().session().state().packs.prepared_pack.reset();
  }
  state_.notice.reset();
  render();
  return true;
}

// --- Page hooks -------------------------------------------------------------------------------

void ModpacksPage::entered(const LauncherPage& page) {
  if (update_mode()) {
    if (page.tab == kUpdateModeEntry) {
      render();
      return;
    }
    // An import entry never continues an update.
    reset_state();
  }
  if (state_.search_submitted || view().session().instance_operation_running()) return;
  submit_pack_search(0);
}

QWidget* ModpacksPage::search_field() { return search_; }

QWidget* ModpacksPage::focus_target() {
  return state_.step == PackStep::Results ? static_cast<QWidget*>(search_) : nullptr;
}

void ModpacksPage::adopt_review() {
  Session& session = view().session();
  const ls::SharedPreparedPack& held = session.state().packs.prepared_pack;
  if (held && held != state_.review) {
    state_.review = held;
    const auto* profile = archive_profile(*held);
    name_->setText(qs(profile ? profile->profile.name : held->name));
    group_->setText(qs(profile ? profile->profile.group : std::string()));
    state_.optional_selection.clear();
    // An update keeps the optional files the instance already has.
    if (const ls::PackUpdateLink* link = update_link(); link && link->installed_paths)
      for (const auto& file : held->files)
        if (file.optional && link->installed_paths->contains(file.path))
          state_.optional_selection.insert(file.path);
    state_.notice.reset();
    state_.step = PackStep::Review;
  } else if (!held && state_.review && !session.instance_operation_running()) {
    state_.review.reset();
    if (state_.step == PackStep::Review)
      state_.step = update_mode() ? PackStep::Detail : PackStep::Results;
  } else if (!held && !state_.review && state_.step == PackStep::Review &&
             !session.instance_operation_running()) {
    state_.step = update_mode() ? PackStep::Detail : PackStep::Results;
  }
  // In update mode the linked pack is the selected one, in the catalog the check used.
  if (const ls::PackUpdateLink* link = update_link()) {
    const auto& details = session.state().packs.details;
    if (details &&
        (!state_.selected_pack || state_.selected_pack->project_id != details->project_id)) {
      state_.provider = session.state().packs.ftb ? PackProvider::Ftb : PackProvider::Modrinth;
      state_.selected_pack = ls::PackHit{
          details->project_id, details->title, details->description, "", 0, details->icon_url};
      state_.version_ids.clear();
      state_.selected_version.reset();
    }
    (void)link;
  }
  // A loaded pack's releases fill the version list in catalog order.
  const auto& packs = session.state().packs;
  if (detail_loaded() && state_.version_ids.size() != packs.releases.size()) {
    state_.version_ids.clear();
    for (const auto& release : packs.releases) state_.version_ids.push_back(release.id);
    // For a new instance the newest stable release is the usual choice (the newest of any kind
    // when there is no stable one), so the page opens with it chosen. An update's target is
    // the player's own pick.
    if (!update_mode() && !state_.selected_version && !packs.releases.empty()) {
      const auto newest = std::max_element(packs.releases.begin(), packs.releases.end(),
                                           [](const auto& a, const auto& b) {
                                             const bool a_stable = a.version_type == "release";
                                             const bool b_stable = b.version_type == "release";
                                             if (a_stable != b_stable) return b_stable;
                                             return a.date_published < b.date_published;
                                           });
      state_.selected_version = static_cast<size_t>(newest - packs.releases.begin());
    }
  }
}

void ModpacksPage::sync(const SessionEvent&) { render(); }

// --- Rendering --------------------------------------------------------------------------------

void ModpacksPage::render() {
  adopt_review();
  header_->setVisible(!update_mode());
  update_header_->setVisible(update_mode());
  if (update_mode()) {
    error_scroll_->hide();
    render_update_header();
    // Without the instance's link there is nothing to choose from; the operation panel and
    // the status line say why.
    const bool content = state_.step == PackStep::Review || update_link();
    steps_->setVisible(content);
    update_empty_->setVisible(!content);
    update_empty_->setText(view().session().instance_operation_running()
                               ? "Checking the pack this instance came from\u2026"
                               : "No releases to choose from: the pack this instance came from "
                                 "could not be checked.");
    steps_->setCurrentIndex(state_.step == PackStep::Review ? 2 : 1);
    if (state_.step == PackStep::Review)
      render_review();
    else
      render_detail();
    operation_->sync();
    return;
  }
  steps_->show();
  update_empty_->hide();
  render_header();
  steps_->setCurrentIndex(static_cast<int>(state_.step));
  switch (state_.step) {
    case PackStep::Results: render_results(); break;
    case PackStep::Detail: render_detail(); break;
    case PackStep::Review: render_review(); break;
  }
  operation_->sync();
}

void ModpacksPage::render_header() {
  const bool busy = page_busy();
  const bool detail = state_.step == PackStep::Detail;
  back_->parentWidget()->setVisible(!detail);
  back_->setText(state_.step == PackStep::Results ? "Back to new instance" : "Back to modpacks");
  back_->setEnabled(state_.step == PackStep::Results || !busy);
  title_->setText(state_.step == PackStep::Review ? "Review instance" : "Modpacks");
  import_->setVisible(state_.step == PackStep::Results);
  import_->setText(state_.picker_open ? "Choosing archive\u2026" : "Import archive\u2026");
  set_enabled(import_, !busy, "Wait for the current operation to finish");
  const bool show = state_.notice && !view().banner_shows(state_.notice);
  error_->setText(show ? qs(*state_.notice) : QString());
  error_scroll_->setVisible(show);
}

void ModpacksPage::render_update_header() {
  const Session& session = view().session();
  update_back_->setEnabled(!session.instance_operation_running());
  const ls::Instance* instance = session.find_instance(*state_.update_instance);
  update_title_->setText(qs(fmt::format("Update {}", instance ? instance->name : "")));
  const ls::PackUpdateLink* link = update_link();
  update_installed_->setVisible(link != nullptr);
  if (link) update_installed_->setText(qs("Installed \u00b7 " + link->installed_version));
  const bool show = state_.notice && !view().banner_shows(state_.notice);
  update_error_->setText(show ? qs(*state_.notice) : QString());
  update_error_->setVisible(show);
}

void ModpacksPage::render_results() {
  const bool busy = page_busy();
  const auto& packs = view().session().state().packs;
  modrinth_->setChecked(state_.provider == PackProvider::Modrinth);
  ftb_->setChecked(state_.provider == PackProvider::Ftb);
  modrinth_->setEnabled(!busy);
  ftb_->setEnabled(!busy);
  search_->setEnabled(!busy);
  search_button_->setEnabled(!busy);

  const std::vector<ls::PackHit>* hits = shown_hits();
  const std::vector<ls::PackHit> none;
  const std::vector<ls::PackHit>& shown = hits ? *hits : none;
  const uint32_t offset = hits ? packs.page_offset : 0;
  const uint32_t total = hits ? packs.total_hits : 0;
  render_pack_results(results_, shown, busy, false);
  range_->setText(qs(pack_range_text(offset, shown.size(), total)));
  previous_->setEnabled(offset > 0 && !busy);
  const uint32_t next = offset > UINT32_MAX - kPackPageSize ? UINT32_MAX : offset + kPackPageSize;
  next_->setEnabled(!busy && next < total);
}

void ModpacksPage::render_detail() {
  const bool updating = update_mode();
  project_header_->setVisible(!updating);
  tabs_->setVisible(!updating);
  detail_footer_->setVisible(!updating);
  update_footer_->setVisible(updating);
  if (updating) {
    detail_body_->setCurrentIndex(1);
    compact_.scroll->hide();
    render_versions();
    const auto& releases = view().session().state().packs.releases;
    const bool valid =
        detail_loaded() && state_.selected_version && *state_.selected_version < releases.size();
    const std::string type = valid ? releases[*state_.selected_version].version_type : "";
    release_warning_->setText(
        type == "beta" || type == "alpha" ? qs(fmt::format("{} release", type)) : QString());
    review_update_->setEnabled(!view().session().instance_operation_running());
    return;
  }
  if (!state_.selected_pack) {
    state_.step = PackStep::Results;
    steps_->setCurrentIndex(0);
    render_results();
    return;
  }
  const bool busy = page_busy();
  const bool loaded = detail_loaded();
  const auto& packs = view().session().state().packs;
  const ls::PackHit& hit = *state_.selected_pack;
  const std::string title = loaded ? packs.details->title : hit.title;

  all_results_->setEnabled(!busy);
  const bool scrolled = document_->verticalScrollBar()->value() > 5 * view().rem_px();
  compact_title_->setText(state_.detail_tab == DetailTab::Versions || scrolled ? qs(title)
                                                                                : QString());
  tabs_->setCurrentIndex(static_cast<int>(state_.detail_tab));
  detail_body_->setCurrentIndex(state_.detail_tab == DetailTab::Versions ? 1 : 0);

  // The loaded pack's own icon, else the one its search result showed.
  const std::optional<std::string> icon =
      loaded && packs.details->icon_url ? packs.details->icon_url : hit.icon_url;
  if (icon != detail_icon_built_) {
    detail_icon_built_ = icon;
    QWidget* fresh = content::project_image(detail_icon_->parentWidget(), "pack-project-icon",
                                            icon, kDetailIconSize);
    delete detail_top_->replaceWidget(detail_icon_, fresh);
    delete detail_icon_;
    detail_icon_ = fresh;
  }
  detail_title_->setText(qs(title));
  detail_summary_->setText(qs(loaded ? packs.details->description : hit.description));
  detail_line_->setText(qs(fmt::format("{} \u00b7 {} \u00b7 {} downloads",
                                       state_.provider == PackProvider::Ftb ? "FTB" : "Modrinth",
                                       hit.author, content::grouped_count(hit.downloads))));
  detail_status_->setText(busy ? "Loading modpack\u2026"
                               : "Couldn't load this modpack. Retry to load its description "
                                 "and versions.");
  detail_status_->setVisible(!loaded);
  const bool description = state_.detail_tab == DetailTab::Description;
  readme_->setVisible(loaded && description);
  gallery_->setVisible(loaded && state_.detail_tab == DetailTab::Gallery);
  if (loaded) {
    readme_->setObjectName(qs("pack-readme:" + packs.details->project_id));
    const std::string body = !blank(packs.details->body)          ? packs.details->body
                             : !blank(packs.details->description) ? packs.details->description
                                                                  : "This modpack has no README.";
    if (readme_built_ != body) {
      readme_built_ = body;
      content::set_catalog_markdown(*readme_, qs(body));
      clear_layout(gallery_rows_);
      const auto& gallery = packs.details->gallery;
      if (gallery.empty()) {
        auto* empty = muted_label(gallery_, "pack-gallery-empty");
        empty->setText("No gallery images.");
        gallery_rows_->addWidget(empty);
      }
      for (size_t i = 0; i < gallery.size(); ++i) {
        if (!absolute_url(gallery[i].url)) continue;
        auto* card = new QFrame(gallery_);
        card->setObjectName(qs(fmt::format("pack-gallery-card:{}", i)));
        card->setMaximumWidth(kReadingWidth);
        card->setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(card);
        if (game::image_http::is_allowed_image_url(gallery[i].url)) {
          const std::string id = fmt::format("pack-gallery-image:{}", i);
          column->addWidget(content::project_image(card, id.c_str(), gallery[i].url,
                                                   QSize(kReadingWidth - 24, kGalleryHeight),
                                                   content::ImageFallback::Unavailable));
        }
        auto* row = new QHBoxLayout;
        column->addLayout(row);
        auto* caption = plain_label(card, nullptr, true);
        caption->setText(qs(gallery[i].title.empty() ? gallery[i].url : gallery[i].title));
        row->addWidget(caption, 1);
        auto* open = make_button(card, "pack-open-image", "Open image", "external-link");
        open->setObjectName(qs(fmt::format("pack-open-image:{}", i)));
        connect(open, &QPushButton::clicked, this,
                [this, url = gallery[i].url] { view().session().open_address(url); });
        row->addWidget(open);
        gallery_rows_->addWidget(card);
      }
    }
  }
  render_versions();
  render_compact_results();

  const bool valid = state_.selected_version && *state_.selected_version < packs.releases.size() &&
                     loaded;
  selected_version_->setText(
      valid ? qs("Version " + packs.releases[*state_.selected_version].version_number)
            : (busy ? "Loading versions\u2026" : "No version selected"));
  retry_->setVisible(!busy && !loaded);
  website_->setVisible(loaded && absolute_url(packs.details->page_url));
  review_pack_->setEnabled(!busy && loaded && valid && !state_.version_ids.empty());
}

void ModpacksPage::render_compact_results() {
  const bool busy = page_busy();
  // Hits of the other catalog (another window searched it) would open the wrong packs here.
  static const std::vector<ls::PackHit> kNone;
  const std::vector<ls::PackHit>* shown = shown_hits();
  const auto& hits = shown ? *shown : kNone;
  const bool wide = window()->width() - 24 >= 1040 && !hits.empty();
  compact_.scroll->setVisible(wide);
  if (!wide) return;
  render_pack_results(compact_, hits, busy, true);
}

void ModpacksPage::render_pack_results(PackResultsList& list, const std::vector<ls::PackHit>& hits,
                                      bool loading, bool compact) {
  const std::optional<std::string> selected =
      state_.selected_pack ? std::optional(state_.selected_pack->project_id) : std::nullopt;
  if (list.rows->count() > 0 && hits == list.hits && selected == list.selected &&
      loading == list.loading)
    return;
  list.hits = hits;
  list.selected = selected;
  list.loading = loading;
  clear_layout(list.rows);
  QWidget* parent = list.scroll->widget();
  if (hits.empty()) {
    auto* line = plain_label(parent, "pack-results-empty");
    line->setText(loading ? "Loading modpacks\u2026" : "No matching modpacks");
    list.rows->addWidget(line);
    if (!loading) {
      auto* hint = muted_label(parent, "pack-results-hint");
      hint->setText("Try another search, or import an .vantor or .mrpack archive.");
      list.rows->addWidget(hint);
    }
  }
  for (const auto& hit : hits)
    list.rows->addWidget(new PackRow(hit, selected == hit.project_id, !loading, compact,
                                     [this, hit] { open_pack_detail(hit); }, parent));
  list.rows->addStretch(1);
}

void ModpacksPage::resizeEvent(QResizeEvent* event) {
  PageWidget::resizeEvent(event);
  if (state_.step == PackStep::Detail) render();
}

void ModpacksPage::render_versions() {
  const bool busy = page_busy();
  const auto& packs = view().session().state().packs;
  const std::vector<ls::PackVersion> none;
  const std::vector<ls::PackVersion>& releases = detail_loaded() ? packs.releases : none;
  const ls::PackUpdateLink* link = update_link();
  const std::string installed = link ? link->version_id : std::string();
  versions_empty_->setText(busy ? "Loading versions\u2026"
                                : "No versions are available for this modpack.");
  versions_empty_->setVisible(releases.empty());
  if (releases != versions_built_ || installed != installed_built_ ||
      versions_->topLevelItemCount() != int(releases.size())) {
    versions_built_ = releases;
    installed_built_ = installed;
    versions_->clear();
    for (const auto& release : releases) {
      const bool is_installed = !installed.empty() && release.id == installed;
      const std::string label =
          is_installed ? fmt::format("{} \u00b7 Installed", release.name) : release.name;
      auto* item = new QTreeWidgetItem(
          {qs(label), qs(release.version_number), qs(published_date(release.date_published))});
      item->setData(0, Qt::UserRole, qs("pack-version:" + release.id));
      item->setData(0, Qt::AccessibleTextRole, qs(is_installed ? label : "Choose " + release.name));
      // The installed release is shown for orientation; choosing it would change nothing.
      if (is_installed) item->setFlags(Qt::NoItemFlags);
      item->setForeground(1, kMutedText);
      item->setForeground(2, kMutedText);
      item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      versions_->addTopLevelItem(item);
    }
  }
  versions_->setEnabled(!busy);
  if (state_.selected_version && *state_.selected_version < releases.size() &&
      releases[*state_.selected_version].id == installed)
    state_.selected_version.reset();
  const int row = state_.selected_version ? static_cast<int>(*state_.selected_version) : -1;
  if (row >= 0 && row < versions_->topLevelItemCount())
    versions_->setCurrentItem(versions_->topLevelItem(row));
  else
    versions_->clearSelection();
}

void ModpacksPage::render_review() {
  const bool locked = install_locked();
  review_empty_->setVisible(!state_.review);
  review_scroll_->setVisible(state_.review != nullptr);
  install_->setVisible(state_.review != nullptr);
  files_total_->setVisible(state_.review != nullptr);
  if (!state_.review) return;
  const game::modpack::PreparedPack& pack = *state_.review;
  const auto* profile = archive_profile(pack);
  const bool updating = update_mode();
  review_title_->setText(
      qs(updating ? fmt::format("{} \u00b7 {}", pack.name, pack.version_id) : pack.name));
  name_fields_->setVisible(!updating);
  changelog_box_->setVisible(updating && !blank(pack.changelog));
  const ls::PackUpdateLink* link = update_link();
  changes_->setVisible(updating && link && link->installed_paths);
  removed_->setVisible(false);
  if (updating && link && link->installed_paths) {
    std::map<std::string, game::modpack::InstalledPackFile> installed = pack.installed;
    // Without the installed files read, every receipt path stands as an unchanged copy.
    if (installed.empty())
      for (const std::string& path : *link->installed_paths) installed[path];
    const PackChanges changes = pack_update_changes(pack, installed);
    changes_->setText(qs(fmt::format("{} replaced \u00b7 {} added \u00b7 {} removed",
                                     changes.replaced, changes.added, changes.removed.size())));
    std::string listed = "Removed by this update:";
    for (size_t i = 0; i < changes.removed.size() && i < kListedRemovedPaths; ++i)
      listed += "\n" + changes.removed[i];
    if (changes.removed.size() > kListedRemovedPaths)
      listed += fmt::format("\n\u2026 and {} more", changes.removed.size() - kListedRemovedPaths);
    removed_->setText(qs(listed));
    removed_->setVisible(!changes.removed.empty());
  }
  if (profile && profile->companion_build)
    review_game_->setText(qs(fmt::format("Norvale {}", profile->companion_build->version)));
  else
    review_game_->setText(qs(fmt::format("Minecraft {} \u00b7 {} {}", pack.minecraft,
                                         loader_name(pack.loader), pack.loader_version)));
  review_summary_->setText(qs(pack.summary));
  review_summary_->setVisible(!pack.summary.empty());
  name_->setEnabled(!locked);
  group_->setEnabled(!locked);
  const bool ftb = profile ? profile->provider == ls::InstanceProvider::Ftb
                           : pack.snapshot && pack.snapshot->ftb_pack;
  ftb_notice_->setVisible(ftb);

  if (review_built_ != state_.review.get()) {
    review_built_ = state_.review.get();
    clear_layout(warnings_);
    for (size_t i = 0; i < pack.warnings.size(); ++i) {
      auto* line = plain_label(warnings_box_, nullptr, true);
      line->setObjectName(qs(fmt::format("pack-warning{}", i)));
      line->setText(qs(pack.warnings[i]));
      warnings_->addWidget(line);
    }
    rebuild_review_files();
    if (updating) content::set_catalog_markdown(*changelog_, qs(pack.changelog));
  }
  warnings_box_->setVisible(!pack.warnings.empty());

  size_t optional = 0, chosen = 0, included = 0;
  uint64_t bytes = 0;
  for (const auto& file : pack.files) {
    const bool picked = file.optional && state_.optional_selection.contains(file.path);
    if (file.optional) ++optional;
    if (picked) ++chosen;
    if (!file.optional || picked) {
      ++included;
      bytes += file.size;
    }
  }
  for (const auto& file : pack.overrides) {
    ++included;
    bytes += file.size;
  }
  files_header_->setText(optional == 0
                             ? QString("Files")
                             : qs(fmt::format("Files \u00b7 {}/{} optional selected", chosen,
                                              optional)));
  files_total_->setText(qs(fmt::format("{} files \u00b7 {}", included, format_byte_size(bytes))));
  // Checkboxes follow the lock without rebuilding the rows.
  const QSignalBlocker quiet(files_);
  for (int row = 0; row < files_->rowCount(); ++row) {
    QTableWidgetItem* item = files_->item(row, 0);
    if (!item || !item->data(Qt::UserRole + 1).toBool()) continue;
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
    if (!locked) flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
  }
  install_->setText(updating ? "Apply update" : "Create instance");
  install_->setEnabled(!locked);
}

void ModpacksPage::rebuild_review_files() {
  const game::modpack::PreparedPack& pack = *state_.review;
  const QSignalBlocker quiet(files_);
  files_->clearContents();
  files_->setRowCount(static_cast<int>(pack.files.size() + pack.overrides.size()));
  int row = 0;
  auto add = [&](const game::modpack::PackEntry& file, bool override_file) {
    auto* path = new QTableWidgetItem(qs(file.path));
    path->setData(Qt::UserRole, qs(file.path));
    path->setData(Qt::AccessibleTextRole, qs("Include " + file.path));
    const bool optional = !override_file && file.optional;
    path->setData(Qt::UserRole + 1, optional);
    path->setCheckState(!optional || state_.optional_selection.contains(file.path) ? Qt::Checked
                                                                                  : Qt::Unchecked);
    // Required and override rows show their tick but cannot be changed.
    path->setFlags(optional ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsEnabled);
    auto* type = new QTableWidgetItem(override_file ? "Override" : optional ? "Optional" : "Required");
    type->setForeground(kMutedText);
    // The 64 px column holds "Required" whole only at the 12 px of the side columns.
    QFont small = files_->font();
    small.setPixelSize(scaled_font_px(12));
    type->setFont(small);
    auto* size = new QTableWidgetItem(qs(format_byte_size(file.size)));
    size->setForeground(kMutedText);
    size->setFont(small);
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    files_->setItem(row, 0, path);
    files_->setItem(row, 1, type);
    files_->setItem(row, 2, size);
    ++row;
  };
  for (const auto& file : pack.files) add(file, false);
  for (const auto& file : pack.overrides) add(file, true);
}

}  // namespace vantor::ui::modpacks
