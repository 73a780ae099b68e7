#include "ui/app.h"

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "core/ui_waker.h"
#include "launcher_state/first_frame.h"
#include "launcher_state/launcher_services.h"
#include "launcher_update/managed_session.h"
#include "platform/desktop_portal.h"
#include "platform/system_info.h"
#include "platform/thread.h"
#include "ui/content_file_dialog.h"
#include "ui/launcher.h"
#include "ui/model/launcher_update_service.h"
#include "ui/model/view_workers.h"
#include "ui/theme.h"
#include "ui/updates/setup_view.h"
#include "ui/updates/update_panel.h"
#include "ui/windows.h"

// Resources compiled into a static library must be registered by name.
static void init_resources() {
  Q_INIT_RESOURCE(vantor);
  Q_INIT_RESOURCE(fonts);
}

namespace vantor::ui {

namespace {
constexpr std::string_view kFontSetupThread = "font-setup";
constexpr std::string_view kBusSetupThread = "bus-setup";
constexpr int kSetupWidth = 480;
constexpr int kSetupHeight = 250;

QWidget* open_setup_window() {
  auto* window = new QWidget();
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName("setup-window");
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  const auto& setup_view = registered_setup_view();
  QWidget* view = setup_view ? setup_view(window) : nullptr;
  if (!view) {
    auto* label = new QLabel("Setup is not available in this version of Vantor.", window);
    label->setObjectName("setup-unavailable");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    view = label;
  }
  layout->addWidget(view);
  window->setWindowTitle("Vantor");
  apply_launcher_window_options(*window, kSetupWidth, kSetupHeight, true);
  window->show();
  return window;
}
}  // namespace

void init_launcher_resources() { init_resources(); }

LauncherRun::~LauncherRun() {
  // Windows still open hold the Session; they go first. A window may take windows of its own
  // with it (an editor its content browser), so each is looked up again before it goes.
  if (session_) {
    std::vector<QPointer<LauncherWindow>> windows;
    for (Launcher* view : session_->views()) windows.emplace_back(view->window_handle());
    for (const auto& window : windows) delete window.data();
  }
  delete setup_window_.data();
}

void apply_startup_notice(Launcher& view, std::shared_ptr<ManagedSessionHandle> managed) {
  if (launcher_update::was_launcher_recovered(managed->session_dir))
    view.notice = std::string(kRecoveredNotice);
  view.managed_session = std::move(managed);
  if (const auto& update_check = registered_update_check()) update_check(view);
  view.render();
}

Result<std::unique_ptr<LauncherRun>> start_launcher_windows(QApplication& app,
                                                            const launcher_update::StartMode& mode,
                                                            LauncherRunOptions options) {
  install_launcher_pages();
  game::content::set_companion_file_picker(pick_norvale_content_files);
  auto run = std::unique_ptr<LauncherRun>(new LauncherRun());
  if (mode.kind == launcher_update::StartMode::Kind::Setup) {
    QGuiApplication::setWindowIcon(launcher_mark());
    run->setup_window_ = open_setup_window();
    app.setActiveWindow(run->setup_window_);
    return run;
  }
  std::shared_ptr<ManagedSessionHandle> managed;
  if (mode.kind == launcher_update::StartMode::Kind::ManagedSession && mode.session_dir)
    managed = std::make_shared<ManagedSessionHandle>(ManagedSessionHandle{*mode.session_dir});

  auto wakes = UiWakeSource::create();
  launcher_state::LauncherServices services =
      options.services ? options.services() : launcher_state::launcher_services();
  auto state = launcher_state::start_launcher_state(wakes->waker(), std::move(services));
  run->session_ = std::make_unique<Session>(std::move(state), wakes);
  if (options.url_opener) run->session_->set_url_opener(std::move(options.url_opener));

  LauncherWindow* window = open_main_window(*run->session_);
  run->main_window_ = window;
  window->activateWindow();
  // Queued, so the frame is on screen before the work starts. The window icon is not part of
  // the frame: drawn at four sizes and sent to the display, it would hold the window's mapping
  // back by a few milliseconds, so the windows get it from here on (the application's icon
  // reaches every window that has none of its own, this one included).
  const auto after_first_frame = [session = run->session_.get()] {
    QGuiApplication::setWindowIcon(launcher_mark());
    launcher_state::start_after_first_frame(session->state());
    session->notify();
  };
  QObject::connect(window, &LauncherWindow::first_frame, window, after_first_frame,
                   Qt::QueuedConnection);
  if (window->first_frame_drawn()) after_first_frame();
  if (managed) {
    apply_startup_notice(window->view(), managed);
    QObject::connect(window, &LauncherWindow::first_frame, window,
                     [managed] { launcher_update::report_managed_startup(managed->session_dir); });
    // A window that painted before the connection still gets its report.
    if (window->first_frame_drawn()) launcher_update::report_managed_startup(managed->session_dir);
  }
  return run;
}

Status check_display_available() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // The platform's name may carry options after a colon ("xcb:...").
  const std::string_view platform_name =
      platform ? std::string_view(platform).substr(0, std::string_view(platform).find(':'))
               : std::string_view();
  const bool x11_platform = platform_name == "xcb";
  if (platform && *platform && !x11_platform) return {};
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!x11_platform && wayland && *wayland) return {};
  if (!x11 || !*x11) {
    if (x11_platform) return fail("No display is available (DISPLAY is not set)");
    return fail("No display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  // A display that is named but does not answer (a stale forward, a stopped server) would
  // end the process inside the toolkit; one connection of our own finds out first.
  xcb_connection_t* connection = xcb_connect(x11, nullptr);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  if (error == 0) return {};
  const std::string display = quoted_text(x11);
  switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR:
      return fail(format_context("DISPLAY {} is not a display name", display));
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return fail(format_context("The display {} has no such screen", display));
    default:
      return fail(format_context("Cannot connect to the display {}", display));
  }
}

Status run_launcher_ui(const launcher_update::StartMode& mode, int& argc, char** argv) {
  const bool setup = mode.kind == launcher_update::StartMode::Kind::Setup;
  const std::string failure_prefix =
      setup ? "Could not open launcher setup: " : "Could not open the launcher: ";
  if (auto display = check_display_available(); !display)
    return fail(failure_prefix + display.error().full_text());
  QGuiApplication::setDesktopFileName(
      QString::fromUtf8(platform::kApplicationId.data(), platform::kApplicationId.size()));
  QApplication::setApplicationName("Vantor");
  QApplication::setApplicationVersion(VANTOR_VERSION);
  // Reading the system's font setup (every configuration file and the font list) costs about
  // as much as the toolkit's start with its display connection, which needs no font: a thread
  // reads it meanwhile, and the launcher's own fonts are added once it is done.
  std::jthread font_setup = platform::start_named_thread(std::string(kFontSetupThread),
                                                         [](std::stop_token) { FcInit(); });
  // File dialogs through the desktop's file chooser where the session has one. Given to the
  // toolkit as an option rather than its variable, so no program the launcher starts inherits it.
  std::vector<char*> toolkit_args(argv, argv + argc);
  std::string theme_option = "-platformtheme", theme_name;
  if (auto theme = platform::file_dialog_platform_theme(
          std::getenv("QT_QPA_PLATFORMTHEME"),
          std::span<char* const>(argv, static_cast<size_t>(argc)),
          platform::session_has_file_chooser_portal)) {
    theme_name = *theme;
    toolkit_args.push_back(theme_option.data());
    toolkit_args.push_back(theme_name.data());
  }
  int toolkit_argc = static_cast<int>(toolkit_args.size());
  toolkit_args.push_back(nullptr);
  QApplication app(toolkit_argc, toolkit_args.data());
  // The first label's text wakes the toolkit's accessibility bridge, which connects to the
  // session bus and waits for it (with no bus running, libdbus forks to try to start one). Asked
  // for here on a thread of its own, the connection is ready sooner, while the window is built.
  std::jthread bus_setup;
  if (const QString platform = QGuiApplication::platformName();
      platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))
    bus_setup = platform::start_named_thread(
        std::string(kBusSetupThread), [](std::stop_token) { (void)QDBusConnection::sessionBus(); });
  init_resources();
  font_setup.join();
  load_launcher_fonts(app);
  // A managed session updates itself through the signed feed into its installation, the one
  // the start-up decision located and holds the running lock of.
  if (mode.kind == launcher_update::StartMode::Kind::ManagedSession)
    set_update_service_factory(
        [installation = mode.installation](const ManagedSessionHandle& managed) {
          if (!installation) return managed_update_service_for(managed.session_dir);
          return managed_update_service(*installation, managed.session_dir);
        });
  if (setup) set_setup_service(per_user_setup_service());
  auto run = start_launcher_windows(app, mode);
  if (!run) return fail(failure_prefix + run.error().full_text());
  app.exec();
  run->reset();
  // The pages' workers are owned by the run: their flags are set, then they are joined.
  stop_view_workers();
  return {};
}

}  // namespace vantor::ui
