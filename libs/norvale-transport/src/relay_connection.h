#pragma once

// The data side of the bridge: relay listeners and the relay connections behind them. Every
// object here lives on the bridge's one runtime thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvale_transport/relay_bridge.h"

namespace boost::asio::ssl {
class context;
}

namespace vantor::norvale_transport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ConnectOverride {
  std::string host;
  tcp::endpoint endpoint;
};

// What every task of one bridge shares.
struct RelayContext {
  asio::io_context& io;
  std::shared_ptr<asio::ssl::context> tls;
  RelayTimings timings;
  std::vector<ConnectOverride> connect_to;
  // Relay connection slots left, over all relay listeners of the bridge.
  size_t relay_slots_free = kMaxRelayConnections;
};

// One relay connection slot, given back when the holder is dropped.
class RelaySlot {
 public:
  // A slot when one is free.
  static std::optional<RelaySlot> take(const std::shared_ptr<RelayContext>& context);
  RelaySlot(RelaySlot&& other) noexcept : context_(std::move(other.context_)) {}
  RelaySlot& operator=(RelaySlot&&) = delete;
  ~RelaySlot() { release(); }
  void release() {
    if (context_) ++context_->relay_slots_free;
    context_.reset();
  }

 private:
  explicit RelaySlot(std::shared_ptr<RelayContext> context) : context_(std::move(context)) {}
  std::shared_ptr<RelayContext> context_;
};

// Accepts the client's plain connections for one relay URL until the socket fails or the
// runtime stops; each one of this user's that gets a slot is carried to the relay.
void serve_relay_listener(std::shared_ptr<RelayContext> context, std::string url,
                          tcp::acceptor listener);

// Whether the peer of an accepted loopback connection is a socket of this process's user:
// the relay listeners take no other user's connections.
bool peer_is_this_users(const tcp::socket& socket);

}  // namespace vantor::norvale_transport
