/*
 * Runs the confirmation step between a filled download queue and the installation. Opening it sets
 * the review flag in the page state, shows a window modal dialog and starts a dependency check; a
 * changed check box or the optional switch starts the check again. The check's outcome is stored
 * in the page state, the dialog redraws from there on session signals, and confirming hands the
 * stored plan to an install operation. The dialog holds no choices itself: queue, exclusions,
 * result, plan and revision live in the page's picker state. A plan is used only while selection,
 * target and content revision still match those it was made for.
 */
#include "ui/content/picker/download_review.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/content/content_widgets.h"
#include "ui/content/content_work.h"
#include "ui/launcher.h"
#include "ui/pages/page_parts.h"
#include "ui/session.h"
#include "ui/theme.h"

namespace vantor::ui::content {

namespace {

constexpr const char* kDialogId = "content-review-dialog";
constexpr int kReviewWidth = 650;
// Upper limit for the height of the row list: rows 100 high give a list of 104, rows 400 high give
// 320 and scroll.
constexpr int kQueueHeight = 320;
constexpr std::string_view kChecking = "Checking for dependencies…";
constexpr std::string_view kContentChanged =
    "Installed content changed. Review the installation again.";

std::string_view review_title(game::ContentKind kind) {
  switch (kind) {
    case game::ContentKind::Mod:
      return "Confirm mod selection";
    case game::ContentKind::ResourcePack:
      return "Confirm resource pack selection";
    case game::ContentKind::Shader:
      return "Confirm shader pack selection";
  }
  return "Confirm mod selection";
}

// A check box or button reads a single "&" as a shortcut mark; titles come from the catalog.
QString literal_label(const std::string& text) { return qs(text).replace('&', "&&"); }

// Result, plan and revision describe one finished check and go together, which keeps the confirm
// button off for catalogs that need a plan. Exclusions and the optional switch are the user's
// choices and stay.
void drop_review_result(ReviewState& review) {
  review.result.reset();
  review.plan.reset();
  review.revision.reset();
}

void toggle_queue_entry(PickerHost& page, const std::string& project_id, bool checked);
void set_include_optional(PickerHost& page, bool on);

// Serves for one review and deletes itself on closing. It closes by one of two ways: reject() when
// the user leaves, which also resets the review state, and dismiss() when that state has been
// closed already.
class DownloadReviewDialog final : public QDialog {
 public:
  DownloadReviewDialog(PickerHost& page, QWidget* parent) : QDialog(parent), page_(page) {
    setObjectName(kDialogId);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(review_title(page.state().kind)));
    setFixedWidth(kReviewWidth);
    auto* column = new QVBoxLayout(this);
    auto* heading = heading_label(this, windowTitle(), 16);
    heading->setObjectName("content-review-title");
    column->addWidget(heading);

    auto* queue = new QWidget(this);
    queue->setObjectName("content-review-queue");
    auto* body = new QVBoxLayout(queue);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(
        muted_text(queue, "Checked projects and their dependencies will be downloaded."));
    scroll_ = plain_scroll(queue, "content-review-rows");
    rows_host_ = new QWidget;
    rows_host_layout_ = new QVBoxLayout(rows_host_);
    rows_host_layout_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last: each new row block is inserted at index 0, above it, so a short list
    // keeps to the top.
    rows_host_layout_->addStretch(1);
    scroll_->setWidget(rows_host_);
    body->addWidget(scroll_);
    optional_ = new QCheckBox("Include optional dependencies", queue);
    optional_->setObjectName("content-review-optional");
    // Listens to clicked and not to toggled, because render() calls setChecked() and would
    // otherwise start another check with each redraw.
    connect(optional_, &QCheckBox::clicked, this, [this](bool on) {
      if (page_) set_include_optional(*page_, on);
    });
    body->addWidget(optional_);
    checking_ = muted_text(queue, qs(kChecking), "content-review-checking");
    body->addWidget(checking_);
    message_ = alert_label(queue, "content-review-message", true);
    body->addWidget(message_);
    warnings_ = alert_label(queue, "content-review-warnings", false);
    body->addWidget(warnings_);
    column->addWidget(queue);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = make_button(this, "content-back-review", "Cancel");
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    retry_ = make_button(this, "content-retry-review", "Check again", "refresh-cw");
    connect(retry_, &QPushButton::clicked, this, [this] {
      if (page_) start_dependency_check(*page_);
    });
    confirm_ = make_button(this, "content-confirm-install", "Confirm downloads", "download");
    confirm_->setDefault(true);
    connect(confirm_, &QPushButton::clicked, this, [this] {
      if (page_) confirm_review_downloads(*page_);
    });
    footer->addWidget(cancel);
    footer->addWidget(retry_);
    footer->addWidget(confirm_);
    column->addLayout(footer);

    // The page drains its tasks on every Session notification before this runs.
    Session& session = page.session();
    connect(&session, &Session::changed, this, [this] { render(); });
    connect(&session, &Session::results_applied, this, [this] { render(); });
  }

  void render() {
    if (closing_) return;
    // The page state decides whether the dialog may exist. Once the page is gone or the review
    // closed elsewhere, there is nothing left to reset, so this takes dismiss() and not reject().
    if (!page_ || !page_->state().picker.review.open) {
      dismiss();
      return;
    }
    const ContentPageState& state = page_->state();
    const ReviewState& review = state.picker.review;
    if (built_result_ != review.result.get() || built_exclusions_ != review.exclusions ||
        built_queue_ != queue_ids(state)) {
      rebuild_rows(state);
    }
    optional_->setChecked(review.include_optional);
    optional_->setEnabled(!state.operation_task);
    // The companion catalog resolves no dependencies to choose from.
    optional_->setVisible(!state.use_norvale_catalog);
    // The dependency check uses the page's one request slot, so a filled slot is what shows the
    // check line.
    checking_->setVisible(state.request_task.has_value());
    // One label serves both texts, and an error hides a notice that is set at the same time.
    const auto& message = state.error ? state.error : state.notice;
    show_optional_text(*message_, message);
    if (message) {
      if (state.error)
        style_error_alert(*message_);
      else
        style_info_alert(*message_);
    }
    // Stays empty without a result or without warnings; otherwise one warning per line, so "a" and
    // "b" become "a\nb" with no trailing break.
    std::optional<std::string> warnings;
    if (review.result && !review.result->warnings.empty()) {
      std::string joined;
      for (const auto& warning : review.result->warnings) {
        if (!joined.empty()) joined += '\n';
        joined += warning;
      }
      warnings = std::move(joined);
    }
    show_optional_text(*warnings_, warnings);
    const bool allowed = page_->content_operation_allowed();
    retry_->setVisible(check_again_shown(state, allowed));
    confirm_->setEnabled(confirm_downloads_enabled(state, allowed));
    // The dialog follows its content: rows, the check line and messages come and go.
    layout()->activate();
    // Activating the layout first makes sizeHint() count widgets just shown or hidden. Only the
    // height is compared, as the width is fixed.
    if (height() != sizeHint().height()) adjustSize();
  }

  // Closes without leaving review mode again (the caller already did).
  void dismiss() {
    if (closing_) return;
    closing_ = true;
    QDialog::reject();
  }

  // Also reached by Escape and by the window's close button. closing_ must be set before the
  // reset, because reset_content_picker() finds this dialog and calls dismiss() on it, which then
  // returns at once and leaves the closing to the last line here.
  void reject() override {
    if (closing_) return;
    closing_ = true;
    if (page_) reset_content_picker(*page_);
    QDialog::reject();
  }

 private:
  // The ids in the queue's own order, so two lists can be compared directly to see whether
  // projects came or went.
  static std::vector<std::string> queue_ids(const ContentPageState& state) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : state.picker.queue) ids.push_back(id);
    return ids;
  }

  // Rows are rebuilt only when what they show changes; the old ones go once their handlers
  // have returned.
  void rebuild_rows(const ContentPageState& state) {
    const ReviewState& review = state.picker.review;
    built_result_ = review.result.get();
    built_exclusions_ = review.exclusions;
    built_queue_ = queue_ids(state);
    // A click on a row's check box can lead back here through toggle_queue_entry() and
    // start_dependency_check(), so the sender may be inside this widget and must outlive the call.
    if (rows_) rows_->deleteLater();
    rows_ = new QWidget(rows_host_);
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const auto& [id, entry] : state.picker.queue) {
      auto* line = new QHBoxLayout;
      auto* box = new QCheckBox(literal_label(entry.title), rows_);
      box->setObjectName(qs("content-queued-" + id));
      box->setChecked(!review.exclusions.contains(id));
      // The id is copied into the handler, since the queue entry may be gone before the row is.
      connect(box, &QCheckBox::clicked, this, [this, id = id](bool on) {
        if (page_) toggle_queue_entry(*page_, id, on);
      });
      auto* version = muted_text(
          rows_, entry.version ? qs(entry.version->version_number) : "Latest compatible release");
      version->setWordWrap(false);
      version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      line->addWidget(box, 1);
      line->addWidget(version);
      rows->addLayout(line);
    }
    if (review.result) {
      for (const auto& item : review.result->items) {
        // Checked queue entries already have a row above. An unchecked one that another project
        // still needs is listed again as a dependency: with A and B queued, B unchecked and items
        // A, B and C, the rows added here are B and C.
        const bool shown = state.picker.queue.contains(item.project_id) &&
                           !review.exclusions.contains(item.project_id);
        if (shown) continue;
        auto* line = new QHBoxLayout;
        auto* title = new QLabel(rows_);
        title->setObjectName(qs("content-review-dependency-" + item.project_id));
        // Titles come from the catalog; as plain text, markup in them is shown and not
        // interpreted.
        title->setTextFormat(Qt::PlainText);
        title->setText(qs(item.title));
        auto* tag = muted_text(rows_, "Dependency");
        tag->setWordWrap(false);
        tag->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(title, 1);
        line->addWidget(tag);
        rows->addLayout(line);
      }
    }
    rows_host_layout_->insertWidget(0, rows_);
    // The list is as tall as its rows, up to a limit past which it scrolls.
    scroll_->setFixedHeight(std::clamp(rows_->sizeHint().height() + 4, 24, kQueueHeight));
  }

  // Tested before each use, because a signal or click can arrive when the page no longer exists.
  HostPointer page_;
  // Set once and never cleared: it stops reject(), dismiss() and render() from running again while
  // the dialog waits for its deletion.
  bool closing_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* rows_host_ = nullptr;
  QVBoxLayout* rows_host_layout_ = nullptr;
  QWidget* rows_ = nullptr;
  QCheckBox* optional_ = nullptr;
  QLabel* checking_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* warnings_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* confirm_ = nullptr;
  // The address of the result the rows were built from. It is compared and never dereferenced, as
  // the result may have been freed since.
  const void* built_result_ = nullptr;
  std::set<std::string> built_exclusions_;
  std::vector<std::string> built_queue_;
};

// Null when no review is shown. Hidden dialogs are skipped because a closed one can remain a child
// of the window until its deferred deletion.
DownloadReviewDialog* review_dialog(PickerHost& page) {
  QWidget* window = page.host_widget()->window();
  if (!window) return nullptr;
  for (auto* dialog : window->findChildren<DownloadReviewDialog*>(kDialogId))
    if (!dialog->isHidden()) return dialog;
  return nullptr;
}

void render_review(PickerHost& page) {
  if (auto* dialog = review_dialog(page)) dialog->render();
}

// A dialog that blocks input to the window (its own modal dialogs, or one over every window).
bool blocking_dialog_open(QWidget* window) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible() || widget == window) continue;
    const Qt::WindowModality modality = widget->windowModality();
    if (modality == Qt::ApplicationModal) return true;
    // A window modal dialog counts only if its parent lies in this window; one that belongs to
    // another window does not block here.
    if (modality == Qt::WindowModal && widget->parentWidget() &&
        widget->parentWidget()->window() == window)
      return true;
  }
  return false;
}

// Unchecking records an exclusion and leaves the project in the queue, so it can be checked again.
// The old plan no longer fits either way, hence the new check.
void toggle_queue_entry(PickerHost& page, const std::string& project_id, bool checked) {
  auto& review = page.edit_state().picker.review;
  if (!review.open || !page.state().picker.queue.contains(project_id)) return;
  if (checked)
    review.exclusions.erase(project_id);
  else
    review.exclusions.insert(project_id);
  start_dependency_check(page);
}

void set_include_optional(PickerHost& page, bool on) {
  auto& review = page.edit_state().picker.review;
  if (!review.open) return;
  review.include_optional = on;
  start_dependency_check(page);
}

}  // namespace

// Both ids must match: an item for the same project at another version does not cover the
// selection.
bool plan_covers_selection(const std::vector<DependencyItem>& plan, const ProjectVersion& one) {
  return std::any_of(plan.begin(), plan.end(), [&](const DependencyItem& item) {
    return item.project_id == one.first && item.version_id == one.second;
  });
}

bool plan_covers_selection(const std::vector<DependencyItem>& plan,
                           const std::vector<ProjectVersion>& selection) {
  // all_of() is true for an empty range, so without this line a plan would cover an empty
  // selection. Items beyond the selection, such as dependencies, do no harm.
  if (selection.empty()) return false;
  return std::all_of(selection.begin(), selection.end(),
                     [&](const ProjectVersion& one) { return plan_covers_selection(plan, one); });
}

// Pairs of project and version id in queue order, with an empty version id where none was chosen.
// With A at v1, B without a version and C excluded, the outcome is (A, v1), (B, "").
// apply_queue_review() compares such lists as a whole, so the order matters.
std::vector<ProjectVersion> checked_selection(const PickerState& picker) {
  std::vector<ProjectVersion> out;
  for (const auto& [id, entry] : picker.queue) {
    if (picker.review.exclusions.contains(id)) continue;
    out.emplace_back(id, entry.version ? entry.version->id : std::string());
  }
  return out;
}

// Decides both the button's state and, asked again in confirm_review_downloads(), whether a click
// may go ahead. Any scan, request or operation in progress says no.
bool confirm_downloads_enabled(const ContentPageState& state, bool operation_allowed) {
  if (state.scan_task || state.request_task || state.operation_task) return false;
  if (!operation_allowed || !state.provider_usable()) return false;
  const auto selection = checked_selection(state.picker);
  if (selection.empty()) return false;
  // Companion projects have no dependency plan: each is installed at its latest compatible
  // release on its own.
  if (state.use_norvale_catalog) return true;
  const auto& review = state.picker.review;
  // The result alone is not enough: apply_queue_review() can store a result without a plan when
  // the selection has changed.
  return review.plan && review.result && plan_covers_selection(review.result->items, selection);
}

// Offers a repeat when projects are checked but no result is held and no request is running, as
// after a check that ended without one or a plan dropped on confirming.
bool check_again_shown(const ContentPageState& state, bool operation_allowed) {
  return !state.use_norvale_catalog && !state.request_task &&
         !checked_selection(state.picker).empty() && !state.picker.review.result &&
         operation_allowed;
}

void open_download_review(PickerHost& page) {
  const ContentPageState& state = page.state();
  if (state.picker.review.open || state.picker.queue.empty() || state.scan_task ||
      state.request_task || state.operation_task || !page.content_operation_allowed() ||
      !state.provider_usable())
    return;
  QWidget* window = page.host_widget()->window();
  if (!window || blocking_dialog_open(window)) return;
  auto& review = page.edit_state().picker.review;
  // Must be set before the first render, which would otherwise dismiss the new dialog. Clearing
  // the exclusions makes every queued project start out checked; the optional switch keeps its
  // last value.
  review.open = true;
  review.exclusions.clear();
  auto* dialog = new DownloadReviewDialog(page, window);
  // Shown before the check starts, because review_dialog() passes over hidden dialogs and the
  // first render would miss this one.
  dialog->show();
  start_dependency_check(page);
}

// Starts over for the current selection. Request, result, plan and error of the previous check go
// first, so nothing old can be confirmed while the new one runs.
void start_dependency_check(PickerHost& page) {
  ContentPageState& state = page.edit_state();
  state.request_task.reset();
  drop_review_result(state.picker.review);
  state.error.reset();
  const auto selection = checked_selection(state.picker);
  const auto dir = page.data_dir();
  // Nothing to resolve here, but the page and dialog are still redrawn, as the error and the old
  // result were just cleared.
  if (selection.empty() || !dir || !state.target || state.use_norvale_catalog) {
    page.render();
    render_review(page);
    return;
  }
  // Holds the full records of the versions chosen by the user. Projects without one reach the work
  // through the selection alone, with an empty version id.
  std::vector<game::modrinth::Version> versions;
  for (const auto& [id, entry] : state.picker.queue)
    if (!state.picker.review.exclusions.contains(id) && entry.version)
      versions.push_back(*entry.version);
  page.begin_content_request(
      std::string(kChecking),
      queue_review_work(work_instance(*dir, *state.target), state.kind, compatibility_target(state),
                        std::move(versions), state.picker.review.include_optional, selection));
  render_review(page);
}

// Does nothing unless a review is open, so a second call is harmless. The queue itself is kept;
// open is cleared before the dialog is dismissed and the page redrawn, so both see a closed
// review.
void reset_content_picker(PickerHost& page) {
  ContentPageState& state = page.edit_state();
  auto& review = state.picker.review;
  if (!review.open) return;
  state.request_task.reset();
  drop_review_result(review);
  state.error.reset();
  review.open = false;
  review.exclusions.clear();
  if (auto* dialog = review_dialog(page)) dialog->dismiss();
  page.render();
}

namespace {

// A started operation ends the review; a refused one leaves it open with the page's error.
// Whether it started is known before it starts: a fast worker may have ended by the time the
// operation slot could be looked at.
void finish_confirmation(PickerHost& page, bool started) {
  ContentPageState& state = page.edit_state();
  auto& review = state.picker.review;
  if (started) {
    review.open = false;
    review.exclusions.clear();
    drop_review_result(review);
    if (auto* dialog = review_dialog(page)) dialog->dismiss();
  }
  page.render();
  render_review(page);
}

}  // namespace

void confirm_review_downloads(PickerHost& page) {
  ContentPageState& state = page.edit_state();
  auto& review = state.picker.review;
  // Asked again at the click, since the state may have changed after the button was last drawn.
  if (!review.open || !confirm_downloads_enabled(state, page.content_operation_allowed())) return;
  const auto dir = page.data_dir();
  if (!dir || !state.target) return;
  if (state.use_norvale_catalog) {
    std::vector<QueuedNorvaleProject> entries;
    for (const auto& [id, entry] : state.picker.queue)
      if (!review.exclusions.contains(id)) entries.push_back({id, entry.title});
    const bool started = page.content_operation_allowed();
    page.begin_content_operation("Downloading Norvale content…", true,
                                 norvale_batch_install_work(work_instance(*dir, *state.target),
                                                            state.kind, std::move(entries)));
    finish_confirmation(page, started);
    return;
  }
  // Present on this path: confirm_downloads_enabled() requires a plan for every catalog that gets
  // this far.
  const auto& plan = *review.plan;
  const auto target = compatibility_target(state);
  // A plan holds for one instance, game version, loader and shader loader. One made for game
  // version 1.20.1 is dropped if the target now has 1.21, and the dialog then has no result to
  // confirm.
  if (plan.instance_id != state.target->id || plan.profile.game_version != target.game_version ||
      plan.profile.loader != target.loader || plan.profile.shader_loader != target.shader_loader) {
    drop_review_result(review);
    render_review(page);
    return;
  }
  // The revision noted with the plan must equal the present one; a difference means the installed
  // content moved on after the check, so the plan is dropped and a notice asks for a new review.
  if (!review.revision || review.revision != page.revision()) {
    drop_review_result(review);
    state.notice = std::string(kContentChanged);
    page.render();
    render_review(page);
    return;
  }
  std::vector<std::string> ids;
  for (const auto& [project, version] : checked_selection(state.picker)) ids.push_back(project);
  const bool started = page.content_operation_allowed();
  page.begin_content_operation(
      "Installing content…", true,
      queue_install_work(work_instance(*dir, *state.target), review.plan, ids));
  finish_confirmation(page, started);
}

// Takes in a finished check, and ignores it if the review was closed meanwhile or it brought no
// result. The revision given is kept with the plan for the comparison made on confirming.
void apply_queue_review(ContentPageState& state, QueueReview review, uint64_t revision) {
  auto& current = state.picker.review;
  if (!current.open || !review.result) return;
  current.result = review.result;
  current.plan.reset();
  current.revision.reset();
  const auto selection = checked_selection(state.picker);
  // The result is shown either way, but the plan is kept only if the check ran for what is checked
  // now. A check run for A and B gives no plan once B is unchecked.
  if (review.plan && review.selection == selection &&
      plan_covers_selection(review.result->items, selection)) {
    current.plan = review.plan;
    current.revision = revision;
  }
}

// Takes the listed projects off the queue; others stay queued for another try. Summary and failure
// are both stored, so a batch that succeeded in part can report both.
void apply_batch_installed(ContentPageState& state, BatchInstalled done) {
  for (const auto& id : done.project_ids) state.picker.queue.erase(id);
  drop_review_result(state.picker.review);
  state.notice = std::move(done.summary);
  state.error = std::move(done.failure);
}

void install_download_review() {
  register_download_review({[](PickerHost& page) { open_download_review(page); },
                            [](PickerHost& page) { reset_content_picker(page); }});
}

}  // namespace vantor::ui::content
