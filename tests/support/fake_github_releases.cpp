/*
 * Imitates a release download in two hops: requests for other hosts get a redirect to the asset
 * host with the same path, and the asset host sends the registered bytes or an endless stream.
 * Handlers and test thread share one mutex and one condition variable, through which a closed gate
 * holds ordinary asset answers until the test opens it: call close_gate(), start the download,
 * then wait_for_held(), then open_gate().
 */
#include "support/fake_github_releases.h"

#include <fmt/format.h>

#include <stdexcept>

#include "platform/companion_names.h"
#include "support/test_zip.h"

namespace vantor::test {

FakeGitHubReleases::FakeGitHubReleases() {
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // Both hops count, so one followed download adds 2 here and 1 to asset_downloads_.
    ++requests_;
    const std::string host = req.get_header_value("Host");
    if (host.rfind(kAssetHost, 0) != 0) {
      // The download host only ever redirects, as GitHub does for release assets.
      if (assets_.count(req.path) == 0 && endless_.count(req.path) == 0) {
        res.status = 404;
        return;
      }
      res.set_redirect(fmt::format("https://{}{}", kAssetHost, req.path), 302);
      return;
    }
    if (auto endless = endless_.find(req.path); endless != endless_.end()) {
      ++asset_downloads_;
      // The body is produced after the handler has returned and its lock is gone, so the lambda
      // holds its own copy of the counter pointer and touches no member.
      auto provide = [sent = endless_sent_](size_t, httplib::DataSink& sink) {
        static const std::string chunk(64 * 1024, 'z');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        *sent += chunk.size();
        return true;
      };
      // With a declared size the answer has a Content-Length; without one it is chunked and runs
      // until the client goes away and the write fails.
      if (endless->second) {
        res.set_content_provider(*endless->second, "application/octet-stream",
                                 [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                   return provide(offset, sink);
                                 });
      } else {
        res.set_chunked_content_provider("application/octet-stream", provide);
      }
      return;
    }
    auto it = assets_.find(req.path);
    if (it == assets_.end()) {
      res.status = 404;
      return;
    }
    // Waiting releases the mutex, so other requests and the test can go on. A put_asset() during
    // the wait leaves the iterator valid, and the answer then carries the new bytes.
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return gate_open_; });
    --held_;
    ++asset_downloads_;
    res.set_content(it->second, "application/octet-stream");
  });
  server_.start();
}

FakeGitHubReleases::~FakeGitHubReleases() {
  // A held handler leaves its wait only when the gate opens, so this must come before the server
  // is stopped.
  open_gate();
  server_.stop();
}

void FakeGitHubReleases::put_asset(std::string_view repository, std::string_view tag,
                                   std::string_view file, std::string bytes) {
  std::lock_guard lock(mutex_);
  assets_[fmt::format("/{}/releases/download/{}/{}", repository, tag, file)] = std::move(bytes);
}

void FakeGitHubReleases::put_endless_asset(std::string_view repository, std::string_view tag,
                                           std::string_view file,
                                           std::optional<uint64_t> declared) {
  std::lock_guard lock(mutex_);
  endless_[fmt::format("/{}/releases/download/{}/{}", repository, tag, file)] = declared;
}

uint64_t FakeGitHubReleases::endless_bytes_sent() const { return endless_sent_->load(); }

void FakeGitHubReleases::close_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = false;
}

void FakeGitHubReleases::open_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = true;
  changed_.notify_all();
}

// Has no time limit and needs a closed gate: with an open one, held_ goes up and down again under
// a single lock and is never seen raised.
void FakeGitHubReleases::wait_for_held(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_ >= count; });
}

int FakeGitHubReleases::asset_downloads() const {
  std::lock_guard lock(mutex_);
  return asset_downloads_;
}

int FakeGitHubReleases::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

game::download::HttpTestOptions FakeGitHubReleases::test_options() const {
  game::download::HttpTestOptions options;
  options.extra_ca_file = test_ca_file();
  options.connect_to = {server_.connect_to("github.com"),
                        server_.connect_to(std::string(kAssetHost))};
  return options;
}

game::download::DownloadClient FakeGitHubReleases::client(SharedCancelFlag cancel) const {
  auto client = game::download::shared_http_client(std::move(cancel), test_options());
  if (!client) throw std::runtime_error(client.error().full_text());
  client->attempts = 1;
  return *client;
}

std::string FakeGitHubReleases::probe_options() const {
  return fmt::format(" --ca {} --connect-to {} --connect-to {}", test_ca_file(),
                     server_.connect_to("github.com"), server_.connect_to(std::string(kAssetHost)));
}

// The prefix is joined as it is, so a folder needs its slash: build/ gives
// build/research-lock.json. minecraft_version is pasted as JSON text, so a string must bring its
// own quotes.
std::string norvale_build_zip(std::string_view prefix, std::string_view minecraft_version) {
  const std::string root(prefix);
  return make_zip({
      {root + std::string(platform::kNorvaleClientProgram), "#!/bin/sh\necho client\n"},
      {root + std::string(platform::kNorvalePrepareProgram), "#!/bin/sh\necho prepare\n"},
      {root + "research-lock.json",
       fmt::format(R"({{"minecraft":{{"version":{}}},"research":"pinned"}})", minecraft_version)},
      {root + "assets/readme.txt", "extra"},
  });
}

game::norvale::Build build_for_archive(const TestSigner& signer, std::string_view archive,
                                       std::string_view version, std::string_view tag) {
  game::norvale::Build build;
  build.version = version;
  build.tag = tag;
  // The archive line holds the real digest of the given bytes. The signature is made from the
  // version and this text, so both must be final before signing.
  build.checksums = sha256_hex(std::string(archive)) + "  " +
                    std::string(platform::kNorvaleClientArchive) + "\n" +
                    sums_line("research-lock.json", 'b');
  build.signature = signer.signature_text(version, build.checksums);
  return build;
}

}  // namespace vantor::test
