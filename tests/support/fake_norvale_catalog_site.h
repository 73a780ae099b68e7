#pragma once

// The companion catalog site on loopback with the test CA: its index document at
// norvale-mods/index.json, replaceable at any time, and a count of the reads of it. Further
// routes (artifacts, failures) go on server() before start().

#include <mutex>
#include <string>

#include "support/fake_https_server.h"

namespace vantor::test {

class FakeNorvaleCatalogSite {
 public:
  explicit FakeNorvaleCatalogSite(std::string document = R"({"schema":1,"projects":[]})");
  httplib::SSLServer& server() { return fake_.server(); }
  void start() { fake_.start(); }
  // "HOST=127.0.0.1:PORT"
  std::string connect_to(const std::string& host) const { return fake_.connect_to(host); }

  // The document served from now on.
  void serve(std::string document);
  std::string served() const;
  int index_requests() const;

 private:
  mutable std::mutex mutex_;
  std::string document_;
  int index_requests_ = 0;
  // Declared after what its handlers read, so it stops before those go.
  FakeHttpsServer fake_;
};

}  // namespace vantor::test
