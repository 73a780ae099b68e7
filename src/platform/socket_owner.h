#pragma once

// Who owns the other end of a loopback TCP connection: the kernel's socket tables name the
// user of every socket, so a local service can tell its own user's peers from other users'.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::platform {

// One end of a TCP connection: an IPv4 address (first four bytes) or an IPv6 address, and a
// port.
struct SocketEnd {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  uint16_t port = 0;
  friend bool operator==(const SocketEnd&, const SocketEnd&) = default;
};

// The user id of the socket whose local end is `local` and whose remote end is `remote`, from
// one table in the kernel's /proc/net/tcp text form; none when no line names that pair.
std::optional<uint32_t> find_tcp_socket_owner(std::string_view table, const SocketEnd& local,
                                              const SocketEnd& remote);

// The user id of the peer's socket of an accepted connection: the socket whose local end is
// the peer's address and whose remote end is ours, looked up in /proc/net/tcp and tcp6. Fails
// when neither table can be read or no line names the pair.
Result<uint32_t> peer_socket_owner(const SocketEnd& ours, const SocketEnd& peer);

// The effective user id of this process.
uint32_t current_user_id();

namespace detail {
// TEST ONLY: while alive, peer_socket_owner answers with `lookup` instead of the kernel's
// tables (tests run as one user and cannot make another user's socket).
using SocketOwnerLookup =
    std::function<Result<uint32_t>(const SocketEnd& ours, const SocketEnd& peer)>;
class ScopedSocketOwnerLookup {
 public:
  explicit ScopedSocketOwnerLookup(SocketOwnerLookup lookup);
  ~ScopedSocketOwnerLookup();
  ScopedSocketOwnerLookup(const ScopedSocketOwnerLookup&) = delete;
  ScopedSocketOwnerLookup& operator=(const ScopedSocketOwnerLookup&) = delete;
};
}  // namespace detail

}  // namespace vantor::platform
