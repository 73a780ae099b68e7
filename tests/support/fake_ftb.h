#pragma once

// A loopback FTB modpack API (and the CurseForge edge host for pack files): documents by
// path below the public API base, scripted failures, and a count of requests per path.

#include <map>
#include <mutex>
#include <string>

#include "game/download/http_client.h"
#include "support/fake_https_server.h"

namespace vantor::test {

class FtbFake {
 public:
  // Every path is below /v1/modpacks/public on the API host.
  static constexpr std::string_view kApiPrefix = "/v1/modpacks/public";

  FtbFake();
  ~FtbFake();
  FtbFake(const FtbFake&) = delete;
  FtbFake& operator=(const FtbFake&) = delete;

  // A document at a path below the API prefix ("/modpack/7").
  void document(const std::string& path, std::string body, int status = 200);
  // A file of the edge host at its path.
  void file(const std::string& path, std::string bytes);
  // Requests of a path below the API prefix so far.
  int requests(const std::string& path) const;
  // Requests of a file of the edge host so far.
  int file_requests(const std::string& path) const;
  game::download::HttpTestOptions options() const;

 private:
  struct Answer {
    std::string body;
    int status = 200;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Answer> documents_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> counts_;
  std::map<std::string, int> file_counts_;
  FakeHttpsServer server_;
};

// `{"status":"success", ...members}` from the members' JSON text.
std::string ftb_success(const std::string& members);

}  // namespace vantor::test
