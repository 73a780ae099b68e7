#include "platform/file_manager.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>

#include "platform/lazy_library.h"
#include "platform/process.h"

namespace vantor::platform {

namespace {

constexpr int kShowFoldersTimeoutMs = 5000;
// xdg-open hands the folder to the desktop's handler and ends, its status saying whether that
// worked; one still running after this long is a handler kept in the foreground, which opened.
constexpr std::chrono::seconds kOpenerAnswer{5};
// xdg-open's documented exit status for "a required tool could not be found".
constexpr int kOpenerFoundNoTool = 3;

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// GIO is opened by the first call, so a start never maps it.
LazyLibrary& gio_library() {
  static LazyLibrary library("libgio-2.0.so.0");
  return library;
}

// Asks the session bus's file manager to show the folder; false when there is no bus or no
// such service, or it refused.
bool show_through_bus(const std::string& uri) {
  auto* get_bus = gio_library().function<decltype(g_bus_get_sync)>("g_bus_get_sync");
  auto* call =
      gio_library().function<decltype(g_dbus_connection_call_sync)>("g_dbus_connection_call_sync");
  auto* unref = gio_library().function<decltype(g_object_unref)>("g_object_unref");
  if (!get_bus || !call || !unref) return false;
  GError* error = nullptr;
  GDBusConnection* bus = get_bus(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply =
      call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
           "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""),
           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kShowFoldersTimeoutMs, nullptr, &error);
  unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path.native()) {
    if (is_unreserved(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

Status show_directory_in_file_manager(const std::filesystem::path& dir) {
  const std::string uri = file_uri(dir);
  if (show_through_bus(uri)) return {};
  SpawnOptions options;
  options.program = "xdg-open";
  options.args = {uri};
  options.stdin_mode = StreamMode::Null;
  options.stdout_mode = StreamMode::Null;
  options.stderr_mode = StreamMode::Null;
  Result<Child> child = spawn_process(options);
  if (!child) {
    if (child.error().os_code() == ENOENT)
      return fail("No program to open folders was found (neither a file manager nor xdg-open)");
    return std::unexpected(std::move(child).error());
  }
  auto ended = child->wait_until(std::chrono::steady_clock::now() + kOpenerAnswer);
  if (ended && *ended && !(*ended)->success()) {
    const ExitStatus status = **ended;
    if (status.exited && status.code == kOpenerFoundNoTool)
      return fail("xdg-open found no program to open folders with");
    return fail("xdg-open could not open the folder (" + status.describe() + ")");
  }
  // What the opener started may share its process group and must outlive it; a child seen to
  // end is only reaped.
  reap_when_ended(std::move(*child));
  return {};
}

}  // namespace vantor::platform
