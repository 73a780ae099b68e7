/*
 * Provides a fixture in which version records and downloads agree by construction. A
 * PublishedVersion yields both a record, with digests and size computed from its bytes, and a file
 * served at the path named in that record's URL, so a download verifies unless a test asks for a
 * mismatch. publish hands both to the fake server, and the two clients built in the constructor
 * are directed there. Waits of the Modrinth client move a counter instead of sleeping.
 */
#pragma once

// An instance directory and a fake Modrinth whose version records describe files the test
// makes itself, served by the fake CDN.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "game/content_install/install_plan.h"
#include "game/download/network_settings.h"
#include "game/download/verified_download.h"
#include "game/modrinth/client.h"
#include "records/json.h"
#include "support/fake_https_server.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"

namespace vantor::test {

// Uses the digest functions of the download code itself, so the records hold digests in the form
// that code produces.
inline std::string sha_hex(std::string_view bytes, game::download::DigestKind kind) {
  auto digest = game::download::RunningDigest::start(kind);
  game::download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return game::download::finish_digest_hex(digest);
}

// Bytes that differ per seed.
inline std::string content_bytes(std::string_view seed, size_t size = 2048) {
  // Repeats the seed with a semicolon and cuts the result to size: seed ab and size 5 give ab;ab.
  // The semicolon keeps the loop finite for an empty seed and keeps seeds such as a and aa apart.
  std::string out;
  out.reserve(size);
  while (out.size() < size) out += std::string(seed) + ";";
  out.resize(size);
  return out;
}

// Tests fill this struct by position, so moving or inserting a field changes what their
// initialisers mean. New fields belong at the end, with a default.
struct PublishedVersion {
  std::string id;
  std::string project;
  std::string file;   // file name
  std::string bytes;  // what the CDN serves; the record describes these bytes
  std::string number = "1.0.0";
  std::string type = "release";
  std::string dependencies = "[]";  // JSON array
  std::vector<std::string> loaders = {"fabric"};
  std::string game = "1.21.1";
  // Leaves sha512 out of the record, so that sha1 is the one digest the file can be checked
  // against.
  bool sha1_only = false;
  std::string date = "2024-05-01T10:00:00Z";
  std::optional<uint64_t> size =
      std::nullopt;  // the published size, when it is not that of `bytes`
};

// Gives both the URL in the record and the path that publish serves, so the two cannot drift
// apart.
inline std::string cdn_path(const PublishedVersion& v) {
  return "/data/" + v.project + "/versions/" + v.id + "/" + v.file;
}

inline std::string version_json(const PublishedVersion& v) {
  records::JsonObject file;
  records::JsonObject hashes;
  if (!v.sha1_only) hashes.insert("sha512", sha_hex(v.bytes, game::download::DigestKind::Sha512));
  hashes.insert("sha1", sha_hex(v.bytes, game::download::DigestKind::Sha1));
  file.insert("hashes", std::move(hashes));
  file.insert("url", "https://cdn.modrinth.com" + cdn_path(v));
  file.insert("filename", v.file);
  file.insert("primary", true);
  // Setting size makes the record disagree with the bytes that are served; otherwise their true
  // length is published.
  file.insert("size", v.size.value_or(static_cast<uint64_t>(v.bytes.size())));
  records::JsonArray files;
  files.push_back(std::move(file));
  records::JsonArray loaders;
  for (const auto& l : v.loaders) loaders.push_back(l);
  records::JsonArray games;
  games.push_back(v.game);
  records::JsonObject doc;
  doc.insert("id", v.id);
  doc.insert("project_id", v.project);
  doc.insert("name", v.number);
  doc.insert("version_number", v.number);
  doc.insert("version_type", v.type);
  doc.insert("game_versions", std::move(games));
  doc.insert("loaders", std::move(loaders));
  doc.insert("files", std::move(files));
  // The dependencies are given as JSON text and the parse result is dereferenced unchecked, so the
  // text must be valid JSON.
  doc.insert("dependencies", *records::read_json_value(v.dependencies));
  doc.insert("date_published", v.date);
  return records::write_json_compact(records::JsonValue(std::move(doc)));
}

inline std::string project_json(const std::string& id, const std::string& title,
                                const std::string& type = "mod",
                                const std::string& client_side = "required") {
  records::JsonObject doc;
  doc.insert("id", id);
  // The slug never equals the id, so a lookup by one cannot pass for a lookup by the other.
  doc.insert("slug", id + "-slug");
  doc.insert("title", title);
  doc.insert("project_type", type);
  doc.insert("client_side", client_side);
  doc.insert("server_side", "optional");
  return records::write_json_compact(records::JsonValue(std::move(doc)));
}

class ContentChangesTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kInstance = 1;

  // The ASSERT macros of gtest cannot be used in a constructor, so a failed set-up throws instead.
  ContentChangesTest() {
    std::filesystem::create_directories(game_dir() / "mods");
    auto c = game::modrinth::create_modrinth_client(cancel, fake.options(state, instant_clock()));
    if (!c) throw std::runtime_error(c.error().full_text());
    client = std::move(*c);
    game::download::HttpTestOptions test;
    // Requests for the real host names are led to the fake server, whose certificate is checked
    // against the test CA. The options are also kept in http_test for tests that need to pass them
    // on.
    test.extra_ca_file = test_ca_file();
    test.connect_to = fake.connect_to();
    http_test = test;
    auto d = game::download::shared_http_client(cancel, test);
    if (!d) throw std::runtime_error(d.error().full_text());
    downloads = std::move(*d);
    profile.game_version = "1.21.1";
    profile.loader = launcher_state::Loader::Fabric;
    profile.shader_loader = "iris";
  }

  // The second function adds the wait to offset and returns at once, so a wait of 2 seconds moves
  // the clock by 2 seconds and costs no real time. Both lambdas hold this, so a client using them
  // must not outlive the fixture.
  game::modrinth::ModrinthClock instant_clock() {
    return {[this] { return base + std::chrono::nanoseconds(offset.load()); },
            [this](std::chrono::milliseconds d) { offset += std::chrono::nanoseconds(d).count(); }};
  }

  std::filesystem::path storage() const { return dir.path() / "instances" / "1"; }
  std::filesystem::path game_dir() const { return storage() / "game"; }
  std::filesystem::path mods() const { return game_dir() / "mods"; }

  // Registers the project (once) and the versions, newest first, and serves their files.
  void publish(const std::string& project_id, const std::string& title,
               const std::vector<PublishedVersion>& versions, const std::string& type = "mod") {
    // Later calls for the same project add versions only; their title and type are ignored.
    if (!projects_added.contains(project_id)) {
      fake.add_project(project_json(project_id, title, type));
      projects_added.insert(project_id);
    }
    std::string array = "[";
    for (const auto& v : versions) {
      // The array starts as a lone bracket, so a size above 1 means that a version is already
      // there and a comma is due.
      array += (array.size() > 1 ? "," : "") + version_json(v);
      fake.serve_file(cdn_path(v), std::make_shared<const std::string>(v.bytes));
      // Kept for version_of. Publishing an id again replaces its record.
      records_by_id[v.id] = v;
    }
    fake.add_versions(project_id, array + "]");
  }

  // Rebuilds the version from the kept record and sends no request, so the server log stays as it
  // was. An id that was not published makes at throw.
  game::modrinth::Version version_of(const std::string& id) {
    auto parsed =
        records::read_json_document<game::modrinth::Version>(version_json(records_by_id.at(id)));
    return *parsed;
  }

  std::vector<std::string> files_in(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    // A folder that does not exist counts as empty. The names are sorted below because directory
    // iteration has no fixed order.
    if (!std::filesystem::exists(folder)) return names;
    // The listing keeps its metadata cache in ".index".
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename() != ".index") names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The instance storage holds no lock and no staging directory.
  void expect_storage_clean() const {
    for (const auto& name : files_in(storage())) {
      EXPECT_NE(name, ".content.lock");
      EXPECT_FALSE(name.starts_with(".vantor-content-staging-")) << name;
    }
  }

  // Members are initialised in the order written here: data_dir reads dir, and state reads base,
  // so each must stay below the one it uses. Destruction runs the other way, so the clients go
  // before the fake server and the clock values they refer to.
  TempDir dir;
  std::filesystem::path data_dir = dir.path();
  FakeModrinth fake;
  SharedCancelFlag cancel = make_cancel_flag();
  game::modrinth::Instant base = std::chrono::steady_clock::now();
  std::atomic<int64_t> offset{0};
  std::shared_ptr<game::modrinth::ModrinthRequestState> state =
      std::make_shared<game::modrinth::ModrinthRequestState>(base);
  game::modrinth::ModrinthClient client;
  game::download::DownloadClient downloads;
  game::download::HttpTestOptions http_test;
  game::content_install::ContentProfile profile;
  std::set<std::string> projects_added;
  std::map<std::string, PublishedVersion> records_by_id;
};

// On an unexpected success this records a test failure and returns an empty string, since there is
// no error to read.
template <class R>
std::string error_text(const R& result) {
  EXPECT_FALSE(result.has_value());
  return result ? std::string() : result.error().full_text();
}

}  // namespace vantor::test
