#pragma once

// A loopback Modrinth (API and CDN) for the modpack tests, and packs built from real indexes
// with generated file bytes.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game/download/http_client.h"
#include "game/modpack/modpack_client.h"
#include "game/modpack/records.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack::testing {

inline const std::vector<std::string> kPackHosts = {"api.modrinth.com", "cdn.modrinth.com",
                                                    "objects.githubusercontent.com", "github.com",
                                                    "evil.example"};

// Serves files by path from any of the pack hosts; the API answers are added by each test.
class PackFake {
 public:
  PackFake();
  ~PackFake();
  // Bytes at a (percent-decoded) path of every host.
  void serve(const std::string& path, std::string bytes);
  // A handler of its own for one path, taking precedence over served bytes.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void on(const std::string& path, Handler handler);
  download::HttpTestOptions options() const;
  ModpackClient client(bool ftb = false) const;
  test::FakeHttpsServer& server() { return server_; }
  // Paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
  test::FakeHttpsServer server_;
};

std::string sha512_hex(const std::string& bytes);
std::string sha1_hex(const std::string& bytes);

// The index with every file's bytes generated from its path (small), its sizes and digests
// rewritten to match, and each file served by the fake at its URL path.
Index generated_index(const std::string& fixture, PackFake* fake);
std::string index_text(const Index& index);

}  // namespace vantor::game::modpack::testing
