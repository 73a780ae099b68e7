#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace vantor::test {

// Paths of the test CA and the server certificate made at configure time.
std::string test_ca_file();
std::string test_server_cert_file();
std::string test_server_key_file();

// An HTTPS server on 127.0.0.1 with the test certificate (which names the real service
// hosts). Register handlers on server() before start(); point the client at it with a
// connect-to override "HOST=127.0.0.1:port".
class FakeHttpsServer {
 public:
  FakeHttpsServer();
  ~FakeHttpsServer();
  httplib::SSLServer& server() { return *server_; }
  // Binds a free loopback port and serves on a background thread.
  void start();
  void stop();
  int port() const { return port_; }
  // "HOST=127.0.0.1:PORT"
  std::string connect_to(const std::string& host) const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantor::test
