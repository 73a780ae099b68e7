#pragma once

// What a launcher view asks of the window around it and, through it, of the other windows of
// its run. The window that builds a view hands itself over as this, so the view needs nothing
// of how windows are built, opened or closed.

#include "ui/launcher_page.h"

namespace vantor::ui {

class LauncherWindow;

class WindowHost {
 public:
  // The window itself, for those who hold only the view.
  virtual LauncherWindow* handle() = 0;
  // Closes the window without asking the view's close guard.
  virtual void force_close() = 0;
  // A content operation runs in the content browser window of `instance`.
  virtual bool browser_busy(InstanceId instance) const = 0;

  // The deferred window requests (windows.h).
  virtual void open_instance_editor(InstanceId instance, LauncherPage page) = 0;
  virtual void open_library(LauncherPage page) = 0;
  virtual void focus_content_browser(InstanceId instance) = 0;
  virtual void close_content_browser(InstanceId instance) = 0;
  virtual void close_instance_windows() = 0;

 protected:
  WindowHost() = default;
  ~WindowHost() = default;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
};

}  // namespace vantor::ui
