/*
 * Wraps one launcher view in a top-level window, enters it with the Session and takes it out again
 * once a close is accepted. An ordinary close request goes to the view, which can refuse it; a
 * forced close sets the closing flag first and so skips that question.
 */
#include "ui/launcher_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "ui/launcher.h"

namespace vantor::ui {

namespace {
int next_window_number() {
  static int number = 0;
  return ++number;
}
}  // namespace

LauncherWindow::LauncherWindow(Session& session, LauncherWindowKind kind, QWidget* parent)
    : QWidget(parent), session_(session), registry_(&session), number_(next_window_number()) {
  // An accepted close deletes the window, so it must be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  if (kind.kind == WindowKind::ContentBrowser) {
    // A dialog over its editor that cannot be minimised.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowModality(Qt::WindowModal);
  } else {
    setWindowFlags(Qt::Window);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new Launcher(session, kind, this);
  layout->addWidget(view_);
  session.window_opened(this, view_);
  view_->render();
}

LauncherWindow::~LauncherWindow() {
  if (registry_) registry_->window_ended(this);
}

void LauncherWindow::force_close() {
  closing_ = true;
  close();
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
  if (!closing_ && !view_->handle_close_request()) {
    event->ignore();
    return;
  }
  closing_ = true;
  event->accept();
  session_.window_closed(this);
  emit closed(this);
}

void LauncherWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // The signal goes out while the first paint event is still running, and later paints do not
  // repeat it.
  if (!first_frame_) {
    first_frame_ = true;
    emit first_frame();
  }
}

}  // namespace vantor::ui
