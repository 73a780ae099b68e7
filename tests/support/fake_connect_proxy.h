#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

// A plain HTTP proxy on 127.0.0.1 that answers CONNECT and tunnels every connection to one
// loopback port (whatever host the client asked for), recording what each CONNECT carried.
class FakeConnectProxy {
 public:
  explicit FakeConnectProxy(int target_port);
  ~FakeConnectProxy();
  FakeConnectProxy(const FakeConnectProxy&) = delete;
  FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;

  struct Connect {
    std::string request_line;         // "CONNECT host:443 HTTP/1.1"
    std::string proxy_authorization;  // the header's value, empty when absent
  };
  std::vector<Connect> connects() const;

 private:
  void accept_loop();
  void tunnel(int client);

  int target_port_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Connect> connects_;
  std::vector<std::thread> tunnels_;
  std::thread acceptor_;
};

}  // namespace vantor::test
