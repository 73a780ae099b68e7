/*
 * Exercises finding, reviewing and preparing modpacks, both from Modrinth and from a file the user
 * picked. A PackFake answers the HTTP requests, and its options() are passed to each call so that
 * the requests reach it. Prepared packs own a private working copy in the temporary directory,
 * which the later tests follow from creation through cancelling and sweeping to release. The
 * Modrinth request state is shared by the whole process, so tests use separate paths and compare
 * times only against lower bounds.
 */
#include "game/modpack/modrinth_packs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/modpack/pack_cleanup.h"
#include "game/modpack/selected_pack.h"
#include "game/modrinth/client.h"
#include "pack_test_support.h"
#include "records/json.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using testing::PackFake;

// Success becomes "ok", so one EXPECT_EQ can cover either outcome and print the full error on a
// mismatch.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().full_text();
}

// The handler runs after this function has returned, so body and status are captured by copy.
void json(PackFake& fake, const std::string& path, std::string body, int status = 200) {
  fake.on(path, [body, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A fixture that no longer holds the text must stop the test; otherwise it would go on with
  // unchanged input and check something else. Only the first match is replaced.
  if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

TEST(ModrinthPacks, SearchSendsTheFixedQuery) {
  PackFake fake;
  httplib::Params seen;
  fake.on("/v2/search", [&seen](const httplib::Request& req, httplib::Response& res) {
    seen = req.params;
    res.set_content(R"({"hits":[{"project_id":"abc","slug":"x","title":"Pack","description":"d","author":"me",
      "downloads":12,"icon_url":null,"versions":["1.20.1"],"follows":3}],"offset":20,"limit":20,"total_hits":45})",
                    "application/json");
  });
  auto page = search_modrinth_modpacks("ab c", 20, make_cancel_flag(), fake.options());
  ASSERT_TRUE(page) << page.error().full_text();
  EXPECT_EQ(page->total_hits, 45u);
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->hits[0].downloads, 12u);
  // Compares the whole set of parameters, so an extra or repeated one fails as well. The multimap
  // sorts by name, which makes the order in the URL irrelevant.
  const std::multimap<std::string, std::string> expected = {
      {"facets", R"([["project_type:modpack"]])"}, {"limit", "20"}, {"offset", "20"}, {"query", "ab c"}};
  EXPECT_EQ((std::multimap<std::string, std::string>(seen.begin(), seen.end())), expected);
  // 256 characters is the longest text accepted; the 257 below are refused.
  EXPECT_EQ(error_of(search_modrinth_modpacks(std::string(256, 'a'), 0, make_cancel_flag(), fake.options())), "ok");
  EXPECT_EQ(error_of(search_modrinth_modpacks(std::string(257, 'a'), 0, make_cancel_flag(), fake.options())),
            "Search text is too long");
}

TEST(ModrinthPacks, ReviewOrdersTheGalleryAndFollowsTheProjectId) {
  PackFake fake;
  std::string project = test::read_fixture("modrinth/project-griefprevention.json");
  project = replace(project, R"("project_type": "mod")", R"("project_type": "modpack")");
  // Each entry tests one part of the order: featured ones first, then by rising ordering, so u3
  // (2) comes before u2 (5). u1 and u4 tie at 0 and keep their input order. A missing title falls
  // back to the description, as "two" does for u2; u4 has both and keeps its title, u3 has neither
  // and gets an empty one.
  project = replace(project, R"("gallery": [])",
                    R"("gallery": [{"url":"u1","featured":false,"ordering":0,"title":"one"},
                                   {"url":"u2","featured":true,"ordering":5,"description":"two"},
                                   {"url":"u3","featured":true,"ordering":2},
                                   {"url":"u4","featured":false,"ordering":0,"title":"four","description":"x"}])");
  json(fake, "/v2/project/grief", project);
  // The project is asked for as "grief" but its versions are served only under the id from the
  // answer, so the second request has to use that id.
  json(fake, "/v2/project/O4o4mKaq/version", test::read_fixture("modrinth/project-griefprevention-versions.json"));
  json(fake, "/v2/project/missing", R"({"error":"not_found","description":"The requested item(s) were not found"})", 404);
  auto details = read_modrinth_modpack_metadata("grief", make_cancel_flag(), fake.options());
  ASSERT_TRUE(details) << details.error().full_text();
  EXPECT_EQ(details->project_id, "O4o4mKaq");
  EXPECT_EQ(details->page_url, "https://modrinth.com/modpack/O4o4mKaq");
  std::vector<std::pair<std::string, std::string>> gallery;
  for (const auto& g : details->gallery) gallery.emplace_back(g.url, g.title);
  EXPECT_EQ(gallery, (std::vector<std::pair<std::string, std::string>>{
                         {"u3", ""}, {"u2", "two"}, {"u1", "one"}, {"u4", "four"}}));
  EXPECT_EQ(details->versions.size(), 7u);
  EXPECT_EQ(error_of(read_modrinth_modpack_metadata("missing", make_cancel_flag(), fake.options())),
            "Modrinth HTTP 404 Not Found: \"The requested item(s) were not found\"");
  // The space makes this an invalid identifier, and the error is about that, not an HTTP status.
  EXPECT_EQ(error_of(read_modrinth_modpack_metadata("a b", make_cancel_flag(), fake.options())),
            "Invalid Modrinth identifier");
  // The untouched fixture still has the project type "mod".
  json(fake, "/v2/project/mod", test::read_fixture("modrinth/project-griefprevention.json"));
  EXPECT_EQ(error_of(read_modrinth_modpack_metadata("mod", make_cancel_flag(), fake.options())),
            "This Modrinth project is not a modpack");
}

// Doubled braces are fmt's way of writing a literal brace. The project can be overridden so that a
// case can claim a version of another project.
std::string version_json(const std::string& id, const std::string& files, const std::string& project = "P1") {
  return fmt::format(R"({{"id":"{}","project_id":"{}","files":[{}],"changelog":"notes","name":"x"}})", id, project,
                     files);
}

// The size is what the answer claims, independent of the bytes served, which lets a case state 0
// or more than 2 GiB without such an archive.
std::string remote_file(const std::string& url, const std::string& name, bool primary, uint64_t size,
                        const std::string& sha512) {
  return fmt::format(R"({{"url":"{}","filename":"{}","primary":{},"size":{},"hashes":{{"sha512":"{}"}},"file_type":null}})",
                     url, name, primary ? "true" : "false", size, sha512);
}

// Runs one good release and eight that must be refused. A lone .mrpack passes without the primary
// flag and in capital letters; two without the flag are ambiguous, and a primary .zip does not
// count. A size of 0 gets the same message as 2147483649, one byte above 2 GiB (2147483648). The
// right host with port 8443 is refused just like another host.
TEST(ModrinthPacks, PreparesTheReleaseArchive) {
  PackFake fake;
  Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.version_id = "1.0";
  index.name = "Pack";
  index.dependencies = {{"minecraft", "1.21.1"}};
  const std::string archive =
      test::build_zip({.entries = {{.name = "modrinth.index.json", .data = records::write_json_pretty(index)}}});
  const std::string url = "https://cdn.modrinth.com/data/P1/versions/V1/Pack.MRPACK";
  fake.serve("/data/P1/versions/V1/Pack.MRPACK", archive);
  // Hash and size of the first case are taken from the archive actually served, so its download
  // can be verified.
  const std::string sha = testing::sha512_hex(archive);
  json(fake, "/v2/project/P1", R"({"id":"P1","project_type":"modpack","title":"T"})");
  std::vector<std::pair<std::string, std::string>> outcomes;
  // Each case asks for a version of its own: answers of the Modrinth path are kept a minute.
  const std::pair<std::string, std::string> cases[] = {
      {version_json("V1", remote_file(url, "Pack.MRPACK", false, archive.size(), sha)), "ok"},
      {version_json("V2", remote_file(url, "a.mrpack", false, archive.size(), sha) + "," +
                              remote_file(url, "b.mrpack", false, archive.size(), sha)),
       "The release does not contain an unambiguous .mrpack archive"},
      {version_json("V3", remote_file(url, "a.zip", true, archive.size(), sha)),
       "The release does not contain an unambiguous .mrpack archive"},
      {version_json("V4", remote_file(url, "a.mrpack", false, 0, sha)), "Modpack archive exceeds the 2 GiB limit"},
      {version_json("V5", remote_file(url, "a.mrpack", false, 2147483649ull, sha)),
       "Modpack archive exceeds the 2 GiB limit"},
      {version_json("V6", remote_file("https://cdn.modrinth.com:8443/x.mrpack", "a.mrpack", false, 1, sha)),
       "Modpack archive must use the official Modrinth CDN"},
      {version_json("V7", remote_file("https://github.com/x.mrpack", "a.mrpack", false, 1, sha)),
       "Modpack archive must use the official Modrinth CDN"},
      {version_json("V8", remote_file(url, "a.mrpack", false, 1, sha), "P2"),
       "The selected version does not belong to this modpack"},
      {R"({"id":"V9","project_id":"P1","files":[],"changelog":null})",
       "Read Modrinth modpack metadata: invalid type: null, expected a string at line 1 column 56"},
  };
  // Case i is served as version V(i+1), which must match the id inside its JSON: the first case is
  // V1. The column 56 expected for V9 is where its null ends.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [version, expected] = cases[i];
    const std::string id = fmt::format("V{}", i + 1);
    json(fake, "/v2/version/" + id, version);
    auto pack = prepare_modrinth_pack_release("P1", id, make_cancel_flag(), {}, fake.options());
    // A refusal is stored and the loop goes on, so one wrong case does not hide those after it.
    if (!pack) {
      outcomes.emplace_back(version, pack.error().full_text());
      continue;
    }
    outcomes.emplace_back(version, "ok");
    EXPECT_EQ(pack->changelog, "notes");
    ASSERT_TRUE(pack->snapshot->origin);
    // The origin holds the requested project and version, not the download address.
    EXPECT_EQ(*pack->snapshot->origin, (RemoteOrigin{"modrinth", "P1", id}));
    EXPECT_TRUE(fs::path(pack->snapshot->temp_dir).filename().string().starts_with("vantor-mrpack-"));
    // owner_all is mode 0700: no access for group or others.
    EXPECT_EQ(fs::status(pack->snapshot->temp_dir).permissions(), fs::perms::owner_all);
  }
  // Both branches above add one outcome, so the index pairs each with its case.
  for (size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i].second, cases[i].second) << cases[i].first;
}

TEST(ModrinthPacks, RequestsKeepToTheModrinthRequestPath) {
  PackFake fake;
  // Atomic because the handler runs on a server thread while the test waits in the request.
  std::atomic<int> asked{0};
  fake.on("/v2/project/paced", [&asked](const httplib::Request&, httplib::Response& res) {
    // Only the first request gets the 429. Retry-After 0 keeps the wait short while still going
    // through the rate-limit handling.
    if (++asked == 1) {
      res.status = 429;
      res.set_header("Retry-After", "0");
      res.set_content("{}", "application/json");
      return;
    }
    res.set_content(R"({"id":"paced","project_type":"modpack"})", "application/json");
  });
  auto state = modrinth::shared_modrinth_request_state();
  // Taken before the fetch, so that it is a lower bound for each time the requests record.
  const auto before = std::chrono::steady_clock::now();
  auto project = fetch_modrinth_pack_json<Project>("project/paced", make_cancel_flag(), fake.options());
  ASSERT_TRUE(project) << project.error().full_text();
  // The rate-limit answer was waited out and asked again, and both requests took their places
  // in the process-wide spacing and block.
  EXPECT_EQ(asked, 2);
  std::optional<modrinth::Instant> blocked_until;
  modrinth::Instant next_slot;
  // The values are copied out under the state's lock and compared after it is released.
  ASSERT_TRUE(state->locked([&] {
    blocked_until = state->blocked_until;
    next_slot = state->next_slot;
  }));
  ASSERT_TRUE(blocked_until);
  EXPECT_GE(*blocked_until, before);
  // Two requests each move the next slot on by one spacing. Earlier tests in the same process may
  // have pushed it further, so only a minimum can be checked.
  EXPECT_GE(next_slot, before + 2 * modrinth::kRequestSpacing);
}

TEST(SelectedPack, ExtensionsAndFileChecks) {
  test::TempDir dir;
  Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.version_id = "1";
  index.name = "Local";
  index.dependencies = {{"minecraft", "1.20.1"}};
  const std::string archive =
      test::build_zip({.entries = {{.name = "modrinth.index.json", .data = records::write_json_pretty(index)}}});
  // The extension is matched without regard to case.
  const fs::path pack = dir.write("PACK.MRPACK", archive);
  auto prepared = inspect_selected_modpack(pack, make_cancel_flag(), {});
  ASSERT_TRUE(prepared) << prepared.error().full_text();
  // The pack works from a copy, not from the file the user chose.
  EXPECT_NE(prepared->snapshot->archive_path, pack);
  EXPECT_FALSE(prepared->snapshot->origin);
  // The link points to a good archive, yet it is refused because it is not itself a regular file.
  fs::create_symlink(pack, dir / "link.mrpack");
  EXPECT_EQ(error_of(inspect_selected_modpack(dir / "link.mrpack", make_cancel_flag(), {})),
            "Selected modpack must be a regular file of at most 2 GiB");
  // To std::filesystem a name that is only ".mrpack" has no extension, so it fails in the same way
  // as "noext".
  EXPECT_EQ(error_of(inspect_selected_modpack(dir.write(".mrpack", archive), make_cancel_flag(), {})),
            "Choose a .mrpack archive");
  EXPECT_EQ(error_of(inspect_selected_modpack(dir.write("noext", archive), make_cancel_flag(), {})),
            "Choose a .mrpack archive");
  // Any letter case of the archive extension goes to the instance-archive reader.
  EXPECT_EQ(error_of(inspect_selected_modpack(dir.write("Backup.VANTOR", "x"), make_cancel_flag(), {})),
            "Invalid or oversized ZIP archive");
  // Cancelled during the copy: no working directory is left.
  fs::create_directories(dir / "tmp");
  // Set only now, so the copy still held by the pack prepared above lies elsewhere and does not
  // upset the emptiness check.
  test::ScopedEnv tmp("TMPDIR", (dir / "tmp").c_str());
  auto cancel = make_cancel_flag();
  // The first progress event sets the same flag the copy is watching, which cancels from inside
  // the operation without a second thread or any timing.
  auto cancelled = inspect_selected_modpack(pack, cancel, [&](ProgressEvent) { cancel->cancel(); });
  EXPECT_EQ(error_of(cancelled), "Operation cancelled");
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST(SelectedPack, TheProbeShowsWhatThePackNamesQuoted) {
  test::TempDir dir;
  Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.version_id = "1\tbeta";
  // The newline would start a second "name:" line if printed raw, and the escape character begins
  // a terminal control sequence.
  index.name = "Evil\nname: forged\x1b[2J";
  index.dependencies = {{"minecraft", "1.20.1"}};
  const std::string archive = test::build_zip(
      {.entries = {{.name = "modrinth.index.json", .data = records::write_json_pretty(index)},
                   {.name = "overrides/config/a b.txt", .data = "x"}}});
  const fs::path pack = dir.write("pack.mrpack", archive);
  // The single quotes keep the path one argument for the probe's command line.
  const test::ProbeRun run = test::run_probe("pack inspect '" + pack.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out;
  // Newline, escape and tab appear as visible escapes within the quotes, so each value stays on
  // its own line.
  EXPECT_THAT(run.out, ::testing::StartsWith("name: \"Evil\\nname: forged\\u{1b}[2J\"\n"
                                             "version: \"1\\tbeta\"\nminecraft: 1.20.1\n"));
  // Fields are separated by tabs, so the space in the path is no separator. The "overrides/"
  // prefix is gone, and 1 is the size of the data "x".
  EXPECT_THAT(run.out, ::testing::HasSubstr("\noverride\t\"config/a b.txt\"\t1\n"));
}

TEST(SelectedPack, CopiesArePrivateAndOnlyThoseOfCrashedRunsAreSwept) {
  test::TempDir dir;
  fs::create_directories(dir / "tmp");
  // Points the temporary directory at a folder of this test's own, so sweeping touches nothing
  // else and the final listing is complete.
  test::ScopedEnv tmp("TMPDIR", (dir / "tmp").c_str());
  Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.version_id = "1";
  index.name = "Local";
  index.dependencies = {{"minecraft", "1.20.1"}};
  const fs::path chosen = dir.write(
      "a.mrpack", test::build_zip({.entries = {{.name = "modrinth.index.json",
                                                .data = records::write_json_pretty(index)}}}));
  // Copies a killed run left, whose locks went with it, and a folder of somebody else's.
  fs::create_directories(dir / "tmp/vantor-mrpack-AbC123/x");
  fs::create_directories(dir / "tmp/vantor-instance-XyZ789");
  // Has the prefix of a pack copy, but not the six-character ending of the two above, and must
  // outlive every sweep.
  fs::create_directories(dir / "tmp/vantor-mrpack-mine");

  auto first = inspect_selected_modpack(chosen, make_cancel_flag(), {});
  ASSERT_TRUE(first) << first.error().full_text();
  // Copied out as a path, because the pack itself is replaced further down.
  const fs::path first_copy = first->snapshot->archive_path;
  EXPECT_EQ(fs::status(first_copy.parent_path()).permissions(), fs::perms::owner_all);
  // Inspecting a pack already sweeps leftovers; the explicit sweep comes later.
  EXPECT_FALSE(fs::exists(dir / "tmp/vantor-mrpack-AbC123"));
  // Neither the next inspection nor a start-up sweep takes the copy of a pack still in use.
  auto second = inspect_selected_modpack(chosen, make_cancel_flag(), {});
  ASSERT_TRUE(second) << second.error().full_text();
  // Both packs are still held here, so the sweep has to tell copies in use from abandoned ones
  // with the same kind of name.
  remove_stale_pack_copies();
  EXPECT_TRUE(fs::exists(first_copy));
  EXPECT_TRUE(fs::exists(second->snapshot->archive_path));
  EXPECT_FALSE(fs::exists(dir / "tmp/vantor-instance-XyZ789"));

  // Assigning an error destroys the pack held in the result and with it the claim on its copy. The
  // flush then waits for the removal before the folder is listed.
  first = fail("released");
  second = fail("released");
  flush_pack_cleanup();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "tmp")) left.push_back(e.path().filename());
  // Comparing the whole list shows that both copies are gone and that the foreign folder is still
  // there. With one name expected, the unspecified order of directory_iterator does not matter.
  EXPECT_EQ(left, std::vector<std::string>{"vantor-mrpack-mine"});
}

}  // namespace
}  // namespace vantor::game::modpack
