#pragma once

// GitHub release downloads on loopback: a release asset is asked for at
// github.com/<repository>/releases/download/<tag>/<file> and answered, as GitHub does, with a
// 302 to the asset host, which serves the bytes. Downloads of an asset can be held at a gate
// so that tests see what other callers do meanwhile.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/norvale/build.h"
#include "support/fake_https_server.h"
#include "support/test_signer.h"

namespace vantor::test {

inline constexpr std::string_view kAssetHost = "objects.githubusercontent.com";

class FakeGitHubReleases {
 public:
  FakeGitHubReleases();
  ~FakeGitHubReleases();

  void put_asset(std::string_view repository, std::string_view tag, std::string_view file,
                 std::string bytes);
  // An asset whose bytes never end: with a declared length of `declared` bytes, or chunked
  // without one. Sent until the client hangs up.
  void put_endless_asset(std::string_view repository, std::string_view tag, std::string_view file,
                         std::optional<uint64_t> declared);
  // Body bytes the asset host has sent of endless assets.
  uint64_t endless_bytes_sent() const;

  // Asset downloads wait at the gate while it is closed; `wait_for_held` returns once that many
  // are waiting there.
  void close_gate();
  void open_gate();
  void wait_for_held(int count);

  // Bytes served by the asset host (the redirects not counted).
  int asset_downloads() const;
  // Every request on either host.
  int requests() const;

  game::download::DownloadClient client(SharedCancelFlag cancel = make_cancel_flag()) const;
  // The trust and connect-to options behind client(), for code that builds its own client.
  game::download::HttpTestOptions test_options() const;
  // The probe's --ca and --connect-to options for both hosts.
  std::string probe_options() const;

 private:
  FakeHttpsServer server_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> assets_;               // asset host path -> bytes
  std::map<std::string, std::optional<uint64_t>> endless_;  // asset host path -> declared
  std::shared_ptr<std::atomic<uint64_t>> endless_sent_ = std::make_shared<std::atomic<uint64_t>>(0);
  bool gate_open_ = true;
  int held_ = 0;
  int asset_downloads_ = 0;
  int requests_ = 0;
};

// A companion build archive for this platform: the client, the preparer and a research lock
// naming `minecraft_version` (a JSON value), under `prefix` ("" or "dir/").
std::string norvale_build_zip(std::string_view prefix = "",
                              std::string_view minecraft_version = R"("26.3")");

// A build whose signed checksum text names `archive` as this platform's client archive.
game::norvale::Build build_for_archive(const TestSigner& signer, std::string_view archive,
                                       std::string_view version = kTestBuildVersion,
                                       std::string_view tag = "nightly");

// 64 lower-case hexadecimal digits (the same helper the Lumwing fakes declare).
std::string sha256_hex(const std::string& bytes);

}  // namespace vantor::test
