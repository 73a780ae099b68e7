/*
 * Shows the launcher's update state in the settings and lets the user check, download and restart,
 * all through one controller made on first use. The buttons start a step and redraw when the
 * controller accepts it. Later progress arrives through sync, which polls the controller and sets
 * the view's badge but doesn't redraw; the labels and buttons change only in render.
 */
#include "ui/updates/update_panel.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app_hooks.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"
#include "ui/updates/setup_view.h"

namespace vantor::ui {

namespace {

constexpr const char* kNoSelfUpdate = "Launcher updates are not available in this build";

// The factory lives in a function-local static, so it exists from the first use, whichever caller
// comes first. The default ignores the session and gives a service built with the reason above.
UpdateServiceFactory& update_service_factory() {
  static UpdateServiceFactory factory = [](const ManagedSessionHandle&) {
    return unavailable_update_service(kNoSelfUpdate);
  };
  return factory;
}

}  // namespace

void set_update_service_factory(UpdateServiceFactory factory) {
  update_service_factory() = std::move(factory);
}

// Creates the widgets and connects the buttons, but leaves the status text and the visibility of
// the buttons and bar to render. It doesn't touch the controller, so building the panel starts no
// update work.
UpdatePanel::UpdatePanel(Launcher& view, QWidget* parent) : QWidget(parent), view_(view) {
  setObjectName("settings-updates");
  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(10);
  auto* section = new QLabel("Launcher updates", this);
  section->setObjectName("settings-section-updates");
  style_semibold(*section, 15);
  auto* version = new QLabel(QStringLiteral("Version %1").arg(VANTOR_VERSION), this);
  version->setObjectName("launcher-version");
  version->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  status_ = new QLabel(this);
  status_->setObjectName("launcher-update-status");
  // The offered version and the failures come from the release feed.
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  restart_error_label_ = make_alert(this, "launcher-restart-error", true);
  check_ = make_button(this, "check-launcher-update", "Check for updates", "refresh-cw");
  download_ = make_button(this, "download-launcher-update", "Download update", "download");
  restart_ = make_button(this, "restart-for-launcher-update", "Restart to update", "refresh-cw");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("launcher-update-progress");
  progress_->setAccessibleName("Launcher update download");
  progress_->setRange(0, 100);
  connect(check_, &QPushButton::clicked, this, [this] { start_update_check(); });
  connect(download_, &QPushButton::clicked, this, [this] { start_update_download(); });
  connect(restart_, &QPushButton::clicked, this, [this] { restart_to_apply_update(); });
  form->addWidget(section);
  form->addWidget(version);
  form->addWidget(status_);
  form->addWidget(restart_error_label_);
  form->addWidget(progress_);
  form->addWidget(check_, 0, Qt::AlignLeft);
  form->addWidget(download_, 0, Qt::AlignLeft);
  form->addWidget(restart_, 0, Qt::AlignLeft);
}

Session& UpdatePanel::session() const { return view_.session(); }

// Made on the first call and kept, so a factory or managed session set afterwards has no effect on
// this panel. Without a managed session the service stays null, which is why render tests it
// before asking for a reason.
LauncherUpdateController& UpdatePanel::controller() {
  if (!controller_) {
    std::shared_ptr<LauncherUpdateService> service;
    if (view_.managed_session) service = update_service_factory()(*view_.managed_session);
    controller_.emplace(std::move(service), session().waker());
  }
  return *controller_;
}

void UpdatePanel::start_update_check() {
  if (controller().start_update_check()) render();
}

void UpdatePanel::start_update_download() {
  if (controller().start_update_download()) render();
}

// Restarts only from the Ready state, through a chain of checks where the first failure sets the
// message and ends in render. The order matters: conditions that are only read come first, then
// the window is asked whether it may close, and only after it agrees is the restart requested. A
// failed request therefore leaves the window open with the error shown.
void UpdatePanel::restart_to_apply_update() {
  if (!std::holds_alternative<update_state::Ready>(controller().state())) return;
  if (session().views().size() != 1) {
    restart_error_ = "Save and close open editors before restarting.";
  } else if (unsaved_ && unsaved_()) {
    restart_error_ = "Save or discard your settings changes before restarting.";
  } else if (session().pending_work()) {
    restart_error_ = "Wait for the current launcher operation to finish.";
  } else if (!view_.try_close_window()) {
    restart_error_ = view_.notice;
  } else if (auto requested = controller().service()->request_launcher_restart(); !requested) {
    restart_error_ = "Could not restart the launcher. " + requested.error().full_text();
  } else {
    // The restart has been requested and the window has already agreed to close, so it is closed
    // without asking again. Nothing is left to redraw, hence the return.
    if (LauncherWindow* window = view_.window_handle()) window->force_close();
    return;
  }
  render();
}

// Polls before reading the state, so the badge reflects results that have just come in. States
// other than Available and Ready clear it.
void UpdatePanel::sync() {
  controller().poll();
  using namespace update_state;
  const auto& state = controller().state();
  view_.update_badge = std::holds_alternative<Available>(state) ? UpdateBadge::Available
                       : std::holds_alternative<Ready>(state)   ? UpdateBadge::Ready
                                                                : UpdateBadge::None;
}

// Picks one status text and the controls that go with it, starting from everything hidden. The
// branch order sets the priority: an unmanaged launcher first, then a service that gives a reason
// for being unavailable, and only then the controller's state.
void UpdatePanel::render() {
  using namespace update_state;
  LauncherUpdateController& updates = controller();
  const auto& state = updates.state();
  QString status;
  bool check = false, check_enabled = true, download = false, restart = false, progress = false;
  const auto unavailable =
      updates.service() ? updates.service()->unavailable_reason() : std::nullopt;
  if (!updates.managed()) {
    status = "Use the Vantor setup package to enable launcher updates.";
  } else if (unavailable) {
    // A check would only repeat the reason.
    status = qs(*unavailable);
    check = true;
    check_enabled = false;
  } else if (std::holds_alternative<Idle>(state)) {
    status = "Check for a launcher update.";
    check = true;
  } else if (std::holds_alternative<Checking>(state)) {
    status = "Checking for updates…";
    check = true;
    check_enabled = false;
  } else if (std::holds_alternative<UpToDate>(state)) {
    status = "No update is available.";
    check = true;
  } else if (const auto* available = std::get_if<Available>(&state)) {
    status = QStringLiteral("Version %1 is available.").arg(qs(available->update.version));
    download = true;
  } else if (const auto* downloading = std::get_if<Downloading>(&state)) {
    status = "Downloading and verifying the update…";
    progress = true;
    // An unknown total of 0 shows 0 instead of dividing by it. Multiplying before dividing keeps
    // the fraction: 30 of 120 gives 3000 / 120 = 25, where 30 / 120 would be 0. The cap holds the
    // value within the bar's range, so 130 of 120 gives 108 and shows 100.
    const int value = downloading->total == 0
                          ? 0
                          : static_cast<int>(std::min<uint64_t>(
                                100, downloading->done * 100 / downloading->total));
    progress_->setValue(value);
  } else if (std::holds_alternative<Ready>(state)) {
    status = "The update will apply the next time the launcher opens.";
    restart = true;
  } else if (const auto* failed = std::get_if<Failed>(&state)) {
    status = qs(failed->message);
    check = true;
  }
  status_->setText(status);
  check_->setVisible(check);
  check_->setEnabled(check_enabled);
  download_->setVisible(download);
  restart_->setVisible(restart);
  progress_->setVisible(progress);
  show_optional_text(*restart_error_label_, restart_error_);
}

// Hands over a builder rather than a view, so a SetupView is made only when the builder is called.
// The window becomes its parent and so owns the new object.
void install_update_pages() {
  register_setup_view([](QWidget* window) { return new SetupView(window); });
}

}  // namespace vantor::ui
