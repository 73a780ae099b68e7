#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/download/request.h"
#include "support/fake_https_server.h"

namespace vantor::game::loaders::testing {

// The loaders' metadata hosts on one loopback server: documents are registered under their
// real URLs; anything else answers 404.
class FakeLoaderServices {
 public:
  static constexpr const char* kHosts[] = {"meta.fabricmc.net", "files.minecraftforge.net",
                                           "maven.minecraftforge.net", "maven.neoforged.net"};

  FakeLoaderServices() {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string host = req.get_header_value("Host");
      if (const size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
      const std::string url = "https://" + host + req.path;
      std::function<void()> before;
      std::string body;
      bool found = false;
      {
        std::lock_guard lock(mutex_);
        ++counts_[url];
        if (auto hook = hooks_.find(url); hook != hooks_.end()) before = hook->second;
        if (auto doc = documents_.find(url); doc != documents_.end()) {
          body = doc->second;
          found = true;
        }
      }
      if (before) before();
      if (!found) {
        res.status = 404;
        return;
      }
      res.set_content(body, "application/octet-stream");
    });
    server_.start();
  }
  ~FakeLoaderServices() { server_.stop(); }

  void serve(const std::string& url, std::string body) {
    std::lock_guard lock(mutex_);
    documents_[url] = std::move(body);
  }
  void remove(const std::string& url) {
    std::lock_guard lock(mutex_);
    documents_.erase(url);
  }
  // Runs on the server's thread before the answer to `url` is sent.
  void before_answer(const std::string& url, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[url] = std::move(hook);
  }
  size_t request_count(const std::string& url) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(url);
    return found == counts_.end() ? 0 : found->second;
  }

  // A download client that reaches only this server, with one attempt per request.
  download::DownloadClient client(SharedCancelFlag cancel = make_cancel_flag()) const {
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    for (const char* host : kHosts) options.connect_to.push_back(server_.connect_to(host));
    auto client = download::shared_http_client(std::move(cancel), options);
    if (!client) throw std::runtime_error(client.error().full_text());
    client->attempts = 1;
    return *client;
  }

  // A client for which every loader host refuses connections (nothing listens on port 1).
  static download::DownloadClient unreachable_client(SharedCancelFlag cancel = make_cancel_flag()) {
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    for (const char* host : kHosts)
      options.connect_to.push_back(fmt::format("{}=127.0.0.1:1", host));
    auto client = download::shared_http_client(std::move(cancel), options);
    if (!client) throw std::runtime_error(client.error().full_text());
    client->attempts = 1;
    return *client;
  }

 private:
  test::FakeHttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> documents_;
  std::map<std::string, std::function<void()>> hooks_;
  std::map<std::string, size_t> counts_;
};

}  // namespace vantor::game::loaders::testing
