// 1 KiB round trips through the relay bridge to a loopback echo relay, against the same round
// trips over a direct TLS WebSocket sent through one plain forwarding process to that relay:
// both sides add one local hop, the bridge its own (plain loopback in, TLS WebSocket out), the
// reference a copy of the same TLS stream. The relay, the bridge and the forwarder each run in
// a process of their own, forked before any thread; the round trips are driven from this one.
// CPU time is this process's and the hop's, the relay's counting on neither side. Goal: the
// bridge at most as costly as the forwarder, in wall and in CPU time.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <cstring>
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

bool read_exact(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_exact(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_text(int fd, const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  return write_exact(fd, &size, sizeof size) && write_exact(fd, text.data(), text.size());
}

std::string read_text(int fd) {
  uint32_t size = 0;
  if (!read_exact(fd, &size, sizeof size) || size > 4096) return {};
  std::string text(size, '\0');
  return read_exact(fd, text.data(), size) ? text : std::string();
}

// A process of its own running `body(in, out)`: `in` is what this process writes it, closed
// when it should end; `out` what it answers.
struct Child {
  pid_t pid = -1;
  int to = -1, from = -1;
};

template <class Body>
Child fork_child(Body body) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe");
  Child child;
  child.pid = ::fork();
  if (child.pid < 0) throw std::runtime_error("fork");
  if (child.pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    body(down[0], up[1]);
    std::_Exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  child.to = down[1];
  child.from = up[0];
  return child;
}

void end_child(Child& child) {
  ::close(child.to);
  ::close(child.from);
  ::waitpid(child.pid, nullptr, 0);
}

void wait_for_end(int in) {
  char byte;
  while (::read(in, &byte, 1) > 0) {
  }
}

// The echo relay; answers its port.
void relay_process(int in, int out) {
  vantor::test::FakeRelay relay(vantor::test::RelayBehaviour::Echo);
  const uint16_t port = relay.port();
  if (!write_exact(out, &port, sizeof port)) return;
  wait_for_end(in);
}

// The bridge to the relay whose port it is given; answers the bridge's value.
void bridge_process(int in, int out) {
  uint16_t relay_port = 0;
  if (!read_exact(in, &relay_port, sizeof relay_port)) return;
  vantor::norvale_transport::RelayTestOptions options;
  options.extra_ca_file = vantor::test::test_ca_file();
  options.connect_to = {"localhost=127.0.0.1:" + std::to_string(relay_port)};
  auto bridge = vantor::norvale_transport::detail::start_relay_bridge_for_test(options);
  if (!write_text(out, bridge ? bridge->value() : std::string())) return;
  wait_for_end(in);
}

int loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// The reference hop: a plain forwarder, one connection, one thread, one poll loop copying
// each side's bytes to the other as they come, as `socat TCP-LISTEN TCP` does; answers the
// port it listens on.
void forwarder_process(int in, int out) {
  uint16_t relay_port = 0;
  if (!read_exact(in, &relay_port, sizeof relay_port)) return;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  const uint16_t port = ntohs(address.sin_port);
  if (!write_exact(out, &port, sizeof port)) return;
  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int relay = loopback_socket();
  const sockaddr_in to = loopback_address(relay_port);
  if (client < 0 || ::connect(relay, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return;
  pollfd fds[3] = {{client, POLLIN, 0}, {relay, POLLIN, 0}, {in, POLLIN, 0}};
  char buffer[64 * 1024];
  for (;;) {
    if (::poll(fds, 3, -1) < 0) return;
    if (fds[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      if (!fds[side].revents) continue;
      const ssize_t n = ::read(fds[side].fd, buffer, sizeof buffer);
      if (n <= 0 || !write_exact(fds[1 - side].fd, buffer, static_cast<size_t>(n))) return;
    }
  }
}

// The bridge's side: a plain loopback connection to its listener for the relay.
class BridgeSide {
 public:
  explicit BridgeSide(const std::string& value) {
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
  std::optional<vantor::platform::TcpConnection> connection_;
};

// The reference: the same relay over a TLS WebSocket of our own, with the same settings, sent
// to `port` (the forwarder).
class DirectSide {
 public:
  explicit DirectSide(uint16_t port) : tls_(asio::ssl::context::tls_client), ws_(io_, tls_) {
    tls_.load_verify_file(vantor::test::test_ca_file());
    tls_.set_verify_mode(asio::ssl::verify_peer);
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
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

double cpu_clock(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The round trips' wall time, and the CPU time of this process and of the hop's process.
template <class Side>
bench::Sample timed(Side& side, pid_t hop, const std::string& message) {
  clockid_t hop_clock;
  if (clock_getcpuclockid(hop, &hop_clock) != 0) throw std::runtime_error("hop clock");
  const double cpu = cpu_clock(CLOCK_PROCESS_CPUTIME_ID) + cpu_clock(hop_clock);
  bench::Stopwatch watch;
  for (int i = 0; i < kRoundTrips; ++i) side.round_trip(message);
  bench::Sample sample = watch.read();
  sample.cpu = cpu_clock(CLOCK_PROCESS_CPUTIME_ID) + cpu_clock(hop_clock) - cpu;
  return sample;
}

}  // namespace

int main() {
  try {
    // Every process before any thread, so each is a clean copy.
    Child relay = fork_child(relay_process);
    Child bridge_child = fork_child(bridge_process);
    Child forwarder = fork_child(forwarder_process);
    uint16_t relay_port = 0, forwarder_port = 0;
    if (!read_exact(relay.from, &relay_port, sizeof relay_port) ||
        !write_exact(bridge_child.to, &relay_port, sizeof relay_port) ||
        !write_exact(forwarder.to, &relay_port, sizeof relay_port) ||
        !read_exact(forwarder.from, &forwarder_port, sizeof forwarder_port))
      throw std::runtime_error("the relay or the forwarder did not start");
    const std::string value = read_text(bridge_child.from);
    if (value.empty()) throw std::runtime_error("the bridge did not start");
    bench::print_machine();
    {
      BridgeSide bridge(value);
      DirectSide direct(forwarder_port);
      const std::string message(kMessageBytes, 'r');
      // One warm-up of each side: the first TLS records and allocations are not the steady
      // state.
      timed(bridge, bridge_child.pid, message);
      timed(direct, forwarder.pid, message);
      bench::PairedRuns runs(std::to_string(kRoundTrips) + " round trips of 1 KiB, one hop each",
                             "bridge", "forwarder");
      for (int pair = 0; pair < kPairs; ++pair)
        runs.run([&] { return timed(bridge, bridge_child.pid, message); },
                 [&] { return timed(direct, forwarder.pid, message); });
      runs.summary("<= 1.0");
      runs.cpu_goal(1.0);
    }
    end_child(forwarder);
    end_child(bridge_child);
    end_child(relay);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay_bench: %s\n", e.what());
    return 1;
  }
}
