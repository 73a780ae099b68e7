#include "relay_connection.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
// gcc 12 takes boost::optional's storage in beast's response parser for uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/detail/prng.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "game/download/url.h"
#include "platform/socket_owner.h"

namespace vantor::norvale_transport {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRelayMessageBytes = 65536;  // a frame cannot be larger than its message
constexpr size_t kLocalReadBytes = 32768;        // one client read, one message
constexpr size_t kRelayReadBytes = 32768;        // one read of the relay's TLS records
constexpr size_t kMaxFrameHeaderBytes = 14;
// Room for one whole frame of the largest message and one more TLS record behind it.
constexpr size_t kRelayPlainBytes = kMaxRelayMessageBytes + kMaxFrameHeaderBytes + 16384;
constexpr size_t kMaxUpgradeHeaderBytes = 8192;

enum Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// The relay's TLS records pass through two buffers of the session instead of the socket: the
// session makes every system call itself, one read when a socket is ready and one write for
// what is due, and never one that only finds nothing to do.
struct TlsBuffers {
  // Received, not yet taken by the TLS library: [in_begin, in_end).
  std::vector<char> in = std::vector<char>(2 * kRelayReadBytes);
  size_t in_begin = 0;
  size_t in_end = 0;
  std::string out;  // produced by the TLS library, not yet sent
  size_t out_sent = 0;
};

int tls_buffers_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  static_cast<TlsBuffers*>(BIO_get_data(bio))->out.append(data, static_cast<size_t>(size));
  return size;
}

int tls_buffers_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  auto* buffers = static_cast<TlsBuffers*>(BIO_get_data(bio));
  const size_t left = buffers->in_end - buffers->in_begin;
  if (left == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(data, buffers->in.data() + buffers->in_begin, n);
  buffers->in_begin += n;
  if (buffers->in_begin == buffers->in_end) buffers->in_begin = buffers->in_end = 0;
  return static_cast<int>(n);
}

long tls_buffers_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int tls_buffers_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* tls_buffers_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay buffers");
    if (m) {
      BIO_meth_set_write(m, tls_buffers_write);
      BIO_meth_set_read(m, tls_buffers_read);
      BIO_meth_set_ctrl(m, tls_buffers_ctrl);
      BIO_meth_set_create(m, tls_buffers_create);
    }
    return m;
  }();
  return method;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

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
  bool armed() const { return armed_; }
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

// One client connection carried to the relay over its own WebSocket session. The bridge speaks
// the WebSocket itself over its own TLS buffers: each socket is read once when it is ready and
// written when there is something to write, with no read that finds nothing and no pass of the
// loop between handlers.
class RelaySession : public std::enable_shared_from_this<RelaySession> {
 public:
  RelaySession(std::shared_ptr<RelayContext> context, std::string url, tcp::socket local,
               RelaySlot slot)
      : context_(std::move(context)),
        url_(std::move(url)),
        local_(std::move(local)),
        relay_(context_->io),
        resolver_(context_->io),
        connect_limit_(context_->io),
        send_limit_(context_->io),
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
        relay_.async_connect(entry.endpoint,
                             [self](beast::error_code ec) { self->on_connected(ec); });
        return;
      }
    }
    resolver_.async_resolve(
        host_, std::to_string(port),
        [self](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec || self->stopped_) return self->stop();
          asio::async_connect(
              self->relay_, results,
              [self](beast::error_code ec2, const tcp::endpoint&) { self->on_connected(ec2); });
        });
  }

  // Ends the connection: the client sees the end of its stream, the relay's socket is closed
  // without a Close message or a TLS shutdown, the slot goes back. Safe to call more than once.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    beast::error_code ignored;
    connect_limit_.cancel();
    send_limit_.cancel();
    local_write_limit_.cancel();
    keepalive_.cancel();
    resolver_.cancel();
    local_.shutdown(tcp::socket::shutdown_send, ignored);
    local_.close(ignored);
    relay_.close(ignored);
    slot_.release();
  }

 private:
  enum class Phase { Tls, Upgrade, Open };

  void on_connected(beast::error_code ec) {
    if (ec || stopped_) return stop();
    beast::error_code ignored;
    // The wait for the connection left the socket registered for writability, which would
    // wake the loop after every later wait for input: it is registered afresh for input only.
    const tcp::endpoint bound = relay_.local_endpoint(ec);
    if (ec) return stop();
    const int fd = relay_.release(ec);
    if (ec) return stop();
    relay_.assign(bound.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return stop();
    }
    relay_.non_blocking(true, ec);
    local_.non_blocking(true, ignored);
    if (ec) return stop();
    const BIO_METHOD* method = tls_buffers_method();
    ssl_.reset(method ? SSL_new(context_->tls->native_handle()) : nullptr);
    if (!ssl_) return stop();
    BIO* bio = BIO_new(method);
    if (!bio) return stop();
    BIO_set_data(bio, &tls_);
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_connect_state(ssl_.get());
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (ip_host_) {
      if (!X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str())) return stop();
    } else {
      if (!X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size())) return stop();
      if (!SSL_set_tlsext_host_name(ssl_.get(), host_.c_str())) return stop();
    }
    pump_relay();
  }

  // The request beast's client handshake writes, with the sub-protocol last.
  void send_upgrade_request() {
    http::request<http::empty_body> request;
    request.target(target_);
    request.version(11);
    request.method(http::verb::get);
    request.set(http::field::host, host_header_);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "upgrade");
    websocket::detail::make_sec_ws_key(key_);
    request.set(http::field::sec_websocket_key, key_);
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_protocol,
                beast::string_view(kRelaySubprotocol.data(), kRelaySubprotocol.size()));
    std::ostringstream text;
    text << request;
    const std::string bytes = std::move(text).str();
    if (!tls_write(bytes.data(), bytes.size())) return stop();
    flush_relay();
  }

  // Takes the upgrade response from the decrypted bytes; false while it is incomplete or when
  // the session ended. What follows it stays for the frames.
  bool take_upgrade_response() {
    needs_more_plain_ = true;
    if (plain_end_ == plain_begin_) return false;
    beast::error_code ec;
    // The parser takes nothing of an incomplete header: it is given again, longer.
    const size_t used = upgrade_parser_->put(
        asio::buffer(plain_.data() + plain_begin_, plain_end_ - plain_begin_), ec);
    plain_begin_ += used;
    if (ec == http::error::need_more) return false;
    if (ec || !upgrade_parser_->is_header_done()) {
      stop();
      return false;
    }
    const auto& response = upgrade_parser_->get();
    // beast's checks of a client handshake, then the one sub-protocol asked for
    // (kNotANorvaleRelay).
    const auto has_token = [&](http::field field, const char* token) {
      const auto it = response.find(field);
      return it != response.end() && http::token_list{it->value()}.exists(token);
    };
    websocket::detail::sec_ws_accept_type accept;
    websocket::detail::make_sec_ws_accept(accept, key_);
    const auto accepted = response.find(http::field::sec_websocket_accept);
    const auto selected = response.find(http::field::sec_websocket_protocol);
    const bool upgraded =
        response.result() == http::status::switching_protocols && response.version() == 11 &&
        has_token(http::field::connection, "upgrade") &&
        has_token(http::field::upgrade, "websocket") && accepted != response.end() &&
        accept.compare(accepted->value()) == 0 && selected != response.end() &&
        std::string_view(selected->value().data(), selected->value().size()) == kRelaySubprotocol;
    upgrade_parser_.reset();
    if (!upgraded) {
      stop();
      return false;
    }
    connect_limit_.disarm();
    beast::error_code ignored;
    local_.set_option(tcp::no_delay(true), ignored);
    relay_.set_option(tcp::no_delay(true), ignored);
    last_heard_ = Clock::now();
    phase_ = Phase::Open;
    pump_local();
    if (!stopped_) tick(true);
    return !stopped_;
  }

  // Relay to client: takes what the relay sent, one read at a time, as far as the client's
  // side and the relay's output let it. An emptied socket is waited on once what it gave is
  // passed on, so the wait's registration is not between the relay and the client; it is
  // under way before the loop looks for events again, and so misses none.
  void pump_relay() {
    take_from_relay();
    if (relay_drained_) wait_relay_readable();
  }

  void take_from_relay() {
    while (!stopped_ && !relay_blocked()) {
      if (phase_ == Phase::Tls) {
        const int done = SSL_do_handshake(ssl_.get());
        if (!flush_relay()) return;
        if (done == 1) {
          phase_ = Phase::Upgrade;
          upgrade_parser_.emplace();
          upgrade_parser_->header_limit(kMaxUpgradeHeaderBytes);
          send_upgrade_request();
          continue;
        }
        if (SSL_get_error(ssl_.get(), done) != SSL_ERROR_WANT_READ) return stop();
      } else {
        if (phase_ == Phase::Upgrade ? take_upgrade_response() : take_frames()) continue;
        if (stopped_ || relay_blocked()) return;
        if (!decrypt()) return;
        if (plain_end_ > plain_begin_ && !needs_more_plain_) continue;
      }
      if (!read_relay()) return;
    }
  }

  // While a message waits for the client, or a pong for the relay's output, the relay is not
  // read: what it sends meanwhile waits in its socket.
  bool relay_blocked() const {
    return local_out_.size() > local_sent_ || (pong_due_ && relay_output_pending());
  }

  // All the TLS records received so far into plain bytes behind the ones not yet taken; false
  // when the session ended.
  bool decrypt() {
    if (!tls_input_left()) return true;
    if (plain_begin_ > 0) {
      std::memmove(plain_.data(), plain_.data() + plain_begin_, plain_end_ - plain_begin_);
      plain_end_ -= plain_begin_;
      plain_begin_ = 0;
    }
    const size_t before = plain_end_;
    while (plain_end_ < plain_.size()) {
      const int n = SSL_read(ssl_.get(), plain_.data() + plain_end_,
                             static_cast<int>(plain_.size() - plain_end_));
      if (n > 0) {
        plain_end_ += static_cast<size_t>(n);
        // Asking again only to hear that nothing is left would cost as much as a record.
        if (!tls_input_left()) break;
        continue;
      }
      if (SSL_get_error(ssl_.get(), n) != SSL_ERROR_WANT_READ) {
        stop();
        return false;
      }
      break;
    }
    // The library may have answered something of its own (a key update).
    if (!flush_relay()) return false;
    if (plain_end_ > before) needs_more_plain_ = false;
    return true;
  }

  // Whether received records wait in the TLS buffers or in the library.
  bool tls_input_left() const {
    return tls_.in_end > tls_.in_begin || SSL_has_pending(ssl_.get()) == 1;
  }

  // One read of the relay's socket into the TLS buffers; false when there is nothing to read
  // now (a wait is under way) or the session ended.
  bool read_relay() {
    if (relay_drained_) return false;
    if (tls_.in_begin > 0) {
      std::memmove(tls_.in.data(), tls_.in.data() + tls_.in_begin, tls_.in_end - tls_.in_begin);
      tls_.in_end -= tls_.in_begin;
      tls_.in_begin = 0;
    }
    const size_t room = std::min(kRelayReadBytes, tls_.in.size() - tls_.in_end);
    const ssize_t n = ::recv(relay_.native_handle(), tls_.in.data() + tls_.in_end, room, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      relay_drained_ = true;
      return false;
    }
    if (n <= 0) return fail();
    tls_.in_end += static_cast<size_t>(n);
    // A short read emptied the socket: whatever arrives later signals the wait to come.
    if (static_cast<size_t>(n) < room) relay_drained_ = true;
    return true;
  }

  void wait_relay_readable() {
    if (relay_read_waiting_ || stopped_) return;
    relay_read_waiting_ = true;
    relay_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->relay_read_waiting_ = false;
      if (self->stopped_) return;
      if (ec) return self->stop();
      self->relay_drained_ = false;
      self->pump_relay();
    });
  }

  // Takes the complete frames of the decrypted bytes; true when one was taken, false when more
  // bytes are needed, the session waits or ended.
  bool take_frames() {
    if (local_out_.size() > local_sent_) return false;
    const auto* at = reinterpret_cast<const uint8_t*>(plain_.data() + plain_begin_);
    const size_t size = plain_end_ - plain_begin_;
    needs_more_plain_ = true;
    if (size < 2) return false;
    const bool fin = (at[0] & 0x80) != 0;
    const uint8_t opcode = at[0] & 0x0F;
    // No extension was negotiated, and a server never masks: either is a protocol fault, as
    // is a reserved opcode or a control frame that is fragmented or longer than 125 bytes.
    if ((at[0] & 0x70) != 0 || (at[1] & 0x80) != 0) return fail();
    uint64_t length = at[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (size < 4) return false;
      length = (uint64_t{at[2]} << 8) | at[3];
      if (length < 126) return fail();
      header = 4;
    } else if (length == 127) {
      if (size < 10) return false;
      length = 0;
      for (size_t i = 2; i < 10; ++i) length = (length << 8) | at[i];
      if (length < 65536 || (length >> 63) != 0) return fail();
      header = 10;
    }
    const bool control = (opcode & 0x8) != 0;
    if (control) {
      if (opcode != kClose && opcode != kPing && opcode != kPong) return fail();
      if (!fin || length > 125) return fail();
    } else {
      if (opcode != kContinuation && opcode != kText && opcode != kBinary) return fail();
      if ((opcode == kContinuation) != in_message_) return fail();
      // Nothing of a text message reaches the client (kExpectedBinaryFrames), nor of one
      // larger than the bound, which its first frame header can already tell.
      if (opcode == kText) return fail();
      if (length > kMaxRelayMessageBytes - message_.size()) return fail();
    }
    if (size - header < length) return false;
    needs_more_plain_ = false;
    const char* payload = plain_.data() + plain_begin_ + header;
    const size_t payload_size = static_cast<size_t>(length);
    last_heard_ = Clock::now();
    if (control) {
      // A Close message ends the pump at once, even while a send is still under way.
      if (opcode == kClose) return fail();
      if (opcode == kPing) {
        // The pong goes out behind whatever the relay's output holds, as one frame.
        pong_due_ = relay_output_pending();
        if (pong_due_) return false;
        if (!send_frame(kPong, payload, payload_size)) return false;
      }
      plain_begin_ += header + payload_size;
      return true;
    }
    message_.append(payload, payload_size);
    plain_begin_ += header + payload_size;
    in_message_ = !fin;
    if (fin) {
      local_out_.swap(message_);
      message_.clear();
      local_sent_ = 0;
      flush_local();
    }
    return !stopped_;
  }

  bool fail() {
    stop();
    return false;
  }

  // Writes what the client is owed; on a full socket the local write limit runs until it is
  // written.
  void flush_local() {
    while (local_sent_ < local_out_.size()) {
      const ssize_t n = ::send(local_.native_handle(), local_out_.data() + local_sent_,
                               local_out_.size() - local_sent_, MSG_NOSIGNAL);
      if (n > 0) {
        local_sent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto self = shared_from_this();
        // The limit runs from the first write that waits until the message is written.
        if (!local_write_limit_.armed())
          local_write_limit_.arm(context_->timings.local_write, [self] { self->stop(); });
        if (local_write_waiting_) return;
        local_write_waiting_ = true;
        local_.async_wait(tcp::socket::wait_write, [self](beast::error_code ec) {
          self->local_write_waiting_ = false;
          if (self->stopped_) return;
          if (ec) return self->stop();
          self->flush_local();
          if (!self->stopped_ && self->local_sent_ == self->local_out_.size()) self->pump_relay();
        });
        return;
      }
      return stop();
    }
    local_write_limit_.disarm();
    local_out_.clear();
    local_sent_ = 0;
  }

  // Client to relay: every read is forwarded at once as one binary message, while the relay's
  // output has room. As on the relay's side, an emptied socket is waited on once what it gave
  // is sent.
  void pump_local() {
    if (phase_ != Phase::Open) return;
    while (!stopped_ && !relay_output_pending() && !local_drained_) {
      const ssize_t n = ::recv(local_.native_handle(), to_relay_.data(), to_relay_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        local_drained_ = true;
        break;
      }
      if (n <= 0) return stop();
      // A short read emptied the socket: whatever arrives later signals the wait to come.
      if (static_cast<size_t>(n) < to_relay_.size()) local_drained_ = true;
      if (!send_frame(kBinary, to_relay_.data(), static_cast<size_t>(n))) return;
    }
    if (local_drained_) wait_local_readable();
  }

  void wait_local_readable() {
    if (local_read_waiting_ || stopped_) return;
    local_read_waiting_ = true;
    local_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->local_read_waiting_ = false;
      if (self->stopped_) return;
      if (ec) return self->stop();
      self->local_drained_ = false;
      self->pump_local();
    });
  }

  // One masked frame, as a client sends it, through the TLS to the relay's socket; false when
  // the session ended.
  bool send_frame(Opcode opcode, const char* payload, size_t size) {
    if (size > kLocalReadBytes) return fail();
    uint8_t header[kMaxFrameHeaderBytes];
    size_t header_size = 2;
    header[0] = static_cast<uint8_t>(0x80 | opcode);
    if (size < 126) {
      header[1] = static_cast<uint8_t>(0x80 | size);
    } else if (size <= 0xFFFF) {
      header[1] = 0x80 | 126;
      header[2] = static_cast<uint8_t>(size >> 8);
      header[3] = static_cast<uint8_t>(size);
      header_size = 4;
    } else {
      header[1] = 0x80 | 127;
      for (size_t i = 0; i < 8; ++i)
        header[2 + i] = static_cast<uint8_t>(uint64_t{size} >> (56 - 8 * i));
      header_size = 10;
    }
    uint32_t key = 0;
    while (key == 0) key = mask_source_();
    std::memcpy(header + header_size, &key, 4);
    std::memcpy(frame_.data(), header, header_size + 4);
    char* out = frame_.data() + header_size + 4;
    if (size > 0) std::memcpy(out, payload, size);
    // Eight bytes at a time: the mask repeats every four, and the words start at multiples of
    // eight.
    const uint64_t key8 = (uint64_t{key} << 32) | key;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t word;
      std::memcpy(&word, out + i, 8);
      word ^= key8;
      std::memcpy(out + i, &word, 8);
    }
    const auto* mask = reinterpret_cast<const uint8_t*>(&key);
    for (; i < size; ++i) out[i] = static_cast<char>(out[i] ^ mask[i & 3]);
    frame_size_ = header_size + 4 + size;
    if (!tls_write(frame_.data(), frame_size_)) {
      stop();
      return false;
    }
    return flush_relay();
  }

  bool tls_write(const char* data, size_t size) {
    return SSL_write(ssl_.get(), data, static_cast<int>(size)) == static_cast<int>(size);
  }

  bool relay_output_pending() const { return tls_.out.size() > tls_.out_sent; }

  // Sends what the TLS produced; on a full socket the send limit runs until it is sent. False
  // when the session ended.
  bool flush_relay() {
    while (relay_output_pending()) {
      const ssize_t n = ::send(relay_.native_handle(), tls_.out.data() + tls_.out_sent,
                               tls_.out.size() - tls_.out_sent, MSG_NOSIGNAL);
      if (n > 0) {
        tls_.out_sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto self = shared_from_this();
        // The limit runs from the first write that waits until everything due is sent.
        if (phase_ == Phase::Open && !send_limit_.armed())
          send_limit_.arm(context_->timings.send, [self] { self->stop(); });
        if (relay_write_waiting_) return true;
        relay_write_waiting_ = true;
        relay_.async_wait(tcp::socket::wait_write, [self](beast::error_code ec) {
          self->relay_write_waiting_ = false;
          if (self->stopped_) return;
          if (ec) return self->stop();
          if (!self->flush_relay() || self->relay_output_pending()) return;
          self->pump_relay();
          self->pump_local();
        });
        return true;
      }
      stop();
      return false;
    }
    send_limit_.disarm();
    tls_.out.clear();
    tls_.out_sent = 0;
    pinging_ = false;
    pong_due_ = false;
    return true;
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
        if (!self->send_frame(kPing, nullptr, 0)) return;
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
  tcp::socket relay_;
  tcp::resolver resolver_;
  Watchdog connect_limit_;
  Watchdog send_limit_;  // messages, pings and pongs alike
  Watchdog local_write_limit_;
  asio::steady_timer keepalive_;
  TlsBuffers tls_;  // before the TLS object, whose buffers they are
  std::unique_ptr<SSL, SslFree> ssl_;
  Phase phase_ = Phase::Tls;
  websocket::detail::sec_ws_key_type key_;
  std::optional<http::response_parser<http::empty_body>> upgrade_parser_;
  websocket::detail::generator mask_source_ = websocket::detail::make_prng(true);
  // Decrypted bytes from the relay not yet taken: [plain_begin_, plain_end_).
  std::vector<char> plain_ = std::vector<char>(kRelayPlainBytes);
  size_t plain_begin_ = 0;
  size_t plain_end_ = 0;
  bool needs_more_plain_ = false;
  std::string message_;  // the relay message being assembled
  bool in_message_ = false;
  std::string local_out_;  // the whole message owed to the client
  size_t local_sent_ = 0;
  std::array<char, kLocalReadBytes> to_relay_{};
  // The frame being sent: at most one client read or a control payload, with its header.
  std::array<char, kLocalReadBytes + kMaxFrameHeaderBytes> frame_{};
  size_t frame_size_ = 0;
  bool relay_drained_ = false;
  bool local_drained_ = false;
  bool relay_read_waiting_ = false;
  bool relay_write_waiting_ = false;
  bool local_read_waiting_ = false;
  bool local_write_waiting_ = false;
  Clock::time_point last_heard_{};
  bool pinging_ = false;
  bool pong_due_ = false;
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
