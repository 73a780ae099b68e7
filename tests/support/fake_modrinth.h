#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/modrinth/client.h"
#include "records/json_value.h"
#include "support/fake_https_server.h"

namespace vantor::test {

// One scripted answer, served instead of the API's own for the next request of its path.
struct ScriptedAnswer {
  ScriptedAnswer(int status = 200, std::string body = {},
                 std::vector<std::pair<std::string, std::string>> headers = {},
                 bool chunked = false, std::function<void()> before = {})
      : status(status), body(std::move(body)), headers(std::move(headers)), chunked(chunked),
        before(std::move(before)) {}
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent without Content-Length (chunked).
  bool chunked = false;
  // Runs on the server's thread before the answer (to stall, say).
  std::function<void()> before;
};

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string body;
  game::modrinth::Instant at;  // by the fake's clock
};

// The Modrinth API and CDN on one loopback server, answering as the service does: search,
// projects by id or slug, a project's versions (filtered by loaders and game_versions),
// versions, bulk projects and the hash lookup. Every answer carries the rate-limit headers;
// a spent budget answers 429.
class FakeModrinth {
 public:
  FakeModrinth();
  ~FakeModrinth();

  // A project document; served under its id and its slug.
  void add_project(const std::string& json);
  // A JSON array of version documents of one project; each also serves version/{id} and the
  // hash lookup of its files' sha512.
  void add_versions(const std::string& project_id, const std::string& json);
  // Answers for the next requests of a path ("/v2/project/x"), in order.
  void script(const std::string& path, ScriptedAnswer answer);
  // A file served on the CDN host under its path ("/data/<project>/versions/<version>/<file>").
  void serve_file(const std::string& path, std::shared_ptr<const std::string> bytes);
  // Requests left in the current rate-limit window.
  void set_budget(int remaining);
  // The clock that stamps the request log.
  void set_clock(std::function<game::modrinth::Instant()> clock);

  std::vector<LoggedRequest> log() const;
  size_t count(const std::string& path) const;
  // connect-to overrides for the API and CDN hosts.
  std::vector<std::string> connect_to() const;
  // Client options that reach only this fake, with the given state and clock.
  game::modrinth::ModrinthClientOptions options(
      std::shared_ptr<game::modrinth::ModrinthRequestState> state,
      std::optional<game::modrinth::ModrinthClock> clock = std::nullopt) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void answer_api(const httplib::Request& req, httplib::Response& res, const std::string& path);
  void rate_headers(httplib::Response& res);

  FakeHttpsServer server_;
  mutable std::mutex mutex_;
  std::function<game::modrinth::Instant()> clock_;
  std::map<std::string, records::JsonValue> projects_;      // by id
  std::map<std::string, std::string> slugs_;                 // slug -> id
  std::map<std::string, std::vector<records::JsonValue>> versions_;  // by project id
  std::map<std::string, records::JsonValue> version_by_id_;
  std::map<std::string, std::string> version_by_sha512_;     // digest -> version id
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, std::shared_ptr<const std::string>> cdn_files_;
  std::vector<LoggedRequest> log_;
  int remaining_ = 300;
};

}  // namespace vantor::test
