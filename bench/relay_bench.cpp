// 1 KiB round trips through the relay bridge to a loopback echo relay, against the same round
// trips over a direct TLS WebSocket to that relay, in the same run. The bridge adds a loopback
// TCP hop and one thread's copying; the goal is at most 1.5 times the direct time.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "norvale_transport/relay_bridge.h"
#include "paired_runs.h"
#include "platform/loopback_tcp.h"
#include "support/fake_https_server.h"
#include "support/fake_relay.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kPairs = 9;
constexpr int kRoundTrips = 500;
constexpr size_t kMessageBytes = 1024;

// The bridge's side: a plain loopback connection to its listener for the relay.
class BridgeSide {
 public:
  explicit BridgeSide(const vantor::test::FakeRelay& relay) {
    vantor::norvale_transport::RelayTestOptions options;
    options.extra_ca_file = vantor::test::test_ca_file();
    options.connect_to = {"localhost=127.0.0.1:" + std::to_string(relay.port())};
    auto bridge = vantor::norvale_transport::detail::start_relay_bridge_for_test(options);
    if (!bridge) throw std::runtime_error(bridge.error().full_text());
    bridge_.emplace(std::move(*bridge));
    const std::string& value = bridge_->value();
    const auto slash = value.find('/');
    auto control = vantor::platform::connect_loopback(
        static_cast<uint16_t>(std::stoi(value.substr(10, slash - 10))));
    if (!control || !control->write_all(value.substr(slash + 1) + " wss://localhost/bench\n"))
      throw std::runtime_error("bridge control");
    std::string answer;
    char buffer[128];
    for (;;) {
      auto n = control->read_some(buffer);
      if (!n || *n == 0) break;
      answer.append(buffer, *n);
    }
    auto connection = vantor::platform::connect_loopback(
        static_cast<uint16_t>(std::stoi(answer.substr(answer.find(':') + 1))));
    if (!connection) throw std::runtime_error("relay listener");
    connection_.emplace(std::move(*connection));
  }

  void round_trip(const std::string& message) {
    if (!connection_->write_all(message)) throw std::runtime_error("bridge write");
    size_t got = 0;
    char buffer[kMessageBytes];
    while (got < message.size()) {
      auto n = connection_->read_some(std::span(buffer, message.size() - got));
      if (!n || *n == 0) throw std::runtime_error("bridge read");
      got += *n;
    }
  }

 private:
  std::optional<vantor::norvale_transport::RelayBridge> bridge_;
  std::optional<vantor::platform::TcpConnection> connection_;
};

// The reference: the same relay over a TLS WebSocket of our own, with the same settings.
class DirectSide {
 public:
  explicit DirectSide(const vantor::test::FakeRelay& relay)
      : tls_(asio::ssl::context::tls_client), ws_(io_, tls_) {
    tls_.load_verify_file(vantor::test::test_ca_file());
    tls_.set_verify_mode(asio::ssl::verify_peer);
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), relay.port()));
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
    SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), "localhost");
    ws_.next_layer().handshake(asio::ssl::stream_base::client);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, "norvale-relay-v1");
    }));
    ws_.handshake("localhost", "/bench");
    ws_.binary(true);
    ws_.auto_fragment(false);
  }

  void round_trip(const std::string& message) {
    ws_.write(asio::buffer(message));
    beast::flat_buffer in;
    ws_.read(in);
    if (in.size() != message.size()) throw std::runtime_error("direct read");
  }

 private:
  asio::io_context io_;
  asio::ssl::context tls_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
};

template <class Side>
bench::Sample timed(Side& side, const std::string& message) {
  bench::Stopwatch watch;
  for (int i = 0; i < kRoundTrips; ++i) side.round_trip(message);
  return watch.read();
}

}  // namespace

int main() {
  try {
    vantor::test::FakeRelay relay(vantor::test::RelayBehaviour::Echo);
    BridgeSide bridge(relay);
    DirectSide direct(relay);
    const std::string message(kMessageBytes, 'r');
    // One warm-up of each side: the first TLS records and allocations are not the steady state.
    timed(bridge, message);
    timed(direct, message);
    bench::PairedRuns runs(std::to_string(kRoundTrips) + " round trips of 1 KiB", "bridge",
                           "direct");
    for (int pair = 0; pair < kPairs; ++pair) {
      // Which side goes first alternates, so neither always runs on a warmer machine.
      if (pair % 2 == 0) {
        bench::Sample ours = timed(bridge, message);
        runs.add(ours, timed(direct, message));
      } else {
        bench::Sample reference = timed(direct, message);
        runs.add(timed(bridge, message), reference);
      }
    }
    runs.summary("<= 1.5");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay_bench: %s\n", e.what());
    return 1;
  }
}
