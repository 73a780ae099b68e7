#pragma once

// A loopback fake of the Lumwing service's session side over real TLS: the root metadata
// document, the join, profile lookups, hasJoined and profile relays, skin textures and
// default capes; and of the agent project's artifact service. Every request is recorded with
// its raw target; answers are set per method and target.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_https_server.h"

namespace vantor::test {

inline constexpr const char* kSessionsLumwingHost = "account.lumwing.net";
inline constexpr const char* kAgentArtifactHost = "authlib-injector.yushi.moe";

class FakeLumwingSessions {
 public:
  struct Request {
    std::string method;
    std::string host;
    std::string target;  // path and query as sent
    std::string accept;
    std::string content_type;
    std::string body;
  };
  struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // Runs before the answer, outside the fake's lock: a test holds the request there.
    std::function<void()> hold = nullptr;
    // When not 0: the body (its length declared) goes out this many bytes at a time, one piece
    // every `trickle_every`, and `sent` counts what went out.
    size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{0};
    std::shared_ptr<std::atomic<size_t>> sent = nullptr;
  };

  FakeLumwingSessions();
  void start();
  void stop();
  // "account.lumwing.net=127.0.0.1:PORT" and the same for the artifact host.
  std::string connect_to() const;
  std::string artifact_connect_to() const;

  // The answer to METHOD TARGET (target with its query, as the client sends it); a target
  // without an answer gets 404 with "{}".
  void set_answer(const std::string& method, const std::string& target, Answer answer);
  std::vector<Request> requests() const;
  // The recorded requests whose target starts with `prefix`.
  std::vector<Request> requests_to(const std::string& prefix) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  FakeHttpsServer https_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
};

// A PNG with the signature and an IHDR chunk of the given size (no image data).
std::string png_header(uint32_t width, uint32_t height);
std::string sha256_hex(const std::string& bytes);

}  // namespace vantor::test
