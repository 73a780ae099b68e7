/*
 * Serves project, version and search data plus download files from memory, over one TLS server
 * standing for both the API and the CDN host. Tests load JSON fixtures, which are indexed by id,
 * slug and SHA-512. Handling a request logs it, then uses a scripted answer queued for its path if
 * there is one; otherwise the Host header selects a CDN file or the API, where the request budget
 * is checked before answer_api routes it. Tests may change the state while the server runs, so it
 * is guarded by mutex_.
 */
#include "support/fake_modrinth.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "records/json.h"

namespace vantor::test {

namespace {

using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

constexpr std::string_view kApiPrefix = "/v2/";
constexpr std::chrono::milliseconds kFakeConnectTimeout = std::chrono::seconds(80);
constexpr std::chrono::milliseconds kFakeTotalTimeout = std::chrono::seconds(300);

// Throws on malformed text, so a broken fixture fails the test at setup instead of as an odd
// answer later.
JsonValue parse(const std::string& text) {
  auto value = records::read_json_value(text);
  if (!value) throw std::runtime_error(value.error().full_text());
  return std::move(*value);
}

// Accepts null, so the result of find() can be passed straight in; a missing or non-string value
// gives an empty string.
std::string text_of(const JsonValue* value) {
  return value && value->as_string() ? *value->as_string() : std::string();
}

// Entries that are not strings are dropped, and null or a non-array gives an empty list.
std::vector<std::string> strings_of(const JsonValue* value) {
  std::vector<std::string> out;
  if (value && value->as_array())
    for (const auto& item : *value->as_array())
      if (item.as_string()) out.push_back(*item.as_string());
  return out;
}

// The strings of a JSON array given as text.
std::vector<std::string> strings_in(const std::string& text) {
  // Malformed text gives an empty list, which as a filter matches nothing.
  auto value = records::read_json_value(text);
  return value ? strings_of(&*value) : std::vector<std::string>();
}

// False when either list is empty.
bool overlaps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(),
                     [&](const std::string& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

std::string compact(const JsonValue& value) { return records::write_json_compact(value); }

void error_answer(httplib::Response& res, int status, const std::string& error,
                  const std::string& description) {
  JsonObject body;
  body.insert("error", error);
  body.insert("description", description);
  res.status = status;
  res.set_content(compact(JsonValue(std::move(body))), "application/json");
}

// A search hit as the service derives it from a project.
JsonValue hit_of(const JsonValue& project) {
  JsonObject hit;
  // A field the project lacks is left out of the hit rather than written as null.
  auto copy = [&](const char* from, const char* to) {
    if (const JsonValue* v = project.find(from)) hit.insert(to, *v);
  };
  copy("id", "project_id");
  copy("slug", "slug");
  copy("title", "title");
  copy("description", "description");
  hit.insert("author", "someone");
  copy("downloads", "downloads");
  copy("followers", "follows");
  copy("categories", "categories");
  copy("categories", "display_categories");
  copy("game_versions", "versions");
  copy("icon_url", "icon_url");
  copy("project_type", "project_type");
  copy("updated", "date_modified");
  copy("published", "date_created");
  copy("client_side", "client_side");
  copy("server_side", "server_side");
  return JsonValue(std::move(hit));
}

}  // namespace

// The server starts last, once the clock and handlers are in place, because a request may arrive
// immediately.
FakeModrinth::FakeModrinth() : clock_([] { return std::chrono::steady_clock::now(); }) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.server().Get(".*", handler);
  server_.server().Post(".*", handler);
  server_.start();
}

// Ends the server thread before the state its handlers use is destroyed.
FakeModrinth::~FakeModrinth() { server_.stop(); }

void FakeModrinth::add_project(const std::string& json) {
  // Parsed before locking, so a throw leaves the stored projects untouched.
  JsonValue project = parse(json);
  std::lock_guard lock(mutex_);
  const std::string id = text_of(project.find("id"));
  const std::string slug = text_of(project.find("slug"));
  // Slugs point to ids, and the project itself is stored once, under its id. Adding the same id
  // again replaces it.
  if (!slug.empty()) slugs_[slug] = id;
  projects_[id] = std::move(project);
}

// `project_id` must be the project's id, not its slug, because the version route looks the list up
// by id. The JSON must be an array. Repeated calls append to the list.
void FakeModrinth::add_versions(const std::string& project_id, const std::string& json) {
  JsonValue versions = parse(json);
  std::lock_guard lock(mutex_);
  auto& list = versions_[project_id];
  for (const auto& version : *versions.as_array()) {
    const std::string id = text_of(version.find("id"));
    version_by_id_[id] = version;
    if (const JsonValue* files = version.find("files"); files && files->as_array())
      for (const auto& file : *files->as_array())
        if (const JsonValue* hashes = file.find("hashes"))
          if (std::string sha512 = text_of(hashes->find("sha512")); !sha512.empty())
            version_by_sha512_[sha512] = id;
    list.push_back(version);
  }
}

// Answers queue up per path, without the query, and each serves one request. After a scripted 500
// and 503, the third request gets the normal service again.
void FakeModrinth::script(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  scripts_[path].push_back(std::move(answer));
}

void FakeModrinth::serve_file(const std::string& path, std::shared_ptr<const std::string> bytes) {
  std::lock_guard lock(mutex_);
  cdn_files_[path] = std::move(bytes);
}

// Counts API requests that are not scripted; CDN downloads are free. With a budget of 1, the first
// request succeeds and reports 0 remaining, and the next gets 429.
void FakeModrinth::set_budget(int remaining) {
  std::lock_guard lock(mutex_);
  remaining_ = remaining;
}

// The clock runs while mutex_ is held, so it must not wait for another thread that needs the fake.
void FakeModrinth::set_clock(std::function<game::modrinth::Instant()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::vector<LoggedRequest> FakeModrinth::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Compares without the query and includes scripted and refused requests, since logging comes
// before any decision.
size_t FakeModrinth::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(log_.begin(), log_.end(),
                                           [&](const LoggedRequest& r) { return r.path == path; }));
}

// Both names lead to the same port; handle separates them by Host header.
std::vector<std::string> FakeModrinth::connect_to() const {
  return {server_.connect_to("api.modrinth.com"), server_.connect_to("cdn.modrinth.com")};
}

game::modrinth::ModrinthClientOptions FakeModrinth::options(
    std::shared_ptr<game::modrinth::ModrinthRequestState> state,
    std::optional<game::modrinth::ModrinthClock> clock) const {
  game::modrinth::ModrinthClientOptions options;
  options.http.extra_ca_file = test_ca_file();
  options.http.connect_to = connect_to();
  options.state = std::move(state);
  options.clock = std::move(clock);
  // Ten times what a handshake with this fake took on a loaded machine: the deadlines of a test
  // that is not about them never end it. A test of a deadline sets its own.
  options.connect_timeout = kFakeConnectTimeout;
  options.total_timeout = kFakeTotalTimeout;
  return options;
}

// The caller holds mutex_, as remaining_ is read. A negative budget is reported as 0.
void FakeModrinth::rate_headers(httplib::Response& res) {
  res.set_header("X-Ratelimit-Limit", "300");
  res.set_header("X-Ratelimit-Remaining", std::to_string(std::max(remaining_, 0)));
  res.set_header("X-Ratelimit-Reset", "60");
}

void FakeModrinth::handle(const httplib::Request& req, httplib::Response& res) {
  std::optional<ScriptedAnswer> scripted;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(LoggedRequest{req.method, req.target, req.path, req.body, clock_()});
    auto it = scripts_.find(req.path);
    if (it != scripts_.end() && !it->second.empty()) {
      // Taken under the same lock as the log entry, so two simultaneous requests cannot get the
      // same scripted answer.
      scripted = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  if (scripted) {
    // Runs without the lock, so a test can hold this request here while others are served.
    if (scripted->before) scripted->before();
    std::lock_guard lock(mutex_);
    rate_headers(res);
    res.status = scripted->status;
    for (const auto& [name, value] : scripted->headers) {
      // set_header adds to a multimap, so without the erase a scripted rate-limit header would be
      // sent beside the default one.
      res.headers.erase(name);
      res.set_header(name, value);
    }
    if (scripted->chunked) {
      // The provider runs after handle has returned, so it shares ownership of the body.
      auto body = std::make_shared<std::string>(std::move(scripted->body));
      res.set_chunked_content_provider("application/json",
                                       [body](size_t, httplib::DataSink& sink) {
                                         sink.write(body->data(), body->size());
                                         sink.done();
                                         return true;
                                       });
    } else {
      res.set_content(scripted->body, "application/json");
    }
    return;
  }
  std::lock_guard lock(mutex_);
  // A prefix test, because the Host header may end in a port.
  if (req.get_header_value("Host").rfind("cdn.modrinth.com", 0) == 0) {
    auto file = cdn_files_.find(req.path);
    if (file == cdn_files_.end()) return error_answer(res, 404, "not_found", "no such file");
    // Keeps the bytes alive while they are sent, even if serve_file replaces the entry after the
    // lock is gone.
    std::shared_ptr<const std::string> bytes = file->second;
    res.status = 200;
    res.set_content_provider(bytes->size(), "application/java-archive",
                             [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes->data() + offset, length);
                             });
    return;
  }
  // Requests outside the API get their 404 before the budget is touched.
  if (req.get_header_value("Host").rfind("api.modrinth.com", 0) != 0 ||
      !req.path.starts_with(kApiPrefix)) {
    error_answer(res, 404, "not_found", "the requested route does not exist");
    return;
  }
  if (remaining_ <= 0) {
    rate_headers(res);
    error_answer(res, 429, "ratelimit_error", "You are being rate-limited.");
    return;
  }
  // Spent before the headers are written, so they show what is left after this request. Unknown
  // API routes cost one as well.
  --remaining_;
  rate_headers(res);
  answer_api(req, res, req.path.substr(kApiPrefix.size()));
}

// The caller holds mutex_ throughout. `path` comes without the prefix: "/v2/project/abc" arrives
// as "project/abc".
void FakeModrinth::answer_api(const httplib::Request& req, httplib::Response& res,
                              const std::string& path) {
  auto json = [&](const JsonValue& value) {
    res.status = 200;
    res.set_content(compact(value), "application/json");
  };
  // Tries the id first, then the slug. The pointer refers into projects_ and holds only while the
  // lock does.
  auto project_by = [&](const std::string& key) -> const JsonValue* {
    auto it = projects_.find(key);
    if (it == projects_.end()) {
      auto slug = slugs_.find(key);
      if (slug != slugs_.end()) it = projects_.find(slug->second);
    }
    return it == projects_.end() ? nullptr : &it->second;
  };
  std::vector<std::string> parts;
  // "project/abc/version" gives three parts. A trailing slash adds an empty one, so "search/" does
  // not match the search route.
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == path.npos ? path.npos : slash - start));
    if (slash == path.npos) break;
    start = slash + 1;
  }
  if (req.method == "POST" && parts == std::vector<std::string>{"version_files"}) {
    auto body = records::read_json_value(req.body);
    if (!body) return error_answer(res, 400, "invalid_input", "body is not JSON");
    JsonObject out;
    for (const auto& hash : strings_of(body->find("hashes"))) {
      auto it = version_by_sha512_.find(hash);
      // Unknown hashes are left out of the answer, not reported as errors.
      if (it != version_by_sha512_.end()) out.insert(hash, version_by_id_[it->second]);
    }
    return json(JsonValue(std::move(out)));
  }
  if (req.method != "GET") return error_answer(res, 405, "method", "method not allowed");
  if (parts.size() == 1 && parts[0] == "search") {
    std::string type;
    // Facets are an array of arrays of strings: [["project_type:mod"],["versions:1.20"]] sets the
    // type to "mod", 13 being the length of "project_type:". Other facets do not filter here.
    if (auto facets = records::read_json_value(req.get_param_value("facets")))
      if (const JsonArray* groups = facets->as_array())
        for (const auto& group : *groups)
          for (const auto& alternative : strings_of(&group))
            if (alternative.starts_with("project_type:")) type = alternative.substr(13);
    // One page of the matching projects, as the service pages them (no limit: all).
    const uint64_t offset = std::stoull("0" + req.get_param_value("offset"));
    // The leading "0" turns a missing parameter into 0 and leaves a number's value alone, as "020"
    // is read in base ten.
    const uint64_t limit = std::stoull("0" + req.get_param_value("limit"));
    JsonArray hits;
    uint64_t total = 0;
    for (const auto& [id, project] : projects_) {
      if (!type.empty() && text_of(project.find("project_type")) != type) continue;
      // `total` is the position among matches and goes on counting past the page. With offset 2,
      // limit 2 and five matches, positions 2 and 3 are returned and total_hits is 5.
      if (total >= offset && (limit == 0 || total < offset + limit))
        hits.push_back(hit_of(project));
      ++total;
    }
    JsonObject page;
    page.insert("hits", std::move(hits));
    page.insert("offset", offset);
    page.insert("limit", limit);
    page.insert("total_hits", total);
    return json(JsonValue(std::move(page)));
  }
  if (parts.size() == 2 && parts[0] == "project") {
    if (const JsonValue* project = project_by(parts[1])) return json(*project);
    return error_answer(res, 404, "not_found", "The requested item(s) were not found or no authorization to access the requested item(s)");
  }
  if (parts.size() == 3 && parts[0] == "project" && parts[2] == "version") {
    const JsonValue* project = project_by(parts[1]);
    if (!project) return error_answer(res, 404, "not_found", "The requested item(s) were not found or no authorization to access the requested item(s)");
    // Absent and empty differ: without the parameter nothing is filtered, while "[]" matches no
    // version.
    std::optional<std::vector<std::string>> loaders, games;
    if (req.has_param("loaders")) loaders = strings_in(req.get_param_value("loaders"));
    if (req.has_param("game_versions")) games = strings_in(req.get_param_value("game_versions"));
    JsonArray out;
    // Uses the id from the project found, since the request may have named a slug. A project
    // without versions gives an empty array.
    for (const auto& version : versions_[text_of(project->find("id"))]) {
      if (loaders && !overlaps(*loaders, strings_of(version.find("loaders")))) continue;
      if (games && !overlaps(*games, strings_of(version.find("game_versions")))) continue;
      out.push_back(version);
    }
    return json(JsonValue(std::move(out)));
  }
  if (parts.size() == 2 && parts[0] == "version") {
    auto it = version_by_id_.find(parts[1]);
    if (it != version_by_id_.end()) return json(it->second);
    return error_answer(res, 404, "not_found", "The requested item(s) were not found or no authorization to access the requested item(s)");
  }
  if (parts.size() == 1 && parts[0] == "projects") {
    auto ids = records::read_json_value(req.get_param_value("ids"));
    if (!ids || !ids->as_array()) return error_answer(res, 400, "invalid_input", "ids is not a JSON array");
    JsonArray out;
    // Looks up ids alone, not slugs. Results follow the order asked for, and unknown ids are
    // skipped.
    for (const auto& id : strings_of(&ids.value()))
      if (projects_.contains(id)) out.push_back(projects_[id]);
    return json(JsonValue(std::move(out)));
  }
  error_answer(res, 404, "not_found", "the requested route does not exist");
}

}  // namespace vantor::test
