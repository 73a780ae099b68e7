/*
 * Answers GET requests from maps that tests fill by path, and builds pack indexes whose files it
 * can serve. A request is recorded first, then given to a handler registered for its path, then to
 * stored bytes, and otherwise gets a 404. Server threads and the test share the maps and the
 * request list, so access to them goes through one mutex.
 */
#include "pack_test_support.h"

#include <stdexcept>

#include "game/download/url.h"
#include "game/download/verified_download.h"
#include "records/json.h"

namespace vantor::game::modpack::testing {

PackFake::PackFake() {
  server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // The handler is copied out under the lock and called after its release, so it may itself call
    // serve, on or requests; the mutex is not recursive and would deadlock otherwise.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Recorded before any lookup, so requests that end in a 404 count too.
      requests_.push_back(req.get_header_value("Host") + req.path);
      if (auto h = handlers_.find(req.path); h != handlers_.end()) handler = h->second;
    }
    if (handler) return handler(req, res);
    std::lock_guard lock(mutex_);
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("<html>Not Found</html>", "text/html");
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  server_.start();
}

// Stopped while the maps and mutex used by the request handler still exist.
PackFake::~PackFake() { server_.stop(); }

void PackFake::serve(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(bytes);
}

void PackFake::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::vector<std::string> PackFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

download::HttpTestOptions PackFake::options() const {
  download::HttpTestOptions options;
  options.extra_ca_file = test::test_ca_file();
  // Each pack host is routed to this one server, so URLs keep their real host names.
  for (const auto& host : kPackHosts) options.connect_to.push_back(server_.connect_to(host));
  return options;
}

ModpackClient PackFake::client(bool ftb) const {
  auto client = create_modpack_client(false, ftb, options());
  if (!client) throw std::runtime_error(client.error().full_text());
  return *client;
}

namespace {
std::string digest(download::DigestKind kind, const std::string& bytes) {
  auto d = download::RunningDigest::start(kind);
  download::update_digest(d, std::span<const char>(bytes.data(), bytes.size()));
  return download::finish_digest_hex(d);
}
}  // namespace

std::string sha512_hex(const std::string& bytes) { return digest(download::DigestKind::Sha512, bytes); }
std::string sha1_hex(const std::string& bytes) { return digest(download::DigestKind::Sha1, bytes); }

Index generated_index(const std::string& fixture, PackFake* fake) {
  auto index = records::read_json_document<Index>(test::read_fixture(fixture));
  if (!index) throw std::runtime_error(index.error().full_text());
  for (IndexFile& f : index->files) {
    // The content depends only on the path. A ten-character path such as mods/a.jar gives 9 + 10 +
    // 70 = 89 bytes.
    const std::string bytes = "bytes of " + f.path + std::string(f.path.size() * 7, '#');
    f.file_size = bytes.size();
    // Replaces the whole map, so digests from the fixture that no longer match cannot remain.
    f.hashes = {{"sha1", sha1_hex(bytes)}, {"sha512", sha512_hex(bytes)}};
    if (fake) {
      for (const auto& url : f.downloads) {
        auto parsed = download::parse_url(url);
        if (!parsed) throw std::runtime_error("bad fixture URL");
        std::string path;
        for (const auto& seg : parsed->path_segments()) {
          path += '/';
          // Percent-decoding as the server does.
          for (size_t i = 0; i < seg.size(); ++i) {
            // In a%2Bb the two digits become a plus sign, and skipping them resumes at b. A
            // percent sign without two characters after it is kept as it is.
            if (seg[i] == '%' && i + 2 < seg.size()) {
              path += static_cast<char>(std::stoi(seg.substr(i + 1, 2), nullptr, 16));
              i += 2;
            } else {
              path += seg[i];
            }
          }
        }
        // Stored by path alone, so mirrors on different hosts with the same path share one entry.
        fake->serve(path, bytes);
      }
    }
  }
  return *index;
}

std::string index_text(const Index& index) { return records::write_json_pretty(index); }

}  // namespace vantor::game::modpack::testing
