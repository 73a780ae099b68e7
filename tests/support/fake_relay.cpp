/*
 * Plays a TLS WebSocket server on one background thread and departs from the protocol at the point
 * the chosen behaviour names. A connection passes through the TLS handshake, the reading of the
 * upgrade request, the answer to it and then the echo loop, or stops on the way and is held open.
 * Pending steps keep their connection alive through a shared pointer. Tests follow progress
 * through counters that sit behind a mutex and are signalled on every change.
 */
#include "support/fake_relay.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/fake_https_server.h"

namespace vantor::test {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
}  // namespace

struct FakeRelay::Impl {
  Impl(RelayBehaviour b, std::vector<std::string> p) : behaviour(b), pieces(std::move(p)) {}

  RelayBehaviour behaviour;
  std::vector<std::string> pieces;
  // The runtime goes before the TLS context: dropping it drops the connections using it.
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  // Connections that must stay open with no pending step to own them. Used on the runtime's thread
  // without a lock, so other threads may touch it only after that thread is joined.
  std::vector<std::shared_ptr<void>> held;
  std::thread thread;
  uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Stats stats;

  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f(stats);
    }
    changed.notify_all();
  }

  void accept();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(FakeRelay::Impl& relay, tcp::socket socket)
      : relay_(relay), ws_(std::move(socket), relay.tls), pause_(relay.io) {}

  void start() {
    auto self = shared_from_this();
    ws_.next_layer().async_handshake(ssl::stream_base::server, [self](error_code ec) {
      if (ec) return;
      if (self->relay_.behaviour == RelayBehaviour::NoUpgrade) {
        // Without this the handler's pointer would be the last one, and its end would close the
        // socket instead of leaving the client waiting.
        self->relay_.held.push_back(self);
        return;
      }
      http::async_read(self->ws_.next_layer(), self->buffer_, self->request_,
                       [self](error_code ec2, size_t) {
                         if (ec2) return;
                         self->upgrade();
                       });
    });
  }

 private:
  void upgrade() {
    const beast::string_view field = request_[http::field::sec_websocket_protocol];
    std::string asked(field.data(), field.size());
    relay_.update([&](FakeRelay::Stats& s) { s.requested_protocol = asked; });
    const RelayBehaviour behaviour = relay_.behaviour;
    ws_.set_option(websocket::stream_base::decorator([behaviour](websocket::response_type& res) {
      if (behaviour == RelayBehaviour::NoSubprotocol) return;
      res.set(http::field::sec_websocket_protocol, behaviour == RelayBehaviour::WrongCaseSubprotocol
                                                       ? "Norvale-Relay-V1"
                                                       : "norvale-relay-v1");
    }));
    // Captures plain this, because the stream that stores the callback belongs to the connection
    // and a shared pointer here would keep both alive forever. Beast calls it only while a read is
    // running, so a behaviour that never reads counts no pings.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping)
        relay_.update([](FakeRelay::Stats& s) { ++s.pings; });
      if (kind == websocket::frame_type::pong)
        relay_.update([&](FakeRelay::Stats& s) { s.pongs.emplace_back(payload); });
    });
    auto self = shared_from_this();
    if (behaviour == RelayBehaviour::ScriptedRawUpgrade) {
      websocket::detail::sec_ws_accept_type accept;
      websocket::detail::make_sec_ws_accept(accept, request_[http::field::sec_websocket_key]);
      std::string answer =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          std::string(accept.data(), accept.size()) +
          "\r\nSec-WebSocket-Protocol: norvale-relay-v1\r\n\r\n";
      // Joined to the first piece so that a single write carries both, and the client may find
      // frame bytes right behind the upgrade answer.
      if (!relay_.pieces.empty())
        relay_.pieces.front().insert(0, answer);
      else
        relay_.pieces.push_back(answer);
      relay_.update([](FakeRelay::Stats& s) { ++s.upgrades; });
      relay_.held.push_back(self);
      // The stream never performed this upgrade itself, so it cannot read messages; false ends the
      // script without the echo loop.
      return write_piece(0, false);
    }
    ws_.async_accept(request_, [self](error_code ec) {
      if (ec) return;
      self->relay_.update([](FakeRelay::Stats& s) { ++s.upgrades; });
      switch (self->relay_.behaviour) {
        case RelayBehaviour::Silent:
          self->relay_.held.push_back(self);
          return;
        case RelayBehaviour::CloseAfterData:
          self->ws_.binary(true);
          self->ws_.async_write(asio::buffer(std::string_view("last words")),
                                [self](error_code ec2, size_t) {
                                  if (ec2) return;
                                  // Status 1000, written raw: the fake's own stream would wait
                                  // for the answer and then close the connection.
                                  self->hold_raw("\x88\x02\x03\xE8");
                                });
          return;
        case RelayBehaviour::OversizedHeader:
          // Ten bytes: 0x82 is a final binary frame, 0x7F says that a 64-bit length follows, and
          // the next eight bytes hold 2^63 - 1. No payload comes after them.
          self->hold_raw(std::string("\x82\x7F\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10));
          return;
        case RelayBehaviour::Scripted:
          return self->write_piece(0, true);
        case RelayBehaviour::TextFrame:
          self->ws_.text(true);
          // A write error is ignored here because the read that follows fails as well and counts
          // the session as ended.
          self->ws_.async_write(asio::buffer(std::string_view("hello")),
                                [self](error_code, size_t) { self->read(); });
          return;
        default:
          self->read();
      }
    });
  }

  // Writes bytes past the WebSocket layer, then keeps the connection as it is.
  void hold_raw(std::string bytes) {
    // The bytes move into a member because the asynchronous write only refers to them and they
    // must outlive this call.
    raw_ = std::move(bytes);
    relay_.held.push_back(shared_from_this());
    asio::async_write(ws_.next_layer(), asio::buffer(raw_), [](error_code, size_t) {});
  }

  // The pieces from `index` on, one write each, 20 ms apart; then the echo when upgraded.
  void write_piece(size_t index, bool upgraded) {
    // Each step writes one piece, waits and calls itself with the next index. With two pieces the
    // calls get 0, 1 and 2, and the last finds nothing left, so the pause also separates the final
    // piece from the echo loop.
    auto self = shared_from_this();
    if (index == relay_.pieces.size()) {
      if (upgraded) read();
      return;
    }
    asio::async_write(ws_.next_layer(), asio::buffer(relay_.pieces[index]),
                      [self, index, upgraded](error_code ec, size_t) {
                        if (ec) return;
                        self->pause_.expires_after(std::chrono::milliseconds(20));
                        self->pause_.async_wait([self, index, upgraded](error_code ec2) {
                          if (!ec2) self->write_piece(index + 1, upgraded);
                        });
                      });
  }

  // Echoes one message at a time: the next read starts only after the write is done. A failure of
  // either ends the loop, so a session is counted as ended once.
  void read() {
    auto self = shared_from_this();
    ws_.async_read(message_, [self](error_code ec, size_t n) {
      if (ec) {
        self->relay_.update([](FakeRelay::Stats& s) { ++s.ended; });
        return;
      }
      std::string bytes = beast::buffers_to_string(self->message_.data());
      self->relay_.update([&](FakeRelay::Stats& s) {
        s.message_sizes.push_back(n);
        s.received += bytes;
      });
      self->ws_.binary(true);
      self->ws_.async_write(self->message_.data(), [self](error_code ec2, size_t) {
        if (ec2) {
          self->relay_.update([](FakeRelay::Stats& s) { ++s.ended; });
          return;
        }
        // Emptied only now, since the write was sending from this memory. Left full, the buffer
        // would put the next message behind the old one.
        self->message_.consume(self->message_.size());
        self->read();
      });
    });
  }

  FakeRelay::Impl& relay_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  beast::flat_buffer message_;
  http::request<http::string_body> request_;
  std::string raw_;
  asio::steady_timer pause_;
};

}  // namespace

void FakeRelay::Impl::accept() {
  acceptor->async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) return;
    update([](Stats& s) { ++s.accepted; });
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
  });
}

FakeRelay::FakeRelay(RelayBehaviour behaviour, std::vector<std::string> pieces)
    : impl_(std::make_unique<Impl>(behaviour, std::move(pieces))) {
  impl_->tls.use_certificate_chain_file(test_server_cert_file());
  impl_->tls.use_private_key_file(test_server_key_file(), ssl::context::pem);
  if (behaviour == RelayBehaviour::OldTls) {
    SSL_CTX* native = impl_->tls.native_handle();
    // OpenSSL 3 refuses TLS 1.0 and 1.1 at its default security level, so the version limits alone
    // would not be enough.
    SSL_CTX_set_security_level(native, 0);
    SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_1_VERSION);
  }
  // Port 0 lets the system pick a free one, which is read back below before the thread starts and
  // stays fixed, so port() needs no lock.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.emplace(impl_->io, loopback);
  impl_->port = impl_->acceptor->local_endpoint().port();
  // Must be queued before the thread starts: run() returns at once when the runtime has no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeRelay::~FakeRelay() {
  // Stop, then join: the handlers use the held connections and the acceptor without a lock, so
  // these are released only once no handler can run.
  impl_->io.stop();
  impl_->thread.join();
  impl_->held.clear();
  impl_->acceptor.reset();
}

uint16_t FakeRelay::port() const { return impl_->port; }

FakeRelay::Stats FakeRelay::stats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stats;
}

// The condition runs with the stats mutex held, so it must look only at its argument; calling
// stats() inside it would deadlock. It is tested before the first wait, so a change that already
// happened is not missed.
bool FakeRelay::wait_until(const std::function<bool(const Stats&)>& done,
                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->stats); });
}

}  // namespace vantor::test
