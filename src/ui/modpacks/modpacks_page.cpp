/*
 * Runs the modpacks page, a stack of results, detail and review used either to browse and import
 * or to update one instance. `state_` decides the mode and the step, while the session holds the
 * pack data that operations bring in. User actions are forwarded to the child widget concerned,
 * and `render` redraws from both sources after calling the children's adopt steps. Session data
 * may stem from an earlier request, so the accessors compare it with the current provider, query,
 * project or instance before handing it out.
 */
#include "ui/modpacks/modpacks_page.h"

#include <fmt/format.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "game/modpack/prepared_pack.h"
#include "launcher_state/workflows/instance_operations.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/editor/operation_panel.h"
#include "ui/modpacks/page_widgets.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;
using content::clear_layout;
using content::muted_label;
using content::set_enabled;

void review_modpack_update(Launcher& view, InstanceId id) {
  // The check is started first: if it is refused, the page keeps its state and the user stays
  // where they are, with a notice.
  const Status outcome = view.session().run(
      [&](ls::LauncherState& state) { return ls::start_modpack_release_check(state, id); });
  if (!outcome) {
    view.set_notice(outcome.error().full_text());
    view.render();
    return;
  }
  auto* page = static_cast<ModpacksPage*>(view.page_widget(PageTag::Modpacks));
  // Update mode is set before navigating because `entered` keeps it only if it is already on and
  // the entry carries kUpdateModeEntry. In the other order, `entered` would treat this as a normal
  // visit.
  page->enter_update_mode(id);
  view.navigate_to_page(LauncherPage{PageTag::Modpacks, kUpdateModeEntry, 0});
}

ModpacksPage::ModpacksPage(Launcher& view) : PageWidget(view) { build(); }

ModpacksPage::~ModpacksPage() = default;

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
  picker_ = new ArchivePicker(*this, this);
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
    // `step_back` redraws only this page, so the rest of the launcher is redrawn here.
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

  // Created without a parent because setWidget hands it to the scroll area. From then on only the
  // scroll area is shown or hidden, so the alert itself has to stay shown.
  error_ = make_alert(nullptr, "pack-error", true);
  error_->show();
  error_scroll_ = plain_scroll(this, "pack-error-scroll");
  // A long error scrolls within this height instead of pushing the steps down.
  error_scroll_->setMaximumHeight(72);
  error_scroll_->setWidget(error_);
  error_scroll_->hide();
  outer->addWidget(error_scroll_);

  // `render` picks the visible child by index, partly by casting the step to a number, so the
  // order of adding must match: results 0, detail 1, review 2.
  steps_ = new QStackedWidget(this);
  results_ = new PackResults(*this, steps_);
  steps_->addWidget(results_);
  detail_ = new PackDetail(*this, steps_);
  steps_->addWidget(detail_);
  review_ = new PackReview(*this, steps_);
  steps_->addWidget(review_);
  outer->addWidget(steps_, 1);
  update_empty_ = muted_label(this, "pack-update-empty");
  update_empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  update_empty_->hide();
  // Has the same stretch as the steps because it takes their place: in update mode exactly one of
  // the two is visible.
  outer->addWidget(update_empty_, 1);

  operation_ = new OperationPanel(view(), this);
  outer->addWidget(operation_);
  // Comes last, since rendering touches the widgets created above.
  render();
}

void ModpacksPage::pick_import_archive() { picker_->pick(); }

void ModpacksPage::archive_chosen(std::optional<std::filesystem::path> path) {
  picker_->chosen(std::move(path));
}

// --- State --------------------------------------------------------------------------------

bool ModpacksPage::page_busy() const {
  const Session& session = view().session();
  // In update mode only a running operation counts; an open picker or a read-only session is not
  // considered.
  if (update_mode()) return session.instance_operation_running();
  return state_.picker_open || session.instance_operation_running() || session.read_only();
}

bool ModpacksPage::install_locked() const {
  const Session& session = view().session();
  // Stricter than `page_busy`: work elsewhere in the launcher blocks an install but still leaves
  // browsing possible.
  return page_busy() || session.instance_being_created() || session.content_operation_running() ||
         session.job_active();
}

bool ModpacksPage::detail_loaded() const {
  // The loaded details can belong to a pack opened earlier. With project A selected and B's
  // details still in the session, this is false until A's arrive.
  const auto& packs = view().session().state().packs;
  return state_.selected_pack && packs.details &&
         packs.ftb == (state_.provider == PackProvider::Ftb) &&
         packs.details->project_id == state_.selected_pack->project_id;
}

const std::vector<ls::PackHit>* ModpacksPage::shown_hits() const {
  // Null means the session's hits answer another query or provider, while an empty list means this
  // search found nothing. The pointer leads into the session's state, so it should not be kept
  // beyond the current use.
  const auto& packs = view().session().state().packs;
  if (packs.hits_ftb != (state_.provider == PackProvider::Ftb) ||
      packs.search_text != state_.last_query)
    return nullptr;
  return &packs.hits;
}

const ls::PackUpdateLink* ModpacksPage::update_link() const {
  // A link left from checking another instance counts as none. The result points into the
  // session's state and lasts only as long as that link.
  const auto& link = view().session().state().packs.release_check;
  if (!state_.update_instance || !link || link->instance != *state_.update_instance) return nullptr;
  return &*link;
}

void ModpacksPage::reset_state() {
  // Replaces the whole state, the update instance included, which is why `enter_update_mode` sets
  // its fields only after this call.
  state_ = ModpacksPageState{};
  results_->reset();
  detail_->reset();
  review_->reset();
}

void ModpacksPage::enter_update_mode(InstanceId id) {
  reset_state();
  state_.update_instance = id;
  // An update skips the search: the pack is already known, so it opens on the list of releases.
  state_.step = PackStep::Detail;
  state_.detail_tab = DetailTab::Versions;
  render();
}

void ModpacksPage::refresh() {
  render();
  view().render();
}

void ModpacksPage::set_outcome(const Status& outcome) {
  // A success also clears the message left by an earlier failure.
  if (outcome)
    state_.notice.reset();
  else
    state_.notice = outcome.error().full_text();
}

bool ModpacksPage::step_back() {
  // The result says whether the step was used up here. It is false only on the results outside
  // update mode, where no earlier step exists and the caller must leave the page. During an
  // operation the other cases return true without moving, so the step stays as it is until the
  // work ends.
  if (update_mode()) {
    if (view().session().instance_operation_running()) return true;
    if (state_.step == PackStep::Review) {
      // Every step but the review shows the releases.
      state_.step = PackStep::Detail;
      state_.review.reset();
      state_.notice.reset();
      // Dropped together with the review and before `render`, whose adopt step would otherwise
      // still find the pack.
      view().session().state().packs.prepared_pack.reset();
      render();
      return true;
    }
    // Leaving the releases ends update mode altogether and goes to the library rather than to the
    // pack results.
    reset_state();
    view().navigate_to_page(LauncherPage::library());
    return true;
  }
  if (state_.step == PackStep::Results) return false;
  if (view().session().instance_operation_running()) return true;
  // A review of a catalog pack returns to its detail. The review of an imported archive has no
  // selected pack, so it returns to the results, as the detail does.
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
    // Only an entry made for the update keeps this mode; it also skips the search below.
    if (page.tab == kUpdateModeEntry) {
      render();
      return;
    }
    // An import entry never continues an update.
    reset_state();
  }
  // Only a visit with no search submitted yet starts one, so coming back does not repeat it. It is
  // also left out while an operation runs.
  if (state_.search_submitted || view().session().instance_operation_running()) return;
  submit_pack_search(0);
}

QWidget* ModpacksPage::search_field() { return results_->search_field(); }

QWidget* ModpacksPage::focus_target() {
  // Only the results offer a field to focus; null leaves the choice to the caller.
  return state_.step == PackStep::Results ? results_->search_field() : nullptr;
}

void ModpacksPage::submit_pack_search(uint32_t offset) { results_->submit_search(offset); }

void ModpacksPage::choose_pack_provider(PackProvider provider) {
  results_->choose_provider(provider);
}

void ModpacksPage::open_pack_detail(const ls::PackHit& hit) { detail_->open_pack(hit); }

void ModpacksPage::choose_detail_tab(DetailTab tab) { detail_->choose_tab(tab); }

void ModpacksPage::choose_version(size_t index) { detail_->choose_version(index); }

void ModpacksPage::review_selected_pack_version() { detail_->review_selected_version(); }

void ModpacksPage::toggle_optional_file(const std::string& path, bool include) {
  review_->toggle_optional_file(path, include);
}

void ModpacksPage::install_reviewed_pack() { review_->install(); }

void ModpacksPage::adopt_review() {
  // Runs at the start of each `render`, so both calls must do no harm when nothing new has
  // arrived. Coming before the step is read, whatever they change is drawn in the same pass.
  review_->adopt();
  detail_->adopt_releases();
}

// Redraws on any session event without looking at its kind.
void ModpacksPage::sync(const SessionEvent&) { render(); }

// --- Rendering --------------------------------------------------------------------------------

void ModpacksPage::render() {
  // Recorded before drawing, so a font change raised by the drawing itself finds the scale
  // unchanged and does not render again.
  drawn_scale_ = scaled_font_px(100);
  adopt_review();
  header_->setVisible(!update_mode());
  update_header_->setVisible(update_mode());
  if (update_mode()) {
    error_scroll_->hide();
    render_update_header();
    // Without the instance's link there is nothing to choose from; the operation panel and
    // the status line say why.
    const bool content = state_.step == PackStep::Review || update_link();
    // A review stays visible even without the link, since it shows a pack that is already
    // prepared.
    steps_->setVisible(content);
    update_empty_->setVisible(!content);
    update_empty_->setText(view().session().instance_operation_running()
                               ? "Checking the pack this instance came from\u2026"
                               : "No releases to choose from: the pack this instance came from "
                                 "could not be checked.");
    // Any step other than the review falls back to the detail here, so update mode never shows the
    // results.
    steps_->setCurrentIndex(state_.step == PackStep::Review ? 2 : 1);
    if (state_.step == PackStep::Review)
      review_->render();
    else
      detail_->render();
    operation_->sync();
    return;
  }
  steps_->show();
  update_empty_->hide();
  // The detail draws the selected pack; without one the page is at its results.
  if (state_.step == PackStep::Detail && !state_.selected_pack) state_.step = PackStep::Results;
  render_header();
  steps_->setCurrentIndex(static_cast<int>(state_.step));
  switch (state_.step) {
    case PackStep::Results:
      results_->render();
      break;
    case PackStep::Detail:
      detail_->render();
      break;
    case PackStep::Review:
      review_->render();
      break;
  }
  operation_->sync();
}

void ModpacksPage::render_header() {
  const bool busy = page_busy();
  const bool detail = state_.step == PackStep::Detail;
  // The parent is the whole header, so the title and import button disappear with it on the detail
  // step. This overrides the visibility `render` set just before.
  back_->parentWidget()->setVisible(!detail);
  back_->setText(state_.step == PackStep::Results ? "Back to new instance" : "Back to modpacks");
  // On the results the button leaves the page, which is allowed while busy; from the review it
  // would change the step, so it waits.
  back_->setEnabled(state_.step == PackStep::Results || !busy);
  title_->setText(state_.step == PackStep::Review ? "Review instance" : "Modpacks");
  import_->setVisible(state_.step == PackStep::Results);
  import_->setText(state_.picker_open ? "Choosing archive\u2026" : "Import archive\u2026");
  set_enabled(import_, !busy, "Wait for the current operation to finish");
  // A notice already shown in the launcher's banner is not repeated here.
  const bool show = state_.notice && !view().banner_shows(state_.notice);
  error_->setText(show ? qs(*state_.notice) : QString());
  error_scroll_->setVisible(show);
}

void ModpacksPage::render_update_header() {
  const Session& session = view().session();
  update_back_->setEnabled(!session.instance_operation_running());
  // Needs update mode, since it dereferences the update instance. An instance that can no longer
  // be found gives an empty name instead of a failure.
  const ls::Instance* instance = session.find_instance(*state_.update_instance);
  update_title_->setText(qs(fmt::format("Update {}", instance ? instance->name : "")));
  const ls::PackUpdateLink* link = update_link();
  // Hidden until the release check has delivered a link for this very instance, because the
  // installed version comes from it.
  update_installed_->setVisible(link != nullptr);
  if (link) update_installed_->setText(qs("Installed \u00b7 " + link->installed_version));
  const bool show = state_.notice && !view().banner_shows(state_.notice);
  update_error_->setText(show ? qs(*state_.notice) : QString());
  update_error_->setVisible(show);
}

void ModpacksPage::changeEvent(QEvent* event) {
  // The `steps_` test below covers a font change that arrives before `build` has created the
  // stack. Comparing with the drawn scale skips font changes that leave the scale alone.
  PageWidget::changeEvent(event);
  // A new interface scale reaches the fonts after this render; the icons and fixed columns
  // follow at once rather than on the next one.
  if (event->type() == QEvent::FontChange && steps_ && scaled_font_px(100) != drawn_scale_)
    render();
}

void ModpacksPage::resizeEvent(QResizeEvent* event) {
  PageWidget::resizeEvent(event);
  // Only the detail is redrawn for a new size, in update mode too; the other steps just follow
  // their layouts.
  if (state_.step == PackStep::Detail) render();
}

}  // namespace vantor::ui::modpacks
