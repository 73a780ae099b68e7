#include "loader_maven_fake.h"

#include <stdexcept>

namespace vantor::test {

namespace {
constexpr const char* kLoaderHosts[] = {"maven.fabricmc.net", "maven.minecraftforge.net",
                                        "maven.neoforged.net"};
}  // namespace

LoaderMavenFake::LoaderMavenFake() {
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    if (const size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    const std::string url = "https://" + host + req.target;
    std::lock_guard lock(mutex_);
    requests_.push_back(url);
    const auto found = files_.find(url);
    if (found == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(found->second, "application/octet-stream");
  });
  server_.start();
}

LoaderMavenFake::~LoaderMavenFake() { server_.stop(); }

void LoaderMavenFake::serve(const std::string& url, std::string body) {
  std::lock_guard lock(mutex_);
  files_[url] = std::move(body);
}

std::vector<std::string> LoaderMavenFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t LoaderMavenFake::request_count(const std::string& url) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const std::string& r : requests_) n += r == url;
  return n;
}

game::download::DownloadClient LoaderMavenFake::client(SharedCancelFlag cancel,
                                                       const FakeGameMirror* mirror) const {
  game::download::HttpTestOptions test;
  test.extra_ca_file = test_ca_file();
  if (mirror) test.connect_to = mirror->connect_to();
  for (const char* host : kLoaderHosts) test.connect_to.push_back(server_.connect_to(host));
  auto client = game::download::shared_http_client(std::move(cancel), test);
  if (!client) throw std::runtime_error(client.error().full_text());
  client->attempts = 1;
  return *client;
}

}  // namespace vantor::test
