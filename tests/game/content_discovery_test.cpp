/*
 * Checks how installed files are matched to Modrinth projects by hash, with a cache on disk in
 * front of the network. Discovery answers what it can from cached records, asks the fake server
 * about the rest in batches, looks up the projects and saves the outcome, hashes without a match
 * included. The tests read the server's log to tell cached answers from requests, and load the
 * cache file again to see what was kept. The client's clock moves only when something waits on it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "core/ascii.h"
#include "game/content_discovery/discovery.h"
#include "game/content_install/index.h"
#include "game/content_install/storage.h"
#include "records/json.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"

namespace vantor::game::content_discovery {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::ScriptedAnswer;

// Writes n + 1 in hex, padded to the 128 digits of a SHA-512: hash_n(9) is 127 zeros and an a.
std::string hash_n(size_t n) { return fmt::format("{:0128x}", n + 1); }

std::string version_json(const std::string& id, const std::string& project, const std::string& hash,
                         const std::string& filename, uint64_t size) {
  // Doubled braces stand for literal ones in the format string, and the numbered fields allow id,
  // project and filename to be used again in the URL.
  return fmt::format(
      R"({{"id":"{0}","project_id":"{1}","version_number":"1.{0}","date_published":"2024-01-01T00:00:00Z",)"
      R"("files":[{{"filename":"{3}","url":"https://cdn.modrinth.com/data/{1}/versions/{0}/{3}","size":{4},)"
      R"("primary":true,"hashes":{{"sha512":"{2}"}}}}]}})",
      id, project, hash, filename, size);
}

class Discovery : public ::testing::Test {
 protected:
  Discovery() {
    add_project("modproj", "mod", "Mod Project");
    add_project("packproj", "resourcepack", "Pack Project");
    // A modpack is not installable content, so files of this project must not become identities.
    add_project("otherproj", "modpack", "A Pack");
    client = make_client(cancel);
  }
  void add_project(const std::string& id, const std::string& type, const std::string& title) {
    fake.add_project(fmt::format(R"({{"id":"{0}","slug":"{0}","title":"{1}","project_type":"{2}"}})", id, title, type));
  }
  // Takes the flag as an argument so that a test can cancel one client on its own. All clients
  // made here share the request state and the clock.
  modrinth::ModrinthClient make_client(SharedCancelFlag flag) {
    auto c = modrinth::create_modrinth_client(std::move(flag), fake.options(state, instant_clock()));
    if (!c) throw std::runtime_error(c.error().full_text());
    return std::move(*c);
  }
  // A wait adds to offset and returns at once, so retries and polling for the lock take no real
  // time.
  modrinth::ModrinthClock instant_clock() {
    return {[this] { return base + std::chrono::nanoseconds(offset.load()); },
            [this](std::chrono::milliseconds d) { offset += std::chrono::nanoseconds(d).count(); }};
  }
  // n mod versions of modproj, one file each; served by the fake's hash lookup.
  std::vector<DiscoveryItem> mods(size_t n, size_t first = 0) {
    std::string versions = "[";
    std::vector<DiscoveryItem> items;
    for (size_t i = first; i < first + n; ++i) {
      // Record and item get the same hash and the same size, 100 + i, because a hash whose size
      // differs does not count as identified.
      versions += (i > first ? "," : "") + version_json(fmt::format("v{}", i), "modproj", hash_n(i),
                                                        fmt::format("m{}.jar", i), 100 + i);
      items.push_back({hash_n(i), 100 + i, ContentKind::Mod});
    }
    fake.add_versions("modproj", versions + "]");
    return items;
  }
  // Gives the number of hashes in each lookup request, in the order sent, so that a test sees both
  // how many batches there were and how large they were.
  std::vector<size_t> lookup_sizes() const {
    std::vector<size_t> out;
    for (const auto& r : fake.log())
      if (r.path == "/v2/version_files") {
        auto body = records::read_json_value(r.body);
        out.push_back(body->find("hashes")->as_array()->size());
      }
    return out;
  }
  // Reads the file again on each call, so tests see what was really saved.
  Store cache() const { return load_identity_cache(dir.path()); }

  modrinth::Instant base = std::chrono::steady_clock::now();
  std::atomic<int64_t> offset{0};
  test::FakeModrinth fake;
  std::shared_ptr<modrinth::ModrinthRequestState> state = std::make_shared<modrinth::ModrinthRequestState>(base);
  SharedCancelFlag cancel = make_cancel_flag();
  modrinth::ModrinthClient client;
  test::TempDir dir;
};

TEST_F(Discovery, BatchesOfAHundredAndNoRequestOnARepeat) {
  auto items = mods(250);
  std::string upper = items[3].sha512;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  items[3].sha512 = upper;
  items.push_back(items[0]);  // asked once
  auto found = discover_installed_content(client, dir.path(), items, false);
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(found->size(), 250u);
  // Item 0 is in the list twice, so the 251 items hold 250 different hashes, which go out as 100,
  // 100 and 50.
  EXPECT_THAT(lookup_sizes(), ::testing::ElementsAre(100u, 100u, 50u));
  // All 250 versions belong to modproj, so a single project request covers them.
  EXPECT_EQ(fake.count("/v2/projects"), 1u);
  ASSERT_TRUE(found->contains(upper));
  const Identity& id = found->at(upper);
  EXPECT_EQ(id.sha512, hash_n(3));
  EXPECT_EQ(id.title, "Mod Project");
  EXPECT_EQ(id.kind, ContentKind::Mod);
  EXPECT_EQ(id.download_url, "https://cdn.modrinth.com/data/modproj/versions/v3/m3.jar");
  const Record record = cache().records.at(hash_n(3));
  // The record holds a found identity, and its lifetime, counted from the check, is
  // kUnknownLifetimeSeconds in spite of that name.
  EXPECT_EQ(record.expires, record.checked + kUnknownLifetimeSeconds);
  EXPECT_EQ(cache().projects.at("modproj"), (ProjectInfo{"Mod Project", ContentKind::Mod}));

  const size_t requests = fake.log().size();
  // The last argument asks for failed records to be tried again. None failed here, so the answer
  // has to come from the cache alone.
  auto again = discover_installed_content(client, dir.path(), items, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *found);
  EXPECT_EQ(fake.log().size(), requests);

  // A cached identity of another size is not returned and not asked about again.
  auto other_size = discover_installed_content(client, dir.path(), {{hash_n(0), 1, ContentKind::Mod}}, true);
  ASSERT_TRUE(other_size);
  EXPECT_TRUE(other_size->empty());
  EXPECT_EQ(fake.log().size(), requests);
}

TEST_F(Discovery, NegativeAndFailedRecordsAreAskedAgainByTheirRules) {
  auto items = mods(2);
  const uint64_t now = unix_now();
  Store store;
  // Neither record has expired: the failed one was checked 120 seconds ago and has 180 left, the
  // plain negative one was checked an hour ago and has 82800 left. Without the retry flag, neither
  // is asked about.
  store.records[hash_n(0)] = Record{std::nullopt, now - 120, now + 180, true};
  store.records[hash_n(1)] = Record{std::nullopt, now - 3600, now + 82800, false};
  save_identity_cache(dir.path(), store);
  auto kept = discover_installed_content(client, dir.path(), items, false);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->empty());
  EXPECT_TRUE(lookup_sizes().empty());
  auto retried = discover_installed_content(client, dir.path(), items, true);
  ASSERT_TRUE(retried);
  // With the flag, the failed record is asked about before it expires, while the plain negative
  // one still stands, so the lookup carries one hash.
  EXPECT_THAT(lookup_sizes(), ::testing::ElementsAre(1u));
  EXPECT_EQ(retried->size(), 1u);
  EXPECT_TRUE(retried->contains(hash_n(0)));
}

// Installable names end in lower-case .jar or .zip, so an upper-case .ZIP is never identified.
TEST_F(Discovery, OnlyInstallableFilesOfTheProjectsKindAreIdentities) {
  fake.add_versions("packproj", "[" + version_json("rp1", "packproj", hash_n(10), "Pack.zip", 5) + "," +
                                    version_json("rp2", "packproj", hash_n(14), "Pack.ZIP", 5) + "]");
  fake.add_versions("modproj", "[" + version_json("mz1", "modproj", hash_n(11), "Mod.zip", 5) + "]");
  fake.add_versions("otherproj", "[" + version_json("op1", "otherproj", hash_n(12), "x.zip", 5) + "]");
  // Of the five hashes, 10 alone qualifies: 11 is a .zip in a mod project, 12 belongs to a
  // modpack, 13 is unknown to the server and 14 ends in .ZIP.
  auto found = discover_installed_content(client, dir.path(),
                                          {{hash_n(10), 5, ContentKind::ResourcePack},
                                           {hash_n(11), 5, ContentKind::Mod},
                                           {hash_n(12), 5, ContentKind::ResourcePack},
                                           {hash_n(13), 5, ContentKind::Mod},
                                           {hash_n(14), 5, ContentKind::ResourcePack}},
                                          false);
  ASSERT_TRUE(found) << found.error().full_text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(hash_n(10)).kind, ContentKind::ResourcePack);
  Store s = cache();
  // Each rejected hash is kept as a plain negative record. It is not marked failed, so the retry
  // flag will not bring it up again.
  for (size_t n : {11, 12, 13, 14}) {
    ASSERT_TRUE(s.records.contains(hash_n(n)));
    EXPECT_FALSE(s.records.at(hash_n(n)).identity);
    EXPECT_FALSE(s.records.at(hash_n(n)).failed);
  }
  EXPECT_FALSE(s.projects.contains("otherproj"));

  // A malformed hash fails the call, where an unknown one would just be missing from the result.
  EXPECT_EQ(discover_installed_content(client, dir.path(), {{"xyz", 1, ContentKind::Mod}}, false).error().full_text(),
            "Invalid discovery hash");
}

TEST_F(Discovery, AFailingBatchIsRecordedAndEndsTheCall) {
  auto items = mods(300);
  // Builds the reply to the first batch by hand, an object from each of the hashes 0 to 99 to its
  // version. Scripted answers are used in order, so the first batch has to be scripted as well for
  // the errors to fall on the second.
  std::string first = "{";
  for (size_t i = 0; i < 100; ++i)
    first += (i ? "," : "") + fmt::format("\"{}\":", hash_n(i)) +
             version_json(fmt::format("v{}", i), "modproj", hash_n(i), fmt::format("m{}.jar", i), 100 + i);
  fake.script("/v2/version_files", ScriptedAnswer(200, first + "}"));
  // The client tries a request kAttempts times, so it takes that many errors to make the batch
  // fail for good.
  for (int attempt = 0; attempt < modrinth::kAttempts; ++attempt)
    fake.script("/v2/version_files", ScriptedAnswer(500, "down"));
  auto failed = discover_installed_content(client, dir.path(), items, false);
  ASSERT_FALSE(failed);
  // One lookup for the first batch and kAttempts for the second. The third batch is not sent once
  // the second has failed.
  EXPECT_EQ(lookup_sizes().size(), 1u + modrinth::kAttempts);
  Store s = cache();
  // The first batch leaves 100 identities and the second 100 failures. Hash 250 belongs to the
  // third batch, which was not asked about, so it must have no record.
  EXPECT_EQ(s.records.size(), 200u);
  EXPECT_TRUE(s.records.at(hash_n(0)).identity);
  const Record& failure = s.records.at(hash_n(150));
  EXPECT_FALSE(failure.identity);
  EXPECT_TRUE(failure.failed);
  EXPECT_EQ(failure.expires, failure.checked + kFailedLifetimeSeconds);
  EXPECT_FALSE(s.records.contains(hash_n(250)));
}

TEST_F(Discovery, CancellationLeavesTheCacheAsItWas) {
  auto items = mods(150);
  Store before;
  // This record expired long ago, so saving new results and dropping stale ones would both change
  // the file text compared below.
  before.records[hash_n(999)] = Record{std::nullopt, 1, 2, false};
  save_identity_cache(dir.path(), before);
  const std::string text = test::read_file(identity_cache_path(dir.path()));
  // Cancels from within the server's handling of the first lookup, so the call is interrupted with
  // a request under way.
  fake.script("/v2/version_files", ScriptedAnswer(200, "{}", {}, false, [this] { cancel->cancel(); }));
  auto cancelled = discover_installed_content(client, dir.path(), items, false);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_EQ(test::read_file(identity_cache_path(dir.path())), text);
  // 150 items need two lookups; the second must not be sent after the cancellation.
  EXPECT_LE(lookup_sizes().size(), 1u);
}

TEST_F(Discovery, TheLockIsWaitedForCancellably) {
  // The holder thread sets locked once it owns the cache lock and keeps the lock until done is
  // set. Waiting for locked makes sure that discovery really meets a lock that is taken.
  std::atomic<bool> locked{false}, done{false};
  std::jthread holder([&] {
    std::lock_guard held(identity_cache_lock());
    locked = true;
    while (!done) std::this_thread::yield();
  });
  while (!locked) std::this_thread::yield();
  // With no items there is nothing to look up, so the call returns although the lock is held
  // elsewhere.
  EXPECT_TRUE(discover_installed_content(client, dir.path(), {}, false)->empty());
  auto flag = make_cancel_flag();
  auto waiting = make_client(flag);
  // The instant clock turns each 20 ms wait into a step of the test's own clock.
  std::jthread canceller([&] {
    // Cancels once the waiting call has used up 100 ms of test time, which is five waits. The
    // check of done lets this thread end even if the call returns early.
    while (offset.load() < std::chrono::nanoseconds(std::chrono::milliseconds(100)).count() && !done)
      std::this_thread::yield();
    flag->cancel();
  });
  auto result = discover_installed_content(waiting, dir.path(), mods(1), false);
  // Must come before the assertions: a failing ASSERT leaves the function, and the jthread
  // destructors would then join a holder that still waits for done.
  done = true;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  // The lock is taken before the network is used, so a call cancelled while waiting has sent
  // nothing.
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(Discovery, CollectInstalledIdentities) {
  auto known = mods(2);
  const fs::path game = dir.path() / "instances/5/game";
  fs::create_directories(game / "mods");
  // Writes a file into the mods folder and returns its digest as the install code computes it, so
  // that cache and index entries can be made to match the real file.
  auto put = [&](std::string name, std::string bytes) {
    dir.write("instances/5/game/mods/" + name, bytes);
    return *content_install::hash_managed_file(game / "mods" / name);
  };
  // Files whose digests the fake knows cannot be made; the identity cache stands in for it.
  std::string managed = put("managed.jar", "managed");
  std::string identified = put("identified.jar", "identified");
  put("unknown.jar", "unknown");
  // The disabled file gets neither an index entry nor a cached record, so looking at it would show
  // up as a request or as a second unidentified file.
  std::string disabled = put("off.jar.disabled", "off");
  Store store;
  // The size 10 is the length of the text "identified", so the record fits the file on disk, and
  // it does not expire.
  store.records[identified] = Record{Identity{"modproj", "v9", "t", "1", "d", ContentKind::Mod, identified, 10, ""},
                                     1, kNeverExpires, false};
  // Writing the same bytes again yields the same digest. The unexpired negative record settles
  // unknown.jar without a request.
  store.records[ascii_lower(put("unknown.jar", "unknown"))] = Record{std::nullopt, unix_now(), unix_now() + 1000, false};
  save_identity_cache(dir.path(), store);
  content_install::ContentIndex index;
  // The entry carries the digest of the file on disk, so managed.jar gets its identity from the
  // index; the cache has no record of it.
  index.entries.push_back({ContentKind::Mod, "managed.jar", "proj1", "ver1", "T", "1", managed, true, "", "", {}});
  ASSERT_TRUE(content_install::save_content_index(dir.path() / "instances/5", index));

  auto collected = collect_installed_identities(client, dir.path(), 5);
  ASSERT_TRUE(collected) << collected.error().full_text();
  EXPECT_THAT(collected->identities,
              ::testing::ElementsAre(InstalledIdentity{"proj1", "ver1", true, ContentKind::Mod},
                                     InstalledIdentity{"modproj", "v9", false, ContentKind::Mod}));
  // Counts unknown.jar alone, the one enabled file that neither the index nor the cache can name.
  EXPECT_EQ(collected->unidentified, 1u);
  EXPECT_TRUE(fake.log().empty());
  (void)known;
  (void)disabled;
}

}  // namespace
}  // namespace vantor::game::content_discovery
