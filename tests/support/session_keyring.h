#pragma once

// A private D-Bus session with its own gnome-keyring Secret Service, unlocked with an empty
// password, in a throwaway home: the real credential store without the user's keyrings.

#include <optional>
#include <string>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace vantor::test {

class SessionKeyring {
 public:
  SessionKeyring() = default;
  ~SessionKeyring();
  SessionKeyring(const SessionKeyring&) = delete;
  SessionKeyring& operator=(const SessionKeyring&) = delete;

  // None when the keyring runs; otherwise why this machine cannot run one (a reason to skip).
  std::optional<std::string> start();
  // The DBUS_SESSION_BUS_ADDRESS of the private bus.
  const std::string& bus_address() const { return bus_; }
  // Ends the bus and its daemon; true when they ended cleanly.
  bool stop();

 private:
  TempDir home_;
  std::optional<platform::Child> child_;
  std::string bus_;
};

}  // namespace vantor::test
