/*
 * Builds and runs the widget in which the user searches a catalog, previews a project and queues
 * versions for download. Its handlers change the page's state or call the page, and render() then
 * brings the widgets in line with that state. Activating a row asks the page for the project; once
 * the state holds it, render_preview() rebuilds the right side, and the toggle there adds the
 * project to the queue or takes it out. The footer opens the review of that queue. Handlers test
 * the state again when they run, because it may have changed since the last rendering.
 */
#include "ui/content/picker/content_picker.h"

#include <fmt/format.h>

#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "game/modrinth/rules.h"
#include "ui/content/content_widgets.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/content/picker_state.h"
#include "ui/content/preview_image.h"
#include "ui/launcher.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/session.h"
#include "ui/theme.h"

namespace vantor::ui::content {

namespace {

// The list asks for the next page this close to its end.
constexpr int kLoadMoreDistance = 180;
// The unit of the initial split between the results and the preview.
constexpr int kSplitShare = 200;

// The return after the switch serves only a value outside the enumeration.
std::string_view kind_noun(game::ContentKind kind) {
  switch (kind) {
    case game::ContentKind::Mod:
      return "mod";
    case game::ContentKind::ResourcePack:
      return "resource pack";
    case game::ContentKind::Shader:
      return "shader pack";
  }
  return "mod";
}

// Moves `widget` out of the page's own tree into `layout`.
void adopt(QBoxLayout* layout, QWidget* widget, int stretch = 0) {
  widget->setParent(nullptr);
  layout->addWidget(widget, stretch);
}

using EdgeList = EdgeView<QListView>;
using EdgeScroll = EdgeView<QScrollArea>;

// A running `more_task` does not count: loading a further page of results leaves the user free to
// choose and queue.
bool picker_idle(const ContentPageState& state) {
  return !state.scan_task && !state.request_task && !state.operation_task;
}

// Looser than picker_idle(): it does not itself ask about a running request, only whether the
// provider can be used and no operation runs.
bool online_allowed(const ContentPageState& state) {
  return state.provider_usable() && !state.operation_task;
}

}  // namespace

// Returns the text unchanged if it parses strictly as an http or https address with a host,
// otherwise nothing. The scheme is compared in lower case, so capitals pass, while a file or mail
// address is turned down by its scheme.
std::optional<std::string> checked_web_url(const std::string& text) {
  const QUrl url(qs(text), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if ((scheme != "http" && scheme != "https") || url.host().isEmpty()) return std::nullopt;
  return text;
}

// Number 1.4.2 of type beta reads "1.4.2 [beta]".
std::string version_option_label(const game::modrinth::Version& version) {
  return fmt::format("{} [{}]", version.version_number, version.version_type);
}

// Tells whether the toggle should offer to take the project out. With version A queued and B
// selected this is false, so the toggle offers to select, and queue_selected_version() then
// replaces A by B.
bool queued_with_chosen_version(const ContentPageState& state) {
  if (!state.project) return false;
  auto it = state.picker.queue.find(state.project->project.id);
  if (it == state.picker.queue.end()) return false;
  // A companion project is always queued at its latest compatible release.
  if (state.project->norvale) return true;
  // Both sides are optional, so an entry without a version equals only an empty selection.
  const std::optional<std::string> queued =
      it->second.version ? std::optional(it->second.version->id) : std::nullopt;
  return queued == state.selected_version_id;
}

ContentPicker::ContentPicker(PickerHost& page, QWidget* parent)
    : QWidget(parent), page_(page), parts_(page.picker_parts()) {
  setObjectName("content-picker");
  build();
}

// Creates the widgets and their connections once; afterwards only the filter menu's entries and
// the preview's content are made anew. Texts, visibility and enabled states that depend on the
// page are left to render().
void ContentPicker::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // Title and provider.
  auto* header = new QHBoxLayout;
  adopt(header, parts_.title, 1);
  provider_ = new QWidget(this);
  provider_->setObjectName("content-provider");
  provider_->setAccessibleName("Content provider");
  auto* provider_row = new QHBoxLayout(provider_);
  provider_row->setContentsMargins(0, 0, 0, 0);
  provider_name_ = muted_text(provider_, "Modrinth", "content-provider-name");
  provider_name_->setWordWrap(false);
  provider_row->addWidget(provider_name_);
  source_modrinth_ = make_button(provider_, "content-source-modrinth", "Modrinth");
  source_modrinth_->setCheckable(true);
  source_norvale_ = make_button(provider_, "content-source-norvale", "Norvale");
  source_norvale_->setCheckable(true);
  // A click flips a checkable button by itself, so render() follows to set both buttons from what
  // the state says.
  connect(source_modrinth_, &QPushButton::clicked, this, [this] {
    page_.set_catalog_provider(false);
    render();
  });
  connect(source_norvale_, &QPushButton::clicked, this, [this] {
    page_.set_catalog_provider(true);
    render();
  });
  provider_row->addWidget(source_modrinth_);
  provider_row->addWidget(source_norvale_);
  header->addWidget(provider_);
  column->addLayout(header);

  // Filter bar: search, filter options, Search, sort.
  auto* bar = new QHBoxLayout;
  bar->setSpacing(6);
  parts_.search->setAccessibleName("Search catalog");
  adopt(bar, parts_.search, 1);
  filter_ = make_button(this, "content-filter-options", "Filter options", "sliders-horizontal");
  filter_menu_ = new QMenu(filter_);
  filter_menu_->setObjectName("content-filter-menu");
  filter_->setMenu(filter_menu_);
  connect(filter_menu_, &QMenu::aboutToShow, this, [this] {
    // Built from the state at the moment it opens, so it never offers a stale choice.
    filter_menu_->clear();
    const ContentPageState& state = page_.state();
    QAction* compatible = filter_menu_->addAction("Compatible only");
    compatible->setObjectName("content-filter-compatible");
    compatible->setCheckable(true);
    compatible->setChecked(state.compatible_only);
    connect(compatible, &QAction::triggered, this, [this] {
      // The menu may have been opened before an operation started, so the rule is tested again at
      // the click. The new value is derived from the state and not from the action's own tick.
      if (!online_allowed(page_.state())) return;
      page_.edit_state().compatible_only = !page_.state().compatible_only;
      page_.start_catalog_search(0);
    });
    // Shader engines are a Modrinth filter.
    if (state.kind != game::ContentKind::Shader || state.use_norvale_catalog) return;
    filter_menu_->addSeparator();
    for (auto [key, label] : {std::pair{"iris", "Iris"}, std::pair{"optifine", "OptiFine"},
                              std::pair{"canvas", "Canvas"}}) {
      QAction* engine = filter_menu_->addAction(label);
      engine->setObjectName(qs(std::string("content-filter-engine-") + key));
      engine->setCheckable(true);
      engine->setChecked(state.shader_engine == key);
      // The engine is held while anything is queued. The handler repeats the test, as the queue
      // may have been filled since the menu was built.
      engine->setEnabled(state.picker.queue.empty());
      connect(engine, &QAction::triggered, this, [this, key = std::string(key)] {
        ContentPageState& now = page_.edit_state();
        if (!now.picker.queue.empty() || now.operation_task) return;
        now.shader_engine = key;
        // A plan made under the former engine is dropped together with its origin before the
        // search for the new one starts.
        now.review_plan.reset();
        now.plan_origin.reset();
        page_.start_catalog_search(0);
      });
    }
  });
  bar->addWidget(filter_);
  adopt(bar, parts_.search_button);
  sort_ = make_button(this, "content-sort", "Sort by Relevance");
  sort_menu_ = new QMenu(sort_);
  sort_menu_->setObjectName("content-sort-menu");
  // The group is exclusive, so choosing one order unticks the former.
  auto* sorts = new QActionGroup(sort_menu_);
  for (size_t i = 0; i < kSortChoices.size(); ++i) {
    QAction* choice = sort_menu_->addAction(qs(kSortChoices[i].label));
    choice->setObjectName(qs(fmt::format("content-sort-{}", kSortChoices[i].key)));
    choice->setCheckable(true);
    sorts->addAction(choice);
    connect(choice, &QAction::triggered, this, [this, i] {
      if (!online_allowed(page_.state())) return;
      // The state keeps the position in `kSortChoices`, and render_filter_bar() ticks the action
      // at the same position, so the menu must list the choices in the array's order.
      page_.edit_state().picker.sort = static_cast<uint8_t>(i);
      page_.start_catalog_search(0);
    });
  }
  sort_->setMenu(sort_menu_);
  bar->addWidget(sort_);
  column->addLayout(bar);

  adopt(column, parts_.policy);
  adopt(column, parts_.ftb);

  // The page's feedback column, so the operation's progress and its files show here: drawn
  // over the lower edge of the results and the preview, outside the layout, so that neither
  // moves nor shrinks under the pointer when work starts or ends.
  feedback_ = new QWidget(this);
  feedback_->setObjectName("content-feedback");
  feedback_->setAttribute(Qt::WA_StyledBackground);
  feedback_->setStyleSheet(
      QStringLiteral("QWidget#content-feedback { background: palette(window);"
                     " border-top: 1px solid palette(mid); }"));
  auto* feedback = new QVBoxLayout(feedback_);
  feedback->setContentsMargins(0, 6, 0, 0);
  feedback->setSpacing(6);
  for (QWidget* part : parts_.feedback) adopt(feedback, part);
  feedback_->hide();
  // No layout holds this widget, so nobody else would resize it when its content changes;
  // eventFilter() watches for its layout requests.
  feedback_->installEventFilter(this);

  // Results beside the preview.
  auto* split = split_ = new QSplitter(Qt::Horizontal, this);
  // The feedback lies over the splitter's lower edge and has to follow when the splitter moves or
  // changes size.
  split->installEventFilter(this);
  split->setObjectName("content-picker-split");
  split->setChildrenCollapsible(false);
  auto* results = new QWidget(split);
  results->setObjectName("content-results");
  auto* results_column = new QVBoxLayout(results);
  results_column->setContentsMargins(0, 0, 0, 0);
  auto* summary = new QHBoxLayout;
  summary->addWidget(heading_label(results, "Projects"));
  results_count_ = muted_label(results, "content-result-count");
  // One line: the busy row beside it must never fold it.
  results_count_->setWordWrap(false);
  summary->addWidget(results_count_, 1);
  // What the catalog is doing, beside the count: its place is kept while idle, so the list
  // below never moves when a search starts or ends.
  busy_row_ = new QWidget(results);
  busy_row_->setObjectName("content-busy-row");
  auto* busy_line = new QHBoxLayout(busy_row_);
  busy_line->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(busy_row_);
  spinner->setObjectName("content-busy-indicator");
  // An empty range makes Qt show a running bar without a percentage.
  spinner->setRange(0, 0);
  spinner->setFixedSize(36, 8);
  spinner->setTextVisible(false);
  // Cut short where the column is narrow: the row keeps its place while hidden, and a long
  // status of a finished request must not widen the results against the preview.
  busy_status_ = new ElidedLabel(busy_row_);
  busy_status_->setObjectName("content-busy-status");
  busy_status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  busy_cancel_ = make_button(busy_row_, "content-busy-cancel", "Cancel");
  connect(busy_cancel_, &QPushButton::clicked, this, [this] { page_.cancel_content_page_work(); });
  busy_line->addWidget(spinner);
  busy_line->addWidget(busy_status_);
  busy_line->addWidget(busy_cancel_);
  QSizePolicy keep = busy_row_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  busy_row_->setSizePolicy(keep);
  busy_row_->hide();
  summary->addWidget(busy_row_);
  results_column->addLayout(summary);
  list_ = new EdgeList(results);
  list_->setObjectName("catalog-visible-results");
  list_->setAccessibleName("Catalog results");
  // Lets the view measure one row for all of them. This holds because the delegate's height
  // depends on the font and the icon side, never on a row's content; a row of its own height would
  // break it.
  list_->setUniformItemSizes(true);
  // The delegate marks the open and the focused row itself. Without a selection the view still
  // keeps a current row, which the keyboard handling in eventFilter() relies on.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->setMinimumWidth(260);
  // The model keeps a reference to this state, so the page has to keep the same state object for
  // as long as the list lives.
  model_ = new CatalogResultsModel(page_.state(), list_);
  list_->setModel(model_);
  list_->setItemDelegate(new CatalogHitDelegate(32, list_));
  list_->installEventFilter(this);
  // The first click of a double click arrives here as a single one, so a double click goes through
  // activate_row() twice.
  connect(list_, &QListView::clicked, this,
          [this](const QModelIndex& index) { activate_row(index.row(), false); });
  connect(list_, &QListView::doubleClicked, this,
          [this](const QModelIndex& index) { activate_row(index.row(), true); });
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    const QScrollBar* bar = list_->verticalScrollBar();
    // With scrolling by pixel the bar counts pixels: at a maximum of 1000 the next page is asked
    // for from 820 on. Each further movement asks again, and check_paging() holds back the
    // repeats.
    if (bar->maximum() - bar->value() <= kLoadMoreDistance) check_paging();
  });
  results_column->addWidget(list_, 1);
  results_empty_ = plain_label(results, "content-results-empty", true);
  results_empty_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  results_column->addWidget(results_empty_);
  page_error_ = new QFrame(results);
  page_error_->setObjectName("content-page-error");
  style_info_alert(*page_error_);
  auto* error_row = new QHBoxLayout(page_error_);
  auto* error_texts = new QVBoxLayout;
  auto* error_heading = plain_label(page_error_, "content-page-error-title");
  error_heading->setText("Could not load more results");
  style_semibold(*error_heading);
  page_error_text_ = muted_label(page_error_, "content-page-error-text");
  error_texts->addWidget(error_heading);
  error_texts->addWidget(page_error_text_);
  error_row->addLayout(error_texts, 1);
  auto* retry = make_button(page_error_, "content-retry-page", "Retry", "refresh-cw");
  // Goes to the page directly, because check_paging() refuses to load as long as the error stands.
  connect(retry, &QPushButton::clicked, this, [this] { page_.load_more_results(); });
  error_row->addWidget(retry, 0, Qt::AlignTop);
  results_column->addWidget(page_error_);

  preview_scroll_ = new EdgeScroll(split);
  preview_scroll_->setObjectName("content-preview-scroll");
  preview_scroll_->setWidgetResizable(true);
  preview_scroll_->setFrameShape(QFrame::NoFrame);
  preview_scroll_->setMinimumWidth(320);
  // The preview's rows and text wrap to its width; a sideways bar would only scroll a margin.
  preview_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document_ = new QWidget;
  document_->setObjectName("content-project-document");
  document_->setAccessibleName("Selected project description");
  document_column_ = new QVBoxLayout(document_);
  document_column_->setContentsMargins(12, 0, 4, 0);
  document_column_->setSpacing(8);
  no_preview_ = muted_text(document_, "Select a result to preview it and choose a version.",
                           "content-no-preview");
  document_column_->addWidget(no_preview_);
  document_column_->addStretch(1);
  preview_scroll_->setWidget(document_);
  split->addWidget(results);
  split->addWidget(preview_scroll_);
  // Two fifths for the results, three for the preview, at every window size: the results list
  // asks for more than it needs, and the preview's version rows need the room most.
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  split->setSizes({2 * kSplitShare, 3 * kSplitShare});
  column->addWidget(split, 1);

  // Footer.
  auto* footer = new QHBoxLayout;
  queue_count_ = plain_label(this, "content-queue-count");
  footer->addWidget(queue_count_, 1);
  cancel_ = make_button(this, "close-content-browser", "Cancel");
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Closes the window that holds the picker, not just this widget.
    if (QWidget* window = this->window()) window->close();
  });
  review_ = make_button(this, "content-review-queue-button", "Review and confirm", "download");
  connect(review_, &QPushButton::clicked, this, [this] {
    // The same conditions that enable the button in render_footer(), tested again for a state that
    // changed since.
    const ContentPageState& state = page_.state();
    if (state.picker.queue.empty() || !picker_idle(state) || !page_.content_operation_allowed())
      return;
    // The review is reached through a hook, so the picker needs no knowledge of it; with no hook
    // set the click has no effect.
    if (const auto& open = download_review_hooks().open) open(page_);
  });
  footer->addWidget(cancel_);
  footer->addWidget(review_);
  column->addLayout(footer);
}

// --- Rendering ----------------------------------------------------------------------------

void ContentPicker::render() {
  render_filter_bar();
  const ContentPageState& state = page_.state();
  // While the review is open the column stays hidden. The visibility must be settled before
  // place_feedback(), which reads it to decide how much of the two views is covered.
  feedback_->setVisible(!state.picker.review.open &&
                        (state.operation_task || state.error || state.notice));
  place_feedback();
  render_results();
  render_preview();
  render_footer();
}

void ContentPicker::render_filter_bar() {
  const ContentPageState& state = page_.state();
  const bool allowed = online_allowed(state);
  const bool norvale_instance = state.target && state.target->runtime.is_norvale();
  // Only a companion instance's resource packs come from either catalog; its mods and shader
  // packs come from its own, everything else from Modrinth.
  const bool choice = norvale_instance && state.kind == game::ContentKind::ResourcePack;
  provider_name_->setVisible(!choice);
  provider_name_->setText(qs(catalog_name(state)));
  source_modrinth_->setVisible(choice);
  source_norvale_->setVisible(choice);
  source_modrinth_->setChecked(!state.use_norvale_catalog);
  source_norvale_->setChecked(state.use_norvale_catalog);
  // The catalog can be changed only with an empty queue and no open review, so the entries of one
  // queue are not gathered across a switch.
  const bool switchable = allowed && !state.picker.review.open && state.picker.queue.empty();
  // Names the running operation first: emptying the queue would not help while that lasts.
  const QString held = !allowed ? "Wait for the current operation to finish."
                                : "Finish or empty the download queue first.";
  set_enabled(source_modrinth_, switchable, held);
  set_enabled(source_norvale_, switchable, held);
  // The first cause that applies is named: the policy, then an FTB instance, then a running
  // operation. The last text is what remains if online work is not allowed for none of these.
  const QString offline = state.policy_message ? qs(*state.policy_message)
                          : state.instance_provider == ls::InstanceProvider::Ftb
                              ? "FTB instances support local files only."
                          : state.operation_task ? "Wait for the current operation to finish."
                                                 : "Waiting for the installed content.";
  set_enabled(filter_, allowed, offline);
  set_enabled(parts_.search_button, allowed, offline);
  set_enabled(sort_, allowed, offline);
  // The companion catalog has no sort order to choose.
  sort_->setVisible(!state.use_norvale_catalog);
  parts_.search_button->setVisible(true);
  // An index past the end shows the last choice's label. The loop below compares the unclamped
  // index, so no action is ticked then.
  const auto& sort = kSortChoices[std::min<size_t>(state.picker.sort, kSortChoices.size() - 1)];
  sort_->setText(qs(fmt::format("Sort by {}", sort.label)));
  const auto actions = sort_menu_->actions();
  for (qsizetype i = 0; i < actions.size(); ++i)
    actions[i]->setChecked(static_cast<size_t>(i) == state.picker.sort);
}

void ContentPicker::render_results() {
  const ContentPageState& state = page_.state();
  // The generation notices a list replaced by another of the same length, which the count alone
  // would miss; the count notices rows added under the same generation. If neither changed, only
  // the marks can have.
  if (list_generation_ != state.generation ||
      model_->rowCount({}) != static_cast<int>(state.results.size())) {
    // Must be read before reload(), as it looks at the model's old row count. Only a list that was
    // or becomes empty goes back to the top; an appended page leaves the reader where they were.
    const bool fresh = state.results.empty() || model_->rowCount({}) == 0;
    list_generation_ = state.generation;
    model_->reload();
    if (fresh) list_->scrollToTop();
  } else {
    model_->refresh_marks();
  }
  // Loading a further page is left out, as it happens with results already in view.
  const bool busy = state.operation_task || state.scan_task || state.request_task;
  const bool empty = state.results.empty();
  list_->setVisible(!empty);
  QLabel* empty_text = results_empty_;
  // An empty list is explained only once nothing runs, so the text does not flash up during a
  // search. `results_loaded` separates a search without matches from no search at all.
  empty_text->setVisible(empty && !busy);
  empty_text->setText(state.results_loaded
                          ? "No matches. Change the search or turn off Compatible only."
                          : "Search for content to add.");
  QLabel* count = results_count_;
  count->setText(state.total_hits == 1 ? QStringLiteral("1 result")
                                       : qs(fmt::format("{} results", state.total_hits)));
  count->setVisible(state.results_loaded);
  // Only one task is named, the request before the scan and the scan before a further page.
  const ContentTask* task = state.request_task ? &*state.request_task
                            : state.scan_task  ? &*state.scan_task
                            : state.more_task  ? &*state.more_task
                                               : nullptr;
  // During an operation the feedback column shows the progress, so this row gives way to it.
  busy_row_->setVisible(task && !state.operation_task);
  if (task) {
    // A cancelled task may run on for a while: the label says so and the button is disabled, so
    // cancelling is asked for once.
    busy_status_->setText(task->cancelled() ? QStringLiteral("Cancelling…") : qs(task->label()));
    busy_cancel_->setVisible(task->cancellable());
    busy_cancel_->setEnabled(!task->cancelled());
  }
  page_error_->setVisible(state.load_more_error.has_value());
  if (state.load_more_error) page_error_text_->setText(qs(*state.load_more_error));
  // The last rows in view ask for the next page, whether scrolled there or there at once.
  if (!empty && !paging_scheduled_) {
    // Several renderings in one turn of the event loop share a single timer.
    paging_scheduled_ = true;
    // The zero delay lets pending layout work finish first, so that indexAt() answers for the
    // list's new size. With `this` as the context the call is dropped if the picker is destroyed
    // before.
    QTimer::singleShot(0, this, [this] {
      paging_scheduled_ = false;
      const int count = model_->rowCount({});
      if (count == 0 || !list_->isVisible()) return;
      // Looks up the row at the viewport's lower left corner. If the rows end above it there is no
      // such row, and the last one counts as in view, so a short first page is followed by the
      // next without scrolling.
      const QModelIndex last = list_->indexAt(QPoint(1, list_->viewport()->height() - 1));
      const int end_row = last.isValid() ? last.row() : count - 1;
      // With 20 rows, seeing row 17 or a later one is enough.
      if (end_row >= std::max(0, count - 3)) check_paging();
    });
  }
}

// Called at each scroll step near the end and after renderings, so the tests must stop repeats: a
// page already loading blocks the next, and a failed one blocks it until the error is cleared.
// Without them a failure would be retried at each movement.
void ContentPicker::check_paging() {
  const ContentPageState& state = page_.state();
  if (state.load_more_error || state.more_task || state.request_task || state.pending ||
      state.picker.review.open || state.operation_task || !state.has_more)
    return;
  page_.load_more_results();
}

// On the previewed row a single click does nothing and a double click toggles its queue entry; on
// another row either one asks for the project. A row the model no longer has is ignored.
void ContentPicker::activate_row(int row, bool double_click) {
  const CatalogHit* hit = model_->hit(row);
  if (!hit) return;
  const ContentPageState& state = page_.state();
  const bool previewed = state.project && state.project->project.id == hit->project_id;
  if (previewed) {
    if (double_click) queue_selected_version();
    return;
  }
  // The second click of a double click on another row finds its project already asked for.
  if (state.request_task && last_requested_ == hit->project_id) return;
  // Remembered only to recognise a request under way. Once that has ended, the same row can be
  // asked for again, for instance after a failure.
  last_requested_ = hit->project_id;
  page_.request_project_details(hit->project_id);
}

// Lays the feedback over the splitter's lower edge and tells both views how much of their bottom
// it covers. Called after each change of its visibility, its content or the splitter's geometry.
void ContentPicker::place_feedback() {
  int covered_list = 0, covered_preview = 0;
  // isHidden() tells whether the widget itself was hidden, so the measuring also works before the
  // window is shown, when isVisible() would still be false.
  if (!feedback_->isHidden()) {
    const int width = split_->width();
    // Content that has just changed must be laid out before its height is asked for.
    feedback_->layout()->activate();
    // Wrapped text needs more height in a narrow window, so the height is asked for the splitter's
    // width where the content supports that.
    int height = feedback_->hasHeightForWidth() ? feedback_->heightForWidth(width)
                                                : feedback_->sizeHint().height();
    // A long list of feedback may cover the splitter fully but does not reach above it.
    height = std::min(height, split_->height());
    // QRect::bottom() is the last row inside, hence the 1: a splitter from 100 to 499 with a
    // height of 60 puts the column at 440 to 499.
    const QRect edge(split_->x(), split_->geometry().bottom() + 1 - height, width, height);
    // Setting an unchanged geometry is left out, as this runs at each rendering and layout
    // request.
    if (feedback_->geometry() != edge) feedback_->setGeometry(edge);
    feedback_->raise();
    const auto covered = [&](QWidget* view) {
      // The view's lower edge in the picker's coordinates minus the column's top. With the column
      // at 440, a list ending at 480 has 40 pixels covered and a preview ending at 500 has 60; a
      // view that ends above the column gives 0.
      return std::max(0, view->mapTo(this, QPoint(0, view->height())).y() - edge.top());
    };
    covered_list = covered(list_);
    covered_preview = covered(preview_scroll_);
  }
  // Also reached with the column hidden: both values are 0 then, which gives the room back.
  static_cast<EdgeList*>(list_)->leave_bottom(covered_list);
  static_cast<EdgeScroll*>(preview_scroll_)->leave_bottom(covered_preview);
}

bool ContentPicker::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((watched == split_ && (type == QEvent::Resize || type == QEvent::Move)) ||
      (watched == feedback_ && type == QEvent::LayoutRequest)) {
    place_feedback();
    // The event is only observed here; the widget still has to handle it itself.
    return false;
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter || key->key() == Qt::Key_Space) {
      const QModelIndex current = list_->currentIndex();
      // Without a current row there is nothing to act on, and the key goes on to the list.
      if (!current.isValid()) return false;
      // Keys act at once: on the previewed row they toggle its queue entry.
      activate_row(current.row(), true);
      // Taken here, so the list does not handle the key a second time.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The pointers lead into the loaded project's versions and hold only as long as that project stays
// in the state. Callers use them at once; whatever lives longer, such as a menu entry's handler,
// copies the id.
std::vector<const game::modrinth::Version*> ContentPicker::version_options() const {
  std::vector<const game::modrinth::Version*> options;
  const ContentPageState& state = page_.state();
  if (!state.project) return options;
  const auto target = compatibility_target(state);
  // The published order is kept, so the menu lists the versions in the order of the versions tab.
  for (const auto& version : state.project->versions)
    if (version_installable(version, target, state.kind)) options.push_back(&version);
  return options;
}

void ContentPicker::rebuild_preview() {
  clear_layout(document_column_);
  // The widgets behind these pointers go with the layout's content. They stay null without a
  // project, which is why render_preview() returns early then and show_tab() and
  // render_versions_tab() test for null.
  no_preview_ = nullptr;
  version_ = nullptr;
  version_menu_ = nullptr;
  problem_ = nullptr;
  toggle_ = nullptr;
  tabs_ = nullptr;
  tab_pages_ = nullptr;
  version_rows_ = nullptr;
  // The number refers to a row of the former project and would open the wrong changes in the new
  // one.
  changelog_row_.reset();
  const ContentPageState& state = page_.state();
  preview_scroll_->verticalScrollBar()->setValue(0);
  // The tab falls back to the description only when the preview is emptied; moving from one
  // project straight to another keeps the tab in use.
  if (!state.project) tab_ = 0;
  // "Change Version" asks for the project on its versions.
  if (state.project && page_.take_versions_tab_request()) tab_ = 1;
  if (!state.project) {
    no_preview_ = muted_text(document_, "Select a result to preview it and choose a version.",
                             "content-no-preview");
    document_column_->addWidget(no_preview_);
    document_column_->addStretch(1);
    return;
  }
  const auto& project = state.project->project;
  const int rem = static_cast<int>(page_.view().rem_px());
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  // Two and a half times the interface's base size, in whole pixels: a `rem` of 16 gives an icon
  // of 40 by 40.
  head->addWidget(project_image(document_, "content-project-icon", project.icon_url,
                                QSize(rem * 5 / 2, rem * 5 / 2)),
                  0, Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* title = plain_label(document_, "content-preview-title", true);
  title->setText(qs(project.title));
  style_semibold(*title, 18);
  lines->addWidget(title);
  const auto& norvale = state.project->norvale;
  lines->addWidget(muted_text(
      document_,
      norvale
          ? qs(fmt::format("Norvale · {} · {}", norvale->project.authors, norvale->project.license))
          : qs(fmt::format("Modrinth · {} downloads · {}", grouped_count(project.downloads),
                           project.license.name)),
      "content-preview-meta"));
  head->addLayout(lines, 1);
  document_column_->addLayout(head);

  auto* web = make_button(document_, "content-project-web",
                          qs(fmt::format("Open {} website", project.title)), "external-link");
  // A companion project brings its own address, which may be absent; a Modrinth one is put
  // together from type and slug, and if either is empty there is nothing to open.
  const auto address =
      norvale ? (norvale->project.source ? checked_web_url(*norvale->project.source) : std::nullopt)
      : project.slug.empty() || project.project_type.empty()
          ? std::nullopt
          : checked_web_url(modrinth_project_address(project.project_type, project.slug));
  // Offered only where the system browser will be asked: by the rule the opener keeps.
  const bool opens = address && may_open_address(*address);
  set_enabled(web, opens, "This project has no web page.");
  connect(web, &QPushButton::clicked, this, [this, address] {
    if (address && checked_web_url(*address) && may_open_address(*address))
      page_.session().open_address(*address);
  });
  document_column_->addWidget(web, 0, Qt::AlignLeft);

  // The version area; a companion project has none to choose.
  if (norvale) {
    auto* latest = plain_label(document_, "content-picker-latest");
    latest->setText("Latest compatible release");
    document_column_->addWidget(latest);
  }
  auto* version_row = new QHBoxLayout;
  // Has to stay the first item of this row: it is reached by position below, to set its text and
  // to hide it for a companion project.
  version_row->addWidget(plain_label(document_, "content-version-selected-label"));
  static_cast<QLabel*>(version_row->itemAt(0)->widget())->setText("Version selected:");
  version_ = make_button(document_, "content-picker-version", "No compatible version");
  version_->setAccessibleName("Version selected");
  version_menu_ = new QMenu(version_);
  version_menu_->setObjectName("content-picker-version-menu");
  auto* versions = new QActionGroup(version_menu_);
  for (const auto* option : version_options()) {
    QAction* entry = version_menu_->addAction(qs(version_option_label(*option)));
    entry->setCheckable(true);
    // The id is what render_preview() compares to tick the selected entry, since labels need not
    // be unique.
    entry->setData(qs(option->id));
    versions->addAction(entry);
    // The id is copied because `option` points into the project, which can be replaced while the
    // menu still exists.
    connect(entry, &QAction::triggered, this, [this, id = option->id] {
      if (!picker_idle(page_.state())) return;
      // A plan made for the former choice no longer fits, so it goes before the new version is
      // selected.
      page_.edit_state().review_plan.reset();
      page_.select_version(id);
    });
  }
  version_->setMenu(version_menu_);
  version_row->addWidget(version_);
  version_row->addStretch(1);
  if (norvale) {
    // Kept out of sight so that the rendering needs no second form.
    version_row->itemAt(0)->widget()->hide();
    version_->hide();
  }
  document_column_->addLayout(version_row);
  problem_ = muted_label(document_, "content-picker-problem");
  document_column_->addWidget(problem_);
  toggle_ = make_button(document_, "content-picker-toggle", "Select for download");
  connect(toggle_, &QPushButton::clicked, this, [this] { queue_selected_version(); });
  document_column_->addWidget(toggle_, 0, Qt::AlignLeft);

  tabs_ = new QTabBar(document_);
  tabs_->setObjectName("content-picker-tabs");
  tabs_->setAccessibleName("Project sections");
  tabs_->addTab("Description");
  tabs_->addTab("Versions");
  tabs_->setExpanding(false);
  document_column_->addWidget(tabs_, 0, Qt::AlignLeft);
  tab_pages_ = new QStackedWidget(document_);
  auto* readme = new ReadmeView(tab_pages_);
  readme->setObjectName(qs("content-readme-" + project.id));
  // Keeps the text browser from following a link within itself; the handler below passes the
  // address to the session instead.
  readme->setOpenLinks(false);
  readme->setFrameShape(QFrame::NoFrame);
  // The preview scrolls, not the README inside it.
  readme->fit_to_document();
  connect(readme, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { page_.session().open_address(to_std(url.toString())); });
  // A body of nothing but white space counts as missing, and the short description is shown in its
  // place.
  const bool blank = QString::fromStdString(project.body).trimmed().isEmpty();
  set_catalog_markdown(*readme, qs(blank ? project.description : project.body));
  tab_pages_->addWidget(readme);
  tab_pages_->addWidget(build_versions_tab(tab_pages_));
  document_column_->addWidget(tab_pages_);
  document_column_->addStretch(1);
  // Bar and pages are separate widgets and must both be set, or the marked tab and the shown page
  // would differ.
  tabs_->setCurrentIndex(tab_);
  tab_pages_->setCurrentIndex(tab_);
  fit_stack_to_current(*tab_pages_);
  // Connected last on purpose: a tab bar selects its first tab when that is added and reports the
  // change. Heard earlier, this would call show_tab(0) and lose a `tab_` of 1 kept from before.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) { show_tab(tab); });
}

void ContentPicker::show_tab(int tab) {
  if (!tabs_ || tab == tab_) return;
  // Must be set before the tab bar, whose change signal leads back into this method; the nested
  // call then finds the tab unchanged and returns.
  tab_ = tab;
  tabs_->setCurrentIndex(tab);
  tab_pages_->setCurrentIndex(tab);
  // The two pages differ in height and share one scroll area, so the old position means nothing on
  // the new page.
  preview_scroll_->verticalScrollBar()->setValue(0);
}

// Every version of the previewed project, with the ones that fit the instance to choose from
// and the changes of each to read before choosing.
QWidget* ContentPicker::build_versions_tab(QWidget* parent) {
  auto* tab = new QWidget(parent);
  tab->setObjectName("content-picker-versions");
  version_rows_ = new QVBoxLayout(tab);
  version_rows_->setContentsMargins(0, 4, 0, 0);
  version_rows_->setSpacing(4);
  // A project must be loaded when this is called; rebuild_preview() returns before it otherwise.
  if (const auto& norvale = page_.state().project->norvale) {
    const auto& releases = norvale->project.releases;
    if (releases.empty())
      version_rows_->addWidget(
          muted_text(tab, "No published versions.", "content-picker-no-versions"));
    // One row for each release, in order and from position 0: render_versions_tab() takes a row's
    // position in the layout as the release's index, so nothing may be put before or between them.
    for (size_t i = 0; i < releases.size(); ++i)
      version_rows_->addWidget(
          norvale_release_row(tab, "content-picker-", i, releases[i], norvale->revision, [this, i] {
            // A click on the open row closes it, a click on another opens that and closes the
            // former: with 2 open, clicking 2 leaves none and clicking 5 leaves 5.
            changelog_row_ = changelog_row_ == i ? std::nullopt : std::optional<size_t>(i);
            render_versions_tab();
          }));
    version_rows_->addStretch(1);
    return tab;
  }
  const auto& versions = page_.state().project->versions;
  if (versions.empty())
    version_rows_->addWidget(
        muted_text(tab, "No published versions.", "content-picker-no-versions"));
  // As with the releases above, a row's position must equal the version's index.
  for (size_t i = 0; i < versions.size(); ++i) {
    auto* line = version_row(
        tab, "content-picker-", i, versions[i],
        [this, i] {
          changelog_row_ = changelog_row_ == i ? std::nullopt : std::optional<size_t>(i);
          // Only the existing rows are updated; building the preview again would throw the reader
          // back to the top.
          render_versions_tab();
        },
        // The same choice as the version menu's entry, under the same rule.
        [this, id = versions[i].id] {
          if (!picker_idle(page_.state())) return;
          page_.edit_state().review_plan.reset();
          page_.select_version(id);
        });
    // Found by its object name, which ends in the version's id. A row need not have one, so the
    // result is tested.
    if (auto* changelog =
            line->findChild<QTextBrowser*>(qs("content-picker-changelog-" + versions[i].id)))
      connect(changelog, &QTextBrowser::anchorClicked, this,
              [this](const QUrl& url) { page_.session().open_address(to_std(url.toString())); });
    version_rows_->addWidget(line);
  }
  version_rows_->addStretch(1);
  return tab;
}

void ContentPicker::render_versions_tab() {
  if (!version_rows_) return;
  const ContentPageState& state = page_.state();
  // Companion releases only fold their changes in and out, so neither the target nor a selection
  // matters for them.
  if (const auto& norvale = state.project->norvale) {
    const auto& releases = norvale->project.releases;
    for (int row = 0; row < version_rows_->count(); ++row) {
      QWidget* line = version_rows_->itemAt(row)->widget();
      // The closing stretch has no widget. The label shown when there are no releases has one, but
      // its position 0 is not below a size of 0, so it is skipped as well.
      if (!line || static_cast<size_t>(row) >= releases.size()) continue;
      const size_t index = static_cast<size_t>(row);
      render_norvale_release_row(*line, "content-picker-", index, releases[index],
                                 changelog_row_ == index);
    }
    return;
  }
  const auto target = compatibility_target(state);
  const bool idle = picker_idle(state);
  for (int row = 0; row < version_rows_->count(); ++row) {
    QWidget* line = version_rows_->itemAt(row)->widget();
    if (!line || static_cast<size_t>(row) >= state.project->versions.size()) continue;
    const size_t index = static_cast<size_t>(row);
    const auto& v = state.project->versions[index];
    // A version that does not fit stays listed and readable but cannot be chosen; a fitting one is
    // held only while work runs. The reason passed at the end tells these two apart.
    const bool installable = version_installable(v, target, state.kind);
    render_version_row(*line, "content-picker-", index, v, installable,
                       state.selected_version_id == v.id, installable && idle,
                       changelog_row_ == index,
                       installable ? "Wait for the current operation to finish."
                                   : "This version does not fit this instance.");
  }
}

void ContentPicker::render_preview() {
  const ContentPageState& state = page_.state();
  // The loaded project's address tells whether the widgets belong to it. Changes around the same
  // project, such as another selected version, only update them, so scroll position and opened
  // changes survive.
  const void* shown = state.project.get();
  if (shown != preview_built_ || (!shown && !no_preview_)) {
    preview_built_ = shown;
    rebuild_preview();
  }
  if (!state.project) return;
  const auto options = version_options();
  // Stays as it is with nothing selected, and also if the selected version is not among those that
  // fit.
  std::string chosen = "No compatible version";
  for (const auto* option : options)
    if (state.selected_version_id && option->id == *state.selected_version_id)
      chosen = version_option_label(*option);
  version_->setText(qs(chosen));
  for (QAction* entry : version_menu_->actions())
    entry->setChecked(state.selected_version_id &&
                      entry->data().toString() == qs(*state.selected_version_id));
  set_enabled(version_, !options.empty() && !state.operation_task,
              options.empty() ? "No version fits this instance."
                              : "Wait for the current operation to finish.");
  // While work runs the problem is not written out in the preview, but it still disables the
  // toggle and gives the reason there.
  const auto problem = page_.version_queue_problem();
  show_optional_text(*problem_, picker_idle(state) ? problem : std::nullopt);
  const std::string noun(kind_noun(state.kind));
  toggle_->setText(qs(queued_with_chosen_version(state)
                          ? fmt::format("Deselect {} for download", noun)
                          : fmt::format("Select {} for download", noun)));
  set_enabled(toggle_, !problem && !state.picker.review.open, problem ? qs(*problem) : QString());
  // The project was already previewed when "Change Version" asked for it.
  if (page_.take_versions_tab_request()) show_tab(1);
  // Comes last and on each rendering, because queueing, selecting and running tasks change what
  // the rows show and allow.
  render_versions_tab();
}

void ContentPicker::render_footer() {
  const ContentPageState& state = page_.state();
  const size_t queued = state.picker.queue.size();
  queue_count_->setText(queued ? qs(fmt::format("{} selected", queued)) : QString());
  // The same three conditions the button's handler tests. An empty queue is named as the reason
  // before running work, as it would still hold once that is done.
  const bool ready = queued > 0 && picker_idle(state) && page_.content_operation_allowed();
  set_enabled(review_, ready,
              queued == 0 ? "Select projects for download first."
                          : "Wait for the current operation to finish.");
}

// --- Queue --------------------------------------------------------------------------------

void ContentPicker::queue_selected_version() {
  ContentPageState& state = page_.edit_state();
  if (state.picker.review.open) return;
  if (page_.version_queue_problem()) return;
  if (!state.project) return;
  const std::string id = state.project->project.id;
  if (state.project->norvale) {
    // Queued without a version: the companion takes the latest compatible release.
    if (!state.picker.queue.erase(id))
      state.picker.queue[id] = PickerQueueEntry{state.project->project.title, std::nullopt};
    state.notice.reset();
    page_.render();
    return;
  }
  const game::modrinth::Version* chosen = nullptr;
  for (const auto& version : state.project->versions)
    if (state.selected_version_id && version.id == *state.selected_version_id) chosen = &version;
  // Nothing is selected, or the selected id is not a version of this project; the queue stays as
  // it was.
  if (!chosen) return;
  auto it = state.picker.queue.find(id);
  // The same version again takes the project out. Another one overwrites the entry, so a project
  // is queued at most once: with 1.0 queued and 1.1 selected, the queue then holds 1.1.
  if (it != state.picker.queue.end() && it->second.version && it->second.version->id == chosen->id)
    state.picker.queue.erase(it);
  else
    state.picker.queue[id] = PickerQueueEntry{state.project->project.title, *chosen};
  // A notice about earlier work no longer applies; cleared before the rendering, it no longer
  // keeps the feedback column open.
  state.notice.reset();
  page_.render();
}

}  // namespace vantor::ui::content
