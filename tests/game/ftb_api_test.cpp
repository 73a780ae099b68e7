/*
 * Tests the public FTB API client against a fake server: identifier checks, cached fetching,
 * search and catalog paging, pack details, changelogs and version files. Successful bodies go into
 * one cache shared by the whole process, so the fixture empties it around each test and gives it a
 * clock that tests move by hand. Replacing a document that was already fetched needs the cache
 * cleared, or the clock moved on, before the next read; otherwise the old body is returned.
 * Request counts on the fake show which answers came from the cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ftb/api.h"
#include "support/fake_ftb.h"

namespace vantor::game::ftb {
namespace {

using test::ftb_success;

// Builds a minimal successful pack body; pack_doc(7) has id 7, name "Pack 7" and synopsis "s7".
// The extra text is raw JSON members without a leading comma, which is added here only when there
// is something to append.
std::string pack_doc(uint64_t id, const std::string& extra = "") {
  return ftb_success(
      fmt::format(R"("id":{},"name":"Pack {}","synopsis":"s{}","specs":[])", id, id, id) +
      (extra.empty() ? "" : "," + extra));
}

// Lists the numbers from 1 to count. string_at is a zero-based position that gets the string "x"
// instead, so id_list(3, 1) gives 1,"x",3. The default can't equal an index, which leaves the
// whole list numeric.
std::string id_list(size_t count, size_t string_at = SIZE_MAX) {
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += (i ? "," : "") + (i == string_at ? std::string("\"x\"") : std::to_string(i + 1));
  return out;
}

class FtbApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtbResponseCache::shared().clear_for_testing();
    // The clock reads the member each time it is called, so adding to now_ ages cached bodies
    // without waiting.
    FtbResponseCache::shared().set_clock_for_testing([this] { return now_; });
  }
  void TearDown() override {
    // The cache outlives the fixture and its clock captures this object, so the clock has to be
    // replaced before the fixture is destroyed.
    FtbResponseCache::shared().set_clock_for_testing({});
    FtbResponseCache::shared().clear_for_testing();
  }
  // Creates a new client for each call, so a body can carry over between calls only through the
  // shared cache.
  Result<std::string> get(const std::string& path) {
    auto client = create_ftb_api_client(fake_.options());
    if (!client) return std::unexpected(client.error());
    return ftb_get_json(**client, std::string(kFtbApiBase) + path, make_cancel_flag());
  }

  test::FtbFake fake_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Length is limited to 18 digits: the 19-digit value is refused even though it would fit in 64
// bits. Signs and spaces count as nonnumeric, while zero in any length is numeric and gets its own
// message.
TEST(FtbIds, CheckedBeforeAnyRequest) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "FTB identifiers must be positive numeric IDs"},
      {"1234567890123456789", "FTB identifiers must be positive numeric IDs"},
      {"+1", "FTB identifiers must be positive numeric IDs"},
      {"-1", "FTB identifiers must be positive numeric IDs"},
      {" 1", "FTB identifiers must be positive numeric IDs"},
      {"0", "FTB identifiers must be positive"},
      {"00", "FTB identifiers must be positive"},
  };
  for (const auto& [text, message] : refused) {
    auto id = parse_ftb_id(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().full_text(), message) << text;
  }
  // Leading zeros are accepted and vanish in the number, so different texts can name the same
  // pack.
  EXPECT_EQ(parse_ftb_id("000125").value(), 125u);
  EXPECT_EQ(parse_ftb_id("123456789012345678").value(), 123456789012345678u);
  // A refused identifier sends nothing, so no fake is needed to see it fail.
  EXPECT_EQ(read_ftb_pack("0", make_cancel_flag()).error().full_text(),
            "FTB identifiers must be positive");
}

TEST_F(FtbApiTest, FailuresAreReportedAndNeverCached) {
  fake_.document("/modpack/1", R"({"status":"error","message":"Pack is gone"})");
  fake_.document("/modpack/2", R"({"status":"error"})");
  fake_.document("/modpack/3", R"([1,2])");
  // The body is a valid pack, so the status alone causes the error; a redirect is reported and not
  // followed.
  fake_.document("/modpack/4", pack_doc(4), 301);
  fake_.document("/modpack/5", "{}", 500);
  fake_.document("/modpack/6", "not json");
  // One byte over the limit. The size error is expected, not a parse error for a body made of
  // spaces.
  fake_.document("/modpack/7", std::string(kMaxFtbDocumentBytes + 1, ' '));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/modpack/1", "FTB API error: Pack is gone"},
      {"/modpack/2", "FTB API error: unsuccessful response"},
      {"/modpack/3", "FTB API error: unsuccessful response"},
      {"/modpack/4", "Public FTB API returned HTTP 301 Moved Permanently"},
      {"/modpack/5", "Public FTB API returned HTTP 500 Internal Server Error"},
      {"/modpack/7", "FTB metadata exceeds 16 MiB"},
  };
  for (const auto& [path, message] : cases) {
    // Asking twice tells a cached failure from a repeated one: the fake's count must rise to 2 on
    // the second round.
    for (int round = 1; round <= 2; ++round) {
      auto body = get(path);
      ASSERT_FALSE(body) << path;
      EXPECT_EQ(body.error().full_text(), message) << path;
      EXPECT_EQ(fake_.requests(path), round) << path;
    }
  }
  // Checked by prefix because the JSON parser's own message follows it.
  EXPECT_TRUE(get("/modpack/6").error().full_text().starts_with("Parse public FTB metadata: "));
  EXPECT_EQ(FtbResponseCache::shared().entries(), 0u);

  auto client = create_ftb_api_client(fake_.options());
  ASSERT_TRUE(client);
  // The address is a working API path on another host, and it is refused for not belonging to the
  // FTB base.
  EXPECT_EQ(ftb_get_json(**client, "https://api.modrinth.com/v1/modpacks/public/modpack/1",
                         make_cancel_flag())
                .error()
                .full_text(),
            "Not a public FTB API endpoint");
  auto cancel = make_cancel_flag();
  // The flag is set before the call, and the count of zero shows that it is looked at before a
  // request is sent.
  cancel->cancel();
  EXPECT_EQ(
      ftb_get_json(**client, std::string(kFtbApiBase) + "/modpack/8", cancel).error().full_text(),
      "Operation cancelled");
  EXPECT_EQ(fake_.requests("/modpack/8"), 0);
}

// The client's 10 s and 30 s bound a document whole: a body trickled above the least rate ends
// with the request's own deadline, whether or not it declared a length (the client enforces
// the deadline; its own tests trickle bodies past one).
TEST_F(FtbApiTest, TheRequestLimitsBoundTheWholeBody) {
  auto client = create_ftb_api_client(fake_.options());
  ASSERT_TRUE(client);
  // The limits are read from the configuration, so the test neither waits nor sends a request.
  const download::HttpClientConfig& config = (*client)->config();
  EXPECT_EQ(config.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(config.request_timeout, std::chrono::seconds(30));
  EXPECT_EQ(config.attempt_deadline, std::chrono::seconds(30));
}

TEST_F(FtbApiTest, SuccessfulBodiesAreServedFromTheCacheForFiveMinutes) {
  fake_.document("/modpack/9", pack_doc(9));
  ASSERT_TRUE(get("/modpack/9"));
  // One second short of the limit, the body still comes from the cache.
  now_ += kFtbCacheFreshness - std::chrono::seconds(1);
  EXPECT_EQ(get("/modpack/9").value(), pack_doc(9));
  EXPECT_EQ(fake_.requests("/modpack/9"), 1);
  // The age now equals the freshness limit exactly, and that already counts as stale. It also
  // shows that the hit one second earlier did not renew the entry, since its age runs from when it
  // was stored.
  now_ += std::chrono::seconds(1);
  ASSERT_TRUE(get("/modpack/9"));
  EXPECT_EQ(fake_.requests("/modpack/9"), 2);

  // A body of exactly 16 MiB is read whole.
  const std::string head = R"({"status":"success","pad":")";
  // The padding fills what the head and the closing quote and brace leave over: limit - head - 2
  // bytes, so the total is exactly the limit.
  fake_.document("/modpack/10",
                 head + std::string(kMaxFtbDocumentBytes - head.size() - 2, 'p') + "\"}");
  auto large = get("/modpack/10");
  ASSERT_TRUE(large) << large.error().full_text();
  EXPECT_EQ(large->size(), kMaxFtbDocumentBytes);

  // The cache holds 64 bodies; the 65th empties it before it is stored.
  FtbResponseCache& cache = FtbResponseCache::shared();
  cache.clear_for_testing();
  for (int i = 0; i < 64; ++i) cache.store("u" + std::to_string(i), "b");
  EXPECT_EQ(cache.entries(), 64u);
  cache.store("u64", "b");
  EXPECT_EQ(cache.entries(), 1u);
  // Stale entries go first, so a full cache of stale bodies keeps the new one and the rest.
  cache.clear_for_testing();
  // 63 entries leave room for one more, so the size limit plays no part here. Storing a body drops
  // the stale ones first, and only the new one remains.
  for (int i = 0; i < 63; ++i) cache.store("s" + std::to_string(i), "b");
  now_ += kFtbCacheFreshness;
  cache.store("fresh", "b");
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_TRUE(cache.fresh("fresh"));
}

TEST_F(FtbApiTest, SearchPagesAndTheirBounds) {
  std::string thousand;
  for (int i = 1; i <= 1000; ++i) thousand += (i > 1 ? "," : "") + pack_doc(i);
  fake_.document("/modpack/search/1000/detailed/?term=big",
                 ftb_success(R"("packs":[)" + thousand + "]"));
  // The request asks for 1000 results and the fake returns 1001. The search is refused as a whole
  // instead of being cut to the first thousand.
  fake_.document("/modpack/search/1000/detailed/?term=too many",
                 ftb_success(R"("packs":[)" + thousand + "," + pack_doc(1001) + "]"));
  fake_.document("/modpack/search/1000/detailed/?term=none", ftb_success(R"("packs":[])"));
  // An object where the list belongs is an error, whereas the empty list above is a normal answer
  // with no hits.
  fake_.document("/modpack/search/1000/detailed/?term=odd", ftb_success(R"("packs":{})"));

  // The query is trimmed before it goes into the address, as the fake knows only the term "big".
  // All 1000 results arrive in one body and the page is cut from it: offset 990 leaves 10 hits,
  // and the first has ID 991 because IDs start at 1.
  auto page = search_ftb_packs("  big ", 990, make_cancel_flag(), fake_.options());
  ASSERT_TRUE(page) << page.error().full_text();
  EXPECT_EQ(page->total_hits, 1000u);
  EXPECT_EQ(page->offset, 990u);
  ASSERT_EQ(page->hits.size(), 10u);
  EXPECT_EQ(page->hits[0].project_id, "991");
  EXPECT_EQ(page->hits[0].title, "Pack 991");
  EXPECT_EQ(page->hits[0].description, "s991");

  EXPECT_EQ(
      search_ftb_packs("too many", 0, make_cancel_flag(), fake_.options()).error().full_text(),
      "FTB search exceeds 1,000 results; narrow your query");
  auto none = search_ftb_packs("none", 0, make_cancel_flag(), fake_.options());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->hits.empty());
  EXPECT_EQ(none->total_hits, 0u);
  EXPECT_EQ(search_ftb_packs("odd", 0, make_cancel_flag(), fake_.options()).error().full_text(),
            "FTB search returned no packs");
  // The three queries are one byte too long, contain a tab, and contain U+0085. The last is a
  // control character that takes two bytes in UTF-8, so looking for bytes below 0x20 would miss
  // it.
  for (const std::string& query :
       {std::string(257, 'a'), std::string("two\twords"), std::string("c1 \u0085")})
    EXPECT_EQ(search_ftb_packs(query, 0, make_cancel_flag(), fake_.options()).error().full_text(),
              "FTB search query is too long or contains controls");
  // 256 bytes pass the query rule and reach the service.
  EXPECT_EQ(search_ftb_packs(std::string(256, 'a'), 0, make_cancel_flag(), fake_.options())
                .error()
                .full_text(),
            "Public FTB API returned HTTP 404 Not Found");
}

TEST_F(FtbApiTest, CatalogPagesFetchOnlyTheirOwnPacks) {
  // Position 29 holds a string. That is past the page at offset 0 but within the one at offset 20,
  // so only the latter fails: IDs are checked for the requested page, not for the whole index.
  fake_.document("/modpack/all", ftb_success(R"("packs":[)" + id_list(45, 29) + "]"));
  for (int i = 1; i <= 45; ++i) fake_.document("/modpack/" + std::to_string(i), pack_doc(i));

  // A blank query selects the catalog instead of a search. Of 45 packs, offset 40 leaves five,
  // starting with ID 41.
  auto last = search_ftb_packs("   ", 40, make_cancel_flag(), fake_.options());
  ASSERT_TRUE(last) << last.error().full_text();
  EXPECT_EQ(last->hits.size(), 5u);
  EXPECT_EQ(last->total_hits, 45u);
  EXPECT_EQ(last->hits[0].project_id, "41");
  // The index holds only IDs and each pack needs its own request, so packs outside the page must
  // not be fetched.
  EXPECT_EQ(fake_.requests("/modpack/1"), 0);

  // An offset equal to the total is a valid, empty page that still reports the total.
  auto end = search_ftb_packs("", 45, make_cancel_flag(), fake_.options());
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->hits.empty());
  EXPECT_EQ(end->total_hits, 45u);

  EXPECT_TRUE(search_ftb_packs("", 0, make_cancel_flag(), fake_.options()));
  EXPECT_EQ(search_ftb_packs("", 20, make_cancel_flag(), fake_.options()).error().full_text(),
            "FTB index contains a nonnumeric pack ID");

  fake_.document("/modpack/all", ftb_success(R"("packs":[)" + id_list(2001) + "]"));
  // The earlier index is still fresh under the unmoved clock and would hide the new one, which is
  // a single ID over the bound.
  FtbResponseCache::shared().clear_for_testing();
  EXPECT_EQ(search_ftb_packs("", 0, make_cancel_flag(), fake_.options()).error().full_text(),
            "FTB catalog exceeds the 2,000-pack metadata bound");
}

TEST_F(FtbApiTest, PackDetailsWithAuthorsArtAndListedVersions) {
  // Six of these ten entries are listed. The archived one, the private one, the one without a type
  // and the bare string are skipped without failing the pack; "private":false changes nothing.
  const std::string versions = R"("versions":[
      {"id":11,"name":"beta 300","type":"beta","released":300},
      {"id":12,"name":"release 100","type":"release","released":100},
      {"id":13,"name":"alpha 200","type":"alpha","released":200},
      {"id":14,"name":"release 200","type":"release","released":200,"private":false},
      {"id":15,"name":"archived","type":"archived","released":900},
      {"id":16,"name":"private","type":"release","released":900,"private":true},
      {"id":17,"name":"no type","released":900},
      "not an object",
      {"id":18,"name":"day one","type":"alpha","updated":86400},
      {"id":19,"name":"zero","type":"alpha","released":0,"updated":86400}])";
  const std::string art = R"("art":[
      {"type":"square","url":7},
      {"type":"square","url":"https://img/second.png"},
      {"type":"splash","url":"https://img/splash.png","title":"Splash"},
      {"type":"media","url":"https://img/media.png"},
      {"type":"logo","url":"https://img/logo.png"},
      {"type":"screenshot"}])";
  // Authors that are not objects or whose name is not a string are left out, so the joined text is
  // "A, B".
  const std::string authors =
      R"("authors":[{"name":"A"},"bare",{"name":5},{"name":"B"}],"installs":1234)";
  fake_.document("/modpack/7", pack_doc(7, versions + "," + art + "," + authors +
                                               R"(,"description":"# Readme")"));
  // Answers a request for pack 8 with pack 9, to show that the returned ID is compared with the
  // requested one.
  fake_.document("/modpack/8", pack_doc(9));

  // The identifier is reduced to its number before the address is built: the fake serves
  // /modpack/7 and has nothing for 007.
  auto details = read_ftb_pack("007", make_cancel_flag(), fake_.options());
  ASSERT_TRUE(details) << details.error().full_text();
  EXPECT_EQ(details->project_id, "7");
  EXPECT_EQ(details->title, "Pack 7");
  EXPECT_EQ(details->description, "s7");
  EXPECT_EQ(details->body, "# Readme");
  EXPECT_EQ(details->page_url, "https://www.feed-the-beast.com/modpacks/7");
  // The first square entry decides, and it has no string URL.
  EXPECT_EQ(details->icon_url, std::nullopt);
  // Only the splash and media images get in. The logo is excluded by its type, and an image
  // without a title gets an empty one.
  ASSERT_EQ(details->gallery.size(), 2u);
  EXPECT_EQ(details->gallery[0],
            (launcher_state::PackGalleryImage{"https://img/splash.png", "Splash"}));
  EXPECT_EQ(details->gallery[1], (launcher_state::PackGalleryImage{"https://img/media.png", ""}));
  std::vector<std::string> order;
  for (const auto& v : details->versions) order.push_back(v.name + "|" + v.date_published);
  // Releases come first, newest first; the others follow by date with beta and alpha mixed. "day
  // one" has no release time, so its update time of 86400 seconds is used and becomes 1970-01-02.
  // "zero" does have a release time, the value 0, which blocks that fallback, leaves the date
  // empty and puts it last.
  EXPECT_EQ(order, (std::vector<std::string>{"release 200|1970-01-01", "release 100|1970-01-01",
                                             "day one|1970-01-02", "beta 300|1970-01-01",
                                             "alpha 200|1970-01-01", "zero|"}));
  EXPECT_EQ(details->versions[0].id, "14");
  EXPECT_EQ(details->versions[0].version_number, "release 200");
  EXPECT_EQ(details->versions[0].version_type, "release");

  // The search hit is built straight from a parsed document here, as author and downloads are not
  // among the details checked above.
  auto pack = records::read_json_value(pack_doc(7, authors));
  ASSERT_TRUE(pack);
  auto hit = ftb_pack_hit(*pack);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->author, "A, B");
  EXPECT_EQ(hit->downloads, 1234u);

  EXPECT_EQ(read_ftb_pack("8", make_cancel_flag(), fake_.options()).error().full_text(),
            "FTB returned a different modpack");
  // A missing versions member is an error, unlike a single unusable version, which is merely
  // skipped.
  fake_.document("/modpack/10", pack_doc(10));
  EXPECT_EQ(read_ftb_pack("10", make_cancel_flag(), fake_.options()).error().full_text(),
            "FTB pack has no versions");
  // Identifiers inside documents must be whole JSON numbers: the string "10" and the number 1.5
  // are both refused. A listed version without a numeric ID or a name fails the whole pack.
  const std::vector<std::pair<std::string, std::string>> bad_packs = {
      {R"({"status":"success","id":"10","name":"x","versions":[]})", "FTB pack has no numeric ID"},
      {R"({"status":"success","id":10,"versions":[]})", "FTB pack has no name"},
      {ftb_success(R"("id":10,"name":"x","versions":[{"id":1.5,"name":"v","type":"beta"}])"),
       "FTB version has no numeric ID"},
      {ftb_success(R"("id":10,"name":"x","versions":[{"id":1,"type":"beta"}])"),
       "FTB version has no name"},
  };
  for (const auto& [doc, message] : bad_packs) {
    // All documents here share one path and the clock stands still, so without clearing, the first
    // body would answer for the later ones.
    FtbResponseCache::shared().clear_for_testing();
    fake_.document("/modpack/10", doc);
    EXPECT_EQ(read_ftb_pack("10", make_cancel_flag(), fake_.options()).error().full_text(), message)
        << doc;
  }
}

TEST_F(FtbApiTest, ChangelogAndVersionFiles) {
  fake_.document("/modpack/7/70/changelog", ftb_success(R"("content":"Fixed things")"));
  // Content that is not a string gives an empty changelog, not an error.
  fake_.document("/modpack/7/71/changelog", ftb_success(R"("content":5)"));
  // Paths are normalized, so "mods/" and "./mods//" both end up under "mods/". A project may be a
  // number or a digit string with an optional plus, and "+0042" becomes 42. Zero, negative,
  // fractional and partly numeric projects are dropped, as are paths that climb with ".." and
  // elements lacking a name or a reference. y.jar shows that the file number is not needed.
  fake_.document("/modpack/7/70", ftb_success(R"("files":[
      {"path":"mods/","name":"x.jar","curseforge":{"project":"+0042","file":1}},
      {"path":"./mods//","name":"y.jar","curseforge":{"project":12}},
      {"path":"mods","name":"z.jar","curseforge":{"project":"12a"}},
      {"path":"mods","name":"zero.jar","curseforge":{"project":0}},
      {"path":"mods","name":"minus.jar","curseforge":{"project":-3}},
      {"path":"mods","name":"float.jar","curseforge":{"project":3.0}},
      {"path":"mods","name":"plus.jar","curseforge":{"project":"+"}},
      {"path":"../up","name":"a.jar","curseforge":{"project":5}},
      {"path":"mods","name":"none.jar"},
      {"path":"mods","curseforge":{"project":5}},
      {"path":"mods/","name":"x.jar","curseforge":{"project":43}}])"));
  // A files member of the wrong type fails the call, while unusable elements within a list are
  // only skipped.
  fake_.document("/modpack/7/72", ftb_success(R"("files":{})"));

  EXPECT_EQ(fetch_ftb_changelog("7", "70", make_cancel_flag(), fake_.options()).value(),
            "Fixed things");
  EXPECT_EQ(fetch_ftb_changelog("7", "71", make_cancel_flag(), fake_.options()).value(), "");
  auto owners = fetch_ftb_version_files("7", "70", make_cancel_flag(), fake_.options());
  ASSERT_TRUE(owners) << owners.error().full_text();
  // The later element wins for an equal path.
  EXPECT_EQ(*owners, (FtbFileOwners{{"mods/x.jar", "43"}, {"mods/y.jar", "12"}}));
  EXPECT_EQ(
      fetch_ftb_version_files("7", "72", make_cancel_flag(), fake_.options()).error().full_text(),
      "FTB release has no files");
  auto plus = records::read_json_value(
      R"({"path":"mods/","name":"x.jar","curseforge":{"project":"+0042"}})");
  // The single-element function already does the path and number cleaning; the pair holds the path
  // first, then the project ID.
  EXPECT_EQ(curseforge_file_reference(*plus),
            (std::pair<std::string, std::string>{"mods/x.jar", "42"}));
}

}  // namespace
}  // namespace vantor::game::ftb
