#include "relay_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdint>

#include "game/download/url.h"
#include "platform/socket_owner.h"

namespace vantor::norvale_transport {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRelayMessageBytes = 65536;  // a frame cannot be larger than its message
constexpr size_t kRelayReadBufferBytes = 32768;
// One message of at most kRelayReadBufferBytes is in flight at a time, so the output held
// for the relay never nears the 131,072 bytes a session may hold.
static_assert(kRelayReadBufferBytes <= 131072);

// The TLS stream under the relay's WebSocket session. It differs from the plain TLS stream in
// one thing only: a session that ends is torn down by closing the socket at once, so neither
// the TLS shutdown nor the relay's end of the connection is waited for. Under the TLS is the
// bare socket: the session's own watchdogs bound every wait, and a stream with time limits of
// its own would add their bookkeeping to every read and write.
class RelayTransport {
 public:
  using TlsStream = beast::ssl_stream<tcp::socket>;
  using executor_type = TlsStream::executor_type;

  RelayTransport(asio::io_context& io, ssl::context& tls) : tls_(io, tls) {}

  executor_type get_executor() noexcept { return tls_.get_executor(); }
  TlsStream& next_layer() noexcept { return tls_; }
  const TlsStream& next_layer() const noexcept { return tls_; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return tls_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return tls_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  TlsStream tls_;
};

template <class Handler>
void async_teardown(beast::role_type, RelayTransport& transport, Handler&& handler) {
  beast::error_code ignored;
  beast::get_lowest_layer(transport).close(ignored);
  asio::post(transport.get_executor(),
             beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

using RelayStream = websocket::stream<RelayTransport>;

platform::SocketEnd socket_end(const tcp::endpoint& endpoint) {
  platform::SocketEnd end;
  end.port = endpoint.port();
  if (endpoint.address().is_v4()) {
    auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.bytes.begin());
  } else {
    end.v6 = true;
    auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.bytes.begin());
  }
  return end;
}

// A time limit over one pending operation: when it passes before the operation is disarmed,
// the session ends. Arming only moves a deadline: one wait stays under way and, ending before
// the deadline then in force, waits again for the rest. An operation done in time so costs no
// timer work; cancelling the wait instead would queue its handler and run the loop once more
// for every message in each direction.
class Watchdog {
 public:
  explicit Watchdog(asio::io_context& io) : timer_(io) {}
  // Each watchdog keeps one limit, so a deadline never comes before the wait under way ends.
  template <class OnExpiry>
  void arm(std::chrono::milliseconds limit, OnExpiry on_expiry) {
    deadline_ = Clock::now() + limit;
    armed_ = true;
    if (!waiting_) wait(std::move(on_expiry));
  }
  void disarm() { armed_ = false; }
  // Ends the wait under way too, for a session that stops.
  void cancel() {
    armed_ = false;
    timer_.cancel();
  }

 private:
  template <class OnExpiry>
  void wait(OnExpiry on_expiry) {
    waiting_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([this, on_expiry = std::move(on_expiry)](beast::error_code ec) mutable {
      waiting_ = false;
      if (ec || !armed_) return;
      if (Clock::now() < deadline_) return wait(std::move(on_expiry));
      armed_ = false;
      on_expiry();
    });
  }

  asio::steady_timer timer_;
  Clock::time_point deadline_{};
  bool armed_ = false;
  bool waiting_ = false;
};

// One client connection carried to the relay over its own WebSocket session.
class RelaySession : public std::enable_shared_from_this<RelaySession> {
 public:
  RelaySession(std::shared_ptr<RelayContext> context, std::string url, tcp::socket local,
               RelaySlot slot)
      : context_(std::move(context)),
        url_(std::move(url)),
        local_(std::move(local)),
        ws_(context_->io, *context_->tls),
        resolver_(context_->io),
        connect_limit_(context_->io),
        send_limit_(context_->io),
        ping_limit_(context_->io),
        local_write_limit_(context_->io),
        keepalive_(context_->io),
        slot_(std::move(slot)) {}

  // The handshake: resolve, connect, TLS and the upgrade, all within the connect limit.
  void start() {
    auto parsed = game::download::parse_url(url_);
    if (!parsed || !parsed->has_host()) return stop();
    const game::download::Url& url = *parsed;
    const bool ip_host = url.host_address().has_value();
    host_ = ip_host ? url.host_address()->text() : url.host();
    ip_host_ = ip_host;
    const uint16_t port = url.port_or_default().value_or(443);
    host_header_ = url.host() + (url.port() ? ":" + std::to_string(*url.port()) : "");
    target_ = url.path();

    auto self = shared_from_this();
    connect_limit_.arm(context_->timings.connect, [self] { self->stop(); });
    for (const auto& entry : context_->connect_to) {
      if (entry.host == host_) {
        beast::get_lowest_layer(ws_).async_connect(
            entry.endpoint, [self](beast::error_code ec) { self->on_connected(ec); });
        return;
      }
    }
    resolver_.async_resolve(
        host_, std::to_string(port),
        [self](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec || self->stopped_) return self->stop();
          asio::async_connect(
              beast::get_lowest_layer(self->ws_), results,
              [self](beast::error_code ec2, const tcp::endpoint&) { self->on_connected(ec2); });
        });
  }

  // Ends the connection: the client sees the end of its stream, the relay's socket is closed
  // without a Close message, the slot goes back. Safe to call more than once.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    beast::error_code ignored;
    connect_limit_.cancel();
    send_limit_.cancel();
    ping_limit_.cancel();
    local_write_limit_.cancel();
    keepalive_.cancel();
    resolver_.cancel();
    local_.shutdown(tcp::socket::shutdown_send, ignored);
    local_.close(ignored);
    beast::get_lowest_layer(ws_).close(ignored);
    slot_.release();
  }

 private:
  void on_connected(beast::error_code ec) {
    if (ec || stopped_) return stop();
    SSL* native = ws_.next_layer().next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(native);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (ip_host_) {
      if (!X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str())) return stop();
    } else {
      if (!X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size())) return stop();
      if (!SSL_set_tlsext_host_name(native, host_.c_str())) return stop();
    }
    auto self = shared_from_this();
    ws_.next_layer().next_layer().async_handshake(
        ssl::stream_base::client, [self](beast::error_code ec2) { self->on_tls(ec2); });
  }

  void on_tls(beast::error_code ec) {
    if (ec || stopped_) return stop();
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(http::field::sec_websocket_protocol,
                  beast::string_view(kRelaySubprotocol.data(), kRelaySubprotocol.size()));
    }));
    auto self = shared_from_this();
    ws_.async_handshake(response_, host_header_, target_,
                        [self](beast::error_code ec2) { self->on_upgraded(ec2); });
  }

  void on_upgraded(beast::error_code ec) {
    if (ec || stopped_) return stop();
    connect_limit_.disarm();
    // The relay must name exactly the one sub-protocol asked for (kNotANorvaleRelay).
    auto selected = response_.find(http::field::sec_websocket_protocol);
    if (selected == response_.end()) return stop();
    const beast::string_view named = selected->value();
    if (std::string_view(named.data(), named.size()) != kRelaySubprotocol) return stop();
    response_ = {};

    beast::error_code ignored;
    local_.set_option(tcp::no_delay(true), ignored);
    beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true), ignored);
    ws_.read_message_max(kMaxRelayMessageBytes);
    ws_.auto_fragment(false);
    ws_.binary(true);
    last_heard_ = Clock::now();
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      last_heard_ = Clock::now();
      // A Close message ends the pump at once, even while a send is still under way.
      if (kind == websocket::frame_type::close) stop();
    });
    read_relay();
    read_local();
    tick(true);
  }

  // Relay to client.
  void read_relay() {
    auto self = shared_from_this();
    ws_.async_read(from_relay_, [self](beast::error_code ec, size_t) {
      if (self->stopped_) return;
      // A Close message, a refused frame and the end of the session end the pump; the
      // transport's teardown has closed the relay's socket without waiting for the relay.
      if (ec) return self->stop();
      self->last_heard_ = Clock::now();
      if (!self->ws_.got_binary()) return self->stop();  // kExpectedBinaryFrames
      self->local_write_limit_.arm(self->context_->timings.local_write, [self] { self->stop(); });
      asio::async_write(self->local_, self->from_relay_.data(),
                        [self](beast::error_code ec2, size_t) {
                          self->local_write_limit_.disarm();
                          if (ec2 || self->stopped_) return self->stop();
                          self->from_relay_.consume(self->from_relay_.size());
                          self->read_relay();
                        });
    });
  }

  // Client to relay: every read is forwarded at once as one binary message.
  void read_local() {
    auto self = shared_from_this();
    local_.async_read_some(asio::buffer(to_relay_), [self](beast::error_code ec, size_t n) {
      if (ec || n == 0 || self->stopped_) return self->stop();
      self->send_limit_.arm(self->context_->timings.send, [self] { self->stop(); });
      self->ws_.async_write(asio::buffer(self->to_relay_.data(), n),
                            [self](beast::error_code ec2, size_t) {
                              self->send_limit_.disarm();
                              if (ec2 || self->stopped_) return self->stop();
                              self->read_local();
                            });
    });
  }

  // Keep-alive: a ping every period, the first at once; a relay silent for longer than the
  // silence limit at a tick is cut off.
  void tick(bool first) {
    keepalive_.expires_after(first ? std::chrono::milliseconds(0) : context_->timings.keepalive);
    auto self = shared_from_this();
    keepalive_.async_wait([self](beast::error_code ec) {
      if (ec || self->stopped_) return;
      if (Clock::now() - self->last_heard_ > self->context_->timings.silence) return self->stop();
      if (!self->pinging_) {
        self->pinging_ = true;
        self->ping_limit_.arm(self->context_->timings.send, [self] { self->stop(); });
        self->ws_.async_ping({}, [self](beast::error_code ec2) {
          self->pinging_ = false;
          self->ping_limit_.disarm();
          if (ec2) self->stop();
        });
      }
      self->tick(false);
    });
  }

  std::shared_ptr<RelayContext> context_;
  std::string url_;
  std::string host_;
  bool ip_host_ = false;
  std::string host_header_;
  std::string target_;
  tcp::socket local_;
  RelayStream ws_;
  tcp::resolver resolver_;
  websocket::response_type response_;
  Watchdog connect_limit_;
  Watchdog send_limit_;
  Watchdog ping_limit_;
  Watchdog local_write_limit_;
  asio::steady_timer keepalive_;
  beast::flat_buffer from_relay_;
  std::array<char, kRelayReadBufferBytes> to_relay_{};
  Clock::time_point last_heard_{};
  bool pinging_ = false;
  bool stopped_ = false;
  RelaySlot slot_;
};

class RelayListener : public std::enable_shared_from_this<RelayListener> {
 public:
  RelayListener(std::shared_ptr<RelayContext> context, std::string url, tcp::acceptor listener)
      : context_(std::move(context)), url_(std::move(url)), listener_(std::move(listener)) {}

  void accept() {
    auto self = shared_from_this();
    listener_.async_accept([self](beast::error_code ec, tcp::socket socket) {
      if (ec) return self->end();
      self->take(std::move(socket));
      self->accept();
    });
  }

 private:
  void take(tcp::socket socket) {
    std::erase_if(sessions_, [](const std::weak_ptr<RelaySession>& s) { return s.expired(); });
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec || !peer.address().is_loopback() || !peer_is_this_users(socket)) return;
    auto slot = RelaySlot::take(context_);
    if (!slot) return;
    auto session =
        std::make_shared<RelaySession>(context_, url_, std::move(socket), std::move(*slot));
    sessions_.push_back(session);
    session->start();
  }

  // An accept error ends the listener and every connection it carries.
  void end() {
    for (auto& weak : sessions_)
      if (auto session = weak.lock()) session->stop();
    sessions_.clear();
    beast::error_code ignored;
    listener_.close(ignored);
  }

  std::shared_ptr<RelayContext> context_;
  std::string url_;
  tcp::acceptor listener_;
  std::vector<std::weak_ptr<RelaySession>> sessions_;
};

}  // namespace

std::optional<RelaySlot> RelaySlot::take(const std::shared_ptr<RelayContext>& context) {
  if (context->relay_slots_free == 0) return std::nullopt;
  --context->relay_slots_free;
  return RelaySlot(context);
}

bool peer_is_this_users(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint ours = socket.local_endpoint(ec);
  if (ec) return false;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return false;
  // An unreadable table refuses: a peer that cannot be told apart is not taken.
  auto owner = platform::peer_socket_owner(socket_end(ours), socket_end(peer));
  return owner && *owner == platform::current_user_id();
}

void serve_relay_listener(std::shared_ptr<RelayContext> context, std::string url,
                          tcp::acceptor listener) {
  std::make_shared<RelayListener>(std::move(context), std::move(url), std::move(listener))
      ->accept();
}

}  // namespace vantor::norvale_transport
