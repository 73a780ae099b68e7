/*
 * Runs the content page of one instance: it builds the widgets, starts work through part objects,
 * and turns finished work into what is shown. Clicks and navigation start tasks held in state_,
 * and sync() later compares the target with the session, drains finished tasks into state_ and
 * renders from it. A change of instance or kind first cancels the requests still out, then drops
 * what was derived from the old one, then scans the installed content. Catalog requests made by
 * navigation wait in one pending slot until that scan is read. In a content browser window a
 * picker replaces the page's own body but works on the same state and parts.
 */
#include "ui/content/content_page.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/content/catalog_search.h"
#include "ui/content/companion_content.h"
#include "ui/content/content_detail.h"
#include "ui/content/content_widgets.h"
#include "ui/content/installed_table.h"
#include "ui/content/picker/content_picker.h"
#include "ui/content/picker/download_review.h"
#include "ui/content/picker_state.h"
#include "ui/content_file_dialog.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"
#include "ui/windows.h"

namespace vantor::ui::content {

namespace {

// The switch has no default label, so a compiler that warns about unhandled enumerators will point
// here when a kind is added. The return after it covers a value outside the enumerators and treats
// it as a mod.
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

// The inverse of game_kind(), needed where a browser window is opened, because that call takes the
// view's kind and state_ holds the game's. A new kind must be added to both functions or it will
// come back from the round trip as Mods.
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

// Tells whether state built for one record still holds for the other. The name is left out on
// purpose of the comparison, so a rename alone keeps the listing and results, and callers copy the
// new name themselves. A different loader_version under the same id gives false and leads to a
// full reset.
bool same_record(const ls::Instance& a, const ls::Instance& b) {
  return a.id == b.id && a.loader == b.loader && a.version == b.version &&
         a.loader_version == b.loader_version && a.runtime == b.runtime;
}

}  // namespace

// An empty opener falls back to the system's. build() has to run before the picker is made,
// because picker_parts() hands out the title, search field and feedback widgets that build()
// creates.
ContentPage::ContentPage(Launcher& view, FolderOpener opener)
    : PageWidget(view), dialogs_(std::make_shared<QtFileDialogs>(this)) {
  build(opener ? std::move(opener) : system_folder_opener());
  if (view.window_kind().kind == WindowKind::ContentBrowser) {
    // A content browser shows the picker in place of the page's own body; the picker takes
    // the parts the two share (title, search, feedback) into its own tree.
    picker_ = new ContentPicker(*this, this);
    static_cast<QBoxLayout*>(layout())->addWidget(picker_, 1);
    // The page's own body is hidden but still exists, because the picker mode goes on using its
    // parts: scans still run through installed_ and searches through catalog_.
    page_->hide();
  }
}

ContentPage::~ContentPage() = default;

// Hands over the page's own widgets, not copies. The page keeps its pointers and goes on updating
// the title, the alerts and the search text in render(), so the picker must not delete them while
// the page lives.
PickerParts ContentPage::picker_parts() const {
  return {title_, search_, search_button_, policy_, ftb_, operations_->feedback_widgets()};
}

// The order of the addWidget calls is the order on screen: title, alerts, feedback column, body,
// search field, action bar. The parts are created along the way and get the page as their host.
void ContentPage::build(FolderOpener opener) {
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

  operations_ = new ContentOperations(*this, std::move(opener), this);
  operations_->build(column, page_);
  // Must exist before the installed table below, whose two callbacks call into it to build the
  // report and the confirmation under a parent the table chooses.
  companion_ = new CompanionContent(*this, this);

  body_ = new QStackedWidget(page_);
  column->addWidget(body_, 1);

  installed_ = new InstalledTable(
      *this, dialogs_, body_, [this](QWidget* parent) { return companion_->build_report(parent); },
      [this](QWidget* parent) { return companion_->build_confirmation(parent); });
  body_->addWidget(installed_->widget());

  catalog_ =
      new CatalogSearch(*this, view().window_kind().kind == WindowKind::ContentBrowser, body_);
  body_->addWidget(catalog_->widget());

  project_detail_ = new ContentDetail(*this, body_);
  body_->addWidget(project_detail_->project_widget());
  body_->addWidget(project_detail_->review_widget());

  search_ = new QLineEdit(page_);
  search_->setObjectName("content-search-input");
  search_->setClearButtonEnabled(true);
  // In installed mode each edit filters the list at once. In catalog mode the text is only stored,
  // and the search waits for Return or the Search button. Code in this class that sets the text
  // blocks signals first, so this handler is left to real edits.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_.search_text = to_std(text);
    if (!state_.catalog_mode) {
      apply_installed_filter(state_, state_.search_text);
      installed_->scroll_to_top();
    }
    render();
  });
  // Return has nothing to do in installed mode, where the filter has already followed the typing.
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
  // Idleness is asked again at the click, since the button's enabled state is only as fresh as the
  // last render. The click opens the confirmation and removes nothing itself.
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
  // These buttons are shown and hidden as a group by render_actions(). identify_ stays out of the
  // list because its visibility also depends on the kind and the instance's runtime.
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
  // Uses clicked and not toggled: setChecked() in render_actions() does not emit clicked, so
  // drawing the state cannot start a search.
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
    // The object name carries the engine's value, for example content-engine-iris, and
    // render_actions() compares it with state_.shader_engine to find the button to check. Changing
    // the prefix here means changing it there.
    button->setObjectName(qs(std::string("content-engine-") + value));
    button->setCheckable(true);
    // A plan was worked out for the engine chosen before, so it is dropped together with its
    // origin before the catalog is searched again from the start.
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
  // The two folder buttons belong to neither action group, so they stay in the bar in both
  // installed and catalog mode.
  folder_ = make_button(bar, "content-folder", "View Folder", "folder");
  connect(folder_, &QPushButton::clicked, this, [this] { operations_->open_folder(false); });
  configs_ = make_button(bar, "content-configs", "View Configs", "settings");
  connect(configs_, &QPushButton::clicked, this, [this] { operations_->open_folder(true); });
  flow->addWidget(folder_);
  flow->addWidget(configs_);
  column->addWidget(actions_bar_);
}

// --- Page life -----------------------------------------------------------------------------

void ContentPage::entered(const LauncherPage& page) {
  shown_ = true;
  // A browser window is tied to its own instance, which open_content_view() takes from the window,
  // so page.instance is not used on this path.
  if (picker_) {
    open_content_view(game_kind(view().content_kind), std::nullopt);
    render();
    return;
  }
  // The instance comes before the kind. For a new instance the state is rebuilt with the view's
  // kind, and the second call finds nothing to change. For the same instance the first call keeps
  // the state, and the second does the switch, say from mods to shaders. If the kind is the same
  // too, an open catalog gives way to the installed list.
  select_content_instance(page.instance);
  switch_content_kind(game_kind(view().content_kind));
  render();
}

void ContentPage::leaving(const LauncherPage&) {
  // While this is false, track_target() only marks a changed listing as not loaded and leaves the
  // scan to the next entry. A running operation is not cancelled by leaving, only the requests
  // are.
  shown_ = false;
  operations_->cancel_requests();
}

QWidget* ContentPage::search_field() { return search_; }
QWidget* ContentPage::focus_target() { return search_; }

// Closes one layer per call, in the order render() stacks them: the review plan, then the project,
// then the catalog. False tells the caller that nothing was closed here, which is also the answer
// while an operation runs.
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
  operations_->cancel_requests();
  // An operation that was started as not cancellable is left to finish.
  if (state_.operation_task && state_.operation_task->cancellable())
    state_.operation_task->cancel();
}

// A dialog of the window, or any other modal one (a file dialog, say), other than the window.
bool ContentPage::dialog_open() const {
  // Two checks are needed. The active modal widget may have a parent outside this window, and a
  // dialog of this window may be visible without being the active modal one. The window itself is
  // excluded, because it can be modal too.
  QWidget* own = window();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != own) return true;
  for (const QDialog* dialog : own->findChildren<QDialog*>())
    if (dialog->isVisible()) return true;
  return false;
}

// Returning true keeps the window open. Only a picker has something to protect here, and while an
// operation runs the decision is left to the caller.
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
  // With nothing queued there is nothing to lose, so the close goes ahead without a question.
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
  // The pointer turns null if the page is destroyed, so the handler can test it before it reaches
  // for the view.
  QPointer<ContentPage> weak(this);
  connect(box, &QMessageBox::buttonClicked, this, [weak, discard](QAbstractButton* button) {
    // Cancel and closing the box leave the queue as it was. Only Discard goes on to close the
    // window, and then only if try_close_window() agrees.
    if (button != discard || !weak) return;
    Launcher& view = weak->view();
    if (view.try_close_window() && view.window_handle()) view.window_handle()->force_close();
  });
  // open() does not block, so the true below refuses this close before the user has answered. The
  // handler above closes the window later if Discard is chosen.
  box->open();
  return true;
}

// The event's content is ignored and the session is read afresh. The target is tracked first so
// that a scan outdated by a new revision is dropped before drain() could apply it, and rendering
// comes last so that it shows the outcome of the three steps before it.
void ContentPage::sync(const SessionEvent&) {
  track_target();
  drain();
  operations_->take_folder_answers();
  render();
}

// --- The parts' operations ----------------------------------------------------------------

void ContentPage::start_installed_content_scan() { installed_->start_scan(); }

// The parts are given the page and not one another, so forwards like this one are the way from one
// part to an operation of another.
void ContentPage::start_toggle_content(const fs::path& item, bool enable) {
  installed_->start_toggle(item, enable);
}

void ContentPage::start_local_content_action(LocalAction action) {
  installed_->start_local_action(action);
}

void ContentPage::select_rows(const fs::path& path, SelectModifier modifier) {
  installed_->select_rows(path, modifier);
}

void ContentPage::start_content_update_check() { installed_->start_update_check(); }

void ContentPage::start_resolve_updates() { installed_->start_resolve_updates(); }

void ContentPage::start_catalog_search(uint32_t offset) { catalog_->start_search(offset); }

void ContentPage::load_more_results() { catalog_->load_more(); }

void ContentPage::set_catalog_provider(bool norvale) { catalog_->set_provider(norvale); }

void ContentPage::request_project_details(const std::string& project_id) {
  project_detail_->request_project(project_id);
}

void ContentPage::select_version(const std::string& version_id) {
  project_detail_->select_version(version_id);
}

std::optional<std::string> ContentPage::version_queue_problem() const {
  return project_detail_->selected_version_blocker();
}

void ContentPage::install_selected_project() { project_detail_->install_selected_project(); }

void ContentPage::clear_project_details() { project_detail_->clear_project(); }

void ContentPage::begin_content_operation(const std::string& label, bool cancellable,
                                          ContentWork work) {
  operations_->begin_operation(label, cancellable, std::move(work));
}

void ContentPage::begin_content_request(const std::string& label, ContentWork work) {
  operations_->begin_request(label, std::move(work));
}

void ContentPage::start_list_export() { operations_->start_list_export(); }

void ContentPage::install_reviewed_content() { operations_->install_reviewed(); }

void ContentPage::cancel_content_page_work() { operations_->cancel_work(); }

// Empties the search input without treating it as typing.
void ContentPage::clear_search() {
  // Without the block, the text handler would filter and render while callers such as
  // switch_content_kind() are halfway through a reset. Because the handler does not run,
  // search_text has to be emptied by hand below.
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  state_.search_text.clear();
}

// --- Guards ------------------------------------------------------------------------------

std::optional<fs::path> ContentPage::data_dir() const {
  // No game service means no directory, and render_actions() then keeps both folder buttons
  // disabled.
  if (auto* service = session().game_service()) return service->data_dir();
  return std::nullopt;
}

std::optional<uint64_t> ContentPage::revision() const {
  // Empty exactly when there is no target, so code that dereferences the result must have checked
  // state_.target first.
  if (!state_.target) return std::nullopt;
  return session().content_revision(state_.target->id);
}

// Looks the instance up again instead of relying on the stored copy. If another window has removed
// it or changed its loader or version, the answer is false until track_target() has taken up the
// new record.
bool ContentPage::content_operation_allowed() const {
  const Session& session = this->session();
  if (!state_.target) return false;
  const ls::Instance* instance = session.find_instance(state_.target->id);
  if (!instance || !same_record(*instance, *state_.target)) return false;
  return !session.read_only() && !session.instance_being_created() &&
         !session.instance_operation_running() && !session.content_operation_running() &&
         !session.job_active() && !state_.operation_task;
}

// Stricter than content_operation_allowed(): a scan or a request also counts as busy. Loading more
// results does not, so more_task leaves the installed actions available.
bool ContentPage::idle() const {
  return content_operation_allowed() && !state_.scan_task && !state_.request_task;
}

// --- Navigation --------------------------------------------------------------------------

void ContentPage::select_content_instance(InstanceId id) {
  // The running operation's result will be applied to the current target, so moving to another
  // instance is refused with a notice. Asking for the same instance passes.
  if (state_.operation_task && (!state_.target || state_.target->id != id)) {
    view().set_notice(std::string(kContentOperationRunning));
    return;
  }
  const ls::Instance* instance = session().find_instance(id);
  if (!instance) return;
  // An unchanged record keeps the results, selection and search. Only the name is refreshed, and a
  // scan starts only if nothing was read yet or the revision has moved, for instance from 3 to 4.
  // Reading the revision is valid here because the target is known to be set.
  if (state_.target && same_record(*state_.target, *instance)) {
    state_.target->name = instance->name;
    if (!state_.operation_task && !state_.scan_task &&
        (!state_.listing_loaded || *revision() != state_.known_revision))
      start_installed_content_scan();
    return;
  }
  operations_->cancel_requests();
  // The state is overwritten in place, so references to it, such as the one ContentOperations
  // holds, stay valid. The requests are cancelled first, while the state still describes the old
  // instance.
  state_ = ContentPageState{};
  state_.kind = game_kind(view().content_kind);
  state_.catalog_mode = picker_ != nullptr;
  state_.target = *instance;
  // Takes the state as its input, so it comes after the kind and target have been filled in.
  state_.use_norvale_catalog = default_norvale_catalog(state_);
  state_.known_revision = session().content_revision(id);
  clear_search();
  ++state_.generation;
  start_installed_content_scan();
}

void ContentPage::switch_content_kind(game::ContentKind kind) {
  // Asking for the kind already shown means going back from the catalog to the installed list,
  // except in a picker, which has no such list. While an operation runs the call does nothing.
  if (state_.operation_task || kind == state_.kind) {
    if (!state_.operation_task && state_.catalog_mode && kind == state_.kind && !picker_)
      show_installed_content();
    return;
  }
  operations_->cancel_requests();
  state_.kind = kind;
  state_.use_norvale_catalog = default_norvale_catalog(state_);
  state_.norvale_update_confirmation_open = false;
  state_.catalog_mode = picker_ != nullptr;
  // Queued projects of one kind must not be installed as another.
  state_.picker.queue.clear();
  // The choice about optional projects is the user's setting and outlives the reset. The rest of
  // the review belongs to the queue that was just emptied.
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
  installed_->clear_updates();
  clear_search();
  // Runs after the items are emptied, so the filtered view is rebuilt from an empty list and keeps
  // no rows of the old kind until the scan delivers new ones.
  apply_installed_filter(state_, "");
  start_installed_content_scan();
}

void ContentPage::open_download_view() {
  if (state_.operation_task || !state_.provider_usable() || !state_.target) return;
  // The library window and a picker show the catalog in place. Other windows open a separate
  // browser window for the same instance and kind.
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
  // Windows other than the library are bound to one instance and use it even before a target is
  // set. The library window uses the current target and gives up if there is none.
  const std::optional<InstanceId> id = window.kind != WindowKind::Library
                                           ? std::optional(window.instance)
                                       : state_.target ? std::optional(state_.target->id)
                                                       : std::nullopt;
  if (!id) return;
  const ls::Instance* instance = session().find_instance(*id);
  // Has to be worked out before select_content_instance(), which may replace the target it
  // compares with. When it is true, the results, the search text and the focus are left alone.
  const bool unchanged = instance && state_.target && same_record(*state_.target, *instance) &&
                         state_.kind == kind && state_.catalog_mode;
  select_content_instance(*id);
  // The selection can be refused, for example when the instance no longer exists, so the target is
  // checked again before the view is changed.
  if (!state_.target || state_.target->id != *id) return;
  // The test matters: calling the switch with the current kind while the catalog is open would
  // lead back to the installed content.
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
    // A project can still be set here only if the view was unchanged, since the block above clears
    // it. It is already loaded, so no request is made and just its versions tab is asked for.
    if (state_.project && state_.project->project.id == *project_id) {
      state_.pending.reset();
      versions_tab_pending_ = true;
    } else {
      // There is one pending slot, so this replaces the search queued above: opening a project
      // from the installed list loads that project and not a result page.
      state_.pending = PendingRequest{PendingRequest::Kind::Project, 0, *project_id};
      versions_tab_pending_ = true;
    }
  }
  // A pending request waits for the listing, so a scan must be under way or it would stay waiting.
  // The call below serves the case where the listing is already there, and drain() makes the same
  // call when a scan ends.
  if (!state_.listing_loaded && !state_.scan_task) start_installed_content_scan();
  operations_->run_pending_request();
  if (!unchanged) search_->setFocus(Qt::OtherFocusReason);
}

void ContentPage::show_installed_content() {
  if (state_.operation_task || picker_) return;
  state_.project.reset();
  // A search or project still waiting for the scan must not run after the user has gone back to
  // the installed list.
  state_.pending.reset();
  state_.catalog_mode = false;
  clear_search();
  apply_installed_filter(state_, "");
  if (!state_.listing_loaded && !state_.scan_task) start_installed_content_scan();
  render();
}

// Another window may have changed, renamed or removed the instance, or changed its content.
void ContentPage::track_target() {
  // While an operation runs its target is left alone. drain() calls this again once the operation
  // has ended.
  if (!state_.target || state_.operation_task) return;
  const ls::Instance* instance = session().find_instance(state_.target->id);
  // The instance is gone. The empty state has no target, so render() falls back to the text that
  // asks for an instance.
  if (!instance) {
    operations_->cancel_requests();
    state_ = ContentPageState{};
    return;
  }
  if (!same_record(*instance, *state_.target)) {
    const InstanceId id = instance->id;
    // With the target cleared, select_content_instance() cannot take its early return and rebuilds
    // the state from the new record.
    state_.target.reset();
    select_content_instance(id);
    // A browser lists what fits the instance as it is now: search again once the new
    // listing is read.
    if (picker_ && state_.target)
      state_.pending = PendingRequest{PendingRequest::Kind::Search, 0, {}};
    return;
  }
  state_.target->name = instance->name;
  // The content has moved on, say from revision 7 to 8, so a scan begun earlier, the plan and the
  // found updates no longer describe what is installed and are dropped. A hidden page only marks
  // its listing as not loaded, and the next selection of the instance scans.
  if (*revision() != state_.known_revision) {
    state_.scan_task.reset();
    state_.review_plan.reset();
    state_.plan_origin.reset();
    state_.review_revision.reset();
    installed_->clear_updates();
    if (shown_)
      start_installed_content_scan();
    else
      state_.listing_loaded = false;
  }
}

// --- Results -----------------------------------------------------------------------------

void ContentPage::drain() {
  // Shared by the four task checks below. If one of them reports that more is waiting, the waker
  // is called at the end with no delay so that the rest is taken soon.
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
    state_.progress->kind = event.kind;
    if (event.items) state_.progress->downloads = event.items;
  };
  if (state_.scan_task) {
    if (auto result = drain_content_results(state_.scan_task, nullptr, more)) {
      // Cleared whether or not the result is used, so the next scan cannot be judged by an old
      // revision.
      const auto recorded = std::exchange(state_.scan_revision, std::nullopt);
      // With a target, the scan counts only if it recorded the revision that holds now. One that
      // recorded 4 is discarded when the content is at 5, its failure text included, and the
      // pending request goes on waiting. Without a target, only a scan that recorded no revision
      // is accepted.
      if (state_.target ? recorded && *recorded == *revision() : !recorded) {
        if (auto* failure = std::get_if<std::string>(&*result))
          state_.error = *failure;
        else
          apply_outcome(std::get<ContentOutcome>(std::move(*result)));
        // Runs after a failed scan as well as a good one.
        operations_->run_pending_request();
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
        // Plans, updates and queue reviews are worked out from the installed files, so a changed
        // revision makes them stale and the user is told to repeat the check. Other outcomes, such
        // as a catalog page or a loaded project, are applied all the same.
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
        // Kept apart from the page's main error, and the results already loaded stay in place.
        state_.load_more_error = *failure;
      } else if (auto* page = std::get_if<CatalogPage>(&std::get<ContentOutcome>(*result))) {
        // Pages can overlap, so rows already shown are remembered by project id. With A and B
        // shown and a page holding B and C, only C is appended.
        std::set<std::string> seen;
        for (const auto& hit : state_.results) seen.insert(hit.project_id);
        for (auto& hit : page->hits)
          if (seen.insert(hit.project_id).second) state_.results.push_back(std::move(hit));
        // Counts the hits as delivered, before duplicates are dropped. At offset 20 with 20 hits
        // of 45 there is more, as 40 is below 45; at offset 40 with 5 hits there is not. An empty
        // page ends the paging whatever the total says.
        state_.has_more = !page->hits.empty() && page->offset + page->hits.size() < page->total;
        state_.page_offset = page->offset;
        state_.total_hits = page->total;
        ++state_.generation;
      }
    }
  }
  if (state_.operation_task) {
    if (auto result = drain_content_results(state_.operation_task, keep_progress, more)) {
      // Read before finish_operation(), because the end of the operation moves the revision and
      // the check below needs the value from before.
      const std::optional<uint64_t> before = revision();
      operations_->finish_operation();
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

// Picks the branch by the outcome's type at compile time. There is no final else, so an outcome
// type without a branch here still compiles and is silently ignored; a new type needs its own
// branch.
void ContentPage::apply_outcome(ContentOutcome outcome) {
  std::visit(
      [this](auto&& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, InstalledListing>) {
          store_listing(state_, std::move(value.items));
          // The standing is either a provider or a message, and storing one clears the other, so
          // the state never keeps a provider beside an outdated policy message from an earlier
          // scan.
          if (auto* provider = std::get_if<ls::InstanceProvider>(&value.standing)) {
            state_.instance_provider = *provider;
            state_.policy_message.reset();
          } else {
            state_.instance_provider.reset();
            state_.policy_message = std::get<std::string>(value.standing);
          }
        } else if constexpr (std::is_same_v<T, CatalogPage>) {
          // Unlike the loading of more results in drain(), this replaces the list. Duplicates
          // within the page itself are still dropped, and the first of them is kept.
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
          // The user may have chosen something else while the plan was being made. A plan whose
          // origin is no longer the current one, or that does not cover its origin, is dropped
          // without a message.
          if (value.origin != current_origin(state_) ||
              !plan_covers_origin(*value.plan, value.origin))
            return;
          state_.review_plan = value.plan;
          state_.plan_origin = value.origin;
          // Ties the plan to the content it was made for. The places that drop a plan for a
          // changed revision clear this as well.
          state_.review_revision = state_.known_revision;
        } else if constexpr (std::is_same_v<T, AvailableUpdates>) {
          // The updates found start out fully selected, by project id, so the user deselects what
          // should stay as it is.
          state_.update_selection.clear();
          for (const auto& update : value.updates)
            state_.update_selection.insert(update.entry.project_id);
          if (value.updates.empty()) state_.notice = "Your managed content is up to date.";
          state_.available_updates = std::move(value.updates);
          ++state_.updates_generation;
        } else if constexpr (std::is_same_v<T, Summary>) {
          // The installed files have changed, so what was derived from the earlier ones goes: the
          // found updates, the plan, and the selection, whose paths may no longer exist.
          state_.notice = value.text;
          installed_->clear_updates(false);
          state_.review_plan.reset();
          state_.plan_origin.reset();
          state_.selection.clear();
          state_.selection_anchor.reset();
        } else if constexpr (std::is_same_v<T, ListExported>) {
          // An export changes no installed content, so the selection and the plan are kept, in
          // contrast to the summary above.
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
  // Draws the widgets from state_ and can be called at any time after build(). Without a target
  // only the hint to select an instance is visible.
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
    operations_->render(false);
    search_->setPlaceholderText("Search catalog");
    // The text is set only when it differs, because setText() moves the cursor to the end and
    // would disturb typing. The signals are blocked because the text handler itself calls
    // render().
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
  // A review hides the project, which hides the catalog, which hides the installed list.
  // step_back() closes them in the same order, so the two must be changed together.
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
  operations_->render(true);
  if (reviewing) {
    project_detail_->render_review();
    body_->setCurrentWidget(project_detail_->review_widget());
  } else if (detail) {
    project_detail_->render_project();
    body_->setCurrentWidget(project_detail_->project_widget());
  } else if (catalog) {
    catalog_->render();
    body_->setCurrentWidget(catalog_->widget());
  } else {
    // Only the body page about to be shown is rendered. The notes are fitted last, once the report
    // and the confirmation have been drawn for this pass.
    installed_->render();
    companion_->render_report(idle());
    companion_->render_confirmation();
    installed_->fit_notes();
    body_->setCurrentWidget(installed_->widget());
  }
  // The search field and the action bar act on the two lists, so they are hidden over a project or
  // a review.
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

// Sets each button's state with a text giving the reason it is disabled. Where several conditions
// apply, the text is chosen for the one tested first, so the order within the conditional
// expressions matters.
void ContentPage::render_actions() {
  const bool catalog = state_.catalog_mode;
  for (QWidget* w : installed_actions_) w->setVisible(!catalog);
  for (QWidget* w : catalog_actions_) w->setVisible(catalog);
  const bool running = state_.operation_task.has_value();
  // Covers this page's own tasks only. idle() also turns false for causes in the session, such as
  // a running instance operation or a read-only session, and the choice of the wait text below
  // rests on that difference.
  const bool busy = running || state_.scan_task || state_.request_task;
  const bool usable = state_.provider_usable();
  const bool is_idle = idle();
  const bool selected = !state_.selection.empty();
  // For a runtime where is_norvale() holds, mods and shaders are restricted and resource packs are
  // not. Changing a version and identifying files are then not offered.
  const bool restricted = state_.target && state_.target->runtime.is_norvale() &&
                          state_.kind != game::ContentKind::ResourcePack;
  const QString wait = busy ? "Wait for the current operation to finish."
                            : "Stop the instance or finish its current operation first.";
  // Tried in order: the policy's own message, then the FTB rule, then the case where no scan has
  // delivered a standing yet.
  const QString offline = state_.policy_message ? qs(*state_.policy_message)
                          : state_.instance_provider == ls::InstanceProvider::Ftb
                              ? "FTB instances support local files only."
                              : "Waiting for the installed content.";
  download_->setText(qs(download_label(state_.kind)));
  // A scan or a request does not block this button, because the catalog's request waits as pending
  // until the listing is read. Only a running operation does.
  set_enabled(download_, !running && usable, running ? wait : offline);
  // A companion instance checks the companion's own content, which need not be listed here.
  const bool companion = state_.target && state_.target->runtime.is_norvale();
  const bool installed = companion || !state_.items.empty();
  set_enabled(check_updates_, usable && is_idle && installed,
              !usable    ? offline
              : !is_idle ? wait
                         : QStringLiteral("No files to check."));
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
  // The conditional yields one of the two flags itself, which is then set. With one enabled and
  // one disabled file selected both become true, and both buttons are offered.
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
  // The project is tested before it is dereferenced. Idleness is not required, as opening an
  // address leaves the installed files alone.
  const bool homepage =
      project && usable && content_homepage(state_, *project, norvale_catalog_sites().web_site);
  set_enabled(homepage_, homepage,
              restricted ? "Select one file that came from the Norvale catalog."
                         : "Select one file that came from Modrinth.");
  // Asks only about this page's own tasks and not idle(), so the list can be exported while the
  // session is read-only or has an instance operation running.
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
    // Makes the three buttons act as a single choice. A click on the checked one unchecks it in
    // Qt, and the next render checks it again from the state.
    button->setChecked(button->objectName() == qs("content-engine-" + state_.shader_engine));
    button->setEnabled(!busy);
  }
  const Session& session = this->session();
  // Scans and requests are not considered, so the folders can be opened while the content is being
  // read.
  const bool folders = !session.read_only() && !session.instance_operation_running() &&
                       !session.instance_being_created() && !running;
  set_enabled(folder_, folders && data_dir().has_value(), wait);
  // A vanilla loader has no configurations to show, unless the runtime is one for which
  // is_norvale() holds.
  const bool has_configs = state_.target && (state_.target->runtime.is_norvale() ||
                                             state_.target->loader != ls::Loader::Vanilla);
  set_enabled(configs_, folders && data_dir().has_value() && has_configs,
              has_configs ? wait : "A Vanilla instance has no mod configurations.");
}

}  // namespace vantor::ui::content
