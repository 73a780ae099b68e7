#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace vantor::platform {

// The toolkit's platform theme whose file dialogs are the desktop portal's file chooser.
inline constexpr std::string_view kPortalPlatformTheme = "xdgdesktopportal";

// The platform theme to start the toolkit with, if any: the portal's when the user chose none
// (neither `env_theme`, the value of QT_QPA_PLATFORMTHEME, where an empty one is none as the
// toolkit reads it, nor a -platformtheme option among the program's `args`) and the session has
// a portal file chooser. Else none: the toolkit keeps its own choice and its own dialogs.
// `portal_present` is asked only when the answer depends on it, so a user's choice costs no bus
// round trip.
std::optional<std::string_view> file_dialog_platform_theme(
    const char* env_theme, std::span<char* const> args,
    const std::function<bool()>& portal_present);

// Whether the session bus offers the desktop portal's file chooser: a running portal that
// answers for it, or a portal the bus starts on demand (the toolkit's theme asks that one
// itself when it starts, and keeps its own dialogs if the answer has no file chooser). Starts
// no portal, and no bus where the session names none; gives up soon on a bus that is silent.
bool session_has_file_chooser_portal();

}  // namespace vantor::platform
