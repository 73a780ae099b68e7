/*
 * Runs the placing of the two agent files and the fetch of the service's root document against a
 * local fake server and a temporary data folder. The fixture sets good answers, leads the client's
 * connections to the fake and describes an artifact made of test bytes. Tests then change an
 * answer, a file on disk or the cancel flag and call ensure(). Files stay in place within one
 * test, so a second ensure() stands for a later launch.
 */
#include "game/accounts/agent_files.h"

#include <gtest/gtest.h>

#include "game/accounts/bootstrap_jar.h"
#include "game/download/request.h"
#include "platform/files.h"
#include "platform/loopback_tcp.h"
#include "support/fake_lumwing_sessions.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;
using game::accounts::AgentArtifact;

// These are 21 bytes, a number the size mismatch test spells out in its expected message; change
// both together.
const std::string kAgentBytes = "a test-made agent jar";
// The spaces after colons and commas let a test tell the compact rendering from the raw document.
const std::string kRootDocument =
    R"({"meta": {"serverName": "Lumwing"}, "signaturePublickey": "KEY", "skinDomains": ["x"]})";
const std::string kArtifactUrl =
    "https://authlib-injector.yushi.moe/artifact/56/authlib-injector-1.2.8.jar";

std::string built_in_bootstrap() {
  auto bytes = game::accounts::built_in_bootstrap_jar();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A failed read gives an empty string, so a comparison with the expected bytes fails without a
// separate check.
std::string read_all(const fs::path& path) {
  auto read = platform::read_file_capped(path, 1 << 20);
  return read ? read->bytes : std::string();
}

class AgentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set_answer("GET", "/artifact/56/authlib-injector-1.2.8.jar",
                     {200, "application/java-archive", kAgentBytes});
    fake_.set_answer("GET", "/", {200, "application/json", kRootDocument});
    fake_.start();
    env_.http_test.extra_ca_file = test_ca_file();
    // Requests keep their real host names while the connections go to the fake. This and the CA
    // file must be set before the client is made from these settings.
    env_.http_test.connect_to = {fake_.connect_to(), fake_.artifact_connect_to()};
    auto client = game::download::shared_http_client(make_cancel_flag(), env_.http_test);
    ASSERT_TRUE(client);
    client_ = *client;
    // Digest and size are computed from the served bytes, so the default answer passes
    // verification.
    artifact_ = AgentArtifact{kArtifactUrl, sha256_hex(kAgentBytes), kAgentBytes.size()};
  }

  Result<game::minecraft::AuthAgentFiles> ensure() {
    return game::accounts::ensure_authlib_injector(env_, client_, dir_.path() / "data",
                                                   game::ProgressSink(), artifact_);
  }
  fs::path folder() const { return dir_.path() / "data" / "lumwing"; }

  // Refused downloads are tried again; the tries need not wait here.
  game::download::detail::ScopedRetryWait no_waits_{
      [](const game::download::DownloadClient&, uint64_t) -> Status { return {}; }};
  // Declared before the client, so the fake is destroyed after it.
  FakeLumwingSessions fake_;
  game::accounts::AccountEnvironment env_;
  game::download::DownloadClient client_;
  AgentArtifact artifact_;
  TempDir dir_;
};

// The other tests pass their own artifact, so the built-in defaults are checked here alone.
TEST(AgentArtifactDefaults, ThePublishedReleaseAndItsDigest) {
  AgentArtifact artifact;
  EXPECT_EQ(artifact.url, kArtifactUrl);
  EXPECT_EQ(artifact.sha256, "9c7f4343e6c82034958ffb48c14a2cb0c85928be7283103ce17da00c6d5a7b10");
  EXPECT_EQ(artifact.size, 349681u);
}

TEST_F(AgentFilesTest, PlacesBothFilesAndPrefetchesTheRootDocument) {
  auto files = ensure();
  ASSERT_TRUE(files) << files.error().full_text();
  EXPECT_EQ(files->agent_jar, folder() / "authlib-injector-1.2.8.jar");
  EXPECT_EQ(files->bootstrap_jar, folder() / "bootstrap.jar");
  EXPECT_EQ(read_all(files->agent_jar), kAgentBytes);
  EXPECT_EQ(read_all(files->bootstrap_jar), built_in_bootstrap());
  // Compact, members in their order, extra members kept.
  EXPECT_EQ(files->prefetched_metadata,
            game::accounts::base64_encode(
                R"({"meta":{"serverName":"Lumwing"},"signaturePublickey":"KEY","skinDomains":["x"]})"));
  auto root = fake_.requests_to("/");
  ASSERT_FALSE(root.empty());
  // The metadata request comes after the agent download, which makes it the last one recorded.
  EXPECT_EQ(fake_.requests().back().host, "account.lumwing.net");
  EXPECT_EQ(fake_.requests().back().target, "/");
}

TEST_F(AgentFilesTest, ASecondLaunchDownloadsAndWritesNothingButFetchesTheMetadataAgain) {
  ASSERT_TRUE(ensure());
  auto agent_time = fs::last_write_time(folder() / "authlib-injector-1.2.8.jar");
  auto bootstrap_time = fs::last_write_time(folder() / "bootstrap.jar");
  // Times far in the past, so a rewrite could not keep them by chance.
  fs::last_write_time(folder() / "bootstrap.jar", bootstrap_time - std::chrono::hours(48));
  fs::last_write_time(folder() / "authlib-injector-1.2.8.jar", agent_time - std::chrono::hours(48));
  ASSERT_TRUE(ensure());
  EXPECT_EQ(fs::last_write_time(folder() / "bootstrap.jar"), bootstrap_time - std::chrono::hours(48));
  EXPECT_EQ(fs::last_write_time(folder() / "authlib-injector-1.2.8.jar"),
            agent_time - std::chrono::hours(48));
  EXPECT_EQ(fake_.requests_to("/artifact/").size(), 1u);
  // "/" matches the artifact path as well: three requests in all less one download leaves one
  // metadata fetch for each launch.
  EXPECT_EQ(fake_.requests_to("/").size() - fake_.requests_to("/artifact/").size(), 2u);
}

TEST_F(AgentFilesTest, DamagedFilesAreReplaced) {
  ASSERT_TRUE(ensure());
  std::string changed = built_in_bootstrap();
  // Flipping one bit keeps the length, so a check of the size alone would miss this damage. The
  // loop adds a truncated and an empty file.
  changed[changed.size() / 2] ^= 1;
  for (const std::string& damaged : {changed, built_in_bootstrap().substr(0, 100), std::string()}) {
    dir_.write("data/lumwing/bootstrap.jar", damaged);
    dir_.write("data/lumwing/authlib-injector-1.2.8.jar", "damaged agent");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(read_all(folder() / "bootstrap.jar"), built_in_bootstrap());
    EXPECT_EQ(read_all(folder() / "authlib-injector-1.2.8.jar"), kAgentBytes);
  }
  // No temporary file is left beside them.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

TEST_F(AgentFilesTest, AnAgentWithAnotherDigestIsRefusedAndReplacesNothing) {
  fake_.set_answer("GET", "/artifact/56/authlib-injector-1.2.8.jar",
                   {200, "application/java-archive", "someone else's jar"});
  auto fresh = ensure();
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(fs::exists(folder() / "authlib-injector-1.2.8.jar"));

  dir_.write("data/lumwing/authlib-injector-1.2.8.jar", "an older damaged copy");
  // The refused download must leave even a damaged copy untouched, so the old file may be replaced
  // only after the new bytes have been accepted.
  ASSERT_FALSE(ensure());
  EXPECT_EQ(read_all(folder() / "authlib-injector-1.2.8.jar"), "an older damaged copy");
}

TEST_F(AgentFilesTest, AHostDeclaringMoreThanTheAgentsSizeIsRefusedBeforeReading) {
  // Ten extra bytes make 31 against the artifact's 21. The expected message names the declared
  // length, not a digest.
  fake_.set_answer("GET", "/artifact/56/authlib-injector-1.2.8.jar",
                   {200, "application/java-archive", kAgentBytes + std::string(10, 'x')});
  auto files = ensure();
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().full_text(),
            "Download " + (folder() / "authlib-injector-1.2.8.jar").string() +
                ": Size mismatch: expected 21, the server declares 31");
  EXPECT_FALSE(fs::exists(folder() / "authlib-injector-1.2.8.jar"));
}

TEST_F(AgentFilesTest, MetadataFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The first three bodies are valid JSON but lack an object with a string "signaturePublickey";
  // text that is not JSON gets a different message. The last body is well formed and is refused
  // for its length alone.
  const Case cases[] = {
      {200, R"({"meta":{}})", "Lumwing returned invalid authentication metadata."},
      {200, R"({"signaturePublickey":5})", "Lumwing returned invalid authentication metadata."},
      {200, R"(["signaturePublickey"])", "Lumwing returned invalid authentication metadata."},
      {503, "{}", "Lumwing's API is unavailable (HTTP 503). Try again later."},
      {200, "not json", "Lumwing returned an invalid response. Try again later."},
      {200, R"({"signaturePublickey":")" + std::string(80 * 1024, 'k') + R"("})",
       "Lumwing's authentication metadata is too large to hand to the game."},
  };
  // The agent's answer stays good throughout, so each failure comes from the metadata step, and
  // its message carries no added context.
  for (const auto& c : cases) {
    fake_.set_answer("GET", "/", {c.status, "application/json", c.body});
    auto files = ensure();
    ASSERT_FALSE(files) << c.body;
    EXPECT_EQ(files.error().full_text(), c.message);
  }
  // The service's host now leads to a port where nothing listens.
  uint16_t closed_port = 0;
  {
    // Port 0 lets the system pick a free port. Leaving the block closes the listener, and the
    // number is kept for the route below.
    auto listener = platform::LoopbackListener::bind(0);
    ASSERT_TRUE(listener);
    closed_port = listener->port();
  }
  // This replaces the whole list, the artifact's route included; the agent is already on disk from
  // the cases above and needs no download.
  env_.http_test.connect_to = {fmt::format("account.lumwing.net=127.0.0.1:{}", closed_port)};
  auto unreachable = ensure();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().full_text(),
            "Could not reach Lumwing. Check your connection and try again.");
}

TEST_F(AgentFilesTest, ACancelledLaunchStopsAfterTheDownload) {
  // The flag is set before ensure() starts, and the failure must be recognizable as a
  // cancellation, not as a network or metadata error.
  client_.cancel->cancel();
  auto files = ensure();
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().is_cancelled());
}

}  // namespace
}  // namespace vantor::test
