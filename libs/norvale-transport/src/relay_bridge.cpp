/*
 * Runs the control side of a relay bridge on a single thread. `start_bridge` does whatever can
 * fail early on the caller's thread (options, TLS, binding, token) and then hands a
 * `BridgeRuntime` to the bridge thread. There `ControlServer` accepts loopback connections and
 * gives each to a `ControlSession`, which checks the token and URL and answers with the address of
 * a relay listener. Sessions share one `ControlState`, which needs no lock because only that
 * thread touches it once running. `StopSignal` is the one link back from the handle, whose
 * destructor fires it and then joins.
 */
#include "norvale_transport/relay_bridge.h"

#include <openssl/crypto.h>

#include <array>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "core/wipe.h"
#include "game/download/url.h"
#include "norvale_transport/relay_tls.h"
#include "norvale_transport/relay_url.h"
#include "platform/secure_random.h"
#include "platform/thread.h"
#include "records/secret_string.h"
#include "relay_connection.h"

namespace vantor::norvale_transport {

namespace {

using error_code = boost::system::error_code;

// Written out by `hex_token` this becomes 64 characters, the only token length `answer` accepts.
constexpr size_t kTokenBytes = 32;

// What the control connections of one bridge share.
struct ControlState {
  records::SecretString token;
  std::shared_ptr<RelayContext> relay;
  // Normalized relay URL → its loopback listener; it never shrinks while the bridge runs.
  std::map<std::string, tcp::endpoint> table;
  // Taken in the `ControlSession` constructor and given back in `close`, so each session must
  // reach `close` exactly once for the count to stay right.
  size_t control_slots_free = kMaxControlConnections;
};

// One control connection: one request line, one answer line or nothing, within the control
// limit. Refusals close the connection and are otherwise dropped: nothing is logged.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
 public:
  ControlSession(std::shared_ptr<ControlState> state, tcp::socket socket)
      : state_(std::move(state)), socket_(std::move(socket)), limit_(state_->relay->io) {
    // The slot is taken here, not in `start`, right after `take` has seen that one is free; no
    // other handler can run in between.
    --state_->control_slots_free;
  }
  // The request holds the token the client sent, so its text is wiped before the memory is
  // released.
  ~ControlSession() { wipe_string(request_); }

  void start() {
    // The pending handlers own the session. Nothing else keeps it, so it is destroyed once the
    // timer, read and write handlers are all gone.
    auto self = shared_from_this();
    limit_.expires_after(state_->relay->timings.control);
    // The timer runs through the answer as well as the request. Cancelling it in `close` completes
    // this handler with an error, which releases its hold on the session.
    limit_.async_wait([self](error_code ec) {
      if (!ec) self->close();
    });
    // Reserving the full limit up front keeps the string from reallocating while it is read, which
    // would leave unwiped copies of the token behind.
    request_.reserve(kMaxControlRequestBytes);
    // If the buffer fills up with no line feed in it, the read completes with an error and the
    // connection is closed.
    asio::async_read_until(socket_, asio::dynamic_buffer(request_, kMaxControlRequestBytes), '\n',
                           [self](error_code ec, size_t line_end) {
                             // The time limit may have closed the session while a successful read
                             // was already queued, so `closed_` is checked as well as the error.
                             if (ec || self->closed_) return self->close();
                             self->answer(line_end);
                           });
  }

 private:
  void answer(size_t line_end) {
    // `line_end` counts the line feed, so it is at least 1 here and the subtraction cannot wrap.
    // For "ab\n" it is 3, and the line is the first 2 bytes. Bytes received after the line feed
    // are ignored.
    std::string_view line(request_.data(), line_end - 1);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return close();
    std::string_view token = line.substr(0, space);
    const std::string& expected = state_->token.reveal();
    // The lengths are compared first because `CRYPTO_memcmp` reads the given number of bytes from
    // both sides. Its running time does not depend on where the bytes differ, so timing does not
    // tell how much of a guess was right.
    if (token.size() != expected.size() ||
        CRYPTO_memcmp(token.data(), expected.data(), expected.size()) != 0)
      return close();
    // Everything after the first space is the URL. A second space stays part of it and is left for
    // `check_relay_url` to judge.
    auto url = check_relay_url(line.substr(space + 1));
    if (!url) return close();
    auto address = relay_address(*url);
    if (!address) return close();
    // Kept in a member because the asynchronous write only refers to the buffer; a local string
    // would be gone before the write finishes.
    answer_ = address->address().to_string() + ":" + std::to_string(address->port()) + "\n";
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(answer_),
                      [self](error_code, size_t) { self->close(); });
  }

  // The table's listener for the URL, made on first request; none for a ninth URL
  // (kTooManyRelayAddresses) or when no listener can be bound. The runtime is one thread,
  // so lookup and insertion cannot interleave with another request's.
  std::optional<tcp::endpoint> relay_address(const std::string& url) {
    auto& table = state_->table;
    // The lookup comes before the limit, so a URL already in the table is still answered when the
    // table is full.
    if (auto it = table.find(url); it != table.end()) return it->second;
    if (table.size() >= kMaxRelayUrls) return std::nullopt;
    error_code ec;
    tcp::acceptor listener(state_->relay->io);
    // Port 0 lets the system pick a free port; `local_endpoint` below then tells which one.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    listener.open(loopback.protocol(), ec);
    if (!ec) listener.bind(loopback, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    // Read before the listener is moved away. Every failure up to here returns without touching
    // the table, so a later request for the same URL can try again.
    tcp::endpoint bound = listener.local_endpoint(ec);
    if (ec) return std::nullopt;
    serve_relay_listener(state_->relay, url, std::move(listener));
    table.emplace(url, bound);
    return bound;
  }

  void close() {
    // Timer, read and write handlers can each call this. Only the first call counts; otherwise a
    // slot would be given back twice.
    if (closed_) return;
    closed_ = true;
    limit_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    ++state_->control_slots_free;
  }

  std::shared_ptr<ControlState> state_;
  tcp::socket socket_;
  asio::steady_timer limit_;
  std::string request_;
  std::string answer_;
  bool closed_ = false;
};

// Accepts control connections one after another. The pending accept handler holds the server, so
// it lives on after the function that created it returns and goes away with the runtime.
class ControlServer : public std::enable_shared_from_this<ControlServer> {
 public:
  ControlServer(std::shared_ptr<ControlState> state, tcp::acceptor listener)
      : state_(std::move(state)), listener_(std::move(listener)) {}

  void accept() {
    auto self = shared_from_this();
    listener_.async_accept([self](error_code ec, tcp::socket socket) {
      // An accept error ends the bridge's main task, and with it the runtime.
      if (ec) return self->state_->relay->io.stop();
      self->take(std::move(socket));
      self->accept();
    });
  }

 private:
  void take(tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    // A refused socket is simply dropped: its destructor closes the connection when this function
    // returns, and no slot has been taken.
    if (ec || !peer.address().is_loopback()) return;
    if (state_->control_slots_free == 0) return;
    std::make_shared<ControlSession>(state_, std::move(socket))->start();
  }

  std::shared_ptr<ControlState> state_;
  tcp::acceptor listener_;
};

// What the bridge thread owns. The runtime goes last: dropping it drops every task still on
// it, and with them every socket.
struct BridgeRuntime {
  std::unique_ptr<asio::io_context> io;
  std::optional<tcp::acceptor> control;
  std::shared_ptr<ControlState> state;
  // The acceptor and the state refer to the `io_context`, so they go first. Destroying the context
  // then destroys the handlers still queued on it, along with the sessions and sockets they own.
  ~BridgeRuntime() {
    control.reset();
    state.reset();
    io.reset();
  }
};

// The one-shot stop signal between the handle and the bridge thread.
struct StopSignal {
  std::mutex mutex;
  asio::io_context* io = nullptr;
  bool fired = false;

  // Can come before, during or after the run. `fired` covers a thread that has not reached `run`
  // yet, and a null `io` means the runtime is already being torn down and must not be touched.
  void fire() {
    std::lock_guard lock(mutex);
    fired = true;
    if (io) io->stop();
  }
};

void run_relay_bridge_thread(BridgeRuntime& runtime, StopSignal& signal) {
  {
    auto server = std::make_shared<ControlServer>(runtime.state, std::move(*runtime.control));
    runtime.control.reset();
    server->accept();
  }
  // From here on the state is held by the server and its sessions alone, so it is released
  // together with the last of their handlers.
  runtime.state.reset();
  {
    std::lock_guard lock(signal.mutex);
    if (signal.fired) return;
  }
  // Blocks until the context is stopped, by the handle or by an accept error, or has no work left.
  runtime.io->run();
}

// Parses all entries or none: the first bad one sets `status` and returns an empty list, so
// callers must look at `status` and not at the size.
std::vector<ConnectOverride> parse_connect_to(const std::vector<std::string>& entries,
                                              Status& status) {
  std::vector<ConnectOverride> out;
  for (const auto& entry : entries) {
    size_t eq = entry.find('=');
    size_t colon = entry.rfind(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
      status = fail("Bad connect-to entry (HOST=IP:PORT)");
      return {};
    }
    auto ip = game::download::parse_ip_address(entry.substr(eq + 1, colon - eq - 1));
    int port = 0;
    try {
      port = std::stoi(entry.substr(colon + 1));
    } catch (...) {
      // Text that is no number, or is too large for an int, becomes 0 and is refused by the range
      // check below.
      port = 0;
    }
    if (!ip || port <= 0 || port > 65535) {
      status = fail("Bad connect-to entry (HOST=IP:PORT)");
      return {};
    }
    error_code ec;
    auto address = asio::ip::make_address(ip->text(), ec);
    if (ec) {
      status = fail("Bad connect-to entry (HOST=IP:PORT)");
      return {};
    }
    out.push_back({entry.substr(0, eq), tcp::endpoint(address, static_cast<uint16_t>(port))});
  }
  return out;
}

// Each byte gives two digits, high half first: 0xA7 becomes "a7". The reserved size is exact, so
// no partial token is left in an outgrown buffer.
std::string hex_token(const std::array<unsigned char, kTokenBytes>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

}  // namespace

struct RelayBridge::Running {
  records::SecretString value;
  std::shared_ptr<StopSignal> signal;
  // Declared last and so destroyed first: should this struct go away without the handle's
  // destructor, the thread is joined while `signal` still exists.
  std::jthread thread;
};

RelayBridge::RelayBridge(std::unique_ptr<Running> running) : running_(std::move(running)) {}
RelayBridge::RelayBridge(RelayBridge&&) noexcept = default;
RelayBridge& RelayBridge::operator=(RelayBridge&& other) noexcept {
  if (this != &other) {
    // The old bridge moves into a local that is destroyed at the end of the block, so it is
    // stopped and joined before the assignment returns. Without the self check above, assigning a
    // handle to itself would stop its own bridge.
    RelayBridge dropped(std::move(*this));
    running_ = std::move(other.running_);
  }
  return *this;
}

RelayBridge::~RelayBridge() {
  // A moved-from handle owns nothing and has nothing to stop.
  if (!running_) return;
  // The signal must come before the join: the thread ignores its stop token, so nothing else would
  // end the run.
  running_->signal->fire();
  if (running_->thread.joinable()) running_->thread.join();
}

const std::string& RelayBridge::value() const {
  // A moved-from handle gives a reference to this empty string instead of reading through a null
  // pointer.
  static const std::string none;
  return running_ ? running_->value.reveal() : none;
}

Result<RelayBridge> start_bridge(const RelayTestOptions& options, bool test) {
  // Exceptions are turned into errors here and do not reach the caller. `system_error` is caught
  // first because it also derives from `std::exception`, and its code would be lost in the general
  // case.
  try {
    Status status;
    auto connect_to = parse_connect_to(options.connect_to, status);
    if (!status) return std::unexpected(status.error());
    auto tls = test && options.extra_ca_file
                   ? detail::relay_tls_config_trusting(*options.extra_ca_file)
                   : relay_tls_config();
    if (!tls) return std::unexpected(tls.error());

    auto runtime = std::make_unique<BridgeRuntime>();
    runtime->io = std::make_unique<asio::io_context>(1);
    // The context is on the heap, so this reference stays valid when `runtime` is moved into the
    // thread's callable below.
    asio::io_context& io = *runtime->io;

    error_code ec;
    tcp::acceptor control(io);
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    control.open(loopback.protocol(), ec);
    if (!ec) control.bind(loopback, ec);
    // Listening starts before the thread does, so a bind failure reaches the caller and a client
    // may connect as soon as it has the value.
    if (!ec) control.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) control.non_blocking(true, ec);
    if (ec) return fail_os(ec.value());
    const tcp::endpoint bound = control.local_endpoint(ec);
    if (ec) return fail_os(ec.value());

    std::array<unsigned char, kTokenBytes> random{};
    if (!platform::secure_random_bytes(random))
      return fail("The system's random generator gave no bytes");
    std::string token = hex_token(random);
    // `OPENSSL_cleanse` is used because a plain fill of a buffer that is not read again may be
    // optimized away.
    OPENSSL_cleanse(random.data(), random.size());

    auto running = std::make_unique<RelayBridge::Running>();
    std::string value = "127.0.0.1:" + std::to_string(bound.port()) + "/" + token;
    running->value = records::SecretString(std::move(value));
    wipe_string(value);

    auto relay = std::shared_ptr<RelayContext>(
        new RelayContext{io, *tls, options.timings, std::move(connect_to)});
    auto state = std::make_shared<ControlState>();
    state->token = records::SecretString(std::move(token));
    wipe_string(token);
    state->relay = std::move(relay);
    runtime->state = std::move(state);
    runtime->control.emplace(std::move(control));

    running->signal = std::make_shared<StopSignal>();
    // Set before the thread starts, so a stop fired at once already finds the context.
    running->signal->io = &io;
    running->thread = platform::start_named_thread(
        "norvale-wss", [runtime = std::shared_ptr<BridgeRuntime>(std::move(runtime)),
                        signal = running->signal](std::stop_token) {
          try {
            run_relay_bridge_thread(*runtime, *signal);
          } catch (...) {
            // A fault ends the bridge like an accept error: it serves nothing more.
          }
          {
            std::lock_guard lock(signal->mutex);
            // Cleared under the lock before the context is destroyed; a late `fire` then sees null
            // and does not call `stop` on a dead object.
            signal->io = nullptr;
          }
          // Tasks still on the runtime are dropped here, on the bridge thread.
          runtime->io.reset();
        });
    return RelayBridge(std::move(running));
  } catch (const std::system_error& e) {
    return fail_os(e.code().value());
  } catch (const std::exception& e) {
    return fail(std::string("Could not start the relay bridge: ") + e.what());
  }
}

// With `test` false the extra CA file is ignored, and default options mean no address overrides
// and the default time limits.
Result<RelayBridge> start_relay_bridge() { return start_bridge(RelayTestOptions{}, false); }

namespace detail {
Result<RelayBridge> start_relay_bridge_for_test(const RelayTestOptions& options) {
  return start_bridge(options, true);
}
}  // namespace detail

}  // namespace vantor::norvale_transport
