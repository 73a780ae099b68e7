#include "support/fake_https_server.h"

#include <stdexcept>
#include "test_paths.h"

namespace vantor::test {

namespace {
constexpr size_t kFakeServerThreads = 32;
constexpr time_t kFakeServerTimeoutSeconds = 60;
constexpr size_t kFakeServerKeepAliveRequests = 1000;
}  // namespace

std::string test_ca_file() { return std::string(VANTOR_TEST_CA_DIR) + "/ca.pem"; }
std::string test_server_cert_file() { return std::string(VANTOR_TEST_CA_DIR) + "/server.pem"; }
std::string test_server_key_file() { return std::string(VANTOR_TEST_CA_DIR) + "/server.key"; }

FakeHttpsServer::FakeHttpsServer()
    : server_(std::make_unique<httplib::SSLServer>(test_server_cert_file().c_str(),
                                                   test_server_key_file().c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("test server certificate unusable");
  // Generous limits, so a machine loaded by parallel sanitizer builds never makes the fake
  // drop a connection that a test expects to stand: every kept-alive connection holds one
  // worker, and the download pool keeps up to 16.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kFakeServerThreads); };
  server_->set_read_timeout(kFakeServerTimeoutSeconds, 0);
  server_->set_write_timeout(kFakeServerTimeoutSeconds, 0);
  server_->set_keep_alive_timeout(kFakeServerTimeoutSeconds);
  server_->set_keep_alive_max_count(kFakeServerKeepAliveRequests);
}

FakeHttpsServer::~FakeHttpsServer() { stop(); }

void FakeHttpsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

void FakeHttpsServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeHttpsServer::connect_to(const std::string& host) const {
  return host + "=127.0.0.1:" + std::to_string(port_);
}

}  // namespace vantor::test
