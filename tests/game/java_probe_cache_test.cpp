/*
 * Checks the cache that spares starting a Java runtime again just to learn its version. A snapshot
 * stamps the executable and its component files and adds a digest of the environment; a record in
 * one JSON file pairs it with the answer and the time of the check. The tests go through
 * probe_java_cached or step by step through snapshot, record and lookup, and many tell a hit from
 * a miss by the fake runtime's run count. The detail variants take the time as an argument, so age
 * and eviction can be tested without waiting.
 */
#include "game/java_probe_cache/java_probe_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>

#include "java_test_support.h"
#include "platform/faults.h"
#include "support/temp_dir.h"

namespace vantor::game::java_probe_cache {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

uint64_t now_seconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Sets a file's modification time to a given second.
void set_mtime(const fs::path& path, time_t seconds) {
  // utime sets whole seconds, so the nanoseconds of a later stamp are 0.
  utimbuf times{seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A record that passes every check, for an executable that need not exist.
Record sample_record(const std::string& path, uint64_t checked_at) {
  Record r;
  // The literals below are also the search texts for the damaged documents in
  // UnusableDocumentsReadAsEmptyAndAreReplaced, so a change here must be made there too.
  r.snapshot.executable = FileStamp{path, 10, {1700000000, 5}};
  r.snapshot.components.assign(kComponentCount, std::nullopt);
  r.snapshot.components[0] = FileStamp{path + "-release", 3, {1700000000, 0}};
  r.snapshot.environment = std::string(64, 'a');
  r.info = java::JavaInfo{17, "openjdk version \"17.0.1\""};
  r.checked_at = checked_at;
  return r;
}

class ProbeCache : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path cache_dir() const { return dir / "data"; }
  fs::path cache_file() const { return cache_dir() / kCacheFileName; }
  CancelFlag cancel;

  // Creates the folder first, since the fixture gives just its name. The unnamed stream closes at
  // the end of its statement, so the text is written out before the test goes on.
  void write_cache(std::string_view text) {
    fs::create_directories(cache_dir());
    std::ofstream(cache_file(), std::ios::binary) << text;
  }
};

TEST_F(ProbeCache, AnUnchangedRuntimeIsNotStartedAgain) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(21));
  EXPECT_EQ(probe_java_cached(cancel, cache_dir(), jvm.java()).value(), 21u);
  EXPECT_EQ(probe_java_cached(cancel, cache_dir(), jvm.java()).value(), 21u);
  EXPECT_EQ(jvm.runs(), 1);

  // Compact, keys in table order, null for every component file that is missing.
  const std::string text = test::read_file(cache_file());
  const std::string exe = fs::canonical(jvm.java()).string();
  EXPECT_THAT(text,
              StartsWith("{\"schema\":1,\"records\":{\"" + exe +
                         "\":{\"snapshot\":{\"executable\":{\"path\":\"" + exe + "\",\"size\":"));
  // One release stamp and five nulls make the six component slots; missing files keep their place.
  EXPECT_THAT(text, ::testing::HasSubstr(",null,null,null,null,null],\"environment\":\""));
  EXPECT_THAT(text, ::testing::HasSubstr("\"info\":{\"major\":21,\"version\":\"openjdk version "
                                         "\\\"21.0.2\\\" 2024-01-16\"},\"checked_at\":"));
  // The word openjdk has 7 letters, so the first blank in the whole text must be the one inside
  // the version line, which proves that the JSON has no spacing before it. This needs a temporary
  // path without spaces.
  EXPECT_EQ(text.find_first_of(" \n"), text.find("openjdk version") + 7);

  auto document = load_java_probe_cache(cache_dir());
  ASSERT_EQ(document.records.size(), 1u);
  EXPECT_EQ(document.records.begin()->first, exe);
}

TEST_F(ProbeCache, ARuntimeWithoutComponentFilesIsProbedEveryTime) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17).without_release());
  // Without a component file there is no snapshot, hence nothing to compare a later state with, so
  // both probes start the runtime and no file is written.
  EXPECT_FALSE(snapshot_java_runtime(jvm.java()));
  EXPECT_EQ(probe_java_cached(cancel, cache_dir(), jvm.java()).value(), 17u);
  EXPECT_EQ(probe_java_cached(cancel, cache_dir(), jvm.java()).value(), 17u);
  EXPECT_EQ(jvm.runs(), 2);
  EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(ProbeCache, SnapshotStampsTheComponentFilesThatExist) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  dir.write("jdk/lib/server/libjvm.so", "elf");
  set_mtime(dir / "jdk/release", 1700000000);
  auto snapshot = snapshot_java_runtime(jvm.java());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->executable.path, fs::canonical(jvm.java()).string());
  ASSERT_EQ(snapshot->components.size(), 6u);
  ASSERT_TRUE(snapshot->components[0]);
  // 20 is the size in bytes of the release file that make_fake_jvm writes, so this number changes
  // with that helper.
  EXPECT_EQ(*snapshot->components[0],
            (FileStamp{fs::canonical(dir / "jdk/release").string(), 20, {1700000000, 0}}));
  EXPECT_TRUE(snapshot->components[1]);
  for (size_t i = 2; i < 6; ++i) EXPECT_FALSE(snapshot->components[i]) << i;
  EXPECT_EQ(snapshot->environment.size(), 64u);

  // A link to the executable is stamped through to the file itself.
  fs::create_symlink(jvm.java(), dir / "java-link");
  EXPECT_EQ(read_file_stamp(dir / "java-link")->path, snapshot->executable.path);
  EXPECT_FALSE(read_file_stamp(dir / "jdk"));
  EXPECT_FALSE(read_file_stamp(dir / "missing"));
}

TEST_F(ProbeCache, AnExecutableOutsideUnicodeHasNoSnapshot) {
  auto jvm = test::make_fake_jvm(dir / "jdk\xff", test::fake_java(17));
  // The byte 0xff cannot occur in UTF-8, and the path would have to be stored as JSON text, so no
  // snapshot is taken.
  EXPECT_FALSE(snapshot_java_runtime(jvm.java()));
}

TEST_F(ProbeCache, ListedEnvironmentChangesAndTouchedFilesMiss) {
  // Both variables start out unset, whatever the machine has, so the run counts below depend on
  // the test's own changes.
  test::ScopedEnv tool_options("JAVA_TOOL_OPTIONS", nullptr);
  test::ScopedEnv unlisted("VANTOR_UNLISTED_TEST_VARIABLE", nullptr);
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  set_mtime(dir / "jdk/release", 1700000000);
  ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
  {
    test::ScopedEnv other("VANTOR_UNLISTED_TEST_VARIABLE", "x");
    ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
    EXPECT_EQ(jvm.runs(), 1);
  }
  {
    // Set but empty differs from unset.
    test::ScopedEnv empty("JAVA_TOOL_OPTIONS", "");
    ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
    EXPECT_EQ(jvm.runs(), 2);
  }
  // The variable is unset again, as at the first probe, yet this is a miss: a runtime has one
  // record under its path, and the probe with the empty value overwrote the first one.
  ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
  EXPECT_EQ(jvm.runs(), 3);
  set_mtime(dir / "jdk/release", 1700000001);
  ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
  EXPECT_EQ(jvm.runs(), 4);
}

TEST_F(ProbeCache, RecordsAreValidForThirtyDays) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  auto snapshot = snapshot_java_runtime(jvm.java());
  ASSERT_TRUE(snapshot);
  const java::JavaInfo info{17, "openjdk version \"17.0.2\" 2024-01-16"};
  const uint64_t t = 1'800'000'000;
  detail::record_java_probe(cache_dir(), *snapshot, info, t);
  EXPECT_EQ(detail::lookup_java_probe(cache_dir(), *snapshot, t), info);
  // 30 days of 86,400 seconds are 2,592,000, and that last second still counts. A record dated
  // after the lookup, as with a clock set back, is a miss.
  EXPECT_EQ(detail::lookup_java_probe(cache_dir(), *snapshot, t + 2'592'000), info);
  EXPECT_FALSE(detail::lookup_java_probe(cache_dir(), *snapshot, t + 2'592'001));
  EXPECT_FALSE(detail::lookup_java_probe(cache_dir(), *snapshot, t - 1));
}

TEST_F(ProbeCache, OnlyValidAnswersOfUnchangedRuntimesAreRecorded) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  auto snapshot = snapshot_java_runtime(jvm.java());
  ASSERT_TRUE(snapshot);
  record_java_probe(cache_dir(), *snapshot, {17, "openjdk version \"21\""});
  EXPECT_FALSE(fs::exists(cache_file()));
  // The file changes after the snapshot was taken. Recording has to look at the files again and
  // drop the answer, which may belong to the older state.
  set_mtime(dir / "jdk/release", 1600000000);
  record_java_probe(cache_dir(), *snapshot, {17, "openjdk version \"17\""});
  EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(ProbeCache, UnusableDocumentsReadAsEmptyAndAreReplaced) {
  const std::string path = "/opt/jdk/bin/java";
  auto valid = [&](auto edit) {
    Document d;
    d.records[path] = sample_record(path, now_seconds());
    edit(d);
    return serialize_java_probe_cache(d);
  };
  // Works on a copy and swaps the first match only. The expectation on the position shows when a
  // search text no longer occurs, so a case cannot quietly test the unaltered document.
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string good = valid([](Document&) {});
  struct Case {
    std::string name;
    std::string text;
  };
  // A single defect empties the whole document; good records beside a bad one are not salvaged.
  // 4294967296 is 2^32, one past the largest 32-bit value.
  const Case cases[] = {
      {"schema 2", replace(good, "\"schema\":1", "\"schema\":2")},
      {"257 records", valid([](Document& d) {
         // With the record already at path, 256 more make 257, one above the limit.
         for (int i = 0; i < 256; ++i) {
           std::string p = fmt::format("/j{:03}/bin/java", i);
           d.records[p] = sample_record(p, 1);
         }
       })},
      {"key differs from its path", replace(good, "{\"" + path, "{\"/other/bin/java")},
      {"five components", replace(good, "null,null,null,null,null]", "null,null,null,null]")},
      {"short digest", replace(good, std::string(64, 'a'), std::string(63, 'a'))},
      {"invalid info", replace(good, "\"major\":17", "\"major\":21")},
      {"key twice in a record",
       replace(good, "\"checked_at\":", "\"checked_at\":1,\"checked_at\":")},
      {"negative number", replace(good, "\"size\":10", "\"size\":-10")},
      {"fraction", replace(good, "\"size\":10", "\"size\":10.5")},
      {"nanoseconds too wide", replace(good, "[1700000000,5]", "[1700000000,4294967296]")},
      {"missing key", replace(good, "\"environment\"", "\"environment_\"")},
      {"trailing text", good + "x"},
      {"not JSON", "{"},
  };
  for (const Case& c : cases) {
    write_cache(c.text);
    EXPECT_TRUE(load_java_probe_cache(cache_dir()).records.empty()) << c.name;
  }
  // Unknown keys are ignored and a repeated record keeps its last value.
  write_cache(replace(good, "{\"schema\":1,", "{\"extra\":[1,2],\"schema\":1,"));
  EXPECT_EQ(load_java_probe_cache(cache_dir()).records.size(), 1u);

  // The next update starts again from an empty cache.
  write_cache(cases[0].text);
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
  auto document = load_java_probe_cache(cache_dir());
  ASSERT_EQ(document.records.size(), 1u);
  EXPECT_EQ(document.records.begin()->first, fs::canonical(jvm.java()).string());
}

TEST_F(ProbeCache, FilesUpTo4MiBAreRead) {
  Document d;
  // A time of 1 is long out of date, but loading does not judge age; the lookup does.
  d.records["/opt/jdk/bin/java"] = sample_record("/opt/jdk/bin/java", 1);
  std::string text = serialize_java_probe_cache(d);
  // Trailing spaces are valid JSON, so the padding brings the file to exactly the limit without
  // altering its content. One more byte makes it read as empty.
  text.append(kMaxCacheFileBytes - text.size(), ' ');
  write_cache(text);
  EXPECT_EQ(load_java_probe_cache(cache_dir()).records.size(), 1u);
  write_cache(text + " ");
  EXPECT_TRUE(load_java_probe_cache(cache_dir()).records.empty());
}

TEST_F(ProbeCache, EvictsTheOldestRecordBeyond256) {
  Document d;
  for (int i = 0; i < 256; ++i) {
    std::string p = fmt::format("/j{:03}/bin/java", i);
    // Records 10 and 20 share the oldest time; 10's key sorts first.
    d.records[p] = sample_record(p, i == 10 || i == 20 ? 5 : 100 + static_cast<uint64_t>(i));
  }
  write_cache(serialize_java_probe_cache(d));

  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  auto snapshot = snapshot_java_runtime(jvm.java());
  ASSERT_TRUE(snapshot);
  const java::JavaInfo info{17, "openjdk version \"17.0.2\""};
  // The cache is full with 256 records, so this makes 257 and one must go. Time 1000 is newer than
  // the highest existing one, 100 + 255 = 355, so the new record stays.
  detail::record_java_probe(cache_dir(), *snapshot, info, 1000);
  auto after = load_java_probe_cache(cache_dir());
  EXPECT_EQ(after.records.size(), 256u);
  EXPECT_FALSE(after.records.contains("/j010/bin/java"));
  EXPECT_TRUE(after.records.contains("/j020/bin/java"));
  EXPECT_TRUE(after.records.contains(snapshot->executable.path));

  // Replacing a record evicts nothing.
  detail::record_java_probe(cache_dir(), *snapshot, info, 1001);
  after = load_java_probe_cache(cache_dir());
  EXPECT_EQ(after.records.size(), 256u);
  EXPECT_TRUE(after.records.contains("/j020/bin/java"));
  EXPECT_EQ(after.records.at(snapshot->executable.path).checked_at, 1001u);

  // With a clock set back, the new record is the oldest and goes itself.
  auto other = test::make_fake_jvm(dir / "other", test::fake_java(17));
  auto other_snapshot = snapshot_java_runtime(other.java());
  // Time 1 is below 5, the time of record 20 and the lowest one left.
  detail::record_java_probe(cache_dir(), *other_snapshot, info, 1);
  after = load_java_probe_cache(cache_dir());
  EXPECT_FALSE(after.records.contains(other_snapshot->executable.path));
  EXPECT_EQ(after.records.size(), 256u);
}

TEST_F(ProbeCache, LinksAndDirectoriesInPlaceOfTheCacheAreNeverUsed) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  // The cache file is a directory: lookups miss and updates write nothing.
  fs::create_directories(cache_file());
  ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
  ASSERT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()));
  EXPECT_EQ(jvm.runs(), 2);
  EXPECT_TRUE(fs::is_empty(cache_file()));

  // The cache directory is a link to a real one: never read, never written through.
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  ASSERT_TRUE(probe_java_cached(cancel, dir / "linked", jvm.java()));
  EXPECT_TRUE(fs::is_empty(dir / "real"));

  // The cache file is a link to a valid document: read as empty, not replaced.
  ASSERT_TRUE(probe_java_cached(cancel, dir / "real", jvm.java()));
  fs::create_directories(dir / "d2");
  fs::create_symlink(dir / "real" / kCacheFileName, dir / "d2" / kCacheFileName);
  EXPECT_TRUE(load_java_probe_cache(dir / "d2").records.empty());
  ASSERT_TRUE(probe_java_cached(cancel, dir / "d2", jvm.java()));
  // Renaming a new file over the link would turn it into a regular file, so a link that is still
  // there shows that no update took place.
  EXPECT_TRUE(fs::is_symlink(dir / "d2" / kCacheFileName));
}

TEST_F(ProbeCache, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  auto snapshot = snapshot_java_runtime(jvm.java());
  ASSERT_TRUE(snapshot);
  write_cache("old");
  platform::faults::Scope faults;
  // The rename is the last step of replacing the file, so failing it leaves a written temporary
  // that has to be removed.
  platform::faults::inject(platform::FaultPoint::Rename, EIO);
  record_java_probe(cache_dir(), *snapshot, {17, "openjdk version \"17\""});
  EXPECT_EQ(test::read_file(cache_file()), "old");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache_dir())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ProbeCache, OverrideProbeAndCancellation) {
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(11));
  EXPECT_EQ(probe_java_override(cache_dir(), jvm.java(), cancel).value(), 11u);
  EXPECT_EQ(probe_java_override(cache_dir(), jvm.java(), cancel).value(), 11u);
  EXPECT_EQ(jvm.runs(), 1);
  cancel.cancel();
  // A record for this runtime is on file, yet the raised flag wins over a possible hit.
  EXPECT_TRUE(probe_java_cached(cancel, cache_dir(), jvm.java()).error().is_cancelled());
}

}  // namespace
}  // namespace vantor::game::java_probe_cache
