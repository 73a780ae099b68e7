/*
 * Pins down the on-disk cache that maps a file's SHA-512 to the project and version it came from.
 * Raw JSON is put in place to test reading, stores are written and read back to test saving, and
 * identities are recorded and then looked up by hash. Reading treats an unusable file as an empty
 * store, while writing reports why it refused. The tests also fix the exact text, the size limits
 * and the merging of new facts into old records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/content_discovery/identity_cache.h"
#include "support/temp_dir.h"

namespace vantor::game::content_discovery {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A SHA-512 digest is 64 bytes, hence 128 hex digits; callers pass a letter from a to f, in either
// case, to get a well-formed hash.
std::string hash_of(char c) { return std::string(128, c); }

Identity identity(std::string sha, std::string project = "proj", uint64_t size = 10) {
  Identity i;
  i.project_id = std::move(project);
  i.version_id = "ver";
  i.title = "Title";
  i.version_number = "1.0";
  i.date_published = "2024-01-01";
  i.kind = ContentKind::Mod;
  i.sha512 = std::move(sha);
  i.size = size;
  i.download_url = "https://cdn.modrinth.com/data/proj/versions/ver/a.jar";
  return i;
}

// The embedded sha512 is hash_of('a'), so the record must be stored under that same key. Extra
// members are appended after size and have to bring their own leading comma.
std::string identity_json(std::string_view members) {
  return R"({"project_id":"p","version_id":"v","title":"t","version_number":"1",)"
         R"("date_published":"d","kind":"mod","sha512":")" +
         hash_of('a') + R"(","size":3)" + std::string(members) + "}";
}

std::string store_json(std::string_view records, std::string_view projects = "") {
  return R"({"schema":1,"records":{)" + std::string(records) + R"(},"projects":{)" +
         std::string(projects) + "}}";
}

class IdentityCache : public ::testing::Test {
 protected:
  void put(std::string_view text) { dir.write("metadata/content-identities-v1.json", text); }
  Store load() { return load_identity_cache(dir.path()); }
  test::TempDir dir;
};

TEST_F(IdentityCache, ReadingRules) {
  EXPECT_EQ(load(), Store{});

  const std::string key = "\"" + hash_of('a') + "\":";
  // A record without an identity is a remembered miss. The unknown member x is tolerated, and
  // failed is accepted as a JSON boolean here and as 0 or 1 further down.
  put(store_json(key + R"({"checked":5,"expires":9,"failed":true,"x":1})"));
  Store negative = load();
  ASSERT_EQ(negative.records.size(), 1u);
  EXPECT_FALSE(negative.records.begin()->second.identity);
  EXPECT_TRUE(negative.records.begin()->second.failed);

  put(store_json(key + R"({"identity":)" + identity_json("") + R"(,"checked":5,"expires":9,"failed":0})"));
  Store positive = load();
  ASSERT_EQ(positive.records.size(), 1u);
  ASSERT_TRUE(positive.records.begin()->second.identity);
  EXPECT_EQ(positive.records.begin()->second.identity->download_url, "");
  EXPECT_FALSE(positive.records.begin()->second.failed);

  // Each address breaks one rule: the scheme, the host, an explicit port, a query, or a path
  // outside /data/. The record survives and only its address is blanked, so a bad link does not
  // cost the known identity.
  for (std::string url : std::vector<std::string>{"http://cdn.modrinth.com/data/x", "https://other.example/data/x",
                          "https://cdn.modrinth.com:8443/data/x", "https://cdn.modrinth.com/data/x?q",
                          "https://cdn.modrinth.com/elsewhere/x"}) {
    put(store_json(key + R"({"identity":)" + identity_json(R"(,"download_url":")" + url + "\"") +
                   R"(,"checked":5,"expires":9,"failed":0})"));
    Store s = load();
    ASSERT_EQ(s.records.size(), 1u) << url;
    EXPECT_EQ(s.records.begin()->second.identity->download_url, "") << url;
  }

  // A hash repeated inside records keeps its later value.
  put(store_json(key + R"({"checked":1,"expires":2,"failed":0},)" + key +
                 R"({"checked":3,"expires":4,"failed":1})"));
  Store repeated = load();
  ASSERT_EQ(repeated.records.size(), 1u);
  EXPECT_EQ(repeated.records.begin()->second.checked, 3u);

  std::string many;
  // 8193 records are one over the limit of 8192. The reader drops the whole file instead of
  // trimming it; trimming is the writer's job.
  for (int n = 0; n < 8193; ++n)
    many += fmt::format("{}\"{:0128x}\":{{\"checked\":1,\"expires\":2,\"failed\":0}}", n ? "," : "", n);
  put(store_json(many));
  EXPECT_EQ(load(), Store{});

  // One bad part empties the whole store: another schema number, broken JSON, checked given twice
  // within a record, a null title, a missing failed, or a project kind that is not accepted. A
  // repeated member is fatal inside a record, unlike a repeated hash among the records.
  for (const std::string& unusable : std::vector<std::string>{
           R"({"schema":2,"records":{},"projects":{}})",
           std::string("{not json"),
           store_json(key + R"({"identity":)" + identity_json("") + R"(,"checked":5,"checked":5,"expires":9,"failed":0})"),
           store_json(key + R"({"identity":)" +
                      identity_json("").replace(identity_json("").find("\"t\""), 3, "null") +
                      R"(,"checked":5,"expires":9,"failed":0})"),
           store_json(key + R"({"checked":5,"expires":9})"),
           store_json("", R"("p":{"title":"x","kind":"modpack"})"),
       }) {
    put(unusable);
    EXPECT_EQ(load(), Store{}) << unusable;
  }

  // Trailing spaces keep the JSON valid, so the size limit is the only reason left to refuse it.
  put(store_json("") + std::string(kMaxIdentityCacheBytes, ' '));
  EXPECT_EQ(load(), Store{});
  fs::remove(identity_cache_path(dir.path()));
  fs::create_directory(identity_cache_path(dir.path()));
  EXPECT_EQ(load(), Store{});
}

TEST_F(IdentityCache, WritingRules) {
  Store store;
  // The b record is inserted first but a is expected first in the text, because records are
  // written in key order. That keeps the output the same for equal stores.
  store.records[hash_of('b')] = Record{identity(hash_of('b')), 7, 8, true};
  store.records[hash_of('a')] = Record{std::nullopt, 1, 2, false};
  store.projects["proj"] = ProjectInfo{"Title", ContentKind::Shader};
  ASSERT_TRUE(write_identity_cache(dir.path(), store));
  const std::string text = test::read_file(identity_cache_path(dir.path()));
  EXPECT_EQ(text, R"({"schema":1,"records":{")" + hash_of('a') +
                      R"(":{"identity":null,"checked":1,"expires":2,"failed":0},")" + hash_of('b') +
                      R"(":{"identity":{"project_id":"proj","version_id":"ver","title":"Title",)"
                      R"("version_number":"1.0","date_published":"2024-01-01","kind":"mod","sha512":")" +
                      hash_of('b') +
                      R"(","size":10,"download_url":"https://cdn.modrinth.com/data/proj/versions/ver/a.jar"},)"
                      R"("checked":7,"expires":8,"failed":1}},"projects":{"proj":{"title":"Title","kind":"shader"}}})");
  EXPECT_EQ(load(), store);

  // Over-full stores: the oldest record goes (the first key among equals); projects all go.
  Store full;
  for (int n = 0; n < 8193; ++n) {
    // Records 5 and 9 share the oldest checked time, 0, against 10 for the others. One of the 8193
    // must go, and the tie falls on the smaller key, so 5 is dropped and 9 stays.
    full.records[fmt::format("{:0128x}", n)] = Record{std::nullopt, n == 5 || n == 9 ? 0u : 10u, 20, false};
    full.projects[fmt::format("p{}", n)] = ProjectInfo{"t", ContentKind::Mod};
  }
  ASSERT_TRUE(write_identity_cache(dir.path(), full));
  // The reader would return an empty store for 8193 records, so finding 8192 shows that the
  // trimming happened before the write.
  Store pruned = load();
  EXPECT_EQ(pruned.records.size(), 8192u);
  EXPECT_FALSE(pruned.records.contains(fmt::format("{:0128x}", 5)));
  EXPECT_TRUE(pruned.records.contains(fmt::format("{:0128x}", 9)));
  EXPECT_TRUE(pruned.projects.empty());
}

TEST_F(IdentityCache, RefusedSavesLeaveEverythingAsItWas) {
  // A directory sits where the cache file belongs; the save must refuse it and not remove it to
  // make room.
  fs::create_directories(identity_cache_path(dir.path()));
  auto refused = write_identity_cache(dir.path(), Store{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Invalid metadata cache file");
  EXPECT_TRUE(fs::is_directory(identity_cache_path(dir.path())));

  // A root reached through a symbolic link is refused even though it leads to a real directory.
  fs::path linked = dir.path() / "linked";
  fs::create_directory_symlink(dir.path(), linked);
  EXPECT_EQ(write_identity_cache(linked, Store{}).error().full_text(), "Invalid metadata cache root");
  EXPECT_EQ(load_identity_cache(linked), Store{});

  test::TempDir other;
  other.write("metadata", "a file");
  EXPECT_EQ(write_identity_cache(other.path(), Store{}).error().full_text(),
            "Invalid metadata cache directory");

  // Saving creates the missing metadata directory, and an empty store is still written with its
  // three members.
  test::TempDir fresh;
  save_identity_cache(fresh.path(), Store{});
  EXPECT_EQ(test::read_file(identity_cache_path(fresh.path())), R"({"schema":1,"records":{},"projects":{}})");
}

TEST_F(IdentityCache, RecordingKnownIdentities) {
  // The hash arrives in capitals but is stored in small letters, both as the key and inside the
  // identity. The 300-character title is cut to 256 and the http address is blanked, yet the
  // identity is kept.
  std::string upper = hash_of('A');
  Identity first = identity(upper);
  first.title = std::string(300, 't');
  first.date_published = "";
  first.download_url = "http://insecure.example/a.jar";
  // A project id with a space and a hash of 127 digits are skipped without stopping the valid
  // identity beside them.
  Identity invalid_id = identity(hash_of('c'), "bad id");
  Identity invalid_hash = identity(std::string(127, 'c'));
  record_known_identities(dir.path(), {first, invalid_id, invalid_hash});

  Store s = load();
  ASSERT_EQ(s.records.size(), 1u);
  const Record& r = s.records.at(hash_of('a'));
  EXPECT_EQ(r.expires, kNeverExpires);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.identity->sha512, hash_of('a'));
  EXPECT_EQ(r.identity->title, std::string(256, 't'));
  EXPECT_EQ(r.identity->download_url, "");
  EXPECT_EQ(r.identity->date_published, "");

  // The same identity completes empty fields only; another project leaves the record alone.
  Identity again = identity(hash_of('a'));
  // The stored title is not empty, so this one is ignored, while the blank date and address are
  // filled in. The checked time stays as it was.
  again.title = "Other title";
  record_known_identities(dir.path(), {again});
  Identity other = identity(hash_of('a'), "another");
  record_known_identities(dir.path(), {other});
  const Record completed = load().records.at(hash_of('a'));
  EXPECT_EQ(completed.identity->title, std::string(256, 't'));
  EXPECT_EQ(completed.identity->date_published, "2024-01-01");
  EXPECT_EQ(completed.identity->download_url, again.download_url);
  EXPECT_EQ(completed.identity->project_id, "proj");
  EXPECT_EQ(completed.checked, r.checked);

  // A negative record is replaced by one that never expires.
  Store with_negative = load();
  with_negative.records[hash_of('d')] = Record{std::nullopt, 1, 2, true};
  save_identity_cache(dir.path(), with_negative);
  record_known_identities(dir.path(), {identity(hash_of('d'))});
  EXPECT_TRUE(load().records.at(hash_of('d')).identity);
  EXPECT_EQ(load().records.at(hash_of('d')).expires, kNeverExpires);

  // Hash, size and kind must agree: d is asked for once with size 11 instead of 10 and once as a
  // shader, and e is unknown. The answer is keyed by the hash as the caller spelled it, so
  // capitals come back as capitals.
  auto found = cached_identities_for_hashes(
      dir.path(), {{upper, 10, ContentKind::Mod},
                   {hash_of('d'), 11, ContentKind::Mod},
                   {hash_of('d'), 10, ContentKind::Shader},
                   {hash_of('e'), 10, ContentKind::Mod}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, upper);
  EXPECT_EQ(found.begin()->second.project_id, "proj");
}

TEST(IdentityText, CutToCharacters) {
  // The limit counts characters, not bytes: the accented letter takes two bytes in UTF-8, so two
  // characters make three bytes and the letter is not split.
  EXPECT_EQ(cut_to_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(cut_to_chars("abc", 5), "abc");
  EXPECT_EQ(cut_to_chars("abc", 0), "");
}

}  // namespace
}  // namespace vantor::game::content_discovery
