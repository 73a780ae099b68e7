/*
 * Wraps IPv4 stream sockets for local connections. A listener is made by bind, which leaves it
 * non-blocking, and accept polls it before taking a connection, sorting failures by what the
 * caller can do next. The accepted TcpConnection has no time limits until set_timeouts is called,
 * and those limits need a blocking socket. Calls interrupted by a signal are repeated in reads and
 * writes, while accept hands control back to its caller.
 */
#include "platform/loopback_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace vantor::platform {

namespace {

// A zero timeval means no time-out at all to SO_RCVTIMEO and SO_SNDTIMEO, so zero, negative and
// sub-millisecond limits are raised to 1 ms. A limit of 1500 ms becomes 1 s and 500000 µs.
timeval to_timeval(std::chrono::milliseconds limit) {
  if (limit < std::chrono::milliseconds(1)) limit = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return tv;
}

bool is_loopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

Result<UniqueFd> open_tcp_socket() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail_errno();
  return fd;
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

Status TcpConnection::set_blocking() {
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0) return fail_errno();
  // Clears just this one flag and writes the others back. On a non-blocking socket recv and send
  // would fail with EAGAIN at once, whatever set_timeouts had set.
  if (::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) return fail_errno();
  return {};
}

Status TcpConnection::set_timeouts(std::chrono::milliseconds receive,
                                   std::chrono::milliseconds send) {
  timeval rcv = to_timeval(receive);
  timeval snd = to_timeval(send);
  // The limits apply to each recv or send call, not to a whole transfer. If the second option
  // fails, the first stays in force.
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) < 0) return fail_errno();
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) < 0) return fail_errno();
  return {};
}

Result<size_t> TcpConnection::read_some(std::span<char> out) {
  for (;;) {
    ssize_t n = ::recv(fd_.get(), out.data(), out.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    // The repeated recv starts with the full time-out again.
    if (errno == EINTR) continue;
    return fail_errno();
  }
}

Status TcpConnection::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would end the process by default.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // send may take just part of the data: if it takes 4 of 10 bytes, the loop goes on with the
    // other 6. After an error some bytes may already have been sent, and the caller is not told
    // how many.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

void TcpConnection::shutdown_both() noexcept {
  // The descriptor stays open, so its number cannot be reused for another file while a second
  // thread is still reading from it. Releasing it is left to close().
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

Result<LoopbackListener> LoopbackListener::bind(uint16_t port) {
  VANTOR_TRY(UniqueFd fd, open_tcp_socket());
  const sockaddr_in addr = loopback_address(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0)
    return fail_errno();
  if (::listen(fd.get(), SOMAXCONN) < 0) return fail_errno();
  int flags = ::fcntl(fd.get(), F_GETFL);
  // A connection that poll reported can be gone before accept4 runs; a blocking listener would
  // then hang past the caller's limit.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return fail_errno();
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // Reads the port back from the socket, since with a requested port of 0 the number is known only
  // after the bind.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) < 0) return fail_errno();
  LoopbackListener listener;
  listener.fd_ = std::move(fd);
  listener.port_ = ntohs(bound.sin_port);
  return listener;
}

std::string LoopbackListener::address_text() const { return fmt::format("127.0.0.1:{}", port_); }

std::expected<std::optional<LoopbackListener::Accepted>, LoopbackListener::AcceptError>
LoopbackListener::accept(std::chrono::milliseconds wait) {
  pollfd p{.fd = fd_.get(), .events = POLLIN, .revents = 0};
  // A negative wait makes poll wait without limit, and 0 just looks.
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    // A signal during the wait looks like an expired wait to the caller, and may come before the
    // time is up.
    if (errno == EINTR) return std::optional<Accepted>();
    return std::unexpected(AcceptError{AcceptFailure::Fatal, ErrorChain::last_os_error()});
  }
  if (ready == 0) return std::optional<Accepted>();
  // Large enough for either address family, which is_loopback then tells apart by ss_family.
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because later calls may change errno.
    int code = errno;
    switch (code) {
      // The two names are usually the same number, and a switch with two equal case labels does
      // not compile, hence the condition around the second.
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return std::optional<Accepted>();
      case ECONNABORTED:
      case EINTR:
      case EPROTO:
        return std::unexpected(AcceptError{AcceptFailure::Transient, ErrorChain::os(code)});
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return std::unexpected(AcceptError{AcceptFailure::Exhausted, ErrorChain::os(code)});
      default:
        return std::unexpected(AcceptError{AcceptFailure::Fatal, ErrorChain::os(code)});
    }
  }
  Accepted accepted{TcpConnection(UniqueFd(fd)), is_loopback(peer)};
  return std::optional<Accepted>(std::move(accepted));
}

Result<TcpConnection> connect_loopback(uint16_t port) {
  VANTOR_TRY(UniqueFd fd, open_tcp_socket());
  const sockaddr_in addr = loopback_address(port);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    return fail_errno();
  }
  // The socket was created blocking, so set_blocking is not needed before reading or writing;
  // set_timeouts still is if the waits are to be limited.
  return TcpConnection(std::move(fd));
}

}  // namespace vantor::platform
