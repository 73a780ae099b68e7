/*
 * Checks when the portal's theme is picked for file dialogs and when a session bus counts as
 * having a file chooser. The choice is tested as a function with a probe passed in, so it needs no
 * bus. The bus check runs against an address with no listener, then against a private dbus-daemon,
 * where a thread owns the portal's name and answers property reads. There the daemon comes first,
 * then the environment variable that points to it, then the name's owner.
 */
#include "platform/desktop_portal.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

TEST(DesktopPortal, ThePortalThemeIsChosenOnlyWithoutTheUsersOwnAndWithAPortal) {
  struct Case {
    const char* env;
    std::vector<const char*> args;
    bool portal;
    bool chosen;
    // Whether the probe ran at all. A theme named by variable or option settles the matter before
    // it: with gtk3 set nothing is asked, although the portal column is true.
    bool asked;
  };
  const Case cases[] = {
      {nullptr, {"vantor"}, true, true, true},
      {nullptr, {"vantor"}, false, false, true},
      // An empty variable is no choice, as the toolkit reads it.
      {"", {"vantor"}, true, true, true},
      {"gtk3", {"vantor"}, true, false, false},
      {"xdgdesktopportal", {"vantor"}, true, false, false},
      {nullptr, {"vantor", "-platformtheme", "gtk3"}, true, false, false},
      {nullptr, {"vantor", "--platformtheme", "gtk3"}, true, false, false},
      {nullptr, {"vantor", "--verbose", "platformtheme"}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " env " + (c.env ? c.env : "unset"));
    std::vector<char*> args;
    for (const char* a : c.args) args.push_back(const_cast<char*>(a));
    bool asked = false;
    auto theme = file_dialog_platform_theme(c.env, args, [&] {
      asked = true;
      return c.portal;
    });
    EXPECT_EQ(theme, c.chosen ? std::optional<std::string_view>("xdgdesktopportal") : std::nullopt);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(DesktopPortal, WithoutASessionBusThereIsNoPortal) {
  test::TempDir dir;
  // The directory is fresh and nothing listens at this path, so connecting fails at once.
  const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
  // The cast gives both elements the type const char*; with a bare nullptr the list's type could
  // not be deduced.
  for (const char* address : {no_bus.c_str(), static_cast<const char*>(nullptr)}) {
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    // Without an address only the login session's user bus is looked for, never launched.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_FALSE(session_has_file_chooser_portal());
  }
}

// A session bus of the test's own, ended with it.
class OwnBus {
 public:
  // With --fork the daemon detaches, so the shell ends and pclose returns. Address and pid are
  // read in that order, one line each. On failure the address stays empty, which the test asserts
  // on.
  explicit OwnBus(const std::filesystem::path& dir) {
    const std::string command =
        "dbus-daemon --session --fork --print-address=1 --print-pid=1 "
        "--address=unix:path=" +
        (dir / "bus").string();
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~OwnBus() {
    // A pid of 0 would signal the test's own process group, hence the check.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int pid_ = 0;
};

// Holds the portal's name on the bus and answers for its file chooser: with `version`, or, when
// that is 0, as a portal without one.
class StandInPortal {
 public:
  StandInPortal(const std::string& address, uint32_t version) : version_(version) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection, because libdbus forbids closing a shared one and the destructor closes
    // this.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ && dbus_bus_register(connection_, &error))
      named_ = dbus_bus_request_name(connection_, "org.freedesktop.portal.Desktop",
                                     DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                     &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    dbus_error_free(&error);
    // The thread starts after the last use of the connection here, and not at all without the
    // name.
    if (named_) answers_ = std::jthread([this](std::stop_token stop) { answer(stop); });
  }
  // The thread uses the connection until it is joined, so stopping comes before closing.
  ~StandInPortal() {
    if (answers_.joinable()) {
      answers_.request_stop();
      answers_.join();
    }
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  bool named() const { return named_; }

 private:
  void answer(const std::stop_token& stop) {
    // The 50 ms limit lets a stop request be noticed soon even when no message arrives; a lost
    // connection ends the loop too.
    while (!stop.stop_requested() && dbus_connection_read_write(connection_, 50)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "Get")) {
          DBusMessage* reply;
          if (version_ > 0) {
            reply = dbus_message_new_method_return(message);
            DBusMessageIter args, value;
            dbus_message_iter_init_append(reply, &args);
            // A property is returned wrapped in a variant, whose signature must match the value
            // appended: version 3 travels as a "u" holding 3.
            dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "u", &value);
            dbus_message_iter_append_basic(&value, DBUS_TYPE_UINT32, &version_);
            dbus_message_iter_close_container(&args, &value);
          } else {
            // The name is still owned here, so a check that looked no further than the name would
            // wrongly succeed.
            reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_INTERFACE, "none");
          }
          dbus_connection_send(connection_, reply, nullptr);
          // The connection took its own reference when the reply was queued.
          dbus_message_unref(reply);
        }
        dbus_message_unref(message);
      }
    }
  }

  uint32_t version_;
  DBusConnection* connection_ = nullptr;
  bool named_ = false;
  std::jthread answers_;
};

TEST(DesktopPortal, ARunningPortalCountsOnlyWithAFileChooser) {
  test::TempDir dir;
  OwnBus bus(dir.path());
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  EXPECT_FALSE(session_has_file_chooser_portal()) << "a bus without a portal";
  for (const uint32_t version : {3u, 0u}) {
    SCOPED_TRACE(version);
    // Destroyed at the end of its round, which frees the name for the next one.
    StandInPortal portal(bus.address(), version);
    ASSERT_TRUE(portal.named());
    EXPECT_EQ(session_has_file_chooser_portal(), version > 0);
  }
}

}  // namespace
}  // namespace vantor::platform
