/*
 * Builds the setup window's content and keeps it in step with one controller. A button click asks
 * the controller to act, and render then rewrites the labels and buttons from the controller's
 * state. A worker's wake reaches take_result on the UI thread, which polls the controller and
 * redraws only if the poll reports a change. The service is read once, when a view is constructed,
 * so a replacement has to be set before that.
 */
#include "ui/updates/setup_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace {

std::shared_ptr<LauncherSetupService>& setup_service() {
  static std::shared_ptr<LauncherSetupService> service =
      unavailable_setup_service("Per-user installation is not available in this build");
  return service;
}

}  // namespace

void set_setup_service(std::shared_ptr<LauncherSetupService> service) {
  setup_service() = std::move(service);
}

SetupView::SetupView(QWidget* window) : QWidget(window), window_(window) {
  setObjectName("setup-install-body");
  // The setup window has no Session: a worker's wake posts the poll to the UI thread, where
  // the view is looked up again, so a closed window is simply left alone.
  QPointer<SetupView> self(this);
  // The delay passed to the waker is ignored: every wake posts a poll straight away. The
  // application object is the call's context, so posting doesn't need the view to exist still.
  UiWaker waker = [self](std::chrono::nanoseconds) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          if (self) self->take_result();
        },
        Qt::QueuedConnection);
  };
  // Emplaced here rather than in the initializer list because the waker has to be built first.
  controller_.emplace(setup_service(), std::move(waker));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(8);
  auto* title = new QLabel("Vantor Setup", this);
  title->setObjectName("setup-title");
  title->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  heading_ = new QLabel(this);
  heading_->setObjectName("setup-heading");
  style_semibold(*heading_, 18);
  text_ = new QLabel(this);
  text_->setObjectName("setup-text");
  text_->setWordWrap(true);
  unavailable_ = new QLabel(this);
  unavailable_->setObjectName("setup-unavailable");
  unavailable_->setWordWrap(true);
  unavailable_->setTextFormat(Qt::PlainText);
  unavailable_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  error_ = make_alert(this, "setup-error", true);
  install_ = make_button(this, "install-launcher", "Install launcher", "download");
  open_ = make_button(this, "open-installed-launcher", "Open launcher", "external-link");
  connect(install_, &QPushButton::clicked, this, [this] { start_setup_install(); });
  connect(open_, &QPushButton::clicked, this, [this] { open_installed_launcher(); });
  column->addWidget(title);
  column->addWidget(heading_);
  column->addWidget(text_);
  column->addWidget(unavailable_);
  column->addWidget(error_);
  column->addStretch(1);
  column->addWidget(install_, 0, Qt::AlignRight);
  column->addWidget(open_, 0, Qt::AlignRight);
  // Close events go to the window and not to this child widget, so the view has to filter them
  // there.
  if (window_) window_->installEventFilter(this);
  render();
}

void SetupView::start_setup_install() {
  if (controller_->start_setup_install()) render();
}

// On success the window is closed through close(), so the request still passes eventFilter. On
// failure the view stays and render shows the controller's error.
void SetupView::open_installed_launcher() {
  if (controller_->open_installed_launcher()) {
    if (window_) window_->close();
    return;
  }
  render();
}

void SetupView::take_result() {
  if (controller_->poll()) render();
}

bool SetupView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close && !controller_->close_allowed()) {
    // A close event starts out accepted, so swallowing it with true isn't enough: it must also be
    // ignored for the window to stay open.
    event->ignore();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SetupView::render() {
  const bool installed = controller_->installed().has_value();
  heading_->setText(installed ? "Vantor is installed" : "Install Vantor");
  text_->setText(installed
                     ? "You can open the launcher from your applications menu."
                     : "Install Vantor for this account and receive updates through the launcher.");
  show_optional_text(*error_, controller_->error());
  install_->setVisible(!installed);
  install_->setText(controller_->installing() ? "Installing…" : "Install launcher");
  // A build that cannot install itself says so before the click rather than after it.
  const std::optional<std::string> unavailable =
      installed ? std::nullopt : controller_->unavailable_reason();
  show_optional_text(*unavailable_, unavailable);
  install_->setEnabled(!controller_->installing() && !unavailable);
  install_->setToolTip(unavailable ? plain_tooltip(QString::fromStdString(*unavailable))
                                   : QString());
  open_->setVisible(installed);
}

}  // namespace vantor::ui
