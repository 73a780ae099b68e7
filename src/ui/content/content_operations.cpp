/*
 * Starts the content page's background work and shows how it goes. Installs, list exports and
 * similar jobs check the shared page state, then hand a work closure to a worker through
 * begin_operation or begin_request, and render() turns the resulting state into widgets. build()
 * must run before render(), which uses the widgets without checking them. Starting an operation
 * drops the running requests, and a request left pending is started by run_pending_request once no
 * operation task is held. Opening a folder takes a separate path: its worker leaves an answer in a
 * list that take_folder_answers reads later.
 */
#include "ui/content/content_operations.h"

#include <fmt/format.h>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <mutex>
#include <system_error>

#include "game/content/storage.h"
#include "platform/thread.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/page_host.h"
#include "ui/launcher.h"
#include "ui/model/progress_bar.h"
#include "ui/model/view_workers.h"
#include "ui/pages/page_parts.h"
#include "ui/session.h"
#include "ui/theme.h"
#include "ui/ui_thread.h"
#include "ui/windows.h"

namespace vantor::ui::content {

namespace {

// Shown as the page error when begin_operation is turned away by the host.
constexpr std::string_view kOperationRefused =
    "Stop the instance or finish its current operation before changing content.";
// Upper limit on the file rows that render() builds, so a large download does not create a widget
// row for each of its files on every pass.
constexpr size_t kShownTransfers = 32;
constexpr int kFilesHeight = 140;
constexpr const char* kFolderThread = "vantor-content-folder";
// Shared prefix for both ways of failing: the worker could not open the folder, or the worker
// thread could not be started.
constexpr std::string_view kFolderFailed = "Could not open the folder: ";

// Guards save_hook(), which is set by set_save_file_hook and read in ask_save_path on a worker
// thread. As a function-local static it is created on first use, whatever the initialization order
// of other globals.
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
    // The hook is called with the mutex still held, so it must not call set_save_file_hook itself.
    // When one is set, its answer is final and no native dialog appears.
    std::lock_guard lock(save_hook_mutex());
    if (save_hook()) return save_hook()(name);
  }
  // The parent is a QPointer because the window may be destroyed before the UI thread gets to this
  // call; data() is then null and the dialog opens without a parent.
  const std::optional<QString> path = answer_on_ui_thread([parent, name] {
    return QFileDialog::getSaveFileName(parent.data(), "Export content list", qs(name),
                                        "Text file (*.txt)");
  });
  // No answer from the UI thread and an empty path, which Qt returns when the dialog is cancelled,
  // both count as no file chosen.
  if (!path || path->isEmpty()) return std::nullopt;
  return fs::path(path->toStdString());
}

// A scroll area of limited height around a label, so long texts scroll instead of growing.
QScrollArea* limited_scroll(QWidget* parent, const char* id, QLabel* inner, int height) {
  auto* scroll = plain_scroll(parent, id);
  scroll->setMaximumHeight(height);
  // The scroll area takes ownership of the label. It starts hidden, and render() shows it when
  // there is text.
  scroll->setWidget(inner);
  scroll->hide();
  return scroll;
}

// Whole percent, rounded down and capped at 100: 3 of 8 gives 37, and 9 of 8 gives 100. A zero
// total gives 0 instead of dividing by zero. The product done * 100 must fit 64 bits, which holds
// up to about 1.8e17.
int percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

// Resolves, creates when missing, and opens the content or configuration folder; runs on the
// folder worker, since the folders may sit on a slow or stalled disk. None on success.
std::optional<std::string> open_content_folder(const fs::path& dir, uint64_t id,
                                               game::ContentKind kind, bool configs,
                                               const FolderOpener& opener) {
  // A new instance has no content or configuration folder yet: it is made on the way.
  Result<std::optional<fs::path>> folder = std::nullopt;
  // There are three outcomes to keep apart: an error, a success without a folder, and a success
  // with one. The configuration branch passes the first two on from resolve_instance_storage and
  // goes on to the "config" directory just for the third.
  if (configs) {
    auto game = game::content::resolve_instance_storage(dir, id, true);
    folder = game ? (*game ? game::content::ensure_real_directory(**game / "config", true)
                           : Result<std::optional<fs::path>>(std::nullopt))
                  : Result<std::optional<fs::path>>(std::unexpected(std::move(game.error())));
  } else {
    folder = game::content::active_content_dir(dir, id, kind, true);
  }
  // Folds the three outcomes into one status. The opener runs only when there is a folder; its own
  // failure is reported with the same prefix as the others.
  Status opened = !folder    ? Status(std::unexpected(std::move(folder.error())))
                  : !*folder ? Status(fail("the instance has no game folder"))
                             : opener(**folder);
  if (!opened) return std::string(kFolderFailed) + opened.error().full_text();
  return std::nullopt;
}

}  // namespace

// Replaces the native save dialog for later exports. A hook that tests false, such as an empty
// one, brings the native dialog back.
void set_save_file_hook(SaveFileDialog hook) {
  std::lock_guard lock(save_hook_mutex());
  save_hook() = std::move(hook);
}

// The opener is kept as a member so that each open_folder call can copy it into its worker.
ContentOperations::ContentOperations(PageHost& host, FolderOpener opener, QObject* parent)
    : QObject(parent), host_(host), state_(host.edit_state()), opener_(std::move(opener)) {}

// Creates the feedback widgets and appends them to the column from top to bottom. Their visibility
// and texts are set by render().
void ContentOperations::build(QVBoxLayout* column, QWidget* page) {
  error_ = make_alert(nullptr, "content-error", true);
  // The label itself is made visible once, here. From then on render() switches just the
  // surrounding scroll area, so a label left hidden would show an empty box.
  error_->show();
  error_scroll_ = limited_scroll(page, "content-error-scroll", error_, 96);
  column->addWidget(error_scroll_);
  notice_ = make_alert(nullptr, "content-notice", false);
  notice_->show();
  notice_scroll_ = limited_scroll(page, "content-notice-scroll", notice_, 96);
  column->addWidget(notice_scroll_);
  status_row_ = new QWidget(page);
  auto* status_line = new QHBoxLayout(status_row_);
  status_line->setContentsMargins(0, 0, 0, 0);
  busy_ = new QProgressBar(status_row_);
  busy_->setObjectName("content-busy");
  // An equal minimum and maximum of 0 makes Qt draw a moving busy indicator instead of a
  // percentage.
  busy_->setRange(0, 0);
  busy_->setFixedSize(48, 8);
  busy_->setTextVisible(false);
  status_ = plain_label(status_row_, "content-status");
  cancel_ = make_button(status_row_, "content-cancel", "Cancel");
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_work(); });
  status_line->addWidget(busy_);
  status_line->addWidget(status_, 1);
  status_line->addWidget(cancel_);
  column->addWidget(status_row_);
  progress_ = new QProgressBar(page);
  progress_->setObjectName("content-progress");
  progress_->setTextVisible(false);
  progress_->setFixedHeight(8);
  column->addWidget(progress_);
  detail_ = muted_label(page, "content-progress-detail");
  column->addWidget(detail_);
  secondary_ = muted_label(page, "content-progress-secondary");
  column->addWidget(secondary_);
  downloads_summary_ = muted_label(page, "content-downloads-summary");
  column->addWidget(downloads_summary_);
  auto* files = new QWidget;
  files_ = new QVBoxLayout(files);
  files_->setContentsMargins(0, 0, 0, 0);
  files_->setSpacing(2);
  files_scroll_ = plain_scroll(page, "content-download-files");
  files_scroll_->setMaximumHeight(kFilesHeight);
  // Handing the container to the scroll area gives it an owner; files_ stays as the layout that
  // render() empties and refills.
  files_scroll_->setWidget(files);
  column->addWidget(files_scroll_);
}

// The widgets that build() put directly into the column, in the same order. The busy bar, status
// text and cancel button are covered by their row, so call this after build().
std::vector<QWidget*> ContentOperations::feedback_widgets() const {
  return {error_scroll_, notice_scroll_, status_row_,        progress_,
          detail_,       secondary_,     downloads_summary_, files_scroll_};
}

// Drops the request, paging and scan tasks with the revisions they were started for, and the
// pending request too, so that nothing queued starts afterwards. The operation task is left alone.
void ContentOperations::cancel_requests() {
  state_.request_task.reset();
  state_.more_task.reset();
  state_.scan_task.reset();
  state_.request_revision.reset();
  state_.scan_revision.reset();
  state_.pending.reset();
}

void ContentOperations::begin_operation(const std::string& label, bool cancellable,
                                        ContentWork work) {
  // Checked before anything is changed, so a refused operation leaves running requests and their
  // results in place.
  if (!host_.content_operation_allowed()) {
    state_.error = std::string(kOperationRefused);
    host_.render();
    return;
  }
  cancel_requests();
  state_.error.reset();
  state_.notice.reset();
  // Seeds the progress with the label, so render() has a status text before the worker reports.
  // render() shows the progress widgets only while both this and the operation task are set.
  state_.progress = ContentProgress{label, {}, {}, 0, 0, {}};
  host_.view().content_operation_running = true;
  state_.operation_task =
      start_content_worker(label, cancellable, host_.session().waker(), std::move(work));
  // On success nothing is rendered here; install_reviewed, for example, renders after this call.
  host_.session().start_content_operation();
}

void ContentOperations::begin_request(const std::string& label, ContentWork work) {
  // A new request replaces the previous one, but scan, paging and pending work keep going. The
  // host's current revision is stored with it.
  state_.request_task.reset();
  state_.request_revision = host_.revision();
  state_.error.reset();
  state_.notice.reset();
  state_.request_task = start_content_worker(label, true, host_.session().waker(), std::move(work));
  host_.render();
}

void ContentOperations::run_pending_request() {
  if (!state_.listing_loaded || state_.operation_task || !state_.pending) return;
  // Taken out of the state before it is acted on, so it is started at most once. If the provider
  // is not usable it is dropped, not kept for later.
  PendingRequest pending = std::move(*state_.pending);
  state_.pending.reset();
  if (!state_.provider_usable()) return;
  if (pending.kind == PendingRequest::Kind::Search)
    host_.start_catalog_search(pending.offset);
  else
    host_.request_project_details(pending.project_id);
}

void ContentOperations::start_list_export() {
  // Does nothing while any task is held or when there is nothing to list.
  if (state_.any_task() || state_.items.empty()) return;
  const std::string name = std::string(game::content_kind_folder(state_.kind)) + "-list.txt";
  // The list text is built here, before the worker starts, so the worker does not have to read the
  // page state. The worker calls back into ask_save_path for the destination, and the window may
  // be gone by then.
  QPointer<QWidget> parent(host_.host_widget()->window());
  begin_request("Exporting content list…", list_export_work(name, content_list_text(state_.items),
                                                            [parent](const std::string& file) {
                                                              return ask_save_path(parent, file);
                                                            }));
}

void ContentOperations::install_reviewed() {
  auto dir = host_.data_dir();
  if (!dir || !state_.target || !state_.review_plan || !state_.plan_origin) return;
  // The plan was made against a certain state of the installed content. If that revision is
  // missing or has moved on, the plan, its origin and its revision are dropped together and a new
  // scan is started, so the user has to review again.
  if (!state_.review_revision || *state_.review_revision != *host_.revision()) {
    state_.review_plan.reset();
    state_.plan_origin.reset();
    state_.review_revision.reset();
    state_.notice = "Installed content changed. Review the installation again.";
    host_.start_installed_content_scan();
    host_.render();
    return;
  }
  // The revision does not cover the user's choices. The plan must also match the current instance,
  // game version, loader, shader loader and origin; a mismatch installs nothing and leaves the
  // plan in place.
  const auto& plan = *state_.review_plan;
  const auto target = compatibility_target(state_);
  if (plan.instance_id != state_.target->id || plan.profile.game_version != target.game_version ||
      plan.profile.loader != target.loader || plan.profile.shader_loader != target.shader_loader ||
      !state_.provider_usable() || *state_.plan_origin != current_origin(state_) ||
      !plan_covers_origin(plan, *state_.plan_origin))
    return;
  begin_operation("Installing content…", true,
                  install_plan_work(work_instance(*dir, *state_.target), state_.review_plan));
  host_.render();
}

// Requests are dropped at once, while an operation is merely asked to stop. Its task stays in the
// state, so render() shows "Cancelling…" with the button disabled until the task is gone.
void ContentOperations::cancel_work() {
  cancel_requests();
  if (state_.operation_task && state_.operation_task->cancellable())
    state_.operation_task->cancel();
  host_.render();
}

void ContentOperations::open_folder(bool configs) {
  auto dir = host_.data_dir();
  const Session& session = host_.session();
  // The folder may be created on the way, so this is refused for a read-only session and while an
  // operation or instance creation is under way.
  if (!dir || !state_.target || state_.operation_task || session.read_only() ||
      session.instance_operation_running() || session.instance_being_created())
    return;
  // The slot must exist before the worker starts, since the worker's answer goes into it. If the
  // thread cannot be started, the same slot is removed again, so no answer is awaited that will
  // never come.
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
    host_.render();
  }
}

void ContentOperations::take_folder_answers() {
  // The ui:: qualifier is needed: without it the name would find this method instead of the free
  // function. A successful opening leaves an earlier error standing.
  if (auto failure = ui::take_folder_answers(folder_answers_)) state_.error = std::move(*failure);
}

// Undoes what begin_operation set in the view and the progress, then tells the session which
// instance was affected, or none if no target is selected any more.
void ContentOperations::finish_operation() {
  host_.view().content_operation_running = false;
  state_.progress.reset();
  host_.session().finish_content_operation(state_.target ? std::optional(state_.target->id)
                                                         : std::nullopt);
}

void ContentOperations::render(bool show_pending) {
  error_scroll_->setVisible(state_.error.has_value());
  if (state_.error) error_->setText(qs(*state_.error));
  notice_scroll_->setVisible(state_.notice.has_value());
  if (state_.notice) notice_->setText(qs(*state_.notice));

  // One task is shown at a time, in the order operation, request, scan, paging. With show_pending
  // false the last three stay hidden, but an operation is still shown.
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
  // The widgets below are hidden by now, so their old texts and rows can stay until the next
  // operation.
  if (!operation) return;
  const ContentProgress& progress = *state_.progress;
  if (progress_looks_busy(progress.kind, progress.done, progress.total)) {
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
  // Bytes are shown as MiB with one decimal: 1572864 bytes appear as 1.5.
  downloads_summary_->setText(qs(fmt::format(
      "{} / {} files verified · {:.1f} / {:.1f} MiB", group.completed, group.items.size(),
      static_cast<double>(group.done) / 1048576.0, static_cast<double>(group.total) / 1048576.0)));
  // Active transfers come first and the rest follow, each group in its original order, so the cut
  // below drops active files last. With 40 files of which the last 3 are downloading, those 3 lead
  // and the first 29 others fill the 32 rows.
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
  // The rows are rebuilt on each pass, since order and number may differ from the last one.
  clear_layout(files_);
  int rows_height = 0;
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
    // The number is the position in the shown order, so the same name can belong to another file
    // after the next pass.
    bar->setObjectName(qs(fmt::format("content-file-progress{}", i)));
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    const bool active = item.state == game::TransferState::Downloading ||
                        item.state == game::TransferState::Verifying;
    // An active file of unknown size gets the busy indicator. An inactive one with a zero total
    // goes through percent(), which gives 0.
    if (item.total == 0 && active) {
      bar->setRange(0, 0);
    } else {
      bar->setRange(0, 100);
      bar->setValue(percent(item.done, item.total));
      // Nothing of the file yet: no empty bar, though its place stays so the name keeps its
      // width when the first bytes come.
      if (item.done == 0) {
        QSizePolicy keep = bar->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        bar->setSizePolicy(keep);
        bar->hide();
      }
    }
    line->addWidget(name, 1);
    line->addWidget(bar);
    files_->addWidget(row);
    // Spacing counts between rows, not before the first: three rows of 18 with spacing 2 make 58,
    // while ten make 198 and are held to 140.
    rows_height += (i > 0 ? files_->spacing() : 0) + row->sizeHint().height();
  }
  // As tall as its rows up to its limit: a scroll area on its own asks for the room of its
  // scroll bar even for one short row.
  files_scroll_->setFixedHeight(std::min(rows_height, kFilesHeight));
}

}  // namespace vantor::ui::content
