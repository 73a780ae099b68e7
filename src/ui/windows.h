#pragma once

// Opening, bringing forward and closing the further launcher windows. Each request runs as
// a deferred action once the update that asked for it has finished, never inside the
// requesting handler; a request whose window or instance has gone does nothing.

#include <functional>
#include <optional>
#include <string>

#include "ui/launcher_page.h"

namespace vantor::ui {

class Session;
class LauncherWindow;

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

// Runs `action` on the UI thread after the current update.
void defer(Session& session, std::function<void()> action);

// Brings a window to the front and the application to the foreground.
void bring_forward(LauncherWindow& window);

}  // namespace vantor::ui
