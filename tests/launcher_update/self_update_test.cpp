/*
 * Runs the launcher's self-update against a local HTTPS server, from the signed feed to the
 * pending record. A check fetches the envelope, verifies the signature over the manifest, and
 * yields an offer if the manifest has a newer version for this target; a download then stores the
 * payload under its digest and writes pending.json. The fixture's server answers from feed_body_
 * and payload_, so a test sets those first and then calls the check or the download. The later
 * tests drive the same steps through the update panel's service and look at the feed settings
 * built into the launcher.
 */
#include "launcher_update/self_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/base64.h"
#include "game/download/request.h"
#include "game/image_http/icons.h"
#include "game/download/verified_download.h"
#include "launcher_update/managed_session.h"
#include "launcher_update/update_signature.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"
#include "ui/model/launcher_update_service.h"

namespace vantor::launcher_update {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A throwaway signing key of the test's own.
class TestKey {
 public:
  // Makes a new Ed25519 pair for each object, so a signature from one TestKey does not verify
  // under another. The test of a foreign signer depends on that.
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
  std::string public_base64() const {
    // A raw Ed25519 public key is 32 bytes. `length` goes in as the buffer size and comes back as
    // the number of bytes written.
    std::string raw(32, '\0');
    size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return game::image_http::base64_encode(raw);
  }
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
    // message has to be passed whole in one EVP_DigestSign call and not in pieces.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    // An Ed25519 signature has a fixed size of 64 bytes. It is returned raw; envelope_for turns it
    // into base64.
    std::string signature(64, '\0');
    size_t length = signature.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Goes through the same running digest as the game's download code, fed in a single piece.
std::string sha256_hex(std::string_view bytes) {
  auto digest = game::download::RunningDigest::start(game::download::DigestKind::Sha256);
  game::download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return game::download::finish_digest_hex(digest);
}

// The target defaults to the one this build looks for, so the manifest leads to an offer if its
// version is newer. Another name gives a valid manifest with nothing in it for this build.
std::string manifest_for(std::string_view version, std::string_view sha256, uint64_t size,
                         std::string target = update_target_name()) {
  return fmt::format(R"({{"schema":1,"version":"{}","targets":{{"{}":{{"sha256":"{}","size":{}}}}}}})",
                     version, target, sha256, size);
}

// The signature covers the manifest text before base64 is applied. Both are passed separately, so
// a test can pair a manifest with a signature that does not belong to it.
std::string envelope_for(std::string_view manifest, std::string_view signature) {
  return fmt::format(R"({{"manifest":"{}","signature":"{}"}})", game::image_http::base64_encode(manifest),
                     game::image_http::base64_encode(signature));
}

constexpr std::string_view kFeedUrl = "https://localhost/updates/release.json";

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The body is read when a request arrives, so a test can change feed_body_ between two checks
    // without touching the route.
    fake_.server().Get("/updates/release.json", [this](const httplib::Request&,
                                                         httplib::Response& res) {
      res.set_content(feed_body_, "application/json");
    });
    // Takes any name with 64 hex digits and answers with payload_, even if the digest in the name
    // is that of other bytes. The checksum test needs exactly this.
    fake_.server().Get(R"(/updates/vantor-([0-9a-f]{64})\.bin)",
                       [this](const httplib::Request&, httplib::Response& res) {
                         // Atomic because the handlers run on the server's side while the test
                         // reads the count.
                         ++payload_requests_;
                         res.set_content(payload_, "application/octet-stream");
                       });
    fake_.start();
  }

  Result<game::download::DownloadClient> test_client(SharedCancelFlag cancel) {
    game::download::HttpTestOptions options;
    // Adds the test authority to the trusted ones, so certificate checking stays switched on
    // during the tests.
    options.extra_ca_file = test::test_ca_file();
    // Sends connections for localhost to the fake server, which is why the feed URL can do without
    // a port.
    options.connect_to = {fake_.connect_to("localhost")};
    return game::download::shared_http_client(std::move(cancel), options);
  }
  // Returns a factory, not a client: a client is made when the update code asks for one. Each call
  // passes on the fixture's shared flag, so raising cancel_ reaches clients that already exist.
  ClientFactory client() {
    return [this]() { return test_client(cancel_); };
  }
  UpdateFeed feed() const { return UpdateFeed{std::string(kFeedUrl), key_.public_base64()}; }
  // Signs exactly the text it is given. Tests that need a damaged envelope set feed_body_
  // themselves.
  void serve_signed(const std::string& manifest) {
    feed_body_ = envelope_for(manifest, key_.sign(manifest));
  }
  // Poses as launcher version 0.1.0; the versions in the manifests below are chosen around that
  // number.
  Result<std::optional<UpdateOffer>> check(const UpdateFeed& feed) {
    return fetch_launcher_update(feed, client(), "0.1.0");
  }
  // An unexpected success comes back as "(accepted)", so it shows up as a readable mismatch and
  // error() is not called on a successful result.
  std::string check_error(const UpdateFeed& feed) {
    auto result = check(feed);
    if (result) return "(accepted)";
    return result.error().full_text();
  }

  TestKey key_;
  test::FakeHttpsServer fake_;
  SharedCancelFlag cancel_ = make_cancel_flag();
  std::string feed_body_;
  std::string payload_ = "the next launcher, byte for byte";
  std::atomic<int> payload_requests_{0};
  // Must be declared before installation_, which is initialized from it.
  test::TempDir dir_;
  LauncherInstallation installation_ = launcher_installation_at(dir_ / "launcher-install");
};

TEST_F(SelfUpdateTest, RefusalsOfTheFeedTheEnvelopeAndTheManifest) {
  const std::string good_sha = sha256_hex(payload_);
  const std::string good = manifest_for("0.2.0", good_sha, payload_.size());
  struct Case {
    const char* name;
    std::string url;        // empty: the fake's feed
    std::string key;        // empty: the test key
    std::string body;       // empty: `good` correctly signed
    std::string error;      // exact, or a prefix when `prefix`
    bool prefix = false;
  };
  const std::string signature = key_.sign(good);
  std::string tampered = good;
  // Turns 0.2.0 into 9.2.0. The manifest stays well-formed and merely looks newer, so the
  // signature is the one thing that can give the change away.
  tampered[tampered.find("0.2.0")] = '9';
  // A complete envelope followed by spaces is still valid JSON, so cutting it to one byte over the
  // limit leaves its size as the reason for refusal.
  const std::string long_body = envelope_for(good, signature) + std::string(kUpdateFeedLimit, ' ');
  // Signs with the right key, so that such a case gets past the signature and reaches the checks
  // on the manifest itself.
  auto signed_envelope = [&](const std::string& manifest) {
    return envelope_for(manifest, key_.sign(manifest));
  };
  // Two version numbers instead of three; its digest has the right form, which leaves the version
  // as the fault to report.
  const std::string bad_version_manifest = manifest_for("0.2", good_sha, 1);
  // The cases run from the outside in: URL, key, body size, envelope, base64, signature, then the
  // manifest's fields. The base64 errors come with an empty signature, which shows that the
  // manifest is decoded before the signature is judged. Symbol numbers are ASCII codes: 95 is the
  // underscore at offset 2. In "e31=" the last symbol stands for 53, binary 110101, and its two
  // lowest bits belong to no byte, so they would have to be zero.
  const Case cases[] = {
      {"feed URL does not parse", "no url", "", "", "Invalid launcher update feed URL: ", true},
      {"plain HTTP", "http://localhost/updates/release.json", "", "",
       "Launcher update feed requires an HTTPS URL without credentials or parameters"},
      {"credentials", "https://me@localhost/updates/release.json", "", "",
       "Launcher update feed requires an HTTPS URL without credentials or parameters"},
      {"empty query", "https://localhost/updates/release.json?", "", "",
       "Launcher update feed requires an HTTPS URL without credentials or parameters"},
      {"empty fragment", "https://localhost/updates/release.json#", "", "",
       "Launcher update feed requires an HTTPS URL without credentials or parameters"},
      {"key without padding", "", "b4/aOkFOowtXNd36EiDgD+rG9lU3IMPAxJlWoVrFEDo", "",
       "Read the launcher's update key: Invalid input length"},
      {"key in the URL-safe alphabet", "", "b4_aOkFOowtXNd36EiDgD-rG9lU3IMPAxJlWoVrFEDo=", "",
       "Read the launcher's update key: Invalid symbol 95, offset 2"},
      {"key of 31 bytes", "", game::image_http::base64_encode(std::string(31, 'k')), "",
       "Launcher update signature is invalid"},
      {"feed body of 65 537 bytes", "", "", long_body.substr(0, kUpdateFeedLimit + 1),
       "Update manifest is too large"},
      {"envelope without a signature", "", "", R"({"manifest":"e30="})",
       "Read update envelope: missing field `signature`", true},
      {"envelope with a repeated key", "", "",
       R"({"manifest":"e30=","manifest":"e30=","signature":""})",
       "Read update envelope: duplicate field `manifest`", true},
      {"manifest not base64", "", "", R"({"manifest":"e30","signature":""})",
       "Invalid input length"},
      {"manifest with non-zero trailing bits", "", "", R"({"manifest":"e31=","signature":""})",
       "Invalid last symbol 49, offset 2"},
      {"padding inside the text", "", "", R"({"manifest":"e3=0","signature":""})",
       "Invalid padding at offset 2"},
      {"signature of 63 bytes", "", "", envelope_for(good, signature.substr(0, 63)),
       "Launcher update signature is invalid"},
      {"manifest differs from the signed bytes in one byte", "", "",
       envelope_for(tampered, signature), "Launcher update signature is invalid"},
      {"signed by another key", "", "", envelope_for(good, TestKey().sign(good)),
       "Launcher update signature is invalid"},
      {"signed manifest is not JSON", "", "", signed_envelope("not json"),
       "Read signed update manifest: ", true},
      {"signed manifest version is not semantic", "", "", signed_envelope(bad_version_manifest),
       "Read signed update manifest: unexpected end of input while parsing patch version number", true},
      {"schema 2", "", "",
       signed_envelope(R"({"schema":2,"version":"0.2.0","targets":{}})"),
       "Unsupported launcher update manifest"},
      {"size 0", "", "", signed_envelope(manifest_for("0.2.0", good_sha, 0)),
       "Invalid launcher update size"},
      {"size above 256 MiB", "", "",
       signed_envelope(manifest_for("0.2.0", good_sha, kUpdatePayloadLimit + 1)),
       "Invalid launcher update size"},
      {"upper-case digest", "", "",
       signed_envelope(manifest_for("0.2.0", std::string(64, 'A'), 10)),
       "Invalid launcher update checksum"},
  };
  for (const Case& c : cases) {
    feed_body_ = c.body.empty() ? envelope_for(good, signature) : c.body;
    // A fresh copy for each case, so an override of the URL or key does not carry over to the next
    // one.
    UpdateFeed f = feed();
    if (!c.url.empty()) f.url = c.url;
    if (!c.key.empty()) f.public_key = c.key;
    const std::string error = check_error(f);
    // For these cases just the start of the message is fixed; what follows it may change without
    // failing the test.
    if (c.prefix) {
      EXPECT_THAT(error, StartsWith(c.error)) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST_F(SelfUpdateTest, WhatIsOfferedAndWhatIsNot) {
  // Has the form of a digest but belongs to no payload, which is enough here because a check does
  // not download anything.
  const std::string sha(64, 'c');
  struct Case {
    std::string manifest;
    bool offered;
  };
  // Measured against 0.1.0: the same version, the same with build metadata, an older one and a
  // foreign target give no offer. 0.1.1-beta.1 does, since its patch number is already higher and
  // pre-releases are not held back. The exact size limit is still offered; the refusals above
  // begin one byte later.
  const Case cases[] = {
      {manifest_for("0.1.0", sha, 10), false},
      {manifest_for("0.1.0+build.7", sha, 10), false},
      {manifest_for("0.0.9", sha, 10), false},
      {manifest_for("0.2.0", sha, 10, "plan9-mips"), false},
      {manifest_for("0.1.1-beta.1", sha, 10), true},
      {manifest_for("0.2.0", sha, kUpdatePayloadLimit), true},
  };
  for (const Case& c : cases) {
    serve_signed(c.manifest);
    auto offer = check(feed());
    // Two layers: the result says whether the check worked, the optional inside whether there is
    // an update. Having nothing to offer is a success.
    ASSERT_TRUE(offer) << c.manifest << ": " << offer.error().full_text();
    EXPECT_EQ(offer->has_value(), c.offered) << c.manifest;
  }

  // Unknown keys are ignored in both documents; the download sits beside the feed.
  const std::string manifest = R"({"note":"hi","schema":1,"version":"1.0.0","targets":{")" +
                               update_target_name() + R"(":{"sha256":")" + sha +
                               R"(","size":3,"extra":true}}})";
  // The signature comes before the manifest here, so the order of the keys does not matter. It
  // covers the manifest text as sent, unknown keys included.
  feed_body_ = fmt::format(R"({{"signature":"{}","comment":{{"a":1}},"manifest":"{}"}})",
                           game::image_http::base64_encode(key_.sign(manifest)), game::image_http::base64_encode(manifest));
  auto offer = check(feed());
  ASSERT_TRUE(offer && *offer) << (offer ? "none" : offer.error().full_text());
  EXPECT_EQ((*offer)->release, (Release{"1.0.0", Payload{sha, 3}}));
  // The manifest contains no address. The last part of the feed's path is replaced by a name made
  // from the digest.
  EXPECT_EQ((*offer)->url, "https://localhost/updates/vantor-" + sha + ".bin");
}

TEST_F(SelfUpdateTest, AGoodUpdateIsStoredAndMadePending) {
  // Digest and size are taken from the bytes the server will send, so the checks after the
  // download can pass.
  serve_signed(manifest_for("0.2.0", sha256_hex(payload_), payload_.size()));
  auto offer = check(feed());
  ASSERT_TRUE(offer && *offer) << (offer ? "none" : offer.error().full_text());
  std::filesystem::create_directories(installation_.dir);
  uint64_t last_done = 0;
  auto sink = [&](game::ProgressEvent event) {
    // Stage events are skipped, so last_done keeps the count from the last event that reports
    // bytes.
    if (event.kind != game::kProgressStage) last_done = event.done;
  };
  ASSERT_TRUE(download_launcher_update(installation_, **offer, client(), sink));
  auto stored = release_executable_path(installation_, (*offer)->release.payload.sha256);
  ASSERT_TRUE(stored);
  EXPECT_EQ(test::read_file(*stored), payload_);
  // The stored file is meant to be started later, so its owner needs the right to execute it.
  EXPECT_NE(std::filesystem::status(*stored).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  EXPECT_EQ(last_done, payload_.size());
  const auto pending_path = installation_.dir / "pending.json";
  // Compares the raw text, which fixes the order of the fields and the absence of spaces, and not
  // just the values.
  EXPECT_EQ(test::read_file(pending_path),
            R"({"version":"0.2.0","payload":{"sha256":")" + sha256_hex(payload_) +
                R"(","size":)" + std::to_string(payload_.size()) + "}}");

  // A second download of the same release keeps the verified file and writes the record again.
  std::filesystem::remove(pending_path);
  // An empty progress sink is allowed.
  ASSERT_TRUE(download_launcher_update(installation_, **offer, client(), {}));
  // Still the one request from the first download: the second call found the stored file good and
  // did not ask the server for it.
  EXPECT_EQ(payload_requests_.load(), 1);
  auto pending = read_version_record(pending_path);
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ(**pending, (*offer)->release);
}

TEST_F(SelfUpdateTest, RefusedUpdatesLeaveNothingPending) {
  std::filesystem::create_directories(installation_.dir);
  const auto pending_path = installation_.dir / "pending.json";

  // For the rest of this test, waiting between download attempts does nothing and reports success,
  // so the failing downloads below are not slowed down by retry pauses.
  game::download::detail::ScopedRetryWait no_waits(
      [](const game::download::DownloadClient&, uint64_t) -> Status { return {}; });

  // A tampered signature: refused before anything is downloaded.
  const std::string manifest = manifest_for("0.2.0", sha256_hex(payload_), payload_.size());
  std::string signature = key_.sign(manifest);
  // Flips a single bit and keeps the length at 64 bytes, so the refusal comes from verifying the
  // signature and not from its size.
  signature[10] = static_cast<char>(signature[10] ^ 1);
  feed_body_ = envelope_for(manifest, signature);
  EXPECT_EQ(check_error(feed()), "Launcher update signature is invalid");
  EXPECT_EQ(payload_requests_.load(), 0);

  // A signed digest that the served bytes do not have: discarded, nothing pending.
  const std::string wrong_sha = sha256_hex("some other launcher");
  // The size is right and the digest is that of another text. The feed itself is properly signed,
  // so the check still makes an offer; the mismatch can come out only once the bytes are there.
  serve_signed(manifest_for("0.2.0", wrong_sha, payload_.size()));
  auto offer = check(feed());
  ASSERT_TRUE(offer && *offer);
  auto refused = download_launcher_update(installation_, **offer, client(), {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_text(),
              HasSubstr("Checksum mismatch; unverified download discarded"));
  EXPECT_FALSE(std::filesystem::exists(pending_path));
  // The path follows from the promised digest, so a file there would pass for that release. Bytes
  // that failed the check must not end up under it.
  auto stored = release_executable_path(installation_, wrong_sha);
  EXPECT_FALSE(std::filesystem::exists(*stored));

  // A wrong size is refused the same way.
  serve_signed(manifest_for("0.2.0", sha256_hex(payload_), payload_.size() - 1));
  offer = check(feed());
  ASSERT_TRUE(offer && *offer);
  EXPECT_FALSE(download_launcher_update(installation_, **offer, client(), {}));
  EXPECT_FALSE(std::filesystem::exists(pending_path));
}

TEST_F(SelfUpdateTest, ACancelledDownloadWritesNoPendingRecord) {
  std::filesystem::create_directories(installation_.dir);
  serve_signed(manifest_for("0.2.0", sha256_hex(payload_), payload_.size()));
  auto offer = check(feed());
  ASSERT_TRUE(offer && *offer);
  // The flag goes up as the last bytes arrive.
  auto sink = [&](game::ProgressEvent event) {
    // client() gave this same flag to the download client. By now all bytes are in and their
    // digest is right, so it is the flag that must keep the pending record from being written.
    if (event.kind != game::kProgressStage && event.done == payload_.size()) cancel_->cancel();
  };
  auto cancelled = download_launcher_update(installation_, **offer, client(), sink);
  ASSERT_FALSE(cancelled);
  EXPECT_THAT(cancelled.error().full_text(), HasSubstr("Operation cancelled"));
  EXPECT_FALSE(std::filesystem::exists(installation_.dir / "pending.json"));
}

TEST_F(SelfUpdateTest, TheUpdatePanelServiceChecksDownloadsAndAsksForARestart) {
  // The session directory has to exist before the restart request at the end, which leaves its
  // file there.
  std::filesystem::create_directories(installation_.dir / "session-abc123");
  ui::SelfUpdateSource source;
  source.feed = feed();
  // Here the flag comes from the service and not from the fixture, so cancelling goes through the
  // flag passed to each service call.
  source.client = [this](SharedCancelFlag cancel) { return test_client(std::move(cancel)); };
  source.own_version = "0.1.0";
  auto service =
      ui::managed_update_service(installation_, installation_.dir / "session-abc123", source);

  // The same version as own_version: the check succeeds and returns an empty optional.
  serve_signed(manifest_for("0.1.0", sha256_hex(payload_), payload_.size()));
  CancelFlag cancel;
  auto none = service->fetch_launcher_update(cancel);
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_EQ(*none, std::nullopt);

  serve_signed(manifest_for("0.3.0", sha256_hex(payload_), payload_.size()));
  auto found = service->fetch_launcher_update(cancel);
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().full_text());
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->size, payload_.size());
  // Both are overwritten on each progress call, so what is compared below is the last report,
  // where done has reached total.
  uint64_t done = 0, total = 0;
  ASSERT_TRUE(service->download_launcher_update(**found, cancel, [&](uint64_t d, uint64_t t) {
    done = d;
    total = t;
  }));
  EXPECT_EQ(done, payload_.size());
  EXPECT_EQ(total, payload_.size());
  auto pending = read_version_record(installation_.dir / "pending.json");
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ((*pending)->version, "0.3.0");

  // The request consists of a file named "restart" in the session directory; nothing is restarted
  // within the test.
  ASSERT_TRUE(service->request_launcher_restart());
  EXPECT_TRUE(std::filesystem::is_regular_file(installation_.dir / "session-abc123/restart"));

  // A flag set before the download leaves nothing pending.
  std::filesystem::remove(installation_.dir / "pending.json");
  // The payload is already stored from the download above, so the service has to heed the flag
  // even when there is nothing left to transfer.
  cancel.cancel();
  EXPECT_FALSE(service->download_launcher_update(**found, cancel, {}));
  EXPECT_FALSE(std::filesystem::exists(installation_.dir / "pending.json"));
}

TEST(UpdateFeedSettings, TheBuiltInFeedIsAnHttpsUrlAndAKeyOf32BytesOrNone) {
  const UpdateFeed feed = built_in_update_feed();
  EXPECT_THAT(feed.url, StartsWith("https://"));
  EXPECT_THAT(feed.url, testing::EndsWith("/updates/release.json"));
  // A key whose private half nobody here holds was once built in by default; whoever holds
  // it could sign updates for every build that kept it.
  EXPECT_NE(feed.public_key, "b4/aOkFOowtXNd36EiDgD+rG9lU3IMPAxJlWoVrFEDo=");
  // A build takes updates only from the maker who built its key in.
  if (feed.public_key.empty()) return;
  auto key = base64_decode_strict(feed.public_key);
  ASSERT_TRUE(key) << key.error().full_text();
  // 32 bytes is the size of a raw Ed25519 public key. One of 31 bytes would decode without an
  // error and then fail every signature, as the refusal cases above show.
  EXPECT_EQ(key->size(), 32u);
}

TEST(UpdateFeedSettings, ABuildWithoutAKeySaysSoAndAsksNoHost) {
  // Counts calls of the factory. It must stay at 0, since an absent key has to end the check
  // before a client is even made.
  int clients = 0;
  auto result = fetch_launcher_update(UpdateFeed{std::string(kFeedUrl), ""},
                                      [&clients]() -> Result<game::download::DownloadClient> {
                                        ++clients;
                                        // If the factory were called after all, this text would
                                        // turn up in place of the expected message.
                                        return fail("no client here");
                                      },
                                      "0.1.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "This build takes no launcher updates: it was built without an update key.");
  EXPECT_EQ(clients, 0);
}

}  // namespace
}  // namespace vantor::launcher_update
