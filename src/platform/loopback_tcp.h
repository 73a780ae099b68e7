#pragma once

// Loopback TCP for the launcher's small local servers: a listener on 127.0.0.1 with a
// system-chosen port, and accepted connections read and written with time limits.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// An accepted connection. Reads and writes block, each for at most the limit given.
class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  bool valid() const { return fd_.valid(); }
  // Switches the socket to blocking mode (an accepted socket may inherit the listener's).
  Status set_blocking();
  // The socket's receive and send time-outs.
  Status set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);
  // Up to out.size() bytes; 0 at the peer's end of stream. A time-out is an error.
  Result<size_t> read_some(std::span<char> out);
  Status write_all(std::span<const char> bytes);
  // Ends both directions at once; a thread blocked in a read returns. Safe from any thread
  // while the connection is open.
  void shutdown_both() noexcept;
  void close() noexcept { fd_ = UniqueFd(); }

 private:
  UniqueFd fd_;
};

// A non-blocking listener bound to 127.0.0.1.
class LoopbackListener {
 public:
  // Binds 127.0.0.1 with the given port (0: the system chooses) and switches to non-blocking.
  static Result<LoopbackListener> bind(uint16_t port = 0);

  uint16_t port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string address_text() const;

  struct Accepted {
    TcpConnection connection;
    bool loopback_peer = false;  // 127.0.0.0/8 or ::1
  };
  enum class AcceptFailure : uint8_t {
    // The peer went away or a signal came in: try again at once.
    Transient,
    // Out of descriptors: try again after a pause.
    Exhausted,
    Fatal,
  };
  struct AcceptError {
    AcceptFailure kind = AcceptFailure::Fatal;
    ErrorChain error{std::string()};
  };
  // Waits at most `wait` for a pending connection; none pending is an empty value.
  std::expected<std::optional<Accepted>, AcceptError> accept(std::chrono::milliseconds wait);

  void close() noexcept { fd_ = UniqueFd(); }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

// A plain loopback client connection for tests and tools: connects to 127.0.0.1:port.
Result<TcpConnection> connect_loopback(uint16_t port);

}  // namespace vantor::platform
