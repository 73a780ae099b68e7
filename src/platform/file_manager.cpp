#include "platform/file_manager.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace vantor::platform {

namespace {

constexpr int kShowFoldersTimeoutMs = 5000;
constexpr auto kWaiterPoll = std::chrono::milliseconds(100);

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// Asks the session bus's file manager to show the folder; false when there is no bus or no
// such service, or it refused.
bool show_through_bus(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kShowFoldersTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Waits for started openers so none is left a zombie. Each waiter is owned and joined; at
// exit a waiter stops watching and leaves its opener running.
class OpenerWaiters {
 public:
  void watch(Child child) {
    std::lock_guard lock(mutex_);
    waiters_.remove_if([](const Waiter& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto owned = std::make_shared<Child>(std::move(child));
    waiters_.push_back(Waiter{done, std::jthread([owned, done](std::stop_token stop) {
                                while (!stop.stop_requested()) {
                                  auto status =
                                      owned->wait_until(std::chrono::steady_clock::now() + kWaiterPoll);
                                  if (!status || *status) break;
                                }
                                // What the opener started may share its process group and must
                                // outlive it: the group is never ended.
                                owned->detach();
                                done->store(true);
                              })});
  }

 private:
  struct Waiter {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::list<Waiter> waiters_;
};

OpenerWaiters& waiters() {
  static OpenerWaiters instance;
  return instance;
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
  VANTOR_TRY(Child child, spawn_process(options));
  waiters().watch(std::move(child));
  return {};
}

}  // namespace vantor::platform
