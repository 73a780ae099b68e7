/*
 * Runs the catalog search and draws one page of its hits. The search field, the provider buttons
 * and the pager all lead to submit_search, which starts the search through the Session and, once
 * it has started, records the query in the page state. The hits are not returned there: render
 * reads them from the Session through the page, then sets the list, the range text and which
 * controls are enabled.
 */
#include "ui/modpacks/pack_results.h"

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
using content::muted_label;

// Offset 20 with 20 hits of 45 gives "21–40 of 45 results". The sums are done in 64 bits, since
// adding 1 to the largest 32-bit offset would wrap to 0.
std::string pack_range_text(uint32_t offset, size_t hits, uint32_t total) {
  if (hits == 0) return fmt::format("{} results", total);
  return fmt::format("{}\u2013{} of {} results", uint64_t{offset} + 1, uint64_t{offset} + hits,
                     total);
}

PackResults::PackResults(PackPageHost& host, QWidget* parent) : QWidget(parent), page_(host) {
  QVBoxLayout* column = step_column(this);
  QWidget* page = this;

  auto* providers = segmented_buttons(
      page, "pack-provider",
      {{"pack-provider-modrinth", "Modrinth", &modrinth_}, {"pack-provider-ftb", "FTB", &ftb_}});
  // The buttons listen to clicked, which setChecked does not emit, so render can set the check
  // marks without starting a search.
  connect(modrinth_, &QPushButton::clicked, this,
          [this] { choose_provider(PackProvider::Modrinth); });
  connect(ftb_, &QPushButton::clicked, this, [this] { choose_provider(PackProvider::Ftb); });
  column->addWidget(providers);

  auto* search_row = new QHBoxLayout;
  search_ = new QLineEdit(page);
  search_->setObjectName("pack-search-input");
  search_->setAccessibleName("Search modpacks");
  search_->setPlaceholderText("Find a modpack");
  connect(search_, &QLineEdit::returnPressed, this, [this] { submit_search(0); });
  search_button_ = make_button(page, "search-packs", "Search", "search");
  connect(search_button_, &QPushButton::clicked, this, [this] { submit_search(0); });
  search_row->addWidget(search_, 1);
  search_row->addWidget(search_button_);
  column->addLayout(search_row);

  auto* titles = new QHBoxLayout;
  titles_ = titles;
  titles->setContentsMargins(pack_text_indent(), 0, 22, 0);
  titles->setSpacing(10);
  titles->addWidget(column_title(page, "Modpack", 0), 1);
  titles->addWidget(column_title(page, "Author", 104));
  titles->addWidget(column_title(page, "Downloads", 76, true));
  column->addLayout(titles);

  list_.emplace(page, "pack-results",
                [this](const ls::PackHit& hit) { page_.open_pack_detail(hit); });
  column->addWidget(list_->scroll(), 1);

  auto* pager = new QHBoxLayout;
  range_ = muted_label(page, "pack-range");
  previous_ = make_button(page, "previous-packs", "Previous", "chevron-left");
  next_ = make_button(page, "next-packs", "Next", "chevron-right");
  connect(previous_, &QPushButton::clicked, this, [this] {
    const uint32_t offset = view().session().state().packs.page_offset;
    // An offset smaller than one page goes to 0, as the unsigned subtraction would otherwise wrap
    // to a huge value.
    submit_search(offset >= kPackPageSize ? offset - kPackPageSize : 0);
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    const uint32_t offset = view().session().state().packs.page_offset;
    submit_search(offset > UINT32_MAX - kPackPageSize ? UINT32_MAX : offset + kPackPageSize);
  });
  pager->addWidget(range_, 1);
  pager->addWidget(previous_);
  pager->addWidget(next_);
  column->addLayout(pager);
}

QWidget* PackResults::search_field() const { return search_; }

// Clearing the field starts no search, because only Enter and the button are connected to one.
void PackResults::reset() {
  list_->clear();
  search_->clear();
}

void PackResults::submit_search(uint32_t offset) {
  const std::string query(trim_white_space(to_std(search_->text())));
  // The offset counts only for the query it was reached with. If "sky" was searched and the field
  // now reads "magic", pressing Next starts "magic" at 0 instead of skipping its first page.
  const uint32_t effective = query == state().last_query ? offset : 0;
  const PackProvider provider = state().provider;
  const Status outcome = view().session().run([&](ls::LauncherState& state) {
    return ls::start_modpack_search(state, provider, query, effective);
  });
  page_.set_outcome(outcome);
  // A search that fails to start leaves the last query and the step alone, so the earlier results
  // still match the page.
  if (outcome) {
    state().last_query = query;
    state().search_submitted = true;
    state().step = PackStep::Results;
    list_->scroll()->verticalScrollBar()->setValue(0);
  }
  page_.refresh();
}

void PackResults::choose_provider(PackProvider provider) {
  // The click may already have moved the check mark; render sets it back to the provider in the
  // state.
  if (view().session().instance_operation_running()) {
    page_.render();
    return;
  }
  // The provider is set before submit_search, which reads it from the state. The selected pack and
  // its versions belong to the catalog being left.
  state().provider = provider;
  state().selected_pack.reset();
  state().version_ids.clear();
  state().selected_version.reset();
  submit_search(0);
}

void PackResults::render() {
  const bool busy = page_.page_busy();
  const auto& packs = view().session().state().packs;
  modrinth_->setChecked(state().provider == PackProvider::Modrinth);
  ftb_->setChecked(state().provider == PackProvider::Ftb);
  modrinth_->setEnabled(!busy);
  ftb_->setEnabled(!busy);
  search_->setEnabled(!busy);
  search_button_->setEnabled(!busy);

  // Without matching hits the offset and total count as 0, which gives "0 results" and turns both
  // pager buttons off.
  const std::vector<ls::PackHit>* hits = page_.shown_hits();
  const std::vector<ls::PackHit> none;
  const std::vector<ls::PackHit>& shown = hits ? *hits : none;
  const uint32_t offset = hits ? packs.page_offset : 0;
  const uint32_t total = hits ? packs.total_hits : 0;
  list_->render(shown, state().selected_pack, busy, false);
  // The indent follows the interface scale, so it is set again on each render.
  titles_->setContentsMargins(pack_text_indent(), 0, 22, 0);
  range_->setText(qs(pack_range_text(offset, shown.size(), total)));
  previous_->setEnabled(offset > 0 && !busy);
  // Next needs a hit beyond this page: a total of exactly offset plus one page leaves it off. At
  // the clamped maximum the comparison can never be true.
  const uint32_t next = offset > UINT32_MAX - kPackPageSize ? UINT32_MAX : offset + kPackPageSize;
  next_->setEnabled(!busy && next < total);
}

}  // namespace vantor::ui::modpacks
