/*
 * Accepts loopback connections on one thread and gives each client its own tunnel thread, which
 * reads the CONNECT head, records it, connects to the fixed target port and copies bytes both
 * ways. The recorded requests are shared with the test thread and guarded by the mutex. The thread
 * list is touched by the acceptor while it runs and by the destructor only after joining it, so it
 * needs no lock.
 */
#include "support/fake_connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vantor::test {

namespace {
// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into an error return, where SIGPIPE would by default end the whole test process.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Starts after the first line break, so the request line is never taken for a header. Names match
// without regard to case, and the first match wins.
std::string header_value(const std::string& head, const std::string& name) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t colon = head.find(':', pos);
    size_t eol = head.find("\r\n", pos);
    if (colon == std::string::npos || eol == std::string::npos || colon > eol) continue;
    std::string key = head.substr(pos, colon - pos);
    if (strcasecmp(key.c_str(), name.c_str()) != 0) continue;
    std::string value = head.substr(colon + 1, eol - colon - 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return {};
}
}  // namespace

FakeConnectProxy::FakeConnectProxy(int target_port) : target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::pipe(wake_pipe_) != 0) throw std::runtime_error("proxy socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back below, before url() can be
  // called.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("proxy bind");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeConnectProxy::~FakeConnectProxy() {
  stopping_ = true;
  // The byte is never read, so the pipe stays readable and one write wakes the acceptor and every
  // relay loop. The acceptor is joined first because it is what adds to tunnels_.
  char b = 1;
  (void)!::write(wake_pipe_[1], &b, 1);
  acceptor_.join();
  for (auto& t : tunnels_) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeConnectProxy::Connect> FakeConnectProxy::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

void FakeConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    tunnels_.emplace_back([this, client] { tunnel(client); });
  }
}

void FakeConnectProxy::tunnel(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(client);
      return;
    }
    head.append(buffer, static_cast<size_t>(n));
  }
  {
    // Recorded before the upstream connect, so a CONNECT answered with 502 is listed too.
    std::lock_guard lock(mutex_);
    connects_.push_back(
        {head.substr(0, head.find("\r\n")), header_value(head, "Proxy-Authorization")});
  }
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(target_port_));
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    static const char kBad[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client, kBad, sizeof kBad - 1);
    ::close(client);
    if (upstream >= 0) ::close(upstream);
    return;
  }
  static const char kOk[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  send_all(client, kOk, sizeof kOk - 1);
  // Bytes after the CONNECT head belong to the tunnel.
  size_t end = head.find("\r\n\r\n") + 4;
  if (end < head.size()) send_all(upstream, head.data() + end, head.size() - end);
  while (!stopping_) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) <= 0) continue;
    if (fds[2].revents) break;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // End of stream or an error on either side ends both directions; a half-closed connection is
      // not kept open.
      if (n <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<size_t>(n))) closed = true;
    }
    if (closed) break;
  }
  ::close(client);
  ::close(upstream);
}

}  // namespace vantor::test
