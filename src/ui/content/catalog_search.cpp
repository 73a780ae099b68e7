/*
 * Runs the catalog search of a content page and, outside a browser, draws its result rows, count
 * and pager. start_search() empties the results in the shared page state, raises the state's
 * generation and hands the query to the host as a request. render() compares that generation with
 * the one it last drew and rebuilds the rows when they differ. A browser continues its last search
 * through load_more(), which works from the terms start_search() stored. set_provider() clears the
 * state tied to the current catalog before it searches anew.
 */
#include "ui/content/catalog_search.h"

#include <fmt/format.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/content_work.h"
#include "ui/content/page_host.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/content/picker_state.h"
#include "ui/content/result_pager.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/pages/page_parts.h"
#include "ui/session.h"
#include "ui/theme.h"

namespace vantor::ui::content {

namespace {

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
    // Lets the style sheet below paint the row's own background.
    setAttribute(Qt::WA_StyledBackground);
    const CardColours colours = card_colours(QApplication::palette(), open, open);
    // The object name in the selector ties the border and fill to this row, so the labels inside
    // it do not get a frame of their own.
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
    // A compact row has no author label, so the author moves into this line: "Ann" and "Adds maps"
    // give "Ann · Adds maps".
    below->setText(compact ? qs(hit.author + " · " + hit.description) : qs(hit.description));
    column->addWidget(below);
  }
};

}  // namespace

// With `browser` set the constructor stops after the scroll area and the row, count and pager
// pointers stay null. render() returns early on the same flag, so keep the two in step.
CatalogSearch::CatalogSearch(PageHost& host, bool browser, QWidget* parent)
    : QObject(parent), host_(host), state_(host.edit_state()), browser_(browser) {
  // A browser's picker shows the results in a list of its own: the part keeps their search.
  if (browser_) {
    results_scroll_ = plain_scroll(parent, "content-result-pages");
    return;
  }
  results_scroll_ = plain_scroll(parent, "content-results");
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
  // The rows have a layout of their own, so rebuild() can clear them without touching the summary,
  // the empty note or the pager around them.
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
  connect_pager(this, previous_, next_, state_,
                [this](uint32_t offset) { host_.start_catalog_search(offset); });
  pager->addWidget(range_, 1);
  pager->addWidget(previous_);
  pager->addWidget(next_);
  results_column->addWidget(pager_);
  results_column->addStretch(1);
  // Comes last because QScrollArea wants the widget's layout in place first; it also takes
  // ownership of `results_`, which was made without a parent.
  results_scroll_->setWidget(results_);
}

QWidget* CatalogSearch::widget() const { return results_scroll_; }

// Nothing changes while an operation runs. Otherwise the stored search and any further page under
// way are dropped at once, so even a search that is parked or refused below leaves load_more()
// nothing to continue.
void CatalogSearch::start_search(uint32_t offset) {
  if (state_.operation_task) return;
  state_.more_task.reset();
  state_.load_more_error.reset();
  last_search_.reset();
  if (!state_.listing_loaded) {
    // Without the installed listing the search is parked here with its offset, replacing any
    // earlier parked request, and a scan is started unless one is running.
    state_.pending = PendingRequest{PendingRequest::Kind::Search, offset, {}};
    if (!state_.scan_task) host_.start_installed_content_scan();
    return;
  }
  state_.pending.reset();
  if (!state_.provider_usable()) return;
  auto dir = host_.data_dir();
  if (!dir || !state_.target) return;
  // The browser's preview outlives its searches; the page's open project closes for its
  // results.
  if (!browser_) state_.project.reset();
  // Reached only after the checks above, so a refused search leaves the shown results in place.
  // The raised generation is what makes render() rebuild the rows.
  state_.results.clear();
  state_.results_loaded = false;
  ++state_.generation;
  const std::string text = to_std(QString::fromStdString(state_.search_text).trimmed());
  // An index past the end falls back to the last choice: with five choices, a stored 9 reads as 4.
  const std::string sort(
      kSortChoices[std::min<size_t>(state_.picker.sort, kSortChoices.size() - 1)].key);
  const bool companion = state_.target->runtime.is_norvale();
  const bool norvale = state_.use_norvale_catalog;
  if (browser_) {
    // Freezes the terms as sent. The user may edit the text or filters afterwards, and further
    // pages must still continue this search, not a mix of two.
    last_search_ = LastSearch{
        text, state_.compatible_only, compatibility_target(state_), companion, sort, norvale};
    state_.has_more = false;
  }
  host_.begin_content_request(
      "Searching catalog…",
      catalog_search_work(work_instance(*dir, *state_.target), state_.kind, state_.compatible_only,
                          text, compatibility_target(state_), companion, offset, sort, norvale));
}

void CatalogSearch::load_more() {
  if (state_.operation_task || !state_.listing_loaded || !state_.provider_usable() ||
      state_.more_task || !last_search_ || !state_.has_more)
    return;
  auto dir = host_.data_dir();
  if (!dir || !state_.target) return;
  // Text, filter, sort and catalog come from the stored search, while kind, instance and offset
  // come from the page state. The `more_task` check above keeps it to one further page at a time.
  const LastSearch& search = *last_search_;
  state_.load_more_error.reset();
  // No revision: further results do not depend on the installed content.
  state_.more_task = start_content_worker(
      "Loading more results…", true, host_.session().waker(),
      catalog_search_work(work_instance(*dir, *state_.target), state_.kind, search.compatible_only,
                          search.text, search.target, search.companion,
                          state_.page_offset + kCatalogPageSize, search.sort, search.norvale));
  host_.render();
}

// Refused during an operation, with the review open or with projects queued; asking for the
// catalog already in use does nothing.
void CatalogSearch::set_provider(bool norvale) {
  // Only a companion instance's resource packs come from either catalog.
  if (state_.kind != game::ContentKind::ResourcePack || !state_.target ||
      !state_.target->runtime.is_norvale() || norvale == state_.use_norvale_catalog ||
      state_.operation_task || state_.picker.review.open || !state_.picker.queue.empty())
    return;
  state_.use_norvale_catalog = norvale;
  // The running request, open project, chosen version and both review plans refer to the catalog
  // being left, so all go before the new search. start_search() reads the provider flag, which is
  // why that is set first.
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
  start_search(0);
  // start_search() does not draw, and it may return early, so the cleared state is shown from
  // here.
  host_.render();
}

void CatalogSearch::render() {
  if (browser_) return;
  if (results_generation_ != state_.generation) {
    results_generation_ = state_.generation;
    rebuild();
  }
  // A running task hides the empty note, so "No matches" does not appear while a search is still
  // under way.
  const bool busy = state_.operation_task || state_.scan_task || state_.request_task;
  const bool empty = state_.results.empty() && !busy;
  results_empty_->setVisible(empty);
  results_empty_->setText(state_.results_loaded
                              ? "No matches. Change the search or turn off Compatible only."
                              : "Search for content to add.");
  results_count_->setText(state_.total_hits == 1
                              ? QStringLiteral("1 result")
                              : qs(fmt::format("{} results", state_.total_hits)));
  // start_search() leaves the old total in place, so the count stays hidden until the new results
  // are loaded.
  results_count_->setVisible(state_.results_loaded);
  pager_->setVisible(state_.results_loaded);
  render_pager(state_, *range_, *previous_, *next_);
}

void CatalogSearch::rebuild() {
  clear_layout(results_rows_);
  for (const auto& hit : state_.results) {
    const bool open = state_.project && state_.project->project.id == hit.project_id;
    // The row keeps a copy of the id, since the next search clears the results that `hit` refers
    // to. Rows are compact whenever a project is open, not just the open one.
    results_rows_->addWidget(new HitRow(
        hit, open, state_.project != nullptr,
        [this, id = hit.project_id] { host_.request_project_details(id); }, results_));
  }
}

}  // namespace vantor::ui::content
