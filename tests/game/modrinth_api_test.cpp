/*
 * Runs the Modrinth client calls against a fake service and checks both their results and the
 * requests they send. The URL tests need no client and look only at build_search_url. The others
 * share a fixture that loads the fake with recorded projects and versions, and a scripted answer
 * stands in where a malformed or unusual reply is needed. Request counts matter as much as return
 * values: they show which calls are refused before sending and which are answered from the cache.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/modrinth/api.h"
#include "records/json.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"

namespace vantor::game::modrinth {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::FakeModrinth;
using test::ScriptedAnswer;

// Takes any result type. An unexpected success is recorded as a failure and yields an empty string
// instead of reading an error that is not there.
std::string error_of(const auto& result) {
  EXPECT_FALSE(result.has_value());
  return result ? std::string() : result.error().full_text();
}

TEST(ModrinthSearchUrl, Validation) {
  const std::string accented(256 * 2, 'a');
  std::string cjk;
  // One character of three bytes, repeated 256 times, gives 768 bytes. This is accepted and one
  // more letter is refused, so the limit counts characters and not bytes.
  for (int i = 0; i < 256; ++i) cjk += "\xe6\x97\xa5";
  // The change is applied to a default request, so only the field under test departs from valid
  // values.
  struct Case {
    std::function<void(SearchRequest&)> change;
    std::string error;  // empty: accepted
  };
  // Limits come in pairs, the last accepted value beside the first refused one: 256 and 257
  // characters, 20 and 21 categories. The bytes C2 85 encode U+0085, a control character outside
  // ASCII; that literal is split because the following b would otherwise be read as another hex
  // digit. An empty loader that has been set is refused, unlike one left unset.
  const Case cases[] = {
      {[](SearchRequest& r) { r.query = std::string(256, 'q'); }, ""},
      {[](SearchRequest& r) { r.query = std::string(257, 'q'); },
       "Search text is too long or contains control characters"},
      {[&](SearchRequest& r) { r.query = cjk; }, ""},
      {[&](SearchRequest& r) { r.query = cjk + "x"; },
       "Search text is too long or contains control characters"},
      {[](SearchRequest& r) { r.query = "a\tb"; },
       "Search text is too long or contains control characters"},
      {[](SearchRequest& r) { r.query = "a\xc2\x85" "b"; },
       "Search text is too long or contains control characters"},
      {[](SearchRequest& r) { r.limit = 0; }, "Search page size must be 1\u2013100"},
      {[](SearchRequest& r) { r.limit = 101; }, "Search page size must be 1\u2013100"},
      {[](SearchRequest& r) { r.limit = 100; r.offset = 4000000000u; }, ""},
      {[](SearchRequest& r) { r.sort = "Relevance"; }, "Unsupported Modrinth search sort"},
      {[](SearchRequest& r) { r.categories.assign(20, "a"); }, ""},
      {[](SearchRequest& r) { r.categories.assign(21, "a"); }, "Invalid category filter"},
      {[](SearchRequest& r) { r.categories = {"a b"}; }, "Invalid category filter"},
      {[](SearchRequest& r) { r.categories = {"a/b"}; }, "Invalid category filter"},
      {[](SearchRequest& r) { r.categories = {".."}; }, "Invalid category filter"},
      {[](SearchRequest& r) { r.minecraft_version = "1.20 1"; }, "Invalid Minecraft filter"},
      {[](SearchRequest& r) { r.loader = ""; }, "Invalid loader filter"},
  };
  for (const auto& c : cases) {
    SearchRequest request;
    c.change(request);
    // The query is cut to ten characters to keep the trace readable for the long inputs.
    SCOPED_TRACE(request.query.substr(0, 10) + " " + std::to_string(request.limit));
    auto url = build_search_url(request);
    if (c.error.empty())
      EXPECT_TRUE(url) << url.error().full_text();
    else
      EXPECT_EQ(error_of(url), c.error);
  }
}

TEST(ModrinthSearchUrl, FacetsAndQuery) {
  SearchRequest request;
  request.minecraft_version = "1.20.1";
  request.loader = "fabric";
  // Comparing the whole address fixes parameter order and escaping. Decoded, the facets are
  // [["project_type:mod"],["versions:1.20.1"],["categories:fabric"]]. Modrinth requires all outer
  // groups to match and any one item within a group.
  EXPECT_EQ(build_search_url(request)->href(),
            "https://api.modrinth.com/v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C"
            "%5B%22versions%3A1.20.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D&index=relevance"
            "&offset=0&limit=20");
  SearchRequest full;
  full.query = "iris shaders*";
  full.kind = ContentKind::Shader;
  full.loader = "iris";
  // Repeats collapse to the first occurrence, leaving iris and cartoon. The loader adds a group of
  // its own, so categories:iris still appears twice in the expected facets: once from the loader,
  // once from this list.
  full.categories = {"iris", "cartoon", "iris", "cartoon"};
  full.open_source = true;
  full.client_side_only = true;
  full.sort = "downloads";
  auto url = build_search_url(full);
  ASSERT_TRUE(url);
  // Decoding first lets the facets be compared as readable JSON; the raw address is checked
  // separately for the plus sign and the unescaped asterisk.
  auto query = download::parse_form(*url->query());
  ASSERT_EQ(query.size(), 5u);
  EXPECT_EQ(query[0].second, "iris shaders*");
  EXPECT_EQ(query[1].second,
            "[[\"project_type:shader\"],[\"categories:iris\"],[\"categories:iris\"],"
            "[\"categories:cartoon\"],[\"open_source:true\"],[\"environment:client_only\","
            "\"environment:client_only_server_optional\",\"environment:singleplayer_only\"]]");
  EXPECT_THAT(url->href(), HasSubstr("query=iris+shaders*&"));
  EXPECT_EQ(query[2].second, "downloads");
}

// Gives every test a fresh fake, request state and client, so cached answers and request counts do
// not carry over from one test to another.
class ModrinthApiTest : public ::testing::Test {
 protected:
  ModrinthApiTest() {
    fake.add_project(test::read_fixture("modrinth/project-fabric-api.json"));
    fake.add_versions("P7dR8mSH", test::read_fixture("modrinth/project-fabric-api-versions.json"));
    auto bulk = records::read_json_value(test::read_fixture("modrinth/projects-bulk-six.json"));
    // The bulk recording may also contain P7dR8mSH, which was already added from its own
    // recording, so it is skipped here.
    for (const auto& project : *bulk->as_array())
      if (project.find("id")->as_string() && *project.find("id")->as_string() != "P7dR8mSH")
        fake.add_project(records::write_json_compact(project));
    fake.add_versions("gvQqBUqZ", test::read_fixture("modrinth/project-lithium-versions.json"));
    auto c = create_modrinth_client(make_cancel_flag(), fake.options(state, instant_clock()));
    // A constructor cannot use the fatal ASSERT macros, since they return from the function, so a
    // failed setup throws.
    if (!c) throw std::runtime_error(c.error().full_text());
    client = std::move(*c);
  }
  // Spacing and back-off pass without real waits.
  ModrinthClock instant_clock() {
    // Time is base plus an offset, and sleeping only adds to the offset and returns at once: a 500
    // ms wait moves the clock by 500000000 ns. Both lambdas keep a pointer to the fixture, so the
    // client must not be used after it is gone.
    return {[this] { return base + std::chrono::nanoseconds(offset.load()); },
            [this](std::chrono::milliseconds d) { offset += std::chrono::nanoseconds(d).count(); }};
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.log()) out.push_back(r.target);
    return out;
  }
  // Takes the hash from the same recording that the fake serves, so a lookup by it can be
  // answered.
  std::string lithium_sha512(size_t i) {
    auto versions = records::read_json_document<std::vector<Version>>(
        test::read_fixture("modrinth/project-lithium-versions.json"));
    return versions->at(i).files.at(0).hashes.at("sha512");
  }

  // Declared before state, whose initialiser uses it; members are initialised in declaration
  // order. The request state and the clock thus start from the same instant.
  Instant base = std::chrono::steady_clock::now();
  std::atomic<int64_t> offset{0};
  FakeModrinth fake;
  std::shared_ptr<ModrinthRequestState> state = std::make_shared<ModrinthRequestState>(base);
  ModrinthClient client;
};

TEST_F(ModrinthApiTest, SearchKeepsHitsOfTheKindWithStrictIdentifiers) {
  SearchRequest request;
  auto page = search_modrinth(client, request);
  ASSERT_TRUE(page) << page.error().full_text();
  // Nothing the fake returns for a default request is filtered out, so the two numbers agree here,
  // unlike in the scripted page below.
  EXPECT_EQ(page->hits.size(), page->total_hits);
  EXPECT_FALSE(page->hits.empty());

  fake.script("/v2/search",
              {200, R"({"hits":[{"project_id":"a1","project_type":"mod"},
                               {"project_id":"m1","project_type":"modpack"},
                               {"project_id":"b-1","project_type":"mod"},
                               {"project_id":"","project_type":"mod"},
                               {"project_id":"c2","project_type":"mod"}],"total_hits":9})"});
  // A new query changes the address, so the page cached above cannot answer it.
  request.query = "other";
  page = search_modrinth(client, request);
  ASSERT_TRUE(page);
  std::vector<std::string> ids;
  for (const auto& hit : page->hits) ids.push_back(hit.project_id);
  // m1 is dropped for its project type, b-1 for the hyphen and the last one for its empty
  // identifier.
  EXPECT_THAT(ids, ElementsAre("a1", "c2"));
  // The service's total is passed on as it came, not recounted after filtering.
  EXPECT_EQ(page->total_hits, 9u);
  // The same search again is the cached answer.
  ASSERT_TRUE(search_modrinth(client, request));
  EXPECT_EQ(fake.count("/v2/search"), 2u);
}

TEST_F(ModrinthApiTest, ProjectLookups) {
  auto by_slug = fetch_modrinth_project(client, "fabric-api");
  ASSERT_TRUE(by_slug) << by_slug.error().full_text();
  // A project may be requested by slug, so the returned id is allowed to differ from the text
  // asked for.
  EXPECT_EQ(by_slug->id, "P7dR8mSH");
  EXPECT_EQ(error_of(fetch_modrinth_project(client, "a b")), "Invalid Modrinth identifier");
  // The hyphen is fine in a requested slug such as fabric-api, but the id in an answer follows the
  // stricter rule.
  fake.script("/v2/project/bad", {200, R"({"id":"x-y","title":"T"})"});
  EXPECT_EQ(error_of(fetch_modrinth_project(client, "bad")),
            "Project metadata has an invalid identity: Invalid Modrinth identifier");
  fake.script("/v2/project/untitled", {200, R"({"id":"abc","title":"","description":""})"});
  EXPECT_EQ(error_of(fetch_modrinth_project(client, "untitled")), "Project metadata has no title");
  // Only an empty title is refused. A single space counts as a title, so nothing is trimmed.
  fake.script("/v2/project/blank", {200, R"({"id":"abc","title":" ","description":""})"});
  EXPECT_TRUE(fetch_modrinth_project(client, "blank"));
  // A refused answer stays cached and fails again without a request.
  EXPECT_FALSE(fetch_modrinth_project(client, "untitled"));
  EXPECT_EQ(fake.count("/v2/project/untitled"), 1u);
}

TEST_F(ModrinthApiTest, VersionLookup) {
  auto version = fetch_modrinth_version(client, "nMhjKWVE");
  ASSERT_TRUE(version) << version.error().full_text();
  EXPECT_EQ(version->project_id, "gvQqBUqZ");
  // A hyphen, an excessive length and an empty string are all refused before anything is sent; the
  // count at the end of the test relies on that.
  for (const std::string& id : {std::string("a-b"), std::string(129, 'a'), std::string()})
    EXPECT_EQ(error_of(fetch_modrinth_version(client, id)), "Invalid Modrinth identifier");
  // The returned id has to match the requested one exactly, including case.
  fake.script("/v2/version/abc", {200, R"({"id":"ABC","project_id":"p"})"});
  EXPECT_EQ(error_of(fetch_modrinth_version(client, "abc")),
            "Modrinth returned a different version identity");
  fake.script("/v2/version/def", {200, R"({"id":"def","project_id":"p.q"})"});
  EXPECT_EQ(error_of(fetch_modrinth_version(client, "def")),
            "Version metadata has an invalid project identity: Invalid Modrinth identifier");
  // One request each for nMhjKWVE, abc and def, and none for the three invalid identifiers.
  EXPECT_EQ(fake.log().size(), 3u);
}

TEST_F(ModrinthApiTest, VersionLists) {
  auto all = list_project_versions(client, "fabric-api");
  ASSERT_TRUE(all) << all.error().full_text();
  EXPECT_EQ(all->size(), 1068u);
  fake.script("/v2/project/empty/version", {200, "[]"});
  // A project without versions is a success with an empty list, not an error.
  EXPECT_TRUE(list_project_versions(client, "empty")->empty());

  CompatibilityTarget fabric{"1.20.1", "", launcher_state::Loader::Fabric};
  auto fitting = list_versions_for_instance(client, "lithium", fabric, ContentKind::Mod);
  ASSERT_TRUE(fitting) << fitting.error().full_text();
  ASSERT_EQ(fitting->size(), 1u);
  EXPECT_EQ(fitting->front().id, "ZSNsJrPI");
  // The loader and game version go into the request, so the service already narrows the list.
  EXPECT_EQ(targets().back(),
            "/v2/project/lithium/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D"
            "&include_changelog=false");

  // What the service answers is filtered again: other game versions and server-only builds.
  fake.script("/v2/project/mixed/version",
              {200, R"([{"id":"a","game_versions":["1.20.1"],"loaders":["fabric"]},
                        {"id":"b","game_versions":["1.20.2"],"loaders":["fabric"]},
                        {"id":"c","game_versions":["1.20.1"],"loaders":["fabric"],"environment":"server_only"}])"});
  fitting = list_versions_for_instance(client, "mixed", fabric, ContentKind::Mod);
  ASSERT_TRUE(fitting);
  ASSERT_EQ(fitting->size(), 1u);
  // b has the wrong game version and c runs only on servers, which leaves a.
  EXPECT_EQ(fitting->front().id, "a");

  // Remembered so that the end of the test can show that neither an unusable game version nor the
  // vanilla loader caused a request.
  const size_t sent = fake.log().size();
  for (const char* game : {"", "1.20 1", ".."})
    EXPECT_EQ(error_of(list_versions_for_instance(
                  client, "lithium", {game, "", launcher_state::Loader::Fabric}, ContentKind::Mod)),
              "Choose a Minecraft version first");
  auto vanilla = list_versions_for_instance(
      client, "lithium", {"1.20.1", "", launcher_state::Loader::Vanilla}, ContentKind::Mod);
  ASSERT_TRUE(vanilla);
  // Vanilla loads no mods, so the answer is an empty success and not an error.
  EXPECT_TRUE(vanilla->empty());
  EXPECT_EQ(fake.log().size(), sent);
}

TEST_F(ModrinthApiTest, HashLookup) {
  const std::string a = lithium_sha512(0), b = lithium_sha512(1);
  std::string upper_a = a;
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (char& c : upper_a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Has the shape of a valid hash but belongs to no recorded file, so it should be missing from
  // the result without causing an error.
  const std::string unknown(128, 'e');
  // upper_a and a are the same hash in different case, so the four inputs become three in the
  // request, and two of those are found.
  auto found = lookup_version_files(client, {upper_a, b, a, unknown});
  ASSERT_TRUE(found) << found.error().full_text();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ(found->at(a).id, "nMhjKWVE");
  EXPECT_EQ(found->at(b).id, "WzQmxYRa");
  std::vector<std::string> sorted = {a, b, unknown};
  std::sort(sorted.begin(), sorted.end());
  // The body lists the hashes in lower case, sorted and without repeats. That gives equal sets the
  // same body, which the cache check below depends on.
  EXPECT_EQ(fake.log().back().body, "{\"hashes\":[\"" + sorted[0] + "\",\"" + sorted[1] + "\",\"" +
                                        sorted[2] + "\"],\"algorithm\":\"sha512\"}");
  // The same set in another order and case is the same request, answered from the cache.
  ASSERT_TRUE(lookup_version_files(client, {unknown, b, upper_a}));
  EXPECT_EQ(fake.count("/v2/version_files"), 1u);

  // All 101 entries are the same hash, so the limit applies to the input as given, before repeats
  // are removed.
  EXPECT_EQ(error_of(lookup_version_files(client, std::vector<std::string>(101, a))),
            "Hash lookups are limited to 100 files per request");
  // These are 127 characters, 129 characters, and 128 characters with a g, which is not a hex
  // digit.
  for (const std::string& bad : {a.substr(1), a + "0", "g" + a.substr(1)})
    EXPECT_EQ(error_of(lookup_version_files(client, {bad})), "Invalid SHA-512 file hash");
  EXPECT_TRUE(lookup_version_files(client, {})->empty());
  // Still 1: the oversized, malformed and empty inputs were all settled without a request.
  EXPECT_EQ(fake.count("/v2/version_files"), 1u);

  // Builds an answer with one version under the given key, whose single file carries the given
  // hashes object.
  auto answer = [&](std::string key, std::string hashes) {
    return ScriptedAnswer{
        200, "{\"" + key + "\":{\"id\":\"v\",\"files\":[{\"hashes\":" + hashes + "}]}}"};
  };
  // Upper-case hashes from the service are matched to the lower-case form, which is also the key
  // in the result. Asking for a alone is a set not used before, so the cache does not answer it.
  fake.script("/v2/version_files", answer(upper_a, "{\"sha512\":\"" + upper_a + "\"}"));
  auto upper_key = lookup_version_files(client, {a});
  ASSERT_TRUE(upper_key) << upper_key.error().full_text();
  EXPECT_TRUE(upper_key->contains(a));
  // The request names only unknown, so an answer keyed by b was never asked for.
  fake.script("/v2/version_files", answer(b, "{\"sha512\":\"" + b + "\"}"));
  EXPECT_EQ(error_of(lookup_version_files(client, {unknown})),
            "Modrinth returned an unrequested file hash");
  // The key is right, but the file lists only a sha1 value, so nothing confirms the requested
  // SHA-512.
  fake.script("/v2/version_files", answer(b, "{\"sha1\":\"" + b + "\"}"));
  EXPECT_EQ(error_of(lookup_version_files(client, {b})),
            "Modrinth hash lookup returned mismatched file metadata");

  auto cancel = make_cancel_flag();
  client.cancel = cancel;
  cancel->cancel();
  // Without cancellation an empty input succeeds, so these errors show that the flag is tested
  // before the shortcut for empty input.
  EXPECT_TRUE(lookup_version_files(client, {}).error().is_cancelled());
  EXPECT_TRUE(fetch_projects_bulk(client, {}).error().is_cancelled());
}

TEST_F(ModrinthApiTest, BulkProjects) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back("id" + std::to_string(i));
  // The known projects sit at positions 0, 120 and 249, one in each chunk of 100, 100 and 50. The
  // titles must come back in that order, and the 247 unknown ids are left out without an error.
  ids[0] = "gvQqBUqZ";
  ids[120] = "AANobbMI";
  ids[249] = "YL57xq9U";
  auto projects = fetch_projects_bulk(client, ids);
  ASSERT_TRUE(projects) << projects.error().full_text();
  std::vector<std::string> titles;
  for (const auto& p : *projects) titles.push_back(p.title);
  EXPECT_THAT(titles, ElementsAre("Lithium", "Sodium", "Iris Shaders"));
  auto log = fake.log();
  ASSERT_EQ(log.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& r : log) {
    // The chunk size is not logged directly, so it is recovered by decoding the ids parameter and
    // counting its JSON list.
    auto query = download::parse_form(r.target.substr(r.target.find('?') + 1));
    auto list = records::read_json_document<std::vector<std::string>>(query.at(0).second);
    sizes.push_back(list->size());
  }
  EXPECT_THAT(sizes, ElementsAre(100u, 100u, 50u));
  EXPECT_THAT(log[0].target, HasSubstr("ids=%5B%22gvQqBUqZ%22%2C%22id1%22"));

  // One bad identifier refuses the whole call, including the valid one before it, and the log
  // stays at three requests.
  EXPECT_EQ(error_of(fetch_projects_bulk(client, {"ok", "a_b"})), "Invalid Modrinth identifier");
  EXPECT_EQ(fake.log().size(), 3u);

  // With 101 ids the first request carries x0 to x99 and the second only x100. An answer of x0
  // suits the first chunk but was not asked for in the second.
  std::vector<std::string> two_chunks(101);
  for (size_t i = 0; i < two_chunks.size(); ++i) two_chunks[i] = "x" + std::to_string(i);
  fake.script("/v2/projects", {200, R"([{"id":"x0","title":"A"}])"});
  fake.script("/v2/projects", {200, R"([{"id":"x0","title":"A"}])"});
  EXPECT_EQ(error_of(fetch_projects_bulk(client, two_chunks)), "Unexpected project in bulk metadata");
  // The first chunk's answer is the cached one; the second names x0 again.
  two_chunks[100] = "x0";
  // x0 now belongs to the second chunk as well, so it passes the check for unexpected projects and
  // is caught as a repeat across chunks.
  fake.script("/v2/projects", {200, R"([{"id":"x0","title":"A"}])"});
  EXPECT_EQ(error_of(fetch_projects_bulk(client, two_chunks)), "Duplicate project in bulk metadata");
  // The id matches the request, so the empty title alone makes the project unacceptable, under the
  // same message as an unrequested one.
  fake.script("/v2/projects", {200, R"([{"id":"q1","title":""}])"});
  EXPECT_EQ(error_of(fetch_projects_bulk(client, {"q1"})), "Unexpected project in bulk metadata");
}

}  // namespace
}  // namespace vantor::game::modrinth
