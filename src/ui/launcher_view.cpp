/*
 * Runs one launcher window: it shows one page at a time, moves between pages, decides whether the
 * window may close and redraws when the Session changes. Pages are built on first use from
 * factories registered by tag, with a placeholder as fallback. Session signals enter through sync,
 * which first settles windows, pages and notices that no longer apply, then updates the built
 * pages and renders. User actions change the page or the notice fields, and render derives title,
 * banners and frame from them. Pages that belong in another window are handed to the host.
 */
#include "ui/launcher_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/system_info.h"
#include "ui/instance_frame.h"
#include "ui/pages/line_label.h"
#include "ui/pages/page_parts.h"
#include "ui/shell_band.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 560;
// Pixels per rem at scale 1. render multiplies it by the interface scale, so a scale of 1.25 gives
// 20.
constexpr double kRemPx = 16;
constexpr int kLogoPx = 20;
constexpr uint8_t kUpdatesSettingsSection = 7;
constexpr const char* kSectionBusy =
    "Finish or cancel the current file operation before changing sections.";
constexpr const char* kContentSectionBusy =
    "Finish or cancel the current content operation before changing sections.";
constexpr const char* kEditorBusy =
    "Finish or cancel the current file operation before closing the editor.";
constexpr const char* kCreateBusy =
    "Finish or cancel the current file operation before creating an instance.";

// A function-local static exists from the first call on, so register_page works even from a static
// initialiser in another file, whatever order those run in.
std::map<PageTag, PageFactory>& page_factories() {
  static std::map<PageTag, PageFactory> factories;
  return factories;
}

// What a tag shows while no page of that kind has been registered.
class PlaceholderPage final : public PageWidget {
 public:
  PlaceholderPage(Launcher& view, PageTag tag) : PageWidget(view), tag_(tag) {
    auto* layout = new QVBoxLayout(this);
    // The same margins and header as the pages it stands in for, Back included, so the
    // page is no dead end for someone without Escape at hand.
    const bool instance_page = LauncherPage::of(tag).is_instance_page();
    if (instance_page)
      layout->setContentsMargins(12, 12, 12, 12);
    else
      layout->setContentsMargins(16, 12, 16, 12);
    header_ = page_header(view, QString(), this);
    // Depends on page_header naming its title label "page-title". Under another name findChild
    // would return null, and render writes through this pointer.
    heading_ = header_->findChild<QLabel*>(QStringLiteral("page-title"));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("page-placeholder"));
    text_->setWordWrap(true);
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
    layout->addWidget(header_);
    layout->addWidget(text_);
    layout->addStretch(1);
  }
  void sync(const SessionEvent&) override { render(); }
  void entered(const LauncherPage&) override { render(); }

 private:
  // The heading depends on view state that can change while the page stays up, such as the content
  // kind, the editor section or the tab, so it is worked out again on each sync and each entry.
  void render() {
    sync_page_header(view(), *header_);
    heading_->setText(heading());
    text_->setText(QStringLiteral("This page is not available in this version of Vantor."));
  }
  QString heading() const {
    switch (tag_) {
      case PageTag::Library:
        return "Library";
      case PageTag::NewInstance:
        return "New instance";
      case PageTag::Settings:
        return "Settings";
      case PageTag::Account:
        return "Account";
      case PageTag::Console:
        return "Minecraft Log";
      case PageTag::Content:
        return qs(content_kind_label(view().content_kind));
      case PageTag::InstanceEditor:
        // An unset section reads as Settings, the same choice Launcher::active_section makes.
        switch (view().editor_section.value_or(EditorSection::Settings)) {
          case EditorSection::Version:
            return "Version";
          case EditorSection::Notes:
            return "Notes";
          case EditorSection::Settings:
            return "Settings";
        }
        return "Settings";
      case PageTag::InstanceFiles: {
        static const char* const tabs[] = {"Worlds", "Servers", "Screenshots", "Other Logs"};
        // The clamp keeps a tab number beyond the table inside it: 9 reads as 3, "Other Logs".
        return tabs[std::min<uint8_t>(view().page().tab, 3)];
      }
      case PageTag::Modpacks:
        return "Modpacks";
    }
    return {};
  }
  PageTag tag_;
  QWidget* header_;
  QLabel* heading_;
  QLabel* text_;
};

}  // namespace

// --- PageWidget -----------------------------------------------------------------------------

PageWidget::PageWidget(Launcher& view) : view_(view) {}
// Together with the empty defaults below this makes the hooks optional: a page that overrides none
// of them offers no search field or focus target, has no inner step for Back and does not hold up
// a close.
Session& PageWidget::session() const { return view_.session(); }
void PageWidget::sync(const SessionEvent&) {}
void PageWidget::entered(const LauncherPage&) {}
void PageWidget::leaving(const LauncherPage&) {}
QWidget* PageWidget::search_field() { return nullptr; }
QWidget* PageWidget::focus_target() { return nullptr; }
bool PageWidget::step_back() { return false; }
void PageWidget::cancel_work() {}
bool PageWidget::intercept_close() { return false; }

// A second registration for a tag replaces the first. A view that has already built its page for
// that tag keeps the old one, since page_widget asks the factories only while the slot is empty.
void register_page(PageTag tag, PageFactory factory) { page_factories()[tag] = std::move(factory); }

// --- Launcher -------------------------------------------------------------------------------

Launcher::Launcher(Session& session, LauncherWindowKind kind, WindowHost& host, QWidget* parent)
    : QWidget(parent), session_(session), host_(host), kind_(kind) {
  setObjectName("launcher");
  setFocusPolicy(Qt::StrongFocus);
  build();
  // Takes the phase of an existing job as already seen. Otherwise a view built after a failed
  // launch would treat that failure as new in react_to_job and open the console for it.
  if (auto job = session_.job()) last_job = LastJob{job->instance, job->phase};
  connect(&session_, &Session::results_applied, this,
          [this](const SessionEvent& event) { sync(event); });
  // This signal carries no event, so sync runs with a default one and the steps that ask for a
  // particular event do not act on it.
  connect(&session_, &Session::changed, this, [this] { sync({}); });
  page_widget(PageTag::Library);
  render();
}

Launcher::~Launcher() = default;

LauncherWindow* Launcher::window_handle() const { return host_.handle(); }

void Launcher::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  top_bar_ = new QWidget(this);
  top_bar_->setObjectName("top-bar");
  auto* bar = new QHBoxLayout(top_bar_);
  bar->setContentsMargins(14, 8, 10, 8);
  logo_ = new QLabel(top_bar_);
  logo_->setObjectName("launcher-logo");
  auto* logo = logo_;
  auto* name = new LineLabel("Vantor", top_bar_);
  name->setObjectName("launcher-name");
  style_semibold(*name);
  bar->addWidget(logo);
  bar->addWidget(name);
  bar->addStretch(1);
  update_badge_button_ = make_button(top_bar_, "show-launcher-update", {}, "download");
  connect(update_badge_button_, &QPushButton::clicked, this, [this] {
    LauncherPage page = LauncherPage::of(PageTag::Settings);
    // Set before navigating, so the section is already in place when the settings page's entered()
    // runs.
    settings_section = kUpdatesSettingsSection;
    navigate_to_page(page);
  });
  account_button_ = make_button(top_bar_, "account", "Sign in", "user");
  connect(account_button_, &QPushButton::clicked, this,
          [this] { navigate_to_page(LauncherPage::of(PageTag::Account)); });
  settings_button_ = make_button(top_bar_, "settings", {}, "settings");
  settings_button_->setToolTip("Launcher settings");
  settings_button_->setAccessibleName("Launcher settings");
  connect(settings_button_, &QPushButton::clicked, this,
          [this] { navigate_to_page(LauncherPage::of(PageTag::Settings)); });
  bar->addWidget(update_badge_button_);
  bar->addWidget(account_button_);
  bar->addWidget(settings_button_);
  root->addWidget(top_bar_);

  band_ = new ShellBand(this);
  root->addWidget(band_);
  connect(band_, &ShellBand::changed, this, [this] { render(); });
  // render sets failed_job_instance_ along with the failure banner and empties it when there is no
  // failure to show, so a late click does nothing.
  connect(band_, &ShellBand::open_console_clicked, this, [this] {
    if (failed_job_instance_) navigate_to_page(LauncherPage::console(*failed_job_instance_));
  });
  connect(band_, &ShellBand::retry_save_clicked, this, [this] { (void)session_.retry_save(); });
  connect(band_, &ShellBand::notice_dismissed, this, [this] { set_notice(std::nullopt); });
  // Two kinds of work have to be stopped: what the session has pending and what each page runs
  // itself. Pages not built yet are null slots and have nothing to cancel.
  connect(band_, &ShellBand::cancel_work_clicked, this, [this] {
    session_.cancel_pending_work();
    for (PageWidget* page : pages_)
      if (page) page->cancel_work();
  });
  // Withdraws the wait that try_close_window began. With close_pending still set, sync would close
  // the window as soon as the pending work is done.
  connect(band_, &ShellBand::keep_open_clicked, this, [this] {
    close_pending = false;
    render();
  });

  pages_stack_ = new QStackedWidget(this);
  frame_ = new InstanceFrame(*this, pages_stack_, this);
  root->addWidget(frame_, 1);
}

// Builds a page on first request and returns the same widget afterwards, so a page keeps its state
// while others are shown. A missing or empty factory, or one that returns null, leads to the
// placeholder, so callers need no null check.
PageWidget* Launcher::page_widget(PageTag tag) {
  PageWidget*& slot = pages_[static_cast<size_t>(tag)];
  if (slot) return slot;
  auto& factories = page_factories();
  if (auto it = factories.find(tag); it != factories.end() && it->second) slot = it->second(*this);
  if (!slot) slot = new PlaceholderPage(*this, tag);
  slot->setParent(pages_stack_);
  pages_stack_->addWidget(slot);
  return slot;
}

// A content browser shows its instance page bare; the other windows put the section frame around
// instance pages.
bool Launcher::framed_page(const LauncherPage& page) const {
  return kind_.kind != WindowKind::ContentBrowser && page.is_instance_page();
}

// The page decides before the window does. An editor window bound to instance 5 answers 5 even on
// a page that is no instance page, while a library window on such a page answers nothing.
std::optional<InstanceId> Launcher::page_instance() const {
  if (page_.is_instance_page()) return page_.instance;
  if (kind_.kind != WindowKind::Library) return kind_.instance;
  return std::nullopt;
}

// Tells whether file work concerns the instance at hand. A running operation without a known
// target counts as concerning it. With a known target only a match counts: an operation on
// instance 7 leaves a view of instance 5 free.
bool Launcher::editor_instance_busy() const {
  if (local_file_operation_pending) return true;
  if (!session_.instance_operation_running()) return false;
  const auto target = session_.instance_operation_target();
  if (!target) return true;
  const auto instance = page_instance();
  return instance && *instance == *target;
}

// Turns a failed outcome into the notice and returns whether it was a success. Success neither
// clears an older notice nor renders, so the caller has to redraw where that matters.
bool Launcher::show_outcome(const Status& outcome) {
  if (outcome) return true;
  notice = outcome.error().full_text();
  render();
  return false;
}

// Unlike show_outcome, a success here clears the notice and the remembered close refusal and
// redraws.
bool Launcher::replace_notice(const Status& outcome) {
  if (!outcome) return show_outcome(outcome);
  notice.reset();
  close_refusal.reset();
  render();
  return true;
}

void Launcher::set_notice(std::optional<std::string> text) {
  notice = std::move(text);
  render();
}

// Keeps a second copy of the text so that sync can tell this notice from others: when the work
// ends it removes the notice only if it still equals busy_notice_, and a different one set since
// then stays.
void Launcher::set_busy_notice(std::string text) {
  busy_notice_ = text;
  notice = std::move(text);
  render();
}

// Wider than editor_instance_busy: an operation or creation for another instance also keeps the
// busy notice standing.
bool Launcher::busy_for_notice() const {
  return content_operation_running || editor_instance_busy() ||
         session_.instance_operation_running() || session_.instance_being_created();
}

std::optional<std::string> Launcher::shown_status() const {
  const auto& status = session_.status_message();
  // Another window's refused request is no news here.
  if (status && session_.status_is_refusal() && notice != status) return std::nullopt;
  return status;
}

// When text equals the shown status, only the band's dismissal counts, because render leaves out a
// notice that repeats the status message.
bool Launcher::banner_shows(const std::optional<std::string>& text) const {
  if (!text) return false;
  if (const auto status = shown_status(); status == text) return !band_->status_dismissed();
  return notice == text;
}

std::optional<InstanceSection> Launcher::active_section() const {
  switch (page_.tag) {
    case PageTag::Console:
      return InstanceSection::Console;
    case PageTag::Content:
      // Content, Resources and Shaders are 2, 3 and 4, in the order of ContentKind's 0, 1 and 2,
      // so ShaderPacks (2) gives 4, Shaders. open_instance_section does the reverse by subtracting
      // 2, so the two enums must stay in step.
      return static_cast<InstanceSection>(2 + static_cast<uint8_t>(content_kind));
    case PageTag::InstanceEditor:
      if (editor_section == EditorSection::Version) return InstanceSection::Version;
      if (editor_section == EditorSection::Notes) return InstanceSection::Notes;
      return InstanceSection::Settings;
    case PageTag::InstanceFiles: {
      static constexpr InstanceSection tabs[] = {InstanceSection::Worlds, InstanceSection::Servers,
                                                 InstanceSection::Screenshots,
                                                 InstanceSection::OtherLogs};
      return tabs[std::min<uint8_t>(page_.tab, 3)];
    }
    default:
      return std::nullopt;
  }
}

// --- Navigation -----------------------------------------------------------------------------

void Launcher::navigate_to_page(const LauncherPage& target) {
  if (target.is_instance_page()) {
    // In the browser of instance 5, content(5) stays here, but console(5) is passed on to an
    // editor window. A library window has no bound instance and passes on each instance page.
    const bool here =
        (kind_.kind == WindowKind::InstanceEditor && kind_.instance == target.instance) ||
        (kind_.kind == WindowKind::ContentBrowser && target.tag == PageTag::Content &&
         kind_.instance == target.instance);
    if (!here) {
      host_.open_instance_editor(target.instance, target);
      return;
    }
  } else {
    if (kind_.kind != WindowKind::Library) {
      host_.open_library(target);
      return;
    }
    // Moving between Settings and Account keeps the first return page: from Modpacks to Settings
    // to Account, Back leads to Modpacks. If each step were stored, Back would swap between the
    // two pages without end.
    const bool keeps_return = page_.tag == PageTag::Settings || page_.tag == PageTag::Account;
    if ((target.tag == PageTag::Settings || target.tag == PageTag::Account) && !keeps_return)
      return_page_ = page_;
  }
  enter_page(target);
}

// Switches this window to target without asking which window it belongs in; navigate_to_page does
// that first. Entering the page already shown skips the leaving steps but still runs entered(),
// which lets the page refresh itself.
void Launcher::enter_page(const LauncherPage& target) {
  const bool same = page_ == target;
  if (!same) {
    // A browser sign-in is tied to the account page, so leaving that page while one is pending
    // cancels it.
    if (page_.tag == PageTag::Account) {
      if (session_.state().account && session_.state().account->browser_sign_in_pending())
        session_.cancel_sign_in();
    }
    if (PageWidget* left = pages_[static_cast<size_t>(page_.tag)]) left->leaving(target);
  }
  // Moving to a page means the window is still in use, so a close waiting for pending work is
  // dropped, and the notices of the previous page go with it.
  close_pending = false;
  // Has to be set before entered() runs, because a page may read view().page() there, as the
  // placeholder does for its heading.
  page_ = target;
  notice.reset();
  busy_notice_.reset();
  close_refusal.reset();
  if (framed_page(target)) frame_->ensure_built();
  PageWidget* entered = page_widget(target.tag);
  pages_stack_->setCurrentWidget(entered);
  entered->entered(target);
  // With no focus target the view takes the focus itself, so Escape and the shortcuts still arrive
  // in keyPressEvent.
  if (QWidget* focus = entered->focus_target())
    focus->setFocus(Qt::OtherFocusReason);
  else
    setFocus(Qt::OtherFocusReason);
  render();
}

// Steps back by one level. A browser window closes, Content and Modpacks may first go back within
// themselves, the other instance pages leave the editor, and Settings and Account return to where
// they were opened from.
void Launcher::navigate_back() {
  if (kind_.kind == WindowKind::ContentBrowser) {
    if (handle_close_request()) host_.force_close();
    return;
  }
  switch (page_.tag) {
    case PageTag::Content:
      // While a content operation runs the page is not asked to step back; close_instance_editor
      // then refuses and shows the reason.
      if (!content_operation_running && page_widget(PageTag::Content)->step_back()) {
        render();
        return;
      }
      close_instance_editor();
      return;
    case PageTag::Console:
    case PageTag::InstanceEditor:
    case PageTag::InstanceFiles:
      close_instance_editor();
      return;
    case PageTag::Modpacks:
      if (page_widget(PageTag::Modpacks)->step_back()) {
        render();
        return;
      }
      navigate_to_page(LauncherPage::of(PageTag::NewInstance));
      return;
    case PageTag::Settings:
    case PageTag::Account:
      navigate_to_page(return_page_);
      return;
    case PageTag::Library:
    case PageTag::NewInstance:
      navigate_to_page(LauncherPage::library());
      return;
  }
}

// In an editor window, leaving means closing the window; otherwise the view goes to the library
// page. editor_section is forgotten only once the way out is clear, so a refusal leaves the
// section as it was.
void Launcher::close_instance_editor() {
  if (kind_.kind == WindowKind::InstanceEditor) {
    if (try_close_window()) {
      editor_section.reset();
      host_.force_close();
    }
    return;
  }
  if (content_operation_running || editor_instance_busy()) {
    set_busy_notice(std::string(kEditorBusy));
    return;
  }
  editor_section.reset();
  navigate_to_page(LauncherPage::library());
}

// Checks for running work before it changes anything. File work on the instance blocks each
// section, and a content operation blocks all but its own. Only then are editor_section or
// content_kind set and the page opened.
void Launcher::open_instance_section(InstanceId instance, InstanceSection section) {
  const auto number = static_cast<uint8_t>(section);
  // The content sections are numbered 2 to 4, so number - 2 is the matching ContentKind: Resources
  // (3) gives ResourcePacks (1).
  const bool content_section = number >= 2 && number <= 4;
  if (editor_instance_busy()) {
    set_busy_notice(std::string(kSectionBusy));
    return;
  }
  // A running content operation holds its instance and kind; asking for the section it works
  // in only shows that section again.
  if (content_operation_running &&
      !(page_.tag == PageTag::Content && page_.instance == instance && content_section &&
        content_kind == static_cast<ContentKind>(number - 2))) {
    set_busy_notice(std::string(kContentSectionBusy));
    return;
  }
  // Choosing the section already shown does nothing, so its page is not entered a second time.
  // Content sections are exempt and enter their page again.
  if (kind_.kind != WindowKind::ContentBrowser && page_.is_instance_page() &&
      page_.instance == instance && active_section() == section && !content_section)
    return;
  switch (section) {
    case InstanceSection::Console:
      navigate_to_page(LauncherPage::console(instance));
      return;
    case InstanceSection::Version:
    case InstanceSection::Notes:
    case InstanceSection::Settings:
      editor_section = section == InstanceSection::Version ? EditorSection::Version
                       : section == InstanceSection::Notes ? EditorSection::Notes
                                                           : EditorSection::Settings;
      {
        // The section travels with the page: the editor may open in another window.
        LauncherPage editor = LauncherPage::instance_editor(instance);
        // The shift by one keeps 0 free for "the view's current section": Notes is 1 and travels
        // as 2.
        editor.tab = static_cast<uint8_t>(1 + static_cast<uint8_t>(*editor_section));
        navigate_to_page(editor);
      }
      // navigate_to_page may have handed the page to another window without drawing this one,
      // whose editor_section has changed all the same.
      render();
      return;
    case InstanceSection::Content:
    case InstanceSection::Resources:
    case InstanceSection::Shaders:
      // Set first, so that the page sees the new kind in entered(). LauncherPage has no field for
      // it, and Mods and Shader Packs of one instance compare as the same page.
      content_kind = static_cast<ContentKind>(number - 2);
      navigate_to_page(LauncherPage::content(instance));
      render();
      return;
    case InstanceSection::Worlds:
      navigate_to_page(LauncherPage::instance_files(instance, 0));
      return;
    case InstanceSection::Servers:
      navigate_to_page(LauncherPage::instance_files(instance, 1));
      return;
    case InstanceSection::Screenshots:
      navigate_to_page(LauncherPage::instance_files(instance, 2));
      return;
    case InstanceSection::OtherLogs:
      navigate_to_page(LauncherPage::instance_files(instance, 3));
      return;
  }
}

// A request that arrives while this window's instance page has work running is dropped without a
// notice, so it cannot pull the page away from that work. Tags other than the four instance pages
// are ignored.
void Launcher::apply_requested_page(const LauncherPage& target) {
  if (kind_.kind != WindowKind::ContentBrowser && page_.is_instance_page() &&
      (content_operation_running || editor_instance_busy()))
    return;
  switch (target.tag) {
    case PageTag::Console:
    case PageTag::Content:
    case PageTag::InstanceFiles:
      navigate_to_page(target);
      return;
    case PageTag::InstanceEditor:
      if (!session_.find_instance(target.instance)) {
        set_notice("This instance no longer exists.");
        return;
      }
      navigate_to_page(target);
      return;
    default:
      return;
  }
}

// A launch needs a signed-in account with no account task running; if that is missing, the account
// page opens and no job is started. With launch false the account is not looked at.
void Launcher::request_instance_play(InstanceId instance, bool launch) {
  close_pending = false;
  if (launch && (!session_.signed_in() || session_.account_task_running())) {
    navigate_to_page(LauncherPage::of(PageTag::Account));
    return;
  }
  const Status outcome = session_.play_instance(instance, launch);
  if (!show_outcome(outcome)) return;
  // Without a launch the console opens regardless of the preference, which applies to launches
  // only.
  if (!launch || session_.workspace().preferences.console_on_launch)
    navigate_to_page(LauncherPage::console(instance));
  else
    render();
}

// Acts only on an active job of the instance on the page. One still preparing is cancelled at
// once, since no game is running yet; in a later phase the user is asked first.
void Launcher::stop_instance_job() {
  if (kind_.kind == WindowKind::ContentBrowser || !page_.is_instance_page()) return;
  const auto job = session_.job();
  if (!job || job->instance != page_.instance || !job->active()) return;
  if (job->phase == ls::kJobPreparing) {
    session_.cancel_installation();
    render();
    return;
  }
  QMessageBox* dialog =
      confirmation_box(this, "Stop Minecraft?", "Unsaved progress in the game may be lost.");
  dialog->setObjectName("stop-game-dialog");
  QPushButton* stop = dialog->addButton("Stop game", QMessageBox::AcceptRole);
  stop->setObjectName("confirm-stop-game");
  // Enter must not end a game by accident: stopping takes a deliberate click.
  dialog->setDefaultButton(QMessageBox::Cancel);
  QPointer<Launcher> weak(this);
  // Instance and cancel flag are copied now, because the session's job may have ended or been
  // replaced by the time the button is clicked. They tie the answer to the job the question was
  // about.
  const InstanceId instance = job->instance;
  const SharedCancelFlag flag = job->cancel;
  connect(dialog, &QMessageBox::buttonClicked, dialog, [weak, stop, instance, flag](auto* button) {
    if (button != stop || !weak) return;
    weak->session().stop_game(instance, flag);
    weak->render();
  });
  dialog->open();
}

// --- Closing --------------------------------------------------------------------------------

void Launcher::refuse_close(CloseRefusal reason, InstanceId instance) {
  notice = std::string(close_refusal_text(reason));
  close_refusal = CloseRefusalRecord{
      reason, reason == CloseRefusal::EditorBrowserBusy ? instance : InstanceId{0}};
  render();
}

// Skips this view and library views, so it answers only for editor and browser windows.
// try_close_window asks it before a library window closes.
bool Launcher::other_windows_busy() const {
  for (Launcher* view : session_.views()) {
    if (view == this || view->window_kind().kind == WindowKind::Library) continue;
    if (view->content_operation_running || view->editor_instance_busy()) return true;
  }
  return false;
}

// The pages are asked in tag order, and the first that intercepts ends the request before
// try_close_window has cancelled or closed anything.
bool Launcher::handle_close_request() {
  for (PageWidget* page : pages_)
    if (page && page->intercept_close()) return false;
  return try_close_window();
}

// Answers whether the window may close now, and does the cancelling and the closing of dependent
// windows that must come first. The caller closes the window itself. A library window goes through
// busy windows, the active job, pending work and a failed save in that order, and the first that
// applies returns false.
bool Launcher::try_close_window() {
  switch (kind_.kind) {
    case WindowKind::ContentBrowser:
      if (content_operation_running) {
        refuse_close(CloseRefusal::BrowserBusy);
        return false;
      }
      for (PageWidget* page : pages_)
        if (page) page->cancel_work();
      return true;
    case WindowKind::InstanceEditor: {
      if (content_operation_running || editor_instance_busy()) {
        refuse_close(CloseRefusal::EditorBusy);
        return false;
      }
      // Work in the instance's content browser holds the editor open too. The browser is brought
      // into focus, as that is where the user has to finish or cancel it.
      if (host_.browser_busy(kind_.instance)) {
        host_.focus_content_browser(kind_.instance);
        refuse_close(CloseRefusal::EditorBrowserBusy, kind_.instance);
        return false;
      }
      for (PageWidget* page : pages_)
        if (page) page->cancel_work();
      host_.close_content_browser(kind_.instance);
      return true;
    }
    case WindowKind::Library:
      break;
  }
  // Asked before the cancellations below, so a refusal for this reason leaves the pages' own work
  // and a pending sign-in untouched.
  if (other_windows_busy()) {
    refuse_close(CloseRefusal::WindowsBusy);
    return false;
  }
  // These cancellations stand even when the close is refused below.
  for (PageWidget* page : pages_)
    if (page) page->cancel_work();
  if (session_.state().account && session_.state().account->browser_sign_in_pending())
    session_.cancel_sign_in();
  // The console of the active job is opened along with the refusal, so the user is taken to the
  // job that holds up the close.
  if (auto job = session_.job(); job && job->active()) {
    host_.open_instance_editor(job->instance, LauncherPage::console(job->instance));
    refuse_close(CloseRefusal::GameActive);
    return false;
  }
  // This is a wait rather than a refusal: close_pending stays set, and sync closes the window once
  // the work is done, unless the user keeps it open or navigates on.
  if (session_.pending_work()) {
    close_pending = true;
    render();
    return false;
  }
  if (session_.save_failed()) {
    const auto& sender = session_.state().save_sender;
    if (!sender || sender->is_closed()) {
      // Without a save worker "Retry save" cannot help; the user decides instead.
      QMessageBox* dialog = confirmation_box(this, "Close without saving?",
                                             "Changes could not be saved in this run.");
      dialog->setObjectName("close-without-saving-dialog");
      QPushButton* close = dialog->addButton("Close without saving", QMessageBox::DestructiveRole);
      QPointer<Launcher> weak(this);
      connect(dialog, &QMessageBox::buttonClicked, dialog, [weak, close](auto* button) {
        if (button != close || !weak) return;
        weak->host_.close_instance_windows();
        weak->host_.force_close();
      });
      refuse_close(CloseRefusal::SaveFailed);
      dialog->open();
      return false;
    }
    refuse_close(CloseRefusal::SaveFailed);
    return false;
  }
  // Reached only with no other window busy, no active job, no pending work and no failed save. The
  // instance windows go first, before the caller closes the library window.
  host_.close_instance_windows();
  return true;
}

// Repeats the condition under which try_close_window gives each reason. The two must change
// together, or a refusal notice would vanish too early or outlive its cause.
bool Launcher::close_refusal_persists(const CloseRefusalRecord& record) const {
  switch (record.reason) {
    case CloseRefusal::BrowserBusy:
      return content_operation_running;
    case CloseRefusal::EditorBusy:
      return content_operation_running || editor_instance_busy();
    case CloseRefusal::EditorBrowserBusy:
      return host_.browser_busy(record.instance);
    case CloseRefusal::WindowsBusy:
      return other_windows_busy();
    case CloseRefusal::GameActive:
      return session_.job_active();
    case CloseRefusal::SaveFailed:
      return session_.save_failed();
  }
  return false;
}

bool Launcher::close_window_now() {
  // Closing from inside a Session notification would pull the view out from under the views
  // still being told; the close runs right after.
  QPointer<Launcher> weak(this);
  // The view can be destroyed before the deferred call runs; the QPointer is null then and the
  // call does nothing.
  defer(session_, [weak] {
    if (weak) weak->host_.force_close();
  });
  return true;
}

// --- Reaction to Session changes ------------------------------------------------------------

void Launcher::react_to_job(const SessionEvent& event) {
  const auto job = session_.job();
  const auto& preferences = session_.workspace().preferences;
  // Tied to the event that reports the start, so a window the user restores during the game is not
  // minimised again by the next sync.
  if (job && job->phase == ls::kJobRunning && event.game_started &&
      kind_.kind == WindowKind::Library && !session_.workspace().keep_open) {
    if (QWidget* top = window()) top->showMinimized();
  }
  if (job) {
    const InstanceId id = job->instance;
    // A phase remembered for another instance does not count: after instance 5 has failed, a
    // failure of instance 6 is still new.
    const bool same = last_job && last_job->instance == id;
    // Asked of the stored phase itself: a copy of an empty optional made g++ 12 warn of an
    // uninitialised read.
    const auto was = [&](uint8_t phase) { return same && last_job->phase == phase; };
    if (job->phase == ls::kJobFailed && !was(ls::kJobFailed) && preferences.console_on_error) {
      if (kind_.kind == WindowKind::Library) {
        host_.open_instance_editor(id, LauncherPage::console(id));
      } else if (kind_.kind == WindowKind::InstanceEditor && kind_.instance == id) {
        const LauncherPage console = LauncherPage::console(id);
        // Changes the page directly, because enter_page would also clear the notices, move the
        // focus and render. sync renders once after this method anyway.
        if (!(page_ == console)) {
          page_ = console;
          PageWidget* page = page_widget(PageTag::Console);
          pages_stack_->setCurrentWidget(page);
          page->entered(console);
        }
      }
    } else if (job->phase == ls::kJobEnded && was(ls::kJobRunning) &&
               page_ == LauncherPage::console(id) && preferences.close_console_on_exit) {
      if (kind_.kind == WindowKind::InstanceEditor) {
        // This branch returns before the update at the end. If the close is refused and the old
        // phase were kept, the next sync would see Running turn to Ended again and try to close
        // once more.
        last_job = LastJob{id, job->phase};
        if (try_close_window()) close_window_now();
        return;
      }
      page_ = LauncherPage::library();
      pages_stack_->setCurrentWidget(page_widget(PageTag::Library));
    }
    last_job = LastJob{id, job->phase};
  } else if (last_job) {
    // Keeps the instance but forgets the phase. When the same instance fails again in a later job,
    // that failure counts as new.
    last_job->phase.reset();
  }
}

// Brings the view in line with the session. The order matters: instances that are gone come first,
// then outdated notices, the job and a pending close, and the pages last, so that they are synced
// after page_ has settled. A step that closes the window returns before the pages are touched.
void Launcher::sync(const SessionEvent& event) {
  // A step below may make the Session signal again; the nested call is dropped here instead of
  // running sync inside itself.
  if (syncing_) return;
  const QScopedValueRollback guard(syncing_, true);

  // A bound instance that is gone takes its window with it, unless work still runs there.
  if (kind_.kind != WindowKind::Library && !session_.find_instance(kind_.instance) &&
      !content_operation_running && !editor_instance_busy()) {
    for (PageWidget* page : pages_)
      if (page) page->cancel_work();
    close_window_now();
    return;
  }
  // An instance page of an instance that left the workspace goes back to the library.
  if (kind_.kind == WindowKind::Library && page_.is_instance_page() &&
      !session_.find_instance(page_.instance)) {
    page_ = LauncherPage::library();
    pages_stack_->setCurrentWidget(page_widget(PageTag::Library));
  }

  if (busy_notice_ && !busy_for_notice()) {
    if (notice == busy_notice_) notice.reset();
    busy_notice_.reset();
  }
  if (close_refusal && !close_refusal_persists(*close_refusal)) {
    if (notice == close_refusal_text(close_refusal->reason)) notice.reset();
    close_refusal.reset();
  }

  react_to_job(event);

  // Completes a close that try_close_window left waiting. The other obstacles are checked again,
  // since a job or a busy window may have come up in the meantime, and a status message also keeps
  // the window open.
  if (close_pending && kind_.kind == WindowKind::Library && !session_.pending_work() &&
      !session_.job_active() && !session_.save_failed() && !session_.status_message() &&
      !other_windows_busy()) {
    close_pending = false;
    host_.close_instance_windows();
    close_window_now();
    return;
  }

  // A selection event ends the creation pages: New instance and Modpacks give way to the library.
  // On other pages the selection leaves the page alone.
  if (event.selected && kind_.kind == WindowKind::Library &&
      (page_.tag == PageTag::NewInstance || page_.tag == PageTag::Modpacks)) {
    page_ = LauncherPage::library();
    pages_stack_->setCurrentWidget(page_widget(PageTag::Library));
    notice.reset();
  }

  for (PageWidget* page : pages_)
    if (page) page->sync(event);
  render();
}

// --- Render ---------------------------------------------------------------------------------

std::optional<std::string> Launcher::launch_failure() const {
  const auto job = session_.job();
  if (!job || job->phase != ls::kJobFailed) return std::nullopt;
  if (kind_.kind == WindowKind::ContentBrowser) return std::nullopt;
  if (kind_.kind == WindowKind::InstanceEditor && kind_.instance != job->instance)
    return std::nullopt;
  if (page_ == LauncherPage::console(job->instance)) return std::nullopt;
  return job->failure;
}

QString Launcher::title() const { return window() ? window()->windowTitle() : QString(); }

// Derives what the window shows from the session and the view's fields, without relying on what
// changed, so it can be called after a change of either kind and repeated without harm.
void Launcher::render() {
  // The band's changed signal is connected to render, so one sent while band_->sync runs below
  // would come back here.
  if (rendering_) return;
  const QScopedValueRollback guard(rendering_, true);

  const ls::Workspace& workspace = session_.workspace();
  const double scale = workspace.preferences.ui_scale;
  rem_px_ = kRemPx * scale;
  // The scaled font is the application's, not this view's: widgets made apart or with a style
  // sheet take it from there, and a change refits those the toolkit would leave behind.
  apply_interface_scale(scale);
  // The bar's marks keep their size beside the scaled names.
  if (mark_scale_ != scale) {
    // The logo is drawn again only when the scale differs from the last one used; at 1.5 its 20
    // pixels become 30.
    mark_scale_ = scale;
    const int logo = static_cast<int>(std::lround(kLogoPx * scale));
    logo_->setPixmap(launcher_mark().pixmap(logo, logo));
  }
  const bool animate = !workspace.reduce_motion;
  // The effect switch belongs to the whole application and is shared by its windows, so it is
  // written only when it differs.
  if (QApplication::isEffectEnabled(Qt::UI_General) != animate)
    QApplication::setEffectEnabled(Qt::UI_General, animate);

  // Account label.
  QString account = "Sign in";
  // The profile name appears only while signed in with no account task running. During a task the
  // button reads "Sign in" even if an account is stored.
  if (workspace.lumwing_account && session_.signed_in() && !session_.account_task_running())
    account = QString::fromStdString(workspace.lumwing_account->profile.name);
  account_button_->setText(account);
  account_button_->setAccessibleName(account);

  // Title.
  QString title = "Vantor";
  if (kind_.kind == WindowKind::ContentBrowser) {
    if (const ls::Instance* instance = session_.find_instance(kind_.instance))
      title =
          QStringLiteral("Download %1 — %2")
              .arg(qs(content_kind_label(content_kind)), QString::fromStdString(instance->name));
  } else if (page_.is_instance_page()) {
    if (const ls::Instance* instance = session_.find_instance(page_.instance))
      title = QStringLiteral("Edit instance — %1").arg(QString::fromStdString(instance->name));
  }
  // The title goes to the window around the view. A view that is itself the top-level widget
  // leaves its own title alone.
  if (QWidget* top = window(); top && top != this && top->windowTitle() != title)
    top->setWindowTitle(title);
  // The title doubles as the test for the top bar: a window titled after an instance hides it. If
  // the instance cannot be found, the title stays "Vantor" and the bar is shown.
  const bool top_bar = title == QLatin1String("Vantor");
  top_bar_->setVisible(top_bar);
  update_badge_button_->setVisible(update_badge != UpdateBadge::None);
  update_badge_button_->setText(update_badge == UpdateBadge::Ready ? "Update ready"
                                                                   : "Update available");

  // Banners.
  const auto failure = launch_failure();
  // launch_failure gives a text only while the session has a job, so reading the job's instance is
  // valid whenever failure is set.
  failed_job_instance_ = failure ? std::optional(session_.job()->instance) : std::nullopt;
  BandContent band;
  band.title = title;
  band.top_bar = top_bar;
  if (failure) band.launch_failure = QString::fromStdString(*failure);
  // Binding the returned optional to a const reference keeps it alive to the end of render.
  const auto& status = shown_status();
  if (status) band.status = QString::fromStdString(*status);
  const ls::LauncherState& state = session_.state();
  // Retry is offered only beside a shown status, and only for a save that failed, is still pending
  // and is not being written at the moment.
  band.retry_save =
      status && state.save_pending && !session_.save_in_flight() && session_.save_failed();
  if (notice && notice != session_.status_message()) band.notice = QString::fromStdString(*notice);
  band.close_pending = close_pending;
  band_->sync(band, scale);

  // Body.
  const bool framed = framed_page(page_);
  if (framed) frame_->ensure_built();
  PageWidget* shown = page_widget(page_.tag);
  if (pages_stack_->currentWidget() != shown) pages_stack_->setCurrentWidget(shown);
  frame_->sync(framed);
}

void Launcher::keyPressEvent(QKeyEvent* event) {
  // Either modifier counts. On macOS Qt reports the Command key as Control and the Control key as
  // Meta, so both work there.
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (event->key() == Qt::Key_Escape && !command) {
    // On the library page there is nothing to go back to, but Escape is still accepted and does
    // not travel on to a parent widget.
    if (page_.tag != PageTag::Library) navigate_back();
    event->accept();
    return;
  }
  if (command && event->key() == Qt::Key_F) {
    if (QWidget* search = page_widget(page_.tag)->search_field())
      search->setFocus(Qt::ShortcutFocusReason);
    event->accept();
    return;
  }
  if (command && event->key() == Qt::Key_N) {
    // A library window outside the instance pages opens New instance even while work runs. In the
    // other cases running work refuses the shortcut and the notice says why.
    const bool library_page = kind_.kind == WindowKind::Library && !page_.is_instance_page();
    if (library_page || (!content_operation_running && !editor_instance_busy()))
      navigate_to_page(LauncherPage::of(PageTag::NewInstance));
    else
      set_busy_notice(std::string(kCreateBusy));
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void apply_launcher_window_options(QWidget& window, int width, int height, bool fixed) {
  if (fixed) {
    window.setFixedSize(width, height);
  } else {
    // The minimum also bounds the resize that follows: a request for 600 by 400 opens at 800 by
    // 560. A fixed window gets exactly the size asked for.
    window.setMinimumSize(kMinimumWidth, kMinimumHeight);
    window.resize(width, height);
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // The bounded size serves only to work out the position. A window 1200 wide in an area 1000
    // wide gets the offset 0 rather than -100, so its top left corner stays in view.
    const QSize size = window.size().boundedTo(area.size());
    window.move(area.x() + (area.width() - size.width()) / 2,
                area.y() + (area.height() - size.height()) / 2);
  }
}

}  // namespace vantor::ui
