/*
 * Covers how the Norvale catalog is read, fetched and cached. The reading tests hand a fixture or
 * a short document straight to the parser. The site tests add a local HTTPS server, so that a call
 * passes from the client through the cache to the server, and the request count tells which of the
 * two answered. The clock of that cache is moved by hand, and the last test runs its own server to
 * cancel in the middle of a body.
 */
#include "game/norvale_catalog/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "game/net_test_support.h"
#include "support/fake_norvale_catalog_site.h"
#include "support/temp_dir.h"

namespace vantor::game::norvale_catalog {
namespace {

// No real host is asked: the client is told to connect to the fake server whenever this name comes
// up.
constexpr std::string_view kSite = "https://localhost/";
constexpr std::string_view kWeb = "https://pages.example.org/";

// Gives null for an unknown id. The pointer leads into the catalog's own list, so the catalog must
// outlive it.
const CatalogProject* find(const NorvaleCatalog& catalog, std::string_view id) {
  for (const auto& project : catalog.projects)
    if (project.id == id) return &project;
  return nullptr;
}

SharedCatalog fixture_catalog() {
  auto catalog = read_norvale_catalog(test::read_fixture("norvale_catalog/catalog.json"), kWeb);
  // ASSERT cannot be used in a function with a return value, so the failure is recorded here and
  // an empty catalog is returned.
  if (!catalog) ADD_FAILURE() << catalog.error().full_text();
  return catalog ? *catalog : std::make_shared<NorvaleCatalog>();
}

TEST(NorvaleCatalogRead, ReleaseProblemsOfTheFixture) {
  const auto catalog = fixture_catalog();
  const std::string invalid = "The registry file metadata is invalid";
  // project, version → problem ("" for none)
  const std::map<std::pair<std::string, std::string>, std::string> expected = {
      {{"sky_mod", "2.0"}, ""},
      {{"sky_mod", "1.9"}, "This older code mod needs a native Norvale port"},
      {{"sky_mod", "1.8"}, invalid},  // .zip is not a mod's ending
      {{"sky_mod", "1.7"}, invalid},  // 0 bytes
      {{"sky_mod", "1.6"}, invalid},  // 64 MiB and one byte
      {{"sky_mod", "1.5"}, ""},       // exactly 64 MiB
      {{"sky_mod", "1.4"}, invalid},  // blank api
      {{"sky_mod", "1.3"}, invalid},  // upper-case digest
      {{"deep_caves", "3.0"}, ""},
      {{"deep_caves", "2.0"}, invalid},  // two parts
      {{"deep_caves", "1.0"}, invalid},  // upper-case commit
      {{"deep_caves", "0.9"}, invalid},  // blank build failure code
      {{"glass", "1.0"}, ""},
      {{"glass", "0.9"}, "Taken down: Malware found"},
      {{"glow", "1.0"}, invalid},  // a shader needs an api
      {{"glow", "0.9"}, ""},
      {{"soft_light", "1.0"}, ""},  // a shaderpack does not; its revocation matches nothing
      {{"gone", "1.0"}, "This version was taken down by the registry"},
      {{"gone", "0.9"}, "This version was taken down by the registry"},
      {{"dim", "1.0"}, "This version was taken down by the registry"},
  };
  // The lookup below catches a release that the table does not list. Comparing this count with the
  // table's size catches the reverse, an entry that the catalog never produced.
  size_t seen = 0;
  for (const auto& project : catalog->projects) {
    for (const auto& release : project.releases) {
      auto it = expected.find({project.id, release.version});
      ASSERT_NE(it, expected.end()) << project.id << " " << release.version;
      EXPECT_EQ(release.problem.value_or(""), it->second) << project.id << " " << release.version;
      ++seen;
    }
  }
  EXPECT_EQ(seen, expected.size());
  // The unknown kind is skipped although it repeats an id and has no name.
  ASSERT_EQ(catalog->projects.size(), 7u);
  // The catalog keeps the bytes it was read from without any change.
  EXPECT_EQ(catalog->raw, test::read_fixture("norvale_catalog/catalog.json"));
}

TEST(NorvaleCatalogRead, ProjectFieldsAndNativeRecords) {
  const auto catalog = fixture_catalog();
  const CatalogProject& sky = *find(*catalog, "sky_mod");
  EXPECT_EQ(sky.authors, "Ann, Bo");
  EXPECT_EQ(sky.page_url, "https://pages.example.org/mods/sky_mod");
  EXPECT_FALSE(sky.icon.has_value());  // plain HTTP
  EXPECT_EQ(sky.source, "https://src.example.org/sky");
  const std::vector<std::string> shots = {
      "https://img.example.org/0.png", "https://img.example.org/1.png",
      "https://img.example.org/2.png", "https://img.example.org/3.png",
      "https://img.example.org/4.png", "https://img.example.org/5.png",
      "https://img.example.org/6.png", "https://img.example.org/7.png"};
  EXPECT_EQ(sky.screenshots, shots);
  // The legacy level and the native record are separate: this release has the first without the
  // second, and deep_caves below the other way round.
  EXPECT_EQ(sky.releases[0].legacy_api_level, 2u);
  EXPECT_FALSE(sky.releases[0].native.has_value());
  EXPECT_EQ(sky.kind, ContentKind::Mod);

  const CatalogProject& caves = *find(*catalog, "deep_caves");
  ASSERT_TRUE(caves.releases[0].native.has_value());
  EXPECT_EQ(caves.releases[0].native->commit, std::string(40, 'a'));
  EXPECT_EQ(caves.releases[0].native->hooks, 5u);
  ASSERT_EQ(caves.releases[0].native->broken_on.size(), 1u);
  EXPECT_EQ(caves.releases[0].native->broken_on[0].code, "E42");
  // The record is present but equal to an empty one. A missing record would not compare equal
  // here.
  EXPECT_EQ(caves.releases[1].native, NativeCompatibility{});
  EXPECT_FALSE(caves.releases[0].legacy_api_level.has_value());
  EXPECT_EQ(find(*catalog, "glow")->kind, ContentKind::Shader);
  EXPECT_EQ(find(*catalog, "glass")->kind, ContentKind::ResourcePack);
}

TEST(NorvaleCatalogRead, DocumentFaultsFailTheWholeRead) {
  const std::string project =
      R"({"id":"p","kind":"mod","name":"P","summary":"","license":"","source":"","versions":[]})";
  // Wraps project texts into a complete catalog. Several projects are passed as one string with
  // commas, and the revocation list is empty unless a case supplies one.
  auto doc = [](std::string projects, std::string revoked = "[]") {
    return R"({"schema":1,"projects":[)" + projects + R"(],"revoked":)" + revoked + "}";
  };
  auto named = [](std::string id, std::string name, std::string versions = "[]") {
    return R"({"id":")" + id + R"(","kind":"mod","name":")" + name +
           R"(","summary":"","license":"","source":"","versions":)" + versions + "}";
  };
  // The digest is not a real one, but the fixture shows that a bad digest only marks its release.
  // What makes the read fail is version 1 appearing twice in one project.
  const std::string release =
      R"({"version":"1","api":"a","game":"26.3","file":{"name":"a.nvmod","url":"https://x.org/a","size":1,"sha256":"x"}})";
  struct Case {
    std::string bytes;
    std::string error;
  };
  // A repeated key is refused at the top level and in a revocation, and the number 1.0 does not
  // pass as schema 1. A project without a usable kind fails before its other fields are looked at,
  // and a name made of blanks alone counts as no name.
  const Case cases[] = {
      {R"({"schema":2,"projects":[]})",
       "Norvale catalog schema 2 is not supported; update the launcher"},
      {R"({"schema":1,"schema":1,"projects":[]})", "Could not read the Norvale catalog: "},
      {R"({"schema":1.0,"projects":[]})", "Could not read the Norvale catalog: "},
      {doc("", R"([{"id":"Bad"}])"), "Norvale catalog contains invalid revocation metadata"},
      {doc("", R"([{"id":"p","sha256":"ABC"}])"),
       "Norvale catalog contains invalid revocation metadata"},
      {doc("", R"([{"id":"p","id":"q"}])"), "Could not read the Norvale catalog: "},
      {doc(R"({"id":"p"})"), "Norvale catalog contains a project without a content type"},
      {doc(R"({"id":"p","kind":3})"), "Norvale catalog contains a project without a content type"},
      {doc(R"(["p","mod"])"), "Norvale catalog contains a project without a content type"},
      {doc(R"({"id":"p","kind":"mod"})"), "Could not read a Norvale project: "},
      {doc(project + "," + project), "Norvale catalog contains an invalid or duplicate project ID"},
      {doc(named(std::string(65, 'p'), "P")),
       "Norvale catalog contains an invalid or duplicate project ID"},
      {doc(named("p-q", "P")), "Norvale catalog contains an invalid or duplicate project ID"},
      {doc(named("p", " \u3000")), "Norvale project p has no name"},
      {doc(named("p", "P", "[" + release + "," + release + "]")),
       "Norvale project p contains an invalid or duplicate version"},
  };
  for (const Case& c : cases) {
    auto result = read_norvale_catalog(c.bytes, kWeb);
    ASSERT_FALSE(result.has_value()) << c.bytes;
    // Only the beginning is compared, because some messages end with the parser's own description
    // of the fault.
    EXPECT_TRUE(result.error().full_text().starts_with(c.error))
        << c.bytes << " gave " << result.error().full_text();
  }
  // A repeated key inside a project takes the later value; unknown keys are ignored.
  auto twice = read_norvale_catalog(
      doc(R"({"id":"p","kind":"mod","name":"A","name":"B","summary":"","license":"",)"
          R"("source":"","versions":[],"extra":{}})"),
      kWeb);
  ASSERT_TRUE(twice.has_value()) << twice.error().full_text();
  // The second name wins, unlike a repeated key in the outer document, which fails the read.
  EXPECT_EQ((*twice)->projects.at(0).name, "B");
}

// The catalog site on loopback with the test CA.
class NorvaleCatalogSite : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.server().Get("/busy",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    fake_.server().Get("/declared", [](const httplib::Request&, httplib::Response& res) {
      // The length is announced in advance and is one byte over the limit.
      res.set_content_provider(kCatalogByteCap + 1, "application/json",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::string part(64 * 1024, ' ');
                                 return sink.write(part.data(), part.size());
                               });
    });
    fake_.server().Get("/growing", [this](const httplib::Request&, httplib::Response& res) {
      // A chunked answer announces no length, so the excess can only be noticed by counting what
      // arrives.
      res.set_chunked_content_provider("application/json",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         // Bounded so the server stops by itself whatever the
                                         // client does.
                                         if (offset >= 4 * kCatalogByteCap) {
                                           sink.done();
                                           return true;
                                         }
                                         std::string part(256 * 1024, ' ');
                                         // Counted before the write, one chunk of 256 KiB at a
                                         // time. The limit of 16 MiB is reached after 64 chunks,
                                         // and the server would stop by itself after 256, which
                                         // gives the test a wide margin.
                                         served_ += part.size();
                                         return sink.write(part.data(), part.size());
                                       });
    });
    // Comes last, so that the routes above exist before the first request can arrive.
    fake_.start();
  }

  // Each call makes a new client with its own cancel flag, but all of them share the fixture's
  // cache. That lets one test see what another client stored.
  NorvaleCatalogClient client(std::string site = std::string(kSite)) {
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    options.connect_to.push_back(fake_.connect_to("localhost"));
    auto made =
        norvale_catalog_client(make_cancel_flag(), {site, std::string(kWeb)}, options, cache_);
    if (!made) throw std::runtime_error(made.error().full_text());
    return *made;
  }

  std::string error_of(std::string_view path) {
    auto c = client();
    // Fetches the address directly and so goes past the cache; a failing answer cannot be hidden
    // by a stored catalog.
    auto body = fetch_norvale_catalog(c, std::string(kSite) + std::string(path), kCatalogByteCap);
    EXPECT_FALSE(body.has_value()) << path;
    return body ? std::string() : body.error().full_text();
  }

  // Starts at one hour, which leaves room to move the clock back.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  // The cache asks for the time through this function at each use, so a change to now_ takes
  // effect at once.
  std::shared_ptr<CatalogCache> cache_ = std::make_shared<CatalogCache>([this] { return now_; });
  int requests() const { return fake_.index_requests(); }

  // Atomic because the server's handler adds to it while the test runs on another thread. It is
  // declared before the server, so it is destroyed after it and no handler can outlive the
  // counter.
  std::atomic<uint64_t> served_{0};
  test::FakeNorvaleCatalogSite fake_{test::read_fixture("norvale_catalog/catalog.json")};
};

TEST_F(NorvaleCatalogSite, ClientIdentifiesItselfAndRefusesRedirects) {
  auto c = client();
  // The path of the index is appended to the configured site, which already ends in a slash.
  EXPECT_EQ(c.index_url, "https://localhost/norvale-mods/index.json");
  EXPECT_EQ(c.client->config().user_agent, kCatalogUserAgent);
  EXPECT_FALSE(c.client->config().follow_redirects);
  EXPECT_EQ(c.client->config().connect_timeout, kCatalogConnectTimeout);
  EXPECT_EQ(c.client->config().request_timeout, kCatalogRequestTimeout);
}

TEST_F(NorvaleCatalogSite, FetchFailures) {
  EXPECT_EQ(error_of("busy"), "Norvale catalog returned HTTP 503; try again");
  EXPECT_EQ(error_of("declared"), "Norvale catalog exceeds 16 MiB");
  EXPECT_EQ(error_of("growing"), "Norvale catalog exceeds 16 MiB");
  // Reading stopped at the chunk that passed the cap, long before the server's bound.
  EXPECT_LT(served_.load(), 4 * kCatalogByteCap);
}

TEST_F(NorvaleCatalogSite, UnconfiguredSiteAsksNoHost) {
  // An empty site means that none is configured. The forced read rules out the cache, so the error
  // must come from the missing address, and the count proves that no request went out.
  auto c = client("");
  auto catalog = parse_norvale_catalog(c, true);
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().full_text(),
            "Could not reach the Norvale catalog; try again: not configured in this build");
  EXPECT_EQ(requests(), 0);
}

TEST_F(NorvaleCatalogSite, CancelledBeforeAnyRequest) {
  auto c = client();
  c.cancel->cancel();
  auto catalog = parse_norvale_catalog(c, false);
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().full_text(), "Norvale browsing cancelled");
  // The error also carries the cancelled state, so callers need not compare its text.
  EXPECT_TRUE(catalog.error().is_cancelled());
  EXPECT_EQ(requests(), 0);
}

TEST_F(NorvaleCatalogSite, CacheServesAMinuteThenRefetches) {
  auto c = client();
  auto first = parse_norvale_catalog(c, false);
  ASSERT_TRUE(first.has_value()) << first.error().full_text();
  EXPECT_EQ(requests(), 1);
  now_ += std::chrono::seconds(59);
  auto second = parse_norvale_catalog(c, false);
  ASSERT_TRUE(second.has_value());
  // The same pointer means the stored object itself came back and not an equal copy read again.
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(requests(), 1);
  // A clock behind the store gives no age: still served from memory.
  now_ -= std::chrono::minutes(5);
  EXPECT_EQ(parse_norvale_catalog(c, false)->get(), first->get());
  EXPECT_EQ(requests(), 1);
  // The clock stood 241 seconds before the store, so five minutes and one second bring it to an
  // age of exactly 60 seconds. That already counts as too old, while 59 did not.
  now_ += std::chrono::minutes(5) + std::chrono::seconds(1);
  auto third = parse_norvale_catalog(c, false);
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(third->get(), first->get());
  EXPECT_EQ(requests(), 2);
  // A forced read asks the server although the stored catalog is new, and its result replaces the
  // stored one, as the next call shows.
  auto forced = parse_norvale_catalog(c, true);
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(requests(), 3);
  EXPECT_EQ(parse_norvale_catalog(c, false)->get(), forced->get());
  EXPECT_EQ(requests(), 3);
}

TEST_F(NorvaleCatalogSite, FailedReadLeavesTheCacheAlone) {
  auto c = client();
  auto first = parse_norvale_catalog(c, false);
  ASSERT_TRUE(first.has_value());
  auto bad = client();
  // This client shares the cache with the first but asks for the failing address. The read is
  // forced, because otherwise the stored catalog would answer and no failure would occur.
  bad.index_url = "https://localhost/busy";
  EXPECT_FALSE(parse_norvale_catalog(bad, true).has_value());
  EXPECT_EQ(parse_norvale_catalog(c, false)->get(), first->get());
}

// A body that stalls after its first chunk: the flag set meanwhile ends the read as the
// catalog's cancellation, and nothing is cached.
TEST(NorvaleCatalogCancel, StalledBodyEndsWhenTheFlagIsSet) {
  test::FakeHttpsServer fake;
  auto cancel = make_cancel_flag();
  // Holds the server's handler until the test opens it, so the body cannot come to an end before
  // the client has given up.
  download::testing::Gate release;
  fake.server().Get("/norvale-mods/index.json",
                    [&, wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
                      res.set_chunked_content_provider(
                          "application/json",
                          [cancel, wait](size_t offset, httplib::DataSink& sink) {
                            // The first call, at offset 0, sends 1 KiB. The second comes at offset
                            // 1024, sets the flag and then waits, so the cancellation falls while
                            // the client is still reading the body.
                            if (offset > 0) {
                              cancel->cancel();
                              wait();
                              sink.done();
                              return true;
                            }
                            std::string part(1024, ' ');
                            return sink.write(part.data(), part.size());
                          });
                    });
  fake.start();
  download::HttpTestOptions options;
  options.extra_ca_file = test::test_ca_file();
  options.connect_to.push_back(fake.connect_to("localhost"));
  auto cache = std::make_shared<CatalogCache>();
  auto client = norvale_catalog_client(cancel, {std::string(kSite), ""}, options, cache);
  ASSERT_TRUE(client.has_value()) << client.error().full_text();
  auto catalog = parse_norvale_catalog(*client, false);
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().full_text(), "Norvale browsing cancelled");
  // The cache was empty at the start, so null shows that the part already received was not stored.
  EXPECT_EQ(cache->fresh(), nullptr);
  // Lets the waiting handler finish; until then the server has a request in progress.
  release.open();
}

}  // namespace
}  // namespace vantor::game::norvale_catalog
