#include "platform/desktop_portal.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace vantor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The whole query, every answer included: it runs before the first window.
constexpr std::chrono::milliseconds kPortalQueryBudget{500};
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

struct ConnectionClose {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// The session bus's address as libdbus finds it, but never its autolaunch, which would start
// a bus: the variable, else the user bus of the login session; empty without either.
std::string session_bus_address() {
  if (const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS"); set && *set) return set;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return {};
  const std::string path = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  char* escaped = dbus_address_escape_value(path.c_str());
  if (!escaped) return {};
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

class Query {
 public:
  explicit Query(DBusConnection* connection) : connection_(connection) {}

  // The answer to a call, or null for an error answer (its name kept) or none in time.
  Message call(DBusMessage* request) {
    Message owned(request);
    error_name_.clear();
    if (!request) return nullptr;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, request,
                                                                   static_cast<int>(left), &error);
    if (dbus_error_is_set(&error)) {
      error_name_ = error.name ? error.name : "";
      dbus_error_free(&error);
    }
    return Message(reply);
  }
  const std::string& error_name() const { return error_name_; }

 private:
  DBusConnection* connection_;
  const Clock::time_point deadline_ = Clock::now() + kPortalQueryBudget;
  std::string error_name_;
};

DBusMessage* bus_call(const char* method) {
  return dbus_message_new_method_call(kBusService, kBusPath, kBusService, method);
}

// The file chooser's version from a Properties.Get answer (a variant holding a uint32).
uint32_t chooser_version(DBusMessage* reply) {
  DBusMessageIter args;
  if (!dbus_message_iter_init(reply, &args) || dbus_message_iter_get_arg_type(&args) != 'v')
    return 0;
  DBusMessageIter value;
  dbus_message_iter_recurse(&args, &value);
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_UINT32) return 0;
  dbus_uint32_t version = 0;
  dbus_message_iter_get_basic(&value, &version);
  return version;
}

bool names_portal(DBusMessage* reply) {
  DBusMessageIter args;
  if (!dbus_message_iter_init(reply, &args) ||
      dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
    return false;
  DBusMessageIter names;
  dbus_message_iter_recurse(&args, &names);
  for (; dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
       dbus_message_iter_next(&names)) {
    const char* name = nullptr;
    dbus_message_iter_get_basic(&names, &name);
    if (name && std::strcmp(name, kPortalService) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> file_dialog_platform_theme(
    const char* env_theme, std::span<char* const> args,
    const std::function<bool()>& portal_present) {
  if (env_theme && *env_theme) return std::nullopt;
  // The toolkit takes its options with one dash or two.
  for (const char* arg : args)
    if (arg &&
        (std::strcmp(arg, "-platformtheme") == 0 || std::strcmp(arg, "--platformtheme") == 0))
      return std::nullopt;
  if (!portal_present || !portal_present()) return std::nullopt;
  return kPortalPlatformTheme;
}

bool session_has_file_chooser_portal() {
  const std::string address = session_bus_address();
  if (address.empty()) return false;
  DBusError error;
  dbus_error_init(&error);
  Connection connection(dbus_connection_open_private(address.c_str(), &error));
  dbus_error_free(&error);
  if (!connection) return false;
  Query query(connection.get());
  // A bus answers nothing before its greeting.
  if (!query.call(bus_call("Hello"))) return false;

  DBusMessage* get =
      dbus_message_new_method_call(kPortalService, kPortalPath, DBUS_INTERFACE_PROPERTIES, "Get");
  const char* interface = kFileChooser;
  const char* property = "version";
  if (!get || !dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                        &property, DBUS_TYPE_INVALID)) {
    if (get) dbus_message_unref(get);
    return false;
  }
  // Asked of a running portal only: starting one here would hold up the first window.
  dbus_message_set_auto_start(get, FALSE);
  if (Message reply = query.call(get)) return chooser_version(reply.get()) > 0;
  if (query.error_name() != DBUS_ERROR_NAME_HAS_NO_OWNER &&
      query.error_name() != DBUS_ERROR_SERVICE_UNKNOWN)
    return false;
  Message names = query.call(bus_call("ListActivatableNames"));
  return names && names_portal(names.get());
}

}  // namespace vantor::platform
