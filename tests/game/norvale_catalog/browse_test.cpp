/*
 * Checks searching, paging and the choice of releases over a catalog held in memory. The helpers
 * make small valid records, client_with() stores them in a client's cache, and the browsing calls
 * then answer from there. Most cases alter one field of such a record and compare the resulting
 * ids or the exact message.
 */
#include "game/norvale_catalog/browse.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::game::norvale_catalog {
namespace {

// One repeated letter makes a commit easy to recognise in a message: the second one is shortened
// to bbbbbbb.
const std::string kCommitA(40, 'a');
const std::string kCommitB(40, 'b');

CatalogRelease release(std::string version, std::string game = "26.3") {
  CatalogRelease r;
  r.version = std::move(version);
  r.game = std::move(game);
  return r;
}

// The single release is for game 26.3, the version that the queries ask for, so a project is
// compatible until a test changes it.
CatalogProject project(std::string id, std::string name, uint64_t downloads,
                       ContentKind kind = ContentKind::Mod) {
  CatalogProject p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.downloads = downloads;
  p.kind = kind;
  p.releases.push_back(release("1.0"));
  return p;
}

// A client whose cache holds `projects`, so that nothing is fetched.
NorvaleCatalogClient client_with(std::vector<CatalogProject> projects) {
  auto made = norvale_catalog_client(make_cancel_flag(), {}, {}, std::make_shared<CatalogCache>());
  // Throws because ASSERT macros cannot be used in a function that returns a value.
  if (!made) throw std::runtime_error(made.error().full_text());
  auto catalog = std::make_shared<NorvaleCatalog>();
  catalog->projects = std::move(projects);
  made->cache->store(catalog);
  return *made;
}

std::vector<std::string> ids(const CatalogPage& page) {
  std::vector<std::string> out;
  for (const auto& p : page.projects) out.push_back(p.id);
  return out;
}

TEST(NorvaleCatalogBrowse, TermsAreUnicodeLowerCasedWordsBetweenWhiteSpace) {
  using V = std::vector<std::string>;
  // The no-break space and the ideographic space separate words just like ordinary blanks, and a
  // run of them gives no empty term.
  EXPECT_EQ(search_terms("  SKY\u00a0\u3000CLOUDS\t"), (V{"sky", "clouds"}));
  EXPECT_EQ(search_terms("ÄÖ İ"), (V{"äö", "i\u0307"}));  // full mapping: İ lengthens
  EXPECT_EQ(search_terms(" \u2028 "), V{});
  EXPECT_EQ(lower_text("Straße"), "straße");
}

TEST(NorvaleCatalogBrowse, SearchOrderAndPaging) {
  auto sky = project("sky", "Sky Mod", 10);
  sky.summary = "Clouds and rain";
  auto desc_only = project("plain", "Plain", 10);
  desc_only.description = "sky clouds";
  auto upper = project("b_upper", "ALPHA", 5);
  auto lower = project("a_lower", "alpha", 5);
  auto beta = project("c_beta", "Beta", 5);
  // Has the most downloads by far, yet it is missing from the list and from the total of 5,
  // because the default query asks for mods.
  auto shader = project("shiny", "Sky Shader", 99, ContentKind::Shader);
  auto client = client_with({sky, desc_only, upper, beta, lower, shader});

  // One query object serves the whole test, so a field set for one step stays set until it is
  // changed.
  CatalogQuery query;
  query.minecraft_version = "26.3";
  query.limit = 20;
  auto all = browse_norvale_catalog(client, query);
  // The names of plain and sky break the tie at 10 downloads. ALPHA and alpha are equal once
  // lower-cased, so their ids decide.
  ASSERT_TRUE(all.has_value()) << all.error().full_text();
  // Downloads first, then the lower-cased name, then the id.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"plain", "sky", "a_lower", "b_upper", "c_beta"}));
  EXPECT_EQ(all->revision, placeholder_revision("26.3"));

  query.text = "  SKY   CLOUD ";  // "cloud" inside "Clouds"; the description is not searched
  auto found = browse_norvale_catalog(client, query);
  EXPECT_EQ(ids(*found), std::vector<std::string>{"sky"});

  struct Paging {
    uint32_t offset, limit;
    size_t count;
    uint32_t used;
  };
  // A limit of 0 becomes 1 and one of 500 becomes 100. Offset 1 leaves 4 of the 5 projects, and an
  // offset at or past the end gives an empty page that still reports the full total and the offset
  // as asked.
  for (const Paging p :
       {Paging{0, 0, 1, 1}, Paging{1, 500, 4, 100}, Paging{5, 2, 0, 2}, Paging{9, 2, 0, 2}}) {
    query.text.clear();
    query.offset = p.offset;
    query.limit = p.limit;
    auto page = browse_norvale_catalog(client, query);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->projects.size(), p.count) << p.offset << "/" << p.limit;
    EXPECT_EQ(page->limit, p.used);
    EXPECT_EQ(page->total, 5u);
    EXPECT_EQ(page->offset, p.offset);
  }
}

TEST(NorvaleCatalogBrowse, CompatibleOnlyLooksAtTheCurrentReleaseAlone) {
  auto fits = project("fits", "Fits", 1);
  auto revoked = project("revoked", "Revoked", 1);
  revoked.releases[0].revoked = true;
  auto broken_first = project("broken_first", "Broken", 1);
  broken_first.releases[0].problem = "The registry file metadata is invalid";
  broken_first.releases.push_back(release("0.9"));  // older and fine, never considered
  auto other_game = project("other_game", "Other", 1);
  other_game.releases[0].game = "26.2";
  auto client = client_with({fits, revoked, broken_first, other_game});
  CatalogQuery query;
  query.minecraft_version = "26.3";
  query.limit = 20;
  query.compatible_only = true;
  auto page = browse_norvale_catalog(client, query);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(ids(*page), std::vector<std::string>{"fits"});
  const auto v = placeholder_revision("26.3");
  // A revoked release gets the general message, while one with a problem of its own passes that
  // text on.
  EXPECT_EQ(pick_norvale_release(revoked, v),
            "No available release for the selected Minecraft version");
  EXPECT_EQ(pick_norvale_release(broken_first, v), "The registry file metadata is invalid");
}

TEST(NorvaleCatalogBrowse, RevisionProblems) {
  const NorvaleRevision v{"26.3", kCommitA, std::nullopt, 4};
  auto other = release("1", "26.2");
  EXPECT_EQ(revision_problem(other, v), "Requires Minecraft 26.2");
  // Level 2 cannot be checked, but level 0 below asks for nothing and so raises no objection.
  auto legacy = release("1");
  legacy.legacy_api_level = 2;
  EXPECT_EQ(revision_problem(legacy, v),
            "This release's legacy API requirement cannot be verified");
  legacy.legacy_api_level = 0;
  EXPECT_EQ(revision_problem(legacy, v), std::nullopt);
  // The release is also for the wrong game version, so this shows that its own problem is reported
  // first.
  auto flagged = release("1", "26.2");
  flagged.problem = "Taken down: x";
  EXPECT_EQ(revision_problem(flagged, v), "Taken down: x");
}

TEST(NorvaleCatalogBrowse, BuildFailureTexts) {
  // The release's native record, then the selected revision, then the expected text. A matching
  // commit needs no hooks. For another commit the hook numbers decide: 5 against 4 is refused,
  // while 5 against 5 or an unknown number passes. A reported failure outranks the comparison, as
  // the pair 5 and 9 shows.
  struct Case {
    std::string native_commit;
    std::optional<uint32_t> hooks;
    std::vector<BrokenOn> broken;
    std::optional<std::string> revision_commit;
    std::optional<uint32_t> hooks_api;
    std::optional<std::string> text;
  };
  const std::string failure = "The registry reports a build failure on this Norvale revision (E1)";
  const Case cases[] = {
      {kCommitA, {}, {}, kCommitA, {}, std::nullopt},
      {kCommitB,
       {},
       {},
       kCommitA,
       {},
       "Made for Norvale bbbbbbb · compatibility is determined when building"},
      {kCommitB, 5, {}, kCommitA, 4, "Made for Norvale hook API 5 · selected build has 4"},
      {kCommitB, 5, {}, kCommitA, 5, std::nullopt},
      {kCommitB, 5, {}, kCommitA, {}, std::nullopt},
      {kCommitB, 5, {{kCommitA, "E1"}}, kCommitA, 9, failure},
      {kCommitA, {}, {{kCommitA, "E1"}}, kCommitA, {}, failure},
      // Built for another commit without hooks: the report is ignored.
      {kCommitB,
       {},
       {{kCommitA, "E1"}},
       kCommitA,
       {},
       "Made for Norvale bbbbbbb · compatibility is determined when building"},
      {kCommitB, {}, {}, std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = release("1");
    r.native = NativeCompatibility{c.native_commit, c.broken, c.hooks};
    const NorvaleRevision v{"26.3", c.revision_commit, std::nullopt, c.hooks_api};
    EXPECT_EQ(revision_build_failure_text(r, v), c.text) << c.native_commit.substr(0, 1);
  }
  // A release without a native record has nothing to compare, so there is no text.
  EXPECT_EQ(revision_build_failure_text(release("1"), NorvaleRevision{"26.3", kCommitA, {}, {}}),
            std::nullopt);
}

TEST(NorvaleCatalogBrowse, OpenProject) {
  auto client = client_with({project("sky", "Sky", 1)});
  auto found = open_norvale_catalog_project(client, "sky");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Sky");
  EXPECT_EQ(open_norvale_catalog_project(client, "rain").error().full_text(),
            "rain is not available in the Norvale catalog");
  // An id with a wrong form gets its own message and is not reported as merely absent.
  EXPECT_EQ(open_norvale_catalog_project(client, "Sky-1").error().full_text(),
            "Invalid Norvale project ID");
  // The project is in the cache and was found a moment ago, so the flag must be looked at even
  // when no request is needed.
  client.cancel->cancel();
  EXPECT_EQ(open_norvale_catalog_project(client, "sky").error().full_text(),
            "Norvale browsing cancelled");
  CatalogQuery query;
  EXPECT_EQ(browse_norvale_catalog(client, query).error().full_text(),
            "Norvale browsing cancelled");
}

}  // namespace
}  // namespace vantor::game::norvale_catalog
