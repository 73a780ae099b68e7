#pragma once

// What the benchmarks that download share: a loopback HTTPS server with the benchmark CA's
// certificate serving bytes from memory, the client options that trust it, and the random
// bytes and digests of what it serves.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#define CPPHTTPLIB_THREAD_POOL_COUNT 32
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "game/download/http_client.h"
#include "game/download/verified_download.h"

namespace bench {

inline std::string digest_hex(vantor::game::download::DigestKind kind, std::string_view bytes) {
  namespace download = vantor::game::download;
  auto digest = download::RunningDigest::start(kind);
  download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return download::finish_digest_hex(digest);
}

// Fills `bytes` with the generator's output, so every slice of it has bytes of its own.
inline void fill_random(std::string& bytes, std::mt19937_64& rng) {
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, std::min<size_t>(8, bytes.size() - i));
  }
}

// The client side's trust: the benchmark CA beside the system's, and `host` sent to the
// loopback server's port.
inline vantor::game::download::HttpTestOptions loopback_options(const std::string& ca_dir,
                                                                std::string_view host, int port) {
  vantor::game::download::HttpTestOptions test;
  test.extra_ca_file = ca_dir + "/ca.pem";
  test.connect_to = {fmt::format("{}=127.0.0.1:{}", host, port)};
  return test;
}

// An HTTPS server on 127.0.0.1 with the certificate of the benchmark CA in `ca_dir`, keeping
// connections alive as long as clients want.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& ca_dir)
      : server_((ca_dir + "/server.pem").c_str(), (ca_dir + "/server.key").c_str()) {
    server_.set_keep_alive_max_count(1000000);
    server_.set_tcp_nodelay(true);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  // Answers GETs of `pattern` with the bytes `find` gives for the request, streamed from
  // memory that must outlive the server, or 404 where it gives none.
  template <class Find>
  void serve(const std::string& pattern, const char* content_type, Find find) {
    server_.Get(pattern, [find, content_type](const httplib::Request& req, httplib::Response& res) {
      const std::optional<std::string_view> bytes = find(req);
      if (!bytes) {
        res.status = 404;
        return;
      }
      res.set_content_provider(
          bytes->size(), content_type,
          [data = bytes->data()](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(data + offset, length);
          });
    });
  }

  // The port it is bound to; serve with listen() in this thread or start() in one of its own.
  int bind() { return server_.bind_to_any_port("127.0.0.1"); }
  void listen() { server_.listen_after_bind(); }

  // Binds and serves on a thread of its own; returns the port once it is running.
  int start() {
    const int port = bind();
    listener_ = std::thread([this] { listen(); });
    while (!server_.is_running()) std::this_thread::yield();
    return port;
  }
  void stop() {
    if (!listener_.joinable()) return;
    server_.stop();
    listener_.join();
  }

 private:
  httplib::SSLServer server_;
  std::thread listener_;
};

// A LoopbackServer in a process of its own, so that its TLS work counts in neither side's CPU
// time and neither side's kept-alive connections hold up the other's. Made before the caller
// starts any thread, so the child is a clean copy; `setup` registers the server's answers in
// the child. Killed and reaped when dropped.
class ServerProcess {
 public:
  template <class Setup>
  ServerProcess(const std::string& ca_dir, Setup setup) {
    int port_pipe[2];
    if (::pipe(port_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      LoopbackServer server(ca_dir);
      setup(server);
      const int port = server.bind();
      if (::write(port_pipe[1], &port, sizeof port) != sizeof port) std::_Exit(1);
      ::close(port_pipe[1]);
      server.listen();
      std::_Exit(0);
    }
    ::close(port_pipe[1]);
    if (::read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(port_pipe[0]);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // 0 when the server did not start.
  int port() const { return port_ > 0 ? port_ : 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace bench
