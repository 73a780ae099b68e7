#include "ui/app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <cstdlib>

#include "platform/system_info.h"
#include "ui/main_window.h"
#include "ui/theme.h"

// Resources compiled into a static library must be registered by name.
static void init_resources() {
  Q_INIT_RESOURCE(vantor);
  Q_INIT_RESOURCE(fonts);
}

namespace vantor::ui {

namespace {
// The toolkit aborts the process when it cannot reach a display; find that out first so the
// user gets a message instead.
Status check_display_available() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return {};
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 && *x11) || (wayland && *wayland)) return {};
  return fail("No display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}
}  // namespace

Status run_launcher_ui(const launcher_update::StartMode& mode, int& argc, char** argv) {
  (void)mode;
  if (auto display = check_display_available(); !display)
    return fail(format_context("Could not open the launcher: {}", display.error()));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(platform::kApplicationId.data(),
                                                        platform::kApplicationId.size()));
  QApplication::setApplicationName("Vantor");
  QApplication::setApplicationVersion(VANTOR_VERSION);
  QApplication app(argc, argv);
  init_resources();
  app.setWindowIcon(QIcon(":/icons/vantor.svg"));
  apply_theme(app);
  MainWindow window;
  window.show();
  app.exec();
  return {};
}

}  // namespace vantor::ui
