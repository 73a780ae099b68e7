#pragma once

// The launcher's top-level windows: the window around one launcher view, and opening,
// bringing forward and closing the further windows. Each request runs as a deferred action
// once the update that asked for it has finished, never inside the requesting handler; a
// request whose window or instance has gone does nothing.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/launcher_page.h"
#include "ui/session.h"
#include "ui/window_host.h"

namespace vantor::ui {

class Launcher;

// The top-level window around one Launcher view. Its close button goes through the view's
// close guard; a close the guard granted, or one the launcher decided itself, is latched so
// the guard is not asked twice. The view reaches the other windows through it.
class LauncherWindow : public QWidget, private WindowHost {
  Q_OBJECT
 public:
  LauncherWindow(Session& session, LauncherWindowKind kind, QWidget* parent = nullptr);
  ~LauncherWindow() override;
  Launcher& view() const { return *view_; }
  // The session the window and its view were built with.
  Session& session() const { return session_; }
  // Closes without asking the guard.
  void force_close() override;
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
  LauncherWindow* handle() override { return this; }
  bool browser_busy(InstanceId instance) const override;
  void open_instance_editor(InstanceId instance, LauncherPage page) override;
  void open_library(LauncherPage page) override;
  void focus_content_browser(InstanceId instance) override;
  void close_content_browser(InstanceId instance) override;
  void close_instance_windows() override;

  Session& session_;
  // The session while it lives, told when this window ends (a session may end first).
  QPointer<Session> registry_;
  Launcher* view_ = nullptr;
  bool closing_ = false;
  bool first_frame_ = false;
  int number_ = 0;
};

// Opens the main window of a run (1100 x 760, registered without a notification).
LauncherWindow* open_main_window(Session& session);

// The deferred forms: what views call.
void open_instance_editor_window(Session& session, InstanceId instance, LauncherPage page);
// With `project_id`, the browser opens that project on its versions.
void open_content_browser_window(Session& session, InstanceId instance, ContentKind kind,
                                 std::optional<std::string> project_id = std::nullopt);
void open_library_window(Session& session, LauncherPage page);
void close_content_browser_window(Session& session, InstanceId instance);
void focus_content_browser_window(Session& session, InstanceId instance);
// Every content browser window, then every instance editor window.
void close_instance_windows(Session& session);

// Brings a window to the front and the application to the foreground.
void bring_forward(LauncherWindow& window);

}  // namespace vantor::ui
