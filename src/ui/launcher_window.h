#pragma once

// The top-level window of a launcher view. The session keeps a registry of these windows and
// needs nothing of the view they hold, so this header stands apart from the view's.

#include <QPointer>
#include <QWidget>

#include "ui/launcher_page.h"

namespace vantor::ui {

class Launcher;
class Session;

// The top-level window around one Launcher view. Its close button goes through the view's
// close guard; a close the guard granted, or one the launcher decided itself, is latched so
// the guard is not asked twice.
class LauncherWindow : public QWidget {
  Q_OBJECT
 public:
  LauncherWindow(Session& session, LauncherWindowKind kind, QWidget* parent = nullptr);
  ~LauncherWindow() override;
  Launcher& view() const { return *view_; }
  // The session the window and its view were built with.
  Session& session() const { return session_; }
  // Closes without asking the guard.
  void force_close();
  bool first_frame_drawn() const { return first_frame_; }
  // Numbered in opening order, from 1.
  int number() const { return number_; }

 signals:
  void first_frame();
  void closed(vantor::ui::LauncherWindow* window);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Session& session_;
  // The session while it lives, told when this window ends (a session may end first).
  QPointer<Session> registry_;
  Launcher* view_ = nullptr;
  bool closing_ = false;
  bool first_frame_ = false;
  int number_ = 0;
};

}  // namespace vantor::ui
