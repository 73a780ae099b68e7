#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/minecraft/version_records.h"
#include "support/fake_https_server.h"
#include "support/test_zip.h"

namespace vantor::test {

std::string sha1_hex(const std::string& bytes);

// The game maker's services on one loopback server: every file is registered under its real
// URL and served to whichever host name the request carries.
class FakeGameMirror {
 public:
  FakeGameMirror();
  ~FakeGameMirror();

  // `url` may carry a query; it must then be asked for with exactly that query.
  void serve(const std::string& url, std::string body);
  void remove(const std::string& url);
  // Runs on the server's thread before the answer to `url` is sent (to cancel mid-run, say).
  void before_answer(const std::string& url, std::function<void()> hook);
  // The next `times` responses for the URL carry damaged bytes of the right length.
  void corrupt(const std::string& url, int times);
  size_t request_count() const { return requests_.load(); }
  size_t request_count(const std::string& url) const;
  // Every URL asked for, in order, with its query.
  std::vector<std::string> requests() const;
  // Makes the clients of this mirror reach it under one more host name too (a loader's
  // services, say); the host must be one the test certificate names.
  void answer_as(std::string host);
  // "HOST=127.0.0.1:PORT" for every host of the game maker's services and every added one.
  std::vector<std::string> connect_to() const;
  // The same for the added host names only.
  std::vector<std::string> connect_to_added() const;
  // A download client that reaches only this mirror.
  game::download::DownloadClient client(SharedCancelFlag cancel = make_cancel_flag()) const;

 private:
  FakeHttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> corruptions_;
  std::map<std::string, size_t> counts_;
  std::map<std::string, std::function<void()>> hooks_;
  std::vector<std::string> log_;
  std::vector<std::string> extra_hosts_;
  std::atomic<size_t> requests_{0};
};

// What a test release is made of, for tests that look at or damage single pieces.
struct TestRelease {
  game::minecraft::Release release;
  std::string version_json;
  std::string manifest_json;
  std::string client_url;
  std::string server_url;  // empty without a server archive
  std::string asset_index_url;
  std::string native_archive_url;
  std::string native_archive_path;         // relative to libraries/
  std::string main_library_path;           // relative to libraries/
  std::vector<std::string> library_paths;  // every selected file, natives included
  std::vector<std::string> native_files;   // what the natives archive leaves after its guards
  std::vector<std::pair<std::string, std::string>> assets;  // hash, content (distinct)
  size_t asset_names = 0;
  std::string log_config_url;
};

struct TestReleaseOptions {
  std::string id = "1.21.1";
  // Replaces the natives archive's entries.
  std::optional<std::vector<ZipEntry>> native_entries;
  // Replaces the client jar (a game stand-in, say) and the main class it is started with.
  std::optional<std::string> client_jar;
  std::string main_class = "net.minecraft.client.main.Main";
  // Adds a server archive of these bytes to the version document's downloads.
  std::optional<std::string> server_jar;
  uint32_t java_major = 21;
  // Game arguments after the standard ones, each a JSON string with its quotes.
  std::vector<std::string> extra_game_arguments;
};

// Builds a small release in the real formats (version list with a snapshot and an old release,
// a version document with rules, natives, arguments and logging, an asset index in which two
// names share one hash, jars made here) and registers every file with the mirror.
TestRelease add_test_release(FakeGameMirror& mirror, const TestReleaseOptions& options = {});

inline constexpr const char* kManifestUrl =
    "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";

}  // namespace vantor::test
