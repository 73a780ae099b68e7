#pragma once

// A game stand-in for the local session server's tests: raw requests over loopback, exactly
// as the game's agent (or a hostile local peer) would send them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "account_state/session_server.h"
#include "game/accounts/session.h"
#include "support/fake_lumwing_sessions.h"

namespace vantor::test {

inline constexpr std::string_view kPlayerId = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kPlayerName = "Alex_01";
inline constexpr std::string_view kRealAccess = "real-access-token";
inline constexpr std::string_view kLocalToken =
    "vantor_local_000102030405060708090a0b0c0d0e0f1011121314151617";

struct RawReply {
  // The server ended the connection without sending anything.
  bool no_reply = true;
  int status = 0;
  std::string head;
  std::string body;
  std::string header(std::string_view name) const;
};

// Sends `bytes` and reads until the server ends the connection.
RawReply raw_exchange(uint16_t port, std::string_view bytes);

// The port and root path of an API root "http://127.0.0.1:PORT/ROOT/".
struct ServerAddress {
  uint16_t port = 0;
  std::string root;  // "/" and 48 hex digits
};
ServerAddress parse_api_root(std::string_view api_root);

// A signed-in OAuth session whose access token is far from expiry.
game::accounts::AccountSession signed_in_session(uint64_t expires_at);

std::string request_text(std::string_view method, std::string_view target,
                         std::string_view body = {}, std::string_view extra_headers = {});

}  // namespace vantor::test
