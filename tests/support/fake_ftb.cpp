/*
 * Answers GETs for two host names from in-memory maps: edge host requests are looked up among the
 * registered files, the others among JSON documents after the API prefix is cut off. One mutex
 * guards maps and counters and is held for the whole handler, so tests may register answers while
 * the server runs. Clients reach it through options(), which maps both host names to the loopback
 * server.
 */
#include "support/fake_ftb.h"

namespace vantor::test {

FtbFake::FtbFake() {
  server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string host = req.get_header_value("Host");
    if (host.starts_with("edge.forgecdn.net")) {
      // Counted before the lookup, so requests answered with 404 count as well.
      ++file_counts_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
      return;
    }
    std::string path = req.path;
    if (!path.starts_with(kApiPrefix)) {
      res.status = 404;
      return;
    }
    path.erase(0, kApiPrefix.size());
    if (!req.params.empty()) {
      path += "?";
      bool first = true;
      // httplib keeps parameters in a map sorted by name, so a document must be registered with
      // its query in that order: a request for ?b=2&a=1 is looked up as ?a=1&b=2.
      for (const auto& [key, value] : req.params) {
        path += (first ? "" : "&") + key + "=" + value;
        first = false;
      }
    }
    ++counts_[path];
    auto it = documents_.find(path);
    if (it == documents_.end()) {
      res.status = 404;
      res.set_content(R"({"status":"error","message":"Not found"})", "application/json");
      return;
    }
    res.status = it->second.status;
    // The target lies outside kApiPrefix, so a client that follows the redirect gets a 404 and
    // leaves counts_ unchanged.
    if (it->second.status >= 300 && it->second.status < 400)
      res.set_header("Location", "https://api.feed-the-beast.com/elsewhere");
    res.set_content(it->second.body, "application/json");
  });
  server_.start();
}

FtbFake::~FtbFake() { server_.stop(); }

void FtbFake::document(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  documents_[path] = Answer{std::move(body), status};
}

void FtbFake::file(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(bytes);
}

int FtbFake::file_requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = file_counts_.find(path);
  return it == file_counts_.end() ? 0 : it->second;
}

int FtbFake::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

game::download::HttpTestOptions FtbFake::options() const {
  game::download::HttpTestOptions options;
  options.extra_ca_file = test_ca_file();
  for (const char* host : {"api.feed-the-beast.com", "edge.forgecdn.net"})
    options.connect_to.push_back(server_.connect_to(host));
  return options;
}

std::string ftb_success(const std::string& members) {
  return members.empty() ? R"({"status":"success"})" : R"({"status":"success",)" + members + "}";
}

}  // namespace vantor::test
