/*
 * Checks how the list of client builds is gathered from a repository's releases, verified, stored
 * on disk, and read back when the network gives no usable answer. FakeGitHub answers from a map of
 * paths, so a test describes the remote side by adding or dropping entries and then calls fetch().
 * The fixture starts with a rolling release and two published builds but no recent-releases
 * document, so the dated build is listed only once a test names it there. Results are compared
 * with the stored feed and with the request count, which shows what was asked of the network.
 */
#include "game/norvale/build_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "game/norvale/metadata.h"
#include "platform/companion_names.h"
#include "support/fake_https_server.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::norvale {
namespace {

namespace fs = std::filesystem;
using test::signed_build;
using test::sums_line;
using test::TestSigner;
using ::testing::HasSubstr;

constexpr std::string_view kRepository = "vantor-test/norvale";

// A success turns into fixed text, so a check for an expected message fails readably instead of
// asking a successful result for its error.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// Name and tag are inserted without escaping, so neither may contain a quote or a backslash.
std::string release_json(std::string_view name, std::string_view tag, bool draft = false) {
  return fmt::format(R"({{"name":"{}","tag_name":"{}","draft":{},"assets":[]}})", name, tag,
                     draft ? "true" : "false");
}

// The client repository on GitHub: its API answers and release files, served on loopback.
class FakeGitHub {
 public:
  FakeGitHub() {
    // One catch-all handler looks the path up at request time, which lets tests change the content
    // while the server runs. It runs on the server's threads, hence the lock around the map and
    // the atomic counter.
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the lookup, so a request that ends in 404 counts as well.
      ++requests;
      std::lock_guard lock(mutex_);
      // The path comes without its query string, so a list request with parameters still finds its
      // entry.
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    server_.start();
  }
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  void drop(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  // Publishes the release files of `build` under its tag.
  void publish(const Build& build) {
    // Only the checksums and their signature are served: building the feed needs no archive.
    // Publishing again under the same tag replaces both.
    const std::string base = fmt::format("/{}/releases/download/{}/", kRepository, build.tag);
    put(base + "SHA256SUMS", build.checksums);
    put(base + "SHA256SUMS.v2.sig", build.signature);
  }
  void set_rolling(const std::string& release) {
    put(fmt::format("/repos/{}/releases/tags/nightly", kRepository), release);
  }
  // Takes raw JSON text for each entry, so a test can also insert something that is not a release
  // object.
  void set_recent(const std::vector<std::string>& releases) {
    std::string list = "[";
    // The list is longer than one character once it holds an entry, so the comma goes in from the
    // second on: "[", "[A", "[A,B".
    for (const auto& r : releases) list += (list.size() > 1 ? "," : "") + r;
    put(fmt::format("/repos/{}/releases", kRepository), list + "]");
  }
  // The probe's options that point it at this fake.
  std::string probe_options() const {
    // Starts with a space because callers append it directly to their arguments.
    return fmt::format(" --ca {} --connect-to {} --connect-to {}", test::test_ca_file(),
                       server_.connect_to("api.github.com"), server_.connect_to("github.com"));
  }
  download::DownloadClient client(SharedCancelFlag cancel = make_cancel_flag()) const {
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    options.connect_to = {server_.connect_to("api.github.com"), server_.connect_to("github.com")};
    auto client = download::shared_http_client(std::move(cancel), options);
    if (!client) throw std::runtime_error(client.error().full_text());
    // With a single attempt no retry can add to the request counts.
    client->attempts = 1;
    return *client;
  }
  std::atomic<int> requests{0};

 private:
  test::FakeHttpsServer server_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
};

struct FeedTest : ::testing::Test {
  FeedTest() {
    services.official_repository = kRepository;
    // Version and tag are separate things: this build's version is nightly-2025-01-02-abc1234,
    // matching the release name below, while its files are found under the tag nightly.
    rolling = signed_build(official, "nightly-2025-01-02-abc1234", "nightly");
    dated = signed_build(official, "nightly-2025-01-01-def5678", "nightly-2025-01-01");
    github.set_rolling(release_json("Nightly 2025-01-02 · abc1234", "nightly"));
    github.publish(rolling);
    github.publish(dated);
  }
  // Reads the services and keys members at the time of the call, so a test changes them first and
  // fetches afterwards.
  Result<BuildList> fetch(SharedCancelFlag cancel = make_cancel_flag()) {
    return fetch_official_norvale_builds(github.client(std::move(cancel)), dir.path(), services,
                                         keys);
  }

  test::TempDir dir;
  TestSigner official, legacy;
  // Built from the two signers, so it must stay declared after them.
  TrustKeys keys = test::trust_keys(&official, &legacy);
  NorvaleServices services;
  FakeGitHub github;
  Build rolling, dated;
};

TEST(BuildFeed, ReleaseNames) {
  // The pattern is strict about the capital N, the two-digit month, the middle dot and lower-case
  // hex. A commit of 7 or 40 digits passes and one of 6 does not; a name that fails gives no
  // identity rather than a partial one.
  const struct {
    std::string_view name;
    std::optional<std::string> identity;
  } cases[] = {
      {"Nightly 2025-01-02 · abc1234", "nightly-2025-01-02-abc1234"},
      {"Nightly 2025-01-02 · 0123456789abcdef0123456789abcdef01234567",
       "nightly-2025-01-02-0123456789abcdef0123456789abcdef01234567"},
      {"Nightly 2025-01-02 - abc1234", std::nullopt},
      {"nightly 2025-01-02 · abc1234", std::nullopt},
      {"Nightly 2025-01-02 · abc123", std::nullopt},
      {"Nightly 2025-01-02 · ABC1234", std::nullopt},
      {"Nightly 2025-1-02 · abc1234", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nightly_identity_from_release_name(c.name), c.identity) << c.name;
}

TEST_F(FeedTest, KeepsSignedBuildsForThisPlatformInFeedOrderAndStoresThem) {
  Build other_platform = dated;
  other_platform.version = "nightly-2024-12-31-aaa1111";
  other_platform.tag = "nightly-x";
  other_platform.checksums = sums_line("norvale-other-platform.zip");
  // Signed anew over the changed version and checksums, so the build is left out for its platform
  // and not for a bad signature.
  other_platform.signature =
      official.signature_text(other_platform.version, other_platform.checksums);
  github.publish(other_platform);
  // Only the last two entries lead to file requests. The others fall out earlier: a repeated
  // identity, a hyphen in place of the middle dot, a draft, two tags without the "nightly-"
  // prefix, and a bare number.
  github.set_recent({
      release_json("Nightly 2025-01-02 · abc1234", "nightly-2025-01-02"),  // same identity
      release_json("Nightly 2025-01-03 - abc1234", "nightly-2025-01-03"),
      release_json("Nightly 2025-01-04 · abc1234", "nightly-2025-01-04", true),
      release_json("Nightly 2025-01-05 · abc1234", "stable"),
      release_json("Nightly 2025-01-06 · abc1234", "nightly2"),
      "5",
      release_json("Nightly 2024-12-31 · aaa1111", "nightly-x"),
      release_json("Nightly 2025-01-01 · def5678", "nightly-2025-01-01"),
  });
  auto builds = fetch();
  ASSERT_TRUE(builds) << builds.error().full_text();
  EXPECT_EQ(*builds, (BuildList{rolling, dated}));
  // What is stored is the filtered result, byte for byte as the JSON writer prints it, and not the
  // raw answers.
  EXPECT_EQ(test::read_file(stored_feed_path(dir.path())), records::write_json_pretty(*builds));
  // The rolling and recent documents, then two files for each of the three candidates.
  EXPECT_EQ(github.requests.load(), 8);
}

TEST_F(FeedTest, AFaultyReleaseFallsBackToTheStoredFeed) {
  github.set_recent({release_json("Nightly 2025-01-01 · def5678", "nightly-2025-01-01")});
  // This success stores the rolling and dated builds, the list that the failing fetches below must
  // return.
  ASSERT_TRUE(fetch());

  // The signature is valid and its key is among the trusted ones, but it belongs to the other
  // publisher. Unlike a build for another platform, which is skipped, this fails the whole fetch.
  Build by_legacy = signed_build(legacy, "nightly-2025-01-03-aaa2222", "nightly-2025-01-03");
  github.publish(by_legacy);
  // Listed but never published, so asking for its checksums gives 404.
  const std::string unsigned_release =
      release_json("Nightly 2025-01-04 · aaa3333", "nightly-2025-01-04");
  const struct {
    std::string_view name;
    std::string release;
    std::string error;  // without a stored feed
  } cases[] = {
      {"no checksum file", unsigned_release, "404"},
      {"signed by the legacy key",
       release_json("Nightly 2025-01-03 · aaa2222", "nightly-2025-01-03"),
       std::string(kOtherPublisher)},
  };
  for (const auto& c : cases) {
    github.set_recent({c.release});
    auto stored = fetch();
    ASSERT_TRUE(stored) << c.name << ": " << stored.error().full_text();
    EXPECT_EQ(*stored, (BuildList{rolling, dated})) << c.name;
  }
  // Without a stored feed the same releases now show their own errors. A failed fetch must not
  // leave a file either, or the next failure would be answered from it.
  fs::remove(stored_feed_path(dir.path()));
  for (const auto& c : cases) {
    github.set_recent({c.release});
    EXPECT_THAT(error_of(fetch()), HasSubstr(c.error)) << c.name;
    EXPECT_FALSE(fs::exists(stored_feed_path(dir.path()))) << c.name;
  }
}

TEST_F(FeedTest, WhatTheFallbackIgnores) {
  github.drop(fmt::format("/repos/{}/releases/tags/nightly", kRepository));
  // Serves as the baseline: a stored file that is ignored must leave exactly this network error
  // and not one of its own.
  const std::string fetch_error = error_of(fetch());
  EXPECT_THAT(fetch_error, HasSubstr("404"));

  Build tampered = rolling;
  // Changed after signing, so the signature no longer covers the checksums.
  tampered.checksums += sums_line("extra.zip");
  const std::string good = records::write_json_pretty(BuildList{rolling});
  // Cuts the text before its last closing brace and closes it again with one more member, so the
  // list is still valid JSON and only the unknown name is wrong.
  const std::string extra = good.substr(0, good.rfind('}')) + ",\"x\":\"\"}\n]";
  // The oversized case is the accepted text followed by spaces, which JSON permits, so its length
  // alone is at fault.
  const struct {
    std::string_view name;
    std::string stored;  // empty: a directory at the path
  } cases[] = {
      {"a tampered build", records::write_json_pretty(BuildList{tampered})},
      {"an extra member", extra},
      {"larger than 8 MiB", good + std::string(kMaxMetadataBytes, ' ')},
      {"a directory", ""},
  };
  for (const auto& c : cases) {
    // Removes whatever the previous round left, since a case may need a directory where a file
    // stood.
    fs::remove_all(stored_feed_path(dir.path()));
    if (c.stored.empty())
      fs::create_directories(stored_feed_path(dir.path()));
    else
      dir.write("norvale/catalog-official.json", c.stored);
    EXPECT_EQ(error_of(fetch()), fetch_error) << c.name;
  }
  fs::remove_all(stored_feed_path(dir.path()));
  // The unaltered text is accepted from the same path, so the refusals above come from the
  // alterations.
  dir.write("norvale/catalog-official.json", good);
  EXPECT_EQ(fetch().value(), BuildList{rolling});
}

TEST_F(FeedTest, AnAnswerLongerThanThePageIsReadOnlyToThePage) {
  std::vector<std::string> releases;
  BuildList expected{rolling};
  for (size_t i = 0; i < kRecentReleasesPerPage + 5; ++i) {
    // The letter c and six hex digits make seven characters, the shortest commit used in an
    // accepted name: i = 10 gives c00000a.
    const std::string commit = fmt::format("c{:06x}", i);
    Build build = signed_build(official, "nightly-2025-02-01-" + commit, "nightly-r" + commit);
    github.publish(build);
    releases.push_back(release_json("Nightly 2025-02-01 · " + commit, build.tag));
    // The rolling build comes first, then one page of releases in the order listed; the five
    // beyond the page are published but must not show up.
    if (i < kRecentReleasesPerPage) expected.push_back(build);
  }
  github.set_recent(releases);
  auto builds = fetch();
  ASSERT_TRUE(builds) << builds.error().full_text();
  EXPECT_EQ(*builds, expected);
  // The two documents, then two files for the rolling build and each release of the page.
  EXPECT_EQ(github.requests.load(), 2 + 2 * (1 + static_cast<int>(kRecentReleasesPerPage)));
}

TEST_F(FeedTest, ALinkedFolderCarriesNeitherTheWriteNorTheReadElsewhere) {
  test::TempDir outside;
  // Properly signed, so it would be served if it lay in a real folder; only the link stands in the
  // way.
  const std::string planted = records::write_json_pretty(BuildList{rolling});
  outside.write(std::string(kStoredFeedName), planted);
  fs::create_directory_symlink(outside.path(), dir / "norvale");
  // The rolling release is in order on the network side, so the error is about the folder.
  auto result = fetch();
  EXPECT_THAT(error_of(result), HasSubstr("Not a real directory"));
  // The planted list is neither replaced nor served, and nothing else lands beside it.
  EXPECT_EQ(test::read_file(outside / std::string(kStoredFeedName)), planted);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(FeedTest, RecentReleasesAreOptionalAndTheRepositoryIsNot) {
  // No recent-releases document: the rolling build alone.
  EXPECT_EQ(fetch().value(), BuildList{rolling});

  // The fetch above has stored a feed, yet a cancelled fetch reports the cancellation instead of
  // falling back to it.
  auto cancel = make_cancel_flag();
  cancel->cancel();
  EXPECT_EQ(error_of(fetch(cancel)), kOperationCancelled);

  services.official_repository.clear();
  // Removed so that no stored list could stand in for the error.
  fs::remove(stored_feed_path(dir.path()));
  const int before = github.requests.load();
  EXPECT_EQ(error_of(fetch()), "Norvale client repository: not configured in this build");
  EXPECT_EQ(github.requests.load(), before);
}

TEST_F(FeedTest, ProbePrintsVersionAndTagOfEachBuild) {
  github.set_recent({release_json("Nightly 2025-01-01 · def5678", "nightly-2025-01-01")});
  // The probe gets its keys and repository as files, since it does not share this fixture's
  // objects.
  const auto keys_file = dir.write("official.keys", official.key_line());
  const auto services_file =
      dir.write("services.json", fmt::format(R"({{"official_repository":"{}"}})", kRepository));
  const std::string args = fmt::format(
      "norvale feed --data-dir {} --services {} --official-keys {}{}", (dir / "data").string(),
      services_file.string(), keys_file.string(), github.probe_options());
  EXPECT_EQ(test::probe_output(args),
            "nightly-2025-01-02-abc1234 nightly\nnightly-2025-01-01-def5678 nightly-2025-01-01\n");
  // Without the repository nothing is asked of the network.
  if (!built_in_norvale_services().official_repository.empty()) return;
  // Reached only when the build has no repository of its own; with one, the probe would have
  // somewhere to ask.
  const int before = github.requests.load();
  // Uses another data directory, because the first one now has a stored feed.
  EXPECT_EQ(test::probe_output(fmt::format("norvale feed --data-dir {} --official-keys {}{}",
                                           (dir / "other").string(), keys_file.string(),
                                           github.probe_options())),
            "error: Norvale client repository: not configured in this build\n");
  EXPECT_EQ(github.requests.load(), before);
}

}  // namespace
}  // namespace vantor::game::norvale
