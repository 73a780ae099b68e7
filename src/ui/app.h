#pragma once

// ui/: the Qt user interface; the core never includes it, and it never does blocking work.

// The front door of the user interface: the process identity, the toolkit application, the
// built-in fonts and theme, and the first window of the run.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/error_chain.h"
#include "launcher_state/launcher_state.h"
#include "launcher_update/start_mode.h"
#include "ui/app_hooks.h"
#include "ui/launcher.h"
#include "ui/session.h"

class QApplication;

namespace vantor::ui {

// The managed session as the UI holds it; shared by the main window's view and the
// first-frame report.
struct ManagedSessionHandle {
  std::filesystem::path session_dir;
};

inline constexpr std::string_view kRecoveredNotice =
    "An update could not start. The previous launcher was restored.";

struct LauncherRunOptions {
  // The neighbours of the launcher state; the real game service and Lumwing account when
  // unset.
  std::function<launcher_state::LauncherServices()> services;
  // Replaces the system browser (tests).
  Session::UrlOpener url_opener;
};

// The windows and the model of one run, inside a running application.
class LauncherRun {
 public:
  ~LauncherRun();
  Session* session() const { return session_.get(); }
  LauncherWindow* main_window() const { return main_window_.data(); }
  QWidget* setup_window() const { return setup_window_.data(); }

 private:
  friend Result<std::unique_ptr<LauncherRun>> start_launcher_windows(
      QApplication&, const launcher_update::StartMode&, LauncherRunOptions);
  std::unique_ptr<Session> session_;
  QPointer<LauncherWindow> main_window_;
  QPointer<QWidget> setup_window_;
};

// Registers the pages, then opens the setup window (setup mode) or the main window with the
// Session; a managed session also gets its start-up notice, its update check and, after the
// first frame, the `ready` marker. Fonts and theme are loaded before.
Result<std::unique_ptr<LauncherRun>> start_launcher_windows(QApplication& app,
                                                            const launcher_update::StartMode& mode,
                                                            LauncherRunOptions options = {});

// Runs in the main window's view of a managed session.
void apply_startup_notice(Launcher& view, std::shared_ptr<ManagedSessionHandle> managed);

// Registers the built-in icons and fonts; once per process, before any window.
void init_launcher_resources();

// The toolkit aborts the process when it cannot reach a display; this finds out first.
Status check_display_available();

// Sets the process identity, creates the application and runs it until the last window
// closes. A window that cannot open is a failure.
Status run_launcher_ui(const launcher_update::StartMode& mode, int& argc, char** argv);

}  // namespace vantor::ui
