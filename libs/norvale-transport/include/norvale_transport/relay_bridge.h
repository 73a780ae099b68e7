#pragma once

// The relay bridge of one running companion game: a loopback control listener that hands
// out, for each relay URL a client asks for with the bridge's token, a loopback TCP endpoint
// whose connections are carried to that relay over a secure WebSocket.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"

namespace vantor::norvale_transport {

// Per bridge.
inline constexpr size_t kMaxControlConnections = 8;
inline constexpr size_t kMaxControlRequestBytes = 512;  // line feed included
inline constexpr size_t kMaxRelayUrls = 8;
inline constexpr size_t kMaxRelayConnections = 64;

inline constexpr std::string_view kRelaySubprotocol = "norvale-relay-v1";
inline constexpr std::string_view kNotANorvaleRelay = "The endpoint is not a Norvale relay";
inline constexpr std::string_view kExpectedBinaryFrames = "Expected binary relay frames";
inline constexpr std::string_view kTooManyRelayAddresses = "Too many relay addresses";

// The time limits of the bridge and of every relay connection.
struct RelayTimings {
  // One control connection, from accept to answer.
  std::chrono::milliseconds control{3000};
  // Resolving, connecting, TLS and the WebSocket upgrade together.
  std::chrono::milliseconds connect{10000};
  // Sending one message (or a ping) to the relay.
  std::chrono::milliseconds send{30000};
  // Writing one relay message to the local connection.
  std::chrono::milliseconds local_write{30000};
  // Between keep-alive pings; the first leaves at once.
  std::chrono::milliseconds keepalive{20000};
  // The longest the relay may stay silent.
  std::chrono::milliseconds silence{60000};
};

// TEST ONLY: what tests and the probe change about a bridge. The launcher has no setting,
// variable or flag that reaches these.
struct RelayTestOptions {
  // A PEM file of CA certificates trusted besides the built-in anchors.
  std::optional<std::filesystem::path> extra_ca_file;
  // "HOST=IP:PORT": connections for HOST (any port) go to IP:PORT instead; the host name,
  // the Host header and the certificate check stay the URL's.
  std::vector<std::string> connect_to;
  RelayTimings timings;
};

// The handle of one running bridge and its only owner. Dropping it stops the bridge: every
// listener and connection of it is closed and the bridge thread is joined.
class RelayBridge {
 public:
  RelayBridge(RelayBridge&&) noexcept;
  RelayBridge& operator=(RelayBridge&&) noexcept;
  RelayBridge(const RelayBridge&) = delete;
  RelayBridge& operator=(const RelayBridge&) = delete;
  ~RelayBridge();

  // "127.0.0.1:PORT/TOKEN", for the client's environment. It carries the bridge's secret:
  // hand it to the client only, never to a log or a message.
  const std::string& value() const;

  struct Running;

 private:
  explicit RelayBridge(std::unique_ptr<Running> running);
  friend Result<RelayBridge> start_bridge(const RelayTestOptions& options, bool test);

  std::unique_ptr<Running> running_;
};

// Binds the control listener, draws the token and starts the thread "norvale-wss" that
// serves the bridge from then on.
Result<RelayBridge> start_relay_bridge();

namespace detail {
// TEST ONLY: a bridge with the test options (extra CA, connect-to overrides, timings).
Result<RelayBridge> start_relay_bridge_for_test(const RelayTestOptions& options);
}  // namespace detail

}  // namespace vantor::norvale_transport
