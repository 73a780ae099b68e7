/*
 * Tests how a signed build is traced to a source commit and to the hooks level declared in that
 * commit's source. Two tests cover the pure parsers, and the fixture runs the whole lookup against
 * a loopback fake that plays both GitHub hosts. A lookup picks the repository by the key that
 * signed the build, asks the API host for the commit, then reads the source from the raw host and
 * keeps a verified result in the revision cache. Many tests compare the log of requests, since the
 * order of calls and the calls left out are part of the behaviour.
 */
#include "game/norvale_catalog/revision.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "game/norvale_catalog/browse.h"
#include "support/fake_https_server.h"
#include "support/test_signer.h"

namespace vantor::game::norvale_catalog {
namespace {

constexpr std::string_view kOfficial = "norvale/client";
constexpr std::string_view kLegacy = "elder/offline";
// Seven characters plus 33 make the 40 of a full SHA-1, and the first seven equal the reference at
// the end of the test build's version. kOtherCommit has a valid form but does not begin with that
// reference.
const std::string kCommit = "abc1234" + std::string(33, 'e');
const std::string kOtherCommit = std::string(40, 'f');

// Doubled braces are fmt's escape for literal ones, so the body reads
// {"sha":"...","commit":{"message":"x"}}.
std::string commit_answer(std::string_view sha) {
  return fmt::format(R"({{"sha":"{}","commit":{{"message":"x"}}}})", sha);
}

// The line under test ends in CRLF, so the parser has to cope with a carriage return after the
// semicolon; the last line ends in a bare line feed.
std::string hooks_source(std::string_view line) {
  return fmt::format("// hooks\r\nuse x;\r\n{}\r\nfn main() {{}}\n", line);
}

TEST(NorvaleRevisionParse, ReferenceIsTheLastNonEmptySegment) {
  struct Case {
    std::string version;
    std::string expected;  // the reference, or the error
  };
  const std::string full(40, 'a');
  // The version is split at hyphens and empty segments are dropped, so the trailing hyphen in the
  // second case does no harm. The bounds are tested from both sides: 7 and 40 hex digits pass, 6
  // and 41 fail, and a g among seven characters fails. Letter case is kept as written.
  const Case cases[] = {
      {"nightly-2025-01-02-abc1234", "abc1234"},
      {"nightly-2025-01-02-ABC1234-", "ABC1234"},
      {"abc1234", "abc1234"},
      {"x-" + full, full},
      {"x-" + full + "a", std::string(kInvalidRevision)},
      {"x-abc123", std::string(kInvalidRevision)},
      {"x-abc123g", std::string(kInvalidRevision)},
      {"", std::string(kMissingRevision)},
      {"--", std::string(kMissingRevision)},
  };
  for (const Case& c : cases) {
    auto reference = revision_reference(c.version);
    // Both outcomes are folded into one string, so a case that expects an error fails too when a
    // reference comes back.
    EXPECT_EQ(reference ? *reference : reference.error().full_text(), c.expected) << c.version;
  }
}

TEST(NorvaleRevisionParse, OnlyTheExactConstantFormCounts) {
  struct Case {
    std::string source;
    std::optional<uint32_t> hooks;
  };
  const std::string p(kHooksLinePrefix);
  // The number has to fit 32 bits: 4294967295 is the largest accepted and one more gives no level.
  // A plus sign and trailing blanks are allowed; a missing semicolon, hex, a blank before the
  // number or a comment after it is not. A malformed line that starts with the prefix ends the
  // search, so the good line after it does not count.
  const Case cases[] = {
      {hooks_source(p + "3;"), 3},
      {hooks_source(p + "+3;"), 3},
      {hooks_source(p + "3;  \t"), 3},
      {hooks_source(p + "4294967295;"), 4294967295u},
      {hooks_source(p + "3"), std::nullopt},
      {hooks_source(p + "-3;"), std::nullopt},
      {hooks_source(p + "0x3;"), std::nullopt},
      {hooks_source(p + "4294967296;"), std::nullopt},
      {hooks_source(p + " 3;"), std::nullopt},
      {hooks_source(p + "+;"), std::nullopt},
      {hooks_source(p + "3; // three"), std::nullopt},
      // An indented line does not decide; the first deciding one does, later ones are unread.
      {hooks_source("    " + p + "7;\n" + p + "3;\n" + p + "4;"), 3},
      {hooks_source(p + "x;\n" + p + "3;"), std::nullopt},
      {hooks_source("pub const NATIVE_HOOKS_API: u32 = 3;"), std::nullopt},
      {p + "9;", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(find_hooks_api(c.source), c.hooks) << c.source;
}

// The code host's API and raw file service on one loopback fake; each path answers what the
// test put there and every other path 404.
class NorvaleRevisionHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while the test reads and changes the same
      // members.
      std::lock_guard lock(mutex_);
      // Logged before the lookup, so a request that ends in 404 counts as well. The Host header is
      // included because one fake stands for two hosts and the path alone would not show which was
      // asked.
      requests_.push_back(req.get_header_value("Host") + req.path);
      // Runs with mutex_ held and before the answer is sent. A hook that called answer() or
      // requests() would lock the mutex twice and hang.
      if (on_request_) on_request_(req.path);
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/plain");
    };
    fake_.server().Get(".*", handler);
    fake_.start();
    // The settings keep the public HTTPS addresses; client() redirects the connections to the
    // fake.
    services_.github_api = "https://api.github.com";
    services_.github_raw = "https://raw.githubusercontent.com";
    services_.official_repository = std::string(kOfficial);
    services_.legacy_repository = std::string(kLegacy);
  }

  // Replaces an earlier body for the same path, which lets a loop try several answers in one test.
  void answer(std::string path, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[std::move(path)] = std::move(body);
  }
  static std::string commit_path(std::string_view repository) {
    return fmt::format("/repos/{}/commits/abc1234", repository);
  }
  static std::string source_path(std::string_view repository, std::string_view commit) {
    return fmt::format("/{}/{}/{}", repository, commit, kHooksSourcePath);
  }
  // Returns a copy made under the lock, so a comparison does not race with a request still being
  // logged.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Each client gets a fresh catalog cache but shares cancel_, so cancelling the flag reaches
  // clients made before and after. A failure is thrown because gtest's ASSERT macros need a
  // function that returns void.
  NorvaleCatalogClient client() {
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    options.connect_to.push_back(fake_.connect_to("api.github.com"));
    options.connect_to.push_back(fake_.connect_to("raw.githubusercontent.com"));
    auto made = norvale_catalog_client(cancel_, {}, options, std::make_shared<CatalogCache>());
    if (!made) throw std::runtime_error(made.error().full_text());
    return *made;
  }

  Result<NorvaleRevision> resolve(const test::TestSigner& signer) {
    // Put together on each call, so a test may change services_ between two lookups.
    RevisionSources sources{services_, &keys_, cache_};
    return resolve_norvale_revision(client(), test::signed_build(signer), "26.3", sources);
  }

  test::TestSigner official_;
  test::TestSigner legacy_;
  test::TestSigner stranger_;
  // Trusts the first two signers; stranger_ is left out so that its builds match no key. The
  // initializer takes the addresses of official_ and legacy_, which therefore stand above it.
  norvale::TrustKeys keys_ = test::trust_keys(&official_, &legacy_);
  norvale::NorvaleServices services_;
  std::shared_ptr<RevisionCache> cache_ = std::make_shared<RevisionCache>();
  SharedCancelFlag cancel_ = make_cancel_flag();
  std::function<void(const std::string&)> on_request_;
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
  // Declared last and so destroyed first, while the mutex, answers and log its handler uses still
  // exist.
  test::FakeHttpsServer fake_;
};

TEST_F(NorvaleRevisionHost, OfficialBuildResolvesAndIsCachedUnderItsOwnVersion) {
  answer(commit_path(kOfficial), commit_answer(kCommit));
  answer(source_path(kOfficial, kCommit), hooks_source(std::string(kHooksLinePrefix) + "+3;"));
  auto revision = resolve(official_);
  ASSERT_TRUE(revision.has_value()) << revision.error().full_text();
  EXPECT_EQ(*revision, (NorvaleRevision{"26.3", kCommit, std::nullopt, 3u}));
  const std::vector<std::string> asked = {
      "api.github.com" + commit_path(kOfficial),
      "raw.githubusercontent.com" + source_path(kOfficial, kCommit)};
  EXPECT_EQ(requests(), asked);

  // The second call is answered from memory, with the caller's Minecraft version.
  RevisionSources sources{services_, &keys_, cache_};
  // client() makes a new client with an empty catalog cache, so the saved requests can only come
  // from the shared cache_.
  auto again = resolve_norvale_revision(client(), test::signed_build(official_), "26.4", sources);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->minecraft_version, "26.4");
  EXPECT_EQ(again->hooks_api, 3u);
  EXPECT_EQ(requests(), asked);
  // The caller's version goes into the returned revision, not into the cached one, which still
  // holds 26.3 after a call for 26.4. The key is the repository, a slash and the build's version.
  EXPECT_EQ(cache_->find("norvale/client/nightly-2025-01-02-abc1234")->minecraft_version, "26.3");
}

TEST_F(NorvaleRevisionHost, CommitAnswersThatDoNotNameTheReferenceFail) {
  // In turn: another commit, the right digits in the wrong letter case, 39 characters, an array
  // around the object, a number for the SHA, and text after the document.
  const std::string bad[] = {
      commit_answer(kOtherCommit),
      commit_answer("ABC1234" + std::string(33, 'e')),
      commit_answer(kCommit.substr(0, 39)),
      "[" + commit_answer(kCommit) + "]",
      R"({"sha":7})",
      commit_answer(kCommit) + "x",
  };
  for (const std::string& body : bad) {
    // Each round must ask the host again, which works only if the failure before it was not
    // cached.
    answer(commit_path(kOfficial), body);
    auto revision = resolve(official_);
    ASSERT_FALSE(revision.has_value()) << body;
    EXPECT_EQ(revision.error().full_text(), kUnverifiedCommit) << body;
  }
  EXPECT_EQ(requests().size(), std::size(bad));  // no source was asked for
}

TEST_F(NorvaleRevisionHost, LegacyBuildFallsBackToTheOfficialRepository) {
  // The commit is only known to the official repository; the source is in both, but the
  // legacy copy's constant is not in the deciding form.
  answer(commit_path(kOfficial), commit_answer(kCommit));
  answer(source_path(kLegacy, kCommit), hooks_source(std::string(kHooksLinePrefix) + "3"));
  answer(source_path(kOfficial, kCommit), hooks_source(std::string(kHooksLinePrefix) + "5;"));
  auto revision = resolve(legacy_);
  ASSERT_TRUE(revision.has_value()) << revision.error().full_text();
  EXPECT_EQ(revision->commit, kCommit);
  EXPECT_EQ(revision->hooks_api, 5u);
  EXPECT_FALSE(revision->notice.has_value());
  // Both commit lookups come before the first source request. The commit found in the official
  // repository is then looked for in the legacy one first, since that is the build's own.
  const std::vector<std::string> asked = {
      "api.github.com" + commit_path(kLegacy), "api.github.com" + commit_path(kOfficial),
      "raw.githubusercontent.com" + source_path(kLegacy, kCommit),
      "raw.githubusercontent.com" + source_path(kOfficial, kCommit)};
  EXPECT_EQ(requests(), asked);
  // Kept under the legacy repository's key.
  EXPECT_TRUE(cache_->find("elder/offline/nightly-2025-01-02-abc1234").has_value());
  // A result stored here would be handed to an official build of the same version, whose lookup
  // should not pass through the legacy repository.
  EXPECT_FALSE(cache_->find("norvale/client/nightly-2025-01-02-abc1234").has_value());
}

TEST_F(NorvaleRevisionHost, UnknownHookLevelGivesTheNoticeAndIsAskedAgain) {
  answer(commit_path(kOfficial), commit_answer(kCommit));
  // The body is not valid UTF-8, and the prefix in it neither starts a line nor has a number after
  // it.
  answer(source_path(kOfficial, kCommit), "\xff\xfe not text " + std::string(kHooksLinePrefix));
  for (int round = 1; round <= 2; ++round) {
    auto revision = resolve(official_);
    ASSERT_TRUE(revision.has_value()) << revision.error().full_text();
    // An unreadable level does not fail the lookup: the commit still stands, with a notice in
    // place of the number.
    EXPECT_EQ(*revision, (NorvaleRevision{"26.3", kCommit, std::string(kUnverifiedHooks), {}}));
    // Two requests after the first round and four after the second: a revision without a level is
    // not cached, so a later call can still find it.
    EXPECT_EQ(requests().size(), 2u * round);
  }
}

TEST_F(NorvaleRevisionHost, RefusalsBeforeAnyRequest) {
  // A build no key signed.
  auto untrusted = resolve(stranger_);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().full_text(), norvale::kNoKeyMatches);
  // A build whose repositories were never configured.
  services_.official_repository.clear();
  services_.legacy_repository.clear();
  auto unconfigured = resolve(legacy_);
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(unconfigured.error().full_text(),
            std::string(kUnverifiedCommit) + ": not configured in this build");
  // A set flag.
  cancel_->cancel();
  EXPECT_EQ(resolve(official_).error().full_text(), kBrowsingCancelled);
  EXPECT_TRUE(requests().empty());
}

TEST_F(NorvaleRevisionHost, CancelDuringTheCommitLookupStopsBeforeTheSource) {
  answer(commit_path(kOfficial), commit_answer(kCommit));
  // The source is available, so its missing request below can only be due to the cancel.
  answer(source_path(kOfficial, kCommit), hooks_source(std::string(kHooksLinePrefix) + "3;"));
  on_request_ = [this](const std::string& path) {
    // Fires while the commit request is being handled, so the commit is still answered correctly
    // and the lookup has to check the flag again afterwards.
    if (path.starts_with("/repos/")) cancel_->cancel();
  };
  auto revision = resolve(official_);
  ASSERT_FALSE(revision.has_value());
  EXPECT_EQ(revision.error().full_text(), kBrowsingCancelled);
  EXPECT_TRUE(revision.error().is_cancelled());
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_FALSE(cache_->find("norvale/client/nightly-2025-01-02-abc1234").has_value());
}

TEST_F(NorvaleRevisionHost, BrowsingShowsTheResolvedRevisionOrThePlaceholder) {
  answer(commit_path(kOfficial), commit_answer(kCommit));
  answer(source_path(kOfficial, kCommit), hooks_source(std::string(kHooksLinePrefix) + "4;"));
  auto c = client();
  // Storing an empty catalog first lets the browse run without fetching one, so the fake sees just
  // the revision lookup.
  c.cache->store(std::make_shared<NorvaleCatalog>());
  const RevisionSources sources{services_, &keys_, cache_};
  // The resolver is how browsing reaches the lookup with this test's keys and services; leaving it
  // out uses the built-in settings, as the last call does.
  const RevisionResolver resolver = [&](const NorvaleCatalogClient& cl, const norvale::Build& b,
                                        std::string_view v) {
    return resolve_norvale_revision(cl, b, v, sources);
  };
  CatalogQuery query;
  query.minecraft_version = "26.3";
  query.build = test::signed_build(official_);
  auto page = browse_norvale_catalog(c, query, resolver);
  ASSERT_TRUE(page.has_value()) << page.error().full_text();
  EXPECT_EQ(page->revision, (NorvaleRevision{"26.3", kCommit, std::nullopt, 4u}));
  // A build the lookup refuses leaves the search standing with the placeholder.
  query.build = test::signed_build(stranger_);
  page = browse_norvale_catalog(c, query, resolver);
  ASSERT_TRUE(page.has_value()) << page.error().full_text();
  EXPECT_EQ(page->revision, placeholder_revision("26.3"));
  // So does the lookup over the settings built in, which trust no key of this test.
  page = browse_norvale_catalog(c, query);
  ASSERT_TRUE(page.has_value()) << page.error().full_text();
  EXPECT_EQ(page->revision, placeholder_revision("26.3"));
}

}  // namespace
}  // namespace vantor::game::norvale_catalog
