#include "ui/modpacks/modpacks_page.h"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/text.h"
#include "launcher_state/workflows/instance_operations.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/preview_image.h"
#include "ui/modpacks/page_widgets.h"
#include "ui/pages/file_dialogs.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;
using content::clear_layout;
using content::muted_label;
using content::plain_label;

namespace {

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

}  // namespace

std::string pack_range_text(uint32_t offset, size_t hits, uint32_t total) {
  if (hits == 0) return fmt::format("{} results", total);
  return fmt::format("{}\u2013{} of {} results", uint64_t{offset} + 1, uint64_t{offset} + hits,
                     total);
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

}  // namespace vantor::ui::modpacks
