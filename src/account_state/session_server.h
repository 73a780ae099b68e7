#pragma once

// The local session server: a small HTTP/1.1 server on 127.0.0.1 through which a launched
// game's authentication agent reaches the Lumwing service with a local token. Only the join
// needs the account's real access token; the server performs it itself.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account_state/session_account.h"
#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "game/accounts/session.h"
#include "records/secret_string.h"

namespace vantor::account_state {

inline constexpr std::string_view kSecureSessionFailure =
    "Could not create a secure account session.";

// Bytes of randomness in a session secret; written as twice as many hex digits.
inline constexpr size_t kSessionSecretBytes = 24;

// 48 lower-case hexadecimal digits from the system's secure random generator.
Result<records::SecretString> generate_session_secret();

// Limits of one server; tests shorten the time limits.
struct SessionServerLimits {
  std::chrono::milliseconds read_timeout{1000};
  std::chrono::milliseconds write_timeout{1000};
  // Head and body of one request must arrive within this, so slow local peers cannot hold
  // every connection slot.
  std::chrono::milliseconds request_deadline{5000};
  // One request to the service, body included, a relay's answer among them.
  std::chrono::milliseconds relay_deadline{30000};
  // Relays take at most one fewer, so discovery always finds a slot.
  size_t max_connections = 8;
  std::chrono::milliseconds accept_poll{20};
  // The pause before accepting again when the process is out of descriptors.
  std::chrono::milliseconds exhausted_pause{100};
};

class SessionServerRunning;

// The handle of a running server. Releasing it stops the server: the port is closed at once,
// connections still open are ended, and the local token is wiped before the release returns.
class LocalSessionServer {
 public:
  LocalSessionServer(LocalSessionServer&&) noexcept;
  LocalSessionServer& operator=(LocalSessionServer&&) noexcept;
  ~LocalSessionServer();

  // The base URL followed by "/discovery".
  const std::string& discovery_url() const { return discovery_url_; }
  // The base URL followed by "/".
  const std::string& api_root() const { return api_root_; }

 private:
  friend Result<LocalSessionServer> start_session_server(SessionServerAccount,
                                                         records::SecretString,
                                                         const SessionServerLimits&);
  LocalSessionServer() = default;
  void stop() noexcept;
  std::string discovery_url_;
  std::string api_root_;
  std::unique_ptr<SessionServerRunning> running_;
};

// Starts a server for the account with the launch's local token, which it takes over.
Result<LocalSessionServer> start_session_server(SessionServerAccount account,
                                                records::SecretString local_token,
                                                const SessionServerLimits& limits = {});

// The server of one launch for the signed-in session: the account must belong to the Lumwing
// service; each join renews the session when it is about to expire and uses its access token.
Result<LocalSessionServer> start_local_session_server(const game::accounts::AccountEnvironment& env,
                                                      game::accounts::SharedAccountSession session,
                                                      records::SecretString local_token,
                                                      const SessionServerLimits& limits = {});

// The discovery document of a server whose base URL is `base_url`, as compact JSON.
std::string build_discovery_document(std::string_view base_url);

namespace detail {
// TEST ONLY: called with the bytes of the local token's buffer right after it was wiped,
// when the server's shared state is released.
using TokenWipeObserver = std::function<void(std::string_view wiped_buffer)>;
class ScopedTokenWipeObserver {
 public:
  explicit ScopedTokenWipeObserver(TokenWipeObserver observer);
  ~ScopedTokenWipeObserver();
  ScopedTokenWipeObserver(const ScopedTokenWipeObserver&) = delete;
  ScopedTokenWipeObserver& operator=(const ScopedTokenWipeObserver&) = delete;
};
}  // namespace detail

}  // namespace vantor::account_state
