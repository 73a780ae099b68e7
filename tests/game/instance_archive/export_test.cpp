/*
 * Exports instances to archives in a temporary directory and checks the archive's contents, the
 * refusals and what stays on disk afterwards. Most tests go through the fixture's export helper,
 * which records progress events and passes them to an optional sink; tests use that sink to change
 * files or cancel in the middle of an export. Archives are read back with the unzip tool or with
 * the import code. Content lookups are answered by in-memory fakes that write to one shared call
 * log, except in one test that runs the real client against a loopback server. The last tests
 * inject flush failures and kill the export at successive steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "game/instance_archive/export.h"
#include "game/modpack/pack_cleanup.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_test_support.h"
#include "game/vantor/archive_rules.h"
#include "game/vantor/inspection.h"
#include "platform/faults.h"
#include "support/crash_harness.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::instance_archive {
namespace {

using launcher_state::Instance;
using launcher_state::InstanceProvider;
using launcher_state::Loader;
using modpack::testing::sha512_hex;
using ::testing::HasSubstr;

// Turns a result into a string, so that one comparison covers both outcomes: an unexpected success
// shows up as "ok" next to the expected message.
std::string error_of(const auto& r) { return r ? std::string("ok") : r.error().full_text(); }

// Captures standard output alone and drops the exit status, so a command that fails is noticed
// through the text missing from its output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Remembers what it was asked, answers from tables.
class FakeStore final : public InstanceContentStore {
 public:
  // Answers with the same index whatever instance is asked for, and logs the call so that tests
  // can check the order of lookups.
  Result<content_install::ContentIndex> load_content_index(const fs::path&, uint64_t) override {
    calls.push_back("index");
    return index;
  }
  // Hashes without an entry are left out of the answer, and that absence is what sends a file on
  // to the next source.
  IdentityTable cached_identities_for_hashes(const fs::path&, const std::vector<ContentHash>& hashes) override {
    calls.push_back("cache");
    IdentityTable out;
    for (const auto& h : hashes)
      if (auto it = cached.find(h.sha512); it != cached.end()) out.insert(*it);
    return out;
  }
  // Keeps what the export learned but does not feed it into `cached`, so a second export in the
  // same test has to look the files up again. The call is not logged either; `calls` holds lookups
  // alone.
  void record_known_identities(const fs::path&, const std::vector<ContentIdentity>& ids) override {
    recorded.insert(recorded.end(), ids.begin(), ids.end());
  }
  void scan_installed_files(const fs::path&, uint64_t, ContentKind, const std::vector<KnownContentFile>&) override {}

  content_install::ContentIndex index;
  IdentityTable cached;
  std::vector<ContentIdentity> recorded;
  std::vector<std::string> calls;
};

// Logs into the vector it is given. Tests pass the store's own `calls`, which puts local and
// remote lookups into one sequence whose order can be compared.
class FakeModrinth final : public ExportModrinthLookups {
 public:
  explicit FakeModrinth(std::vector<std::string>& calls) : calls_(calls) {}
  Result<IdentityTable> discover_installed_content(const fs::path&, const std::vector<ContentHash>& hashes,
                                                   bool retry) override {
    // The retry flag becomes part of the log entry, so a test can tell which way discovery was
    // asked for.
    calls_.push_back(retry ? "discover(retry)" : "discover");
    if (discover_error) return fail("server said 500");
    IdentityTable out;
    for (const auto& h : hashes)
      if (auto it = discovered.find(h.sha512); it != discovered.end()) out.insert(*it);
    return out;
  }
  // An id missing from `versions` is an error, unlike an unknown hash in discovery, which is
  // merely absent from the table.
  Result<modrinth::Version> fetch_version(std::string_view id) override {
    calls_.push_back("version " + std::string(id));
    auto it = versions.find(std::string(id));
    if (it == versions.end()) return fail("not found");
    return it->second;
  }
  IdentityTable discovered;
  std::map<std::string, modrinth::Version> versions;
  bool discover_error = false;

 private:
  // A reference, so the vector must outlive this object; the fixture's store does, since the fake
  // is a local of the test body.
  std::vector<std::string>& calls_;
};

constexpr std::string_view kCdnBase = "https://cdn.modrinth.com/data/";

// Sets up a Fabric instance with id 1 and a profile, but writes no files: each test puts in place
// what it needs. The output directory is not created here either, so tests create it before
// exporting to it.
class Export : public ::testing::Test {
 protected:
  Export() {
    instance.id = 1;
    instance.name = "One";
    instance.loader = Loader::Fabric;
    instance.version = "1.20.1";
    instance.loader_version = "0.15.7";
    profile.name = "My pack";
    profile.notes = "notes";
    profile.group = "Friends";
    // The Java path belongs to this machine; the full export test checks that the archive's index
    // carries null in its place.
    profile.settings = launcher_state::InstanceSettings{6, std::string("/opt/java"), {}};
  }
  fs::path game() const { return data / "instances/1/game"; }
  void put(const std::string& rel, const std::string& bytes) const { dir.write("data/instances/1/game/" + rel, bytes); }
  // Five files that a full export takes, with sizes 7, 5000, 12, 5 and 3, and one under
  // mods/.index that it leaves out. The long run of one character gives the compressor something
  // to shrink.
  void fixture_instance() const {
    put("options.txt", "fov:70\n");
    put("config/sodium.json", std::string(5000, '{'));
    put("mods/sodium.jar", "PK jar bytes");
    put("saves/World/level.dat", "level");
    put("screenshots/a.png", "png");
    put("mods/.index/cache.json", "{}");
  }
  // Starts with an empty event list, so `events` describes the latest export alone. The fixture's
  // `cancel` is passed on as it stands: once a test has set it, later exports are cancelled too
  // until it is reset.
  Result<ArchiveExportSummary> export_to(const fs::path& dest, ArchiveVariant variant = ArchiveVariant::Full,
                                         ExportModrinthLookups* modrinth = nullptr, ProgressSink sink = {}) {
    events.clear();
    // Records the event before handing it on, so it is kept even when the sink then spoils the
    // export.
    ProgressSink record = [&, sink](ProgressEvent e) {
      events.push_back(e);
      if (sink) sink(e);
    };
    return export_instance_archive(data, instance, profile, variant, dest, cancel, record, modrinth, store);
  }
  // Looks at the directory itself and not below it, and matches by prefix alone. The directory has
  // to exist, because the iterator throws otherwise.
  std::vector<std::string> leftovers(const fs::path& where) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(where))
      if (e.path().filename().string().starts_with(".vantor-export-")) out.push_back(e.path().filename());
    return out;
  }

  // Must stay ahead of `data` and `out`: members are initialised in order of declaration, and both
  // paths are built from it.
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path out = dir / "out";
  Instance instance;
  Profile profile;
  CancelFlag cancel;
  FakeStore store;
  std::vector<ProgressEvent> events;
};

TEST_F(Export, FullArchiveIsDeterministicAndImportsBack) {
  fixture_instance();
  fs::create_directories(out);
  auto summary = export_to(out / "one.vantor");
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->files, 5u);  // the content cache stays out
  EXPECT_EQ(summary->embedded, 5u);
  EXPECT_EQ(summary->downloads, 0u);
  // The sizes of the five files, 5027 bytes in all. These are the source sizes, not the compressed
  // ones.
  EXPECT_EQ(summary->bytes, 7u + 5000 + 12 + 5 + 3);
  EXPECT_EQ(events.front().label, "Indexing instance files…");
  EXPECT_EQ(events.back().label, "Instance exported");
  EXPECT_TRUE(leftovers(out).empty());

  const std::string listing = run("unzip -Z -v " + (out / "one.vantor").string());
  const std::vector<std::string> order = {"files/config/sodium.json", "files/mods/sodium.jar", "files/options.txt",
                                          "files/saves/World/level.dat", "files/screenshots/a.png",
                                          "vantor.index.json"};
  // `at` moves forward only: each pass finds the next entry header and then the name after it.
  // Names in a different order would leave a later search with nothing to find. The index comes
  // last, after the files it describes.
  size_t at = 0;
  for (const std::string& name : order) {
    const size_t found = listing.find("Central directory entry #", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = listing.find(name, found);
    ASSERT_NE(at, std::string::npos) << name;
  }
  const std::string short_listing = run("unzip -Z " + (out / "one.vantor").string());
  EXPECT_THAT(short_listing, HasSubstr("-rw-r--r--"));
  // A fixed timestamp, the earliest the ZIP format can hold, keeps the time of the export and of
  // the files out of the bytes.
  EXPECT_THAT(short_listing, HasSubstr("80-Jan-01 00:00 files/mods/sodium.jar"));
  // The jar is stored as it is, while the text file is deflated; a jar is already a compressed
  // ZIP.
  EXPECT_THAT(short_listing, ::testing::ContainsRegex("stor 80-Jan-01 00:00 files/mods/sodium.jar"));
  EXPECT_THAT(short_listing, ::testing::ContainsRegex("defN 80-Jan-01 00:00 files/options.txt"));
  EXPECT_THAT(run("unzip -p " + (out / "one.vantor").string() + " vantor.index.json"),
              ::testing::AllOf(HasSubstr("\"name\": \"My pack\""), HasSubstr("\"java_path\": null"),
                               HasSubstr("\"provider\": \"local\""), HasSubstr("\"minecraft\": \"1.20.1\"")));

  // Compares whole archives byte for byte. The kill test further down relies on this too when it
  // compares directory snapshots from separate exports.
  ASSERT_TRUE(export_to(out / "two.vantor"));
  EXPECT_EQ(test::read_file(out / "one.vantor"), test::read_file(out / "two.vantor"));

  // Sends temporary files that follow TMPDIR into the test's own directory for the rest of this
  // scope.
  test::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  auto pack = inspect_instance_archive(out / "one.vantor", make_cancel_flag(), {});
  ASSERT_TRUE(pack) << pack.error().full_text();
  EXPECT_EQ(pack->overrides.size(), 5u);
  auto imported = modpack::run_pack_import(*pack, dir / "data2", 2, {}, make_cancel_flag(), {});
  ASSERT_TRUE(imported) << imported.error().full_text();
  // Walks the source and looks up each file in the imported copy, so a file lost on the way is
  // caught. The content cache is passed over because the export left it out.
  for (const auto& e : fs::recursive_directory_iterator(game())) {
    const fs::path rel = fs::relative(e.path(), game());
    if (!e.is_regular_file() || rel.string().starts_with("mods/.index")) continue;
    EXPECT_EQ(test::read_file(dir / "data2/instances/2/game" / rel), test::read_file(e.path())) << rel;
  }
}

TEST_F(Export, ACompanionInstanceIsCheckedAgainstTheKeysHandedIn) {
  test::TestSigner signer, stranger;
  // The signed runtime is paired with the companion's game version and the Vanilla loader, which
  // has no loader version, so the Fabric values from the fixture are cleared.
  instance.version = std::string(kCompanionGameVersion);
  instance.loader = Loader::Vanilla;
  instance.loader_version.clear();
  instance.runtime = launcher_state::Runtime::norvale(test::signed_build(signer));
  put("options.txt", "fov:70\n");
  fs::create_directories(out);
  const auto export_with = [&](const fs::path& dest, const norvale::TrustKeys& keys) {
    return export_instance_archive(data, instance, profile, ArchiveVariant::Full, dest, cancel, {}, nullptr,
                                   store, keys);
  };

  // The same lists decide as on import: the signer's own or as a legacy key, never another.
  const struct {
    norvale::TrustKeys keys;
    // Empty means that the export must succeed; any other text is the complete refusal expected.
    std::string_view expected;
  } cases[] = {{test::trust_keys(&signer), ""},
               {test::trust_keys(&stranger, &signer), ""},
               {test::trust_keys(&stranger), norvale::kNoKeyMatches},
               {norvale::TrustKeys{}, norvale::kNoReleaseKey}};
  int n = 0;
  for (const auto& c : cases) {
    // A fresh name for each case: a refused export must leave no file, and an archive from an
    // earlier case would spoil that check.
    const fs::path dest = out / fmt::format("c{}.vantor", n++);
    auto summary = export_with(dest, c.keys);
    if (c.expected.empty()) {
      ASSERT_TRUE(summary) << summary.error().full_text();
      test::ScopedEnv tmp("TMPDIR", dir.path().c_str());
      // The import side gets the same keys as the export, so an archive that could be written with
      // them must also be accepted with them.
      auto pack = inspect_instance_archive(dest, make_cancel_flag(), {}, c.keys);
      ASSERT_TRUE(pack) << pack.error().full_text();
    } else {
      EXPECT_EQ(error_of(summary), c.expected);
      EXPECT_FALSE(fs::exists(dest));
    }
  }
  EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(Export, FullArchivesListKnownMirrors) {
  fixture_instance();
  fs::create_directories(out);
  content_install::InstalledContent entry;
  entry.kind = ContentKind::Mod;
  entry.filename = "sodium.jar";
  // The digest of the very bytes the fixture wrote into the jar, so the index entry describes the
  // file that is on disk.
  entry.sha512 = sha512_hex("PK jar bytes");
  entry.download_url = std::string(kCdnBase) + "AABBCCDD/versions/EEFFGGHH/sodium.jar";
  store.index.entries = {entry};
  auto summary = export_to(out / "m.vantor");
  ASSERT_TRUE(summary) << summary.error().full_text();
  // A file that is embedded does not count as a download, even though its address is listed in the
  // index.
  EXPECT_EQ(summary->downloads, 0u);
  const std::string index = run("unzip -p " + (out / "m.vantor").string() + " vantor.index.json");
  // Matches across line breaks and indentation, which ties address and embedded flag to the same
  // file entry. A change in how the JSON is laid out breaks this check.
  EXPECT_THAT(index, HasSubstr("\"downloads\": [\n        \"" + entry.download_url + "\"\n      ],\n      \"embedded\": true"));
}

TEST_F(Export, SelectionRefusalsAndSkips) {
  fixture_instance();
  fs::create_directories(out);
  // The capital letter is deliberate: the top-level saves folder is left out of a metadata export
  // whatever its case. The two paths below hold similar names in other places and must stay in.
  put("Saves/x", "skipped in metadata");
  put("world/saves/kept.txt", "deeper saves are walked");
  put("config/.index/kept", "only content caches are left out");
  auto selection = collect_export_files(game(), ArchiveVariant::Metadata, cancel);
  ASSERT_TRUE(selection) << selection.error().full_text();
  std::vector<std::string> paths;
  for (const auto& f : *selection) paths.push_back(f.relative_path);
  // Sorted by path, with '.' before letters. The screenshot, both saves folders and the cache
  // under mods are gone.
  EXPECT_EQ(paths, (std::vector<std::string>{"config/.index/kept", "config/sodium.json", "mods/sodium.jar",
                                             "options.txt", "world/saves/kept.txt"}));

  // An unpacked resource pack is a folder, so there is no single file to find a download for.
  // Metadata export refuses it by name, while a full export embeds its files.
  put("resourcepacks/Faithful/pack.mcmeta", "{}");
  EXPECT_EQ(error_of(collect_export_files(game(), ArchiveVariant::Metadata, cancel)),
            "Folder pack \"resourcepacks/Faithful\" has no downloadable archive. Use Full export.");
  EXPECT_TRUE(collect_export_files(game(), ArchiveVariant::Full, cancel));
  fs::remove_all(game() / "resourcepacks");

  // Each obstacle is removed again before the next is added, so that the message can come from one
  // cause alone.
  fs::create_symlink("/etc", game() / "link");
  EXPECT_EQ(error_of(collect_export_files(game(), ArchiveVariant::Full, cancel)),
            "Cannot export symbolic links: \"link\"");
  fs::remove(game() / "link");
  ASSERT_EQ(::mkfifo((game() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of(collect_export_files(game(), ArchiveVariant::Full, cancel)),
            "Cannot export special files: \"pipe\"");
  fs::remove(game() / "pipe");
  // Goes through the whole export, unlike the neighbouring checks, which call the file selection
  // directly.
  put("launcher_profiles.json", "{}");
  EXPECT_EQ(error_of(export_to(out / "a.vantor")),
            "Instance archive cannot supply launcher metadata or shared runtime files: \"launcher_profiles.json\"");
  fs::remove(game() / "launcher_profiles.json");

  fs::path deep = game();
  // 63 nested folders below the game directory still pass; the 64th, created next, is refused even
  // though it is empty.
  for (int i = 0; i < 63; ++i) deep /= "d";
  fs::create_directories(deep);
  EXPECT_TRUE(collect_export_files(game(), ArchiveVariant::Full, cancel));
  fs::create_directory(deep / "d");
  EXPECT_EQ(error_of(collect_export_files(game(), ArchiveVariant::Full, cancel)),
            "Instance directory is nested too deeply");
}

TEST_F(Export, DestinationRules) {
  fixture_instance();
  fs::create_directories(out);
  // In turn: another extension after the right one, nothing before the extension, and no extension
  // at all.
  for (std::string bad : {"pack.vantor.zip", ".vantor", "pack"})
    EXPECT_EQ(error_of(export_to(out / bad)), "Choose an .vantor archive destination") << bad;
  // The extension is compared without regard to case.
  EXPECT_TRUE(export_to(out / "pack.VANTOR"));
  EXPECT_EQ(error_of(export_to(data / "instances/1/game/config/x.vantor")), "Save the archive outside the source instance");
  // The instance is reached through a link here and through ".." below. Comparing the text of the
  // paths would miss both, so the location has to be resolved first.
  fs::create_directory_symlink(data / "instances/1", dir / "alias");
  EXPECT_EQ(error_of(export_to(dir / "alias/game/config/x.vantor")), "Save the archive outside the source instance");
  EXPECT_EQ(error_of(export_to(data / "instances/1/../1/y.vantor")), "Save the archive outside the source instance");
  // Next to the instance folder is still outside it, so sharing the parent directory is no reason
  // to refuse.
  EXPECT_TRUE(export_to(data / "instances/next-to.vantor"));
  // Error 2 is ENOENT: a missing parent folder is reported and not created.
  EXPECT_THAT(error_of(export_to(dir / "missing/x.vantor")), HasSubstr("os error 2"));
  fs::create_directory(out / "dir.vantor");
  EXPECT_EQ(error_of(export_to(out / "dir.vantor")), "Destination must be a regular file");
  // A FIFO is no older archive to replace: it stays, and so does whatever reads from it.
  ASSERT_EQ(::mkfifo((out / "pipe.vantor").c_str(), 0644), 0);
  EXPECT_EQ(error_of(export_to(out / "pipe.vantor")), "Destination must be a regular file");
  EXPECT_TRUE(fs::is_fifo(out / "pipe.vantor"));
  // A hidden file name is a name like any other, as long as a stem comes before ".vantor".
  EXPECT_TRUE(export_to(out / ".backup.vantor"));
  EXPECT_TRUE(fs::is_regular_file(out / ".backup.vantor"));

  // An existing archive the user chose is replaced; one that changes meanwhile is kept.
  dir.write("out/old.vantor", "old");
  ASSERT_TRUE(export_to(out / "old.vantor"));
  EXPECT_NE(test::read_file(out / "old.vantor"), "old");
  // The destination does not exist when the export starts and appears while it runs. The existence
  // check keeps later events with the same label from writing it again.
  auto appear = [&](const ProgressEvent& e) {
    if (e.label == "Exporting instance…" && !fs::exists(out / "late.vantor")) dir.write("out/late.vantor", "mine");
  };
  EXPECT_EQ(error_of(export_to(out / "late.vantor", ArchiveVariant::Full, nullptr, appear)),
            "Archive destination changed during export; nothing was replaced");
  EXPECT_EQ(test::read_file(out / "late.vantor"), "mine");
  EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(Export, TemporariesOfACrashedExportGoWithTheNextOne) {
  fixture_instance();
  fs::create_directories(out);
  // A killed export leaves its temporary file, unlocked; a running one holds its lock.
  const fs::path crashed = dir.write("out/.vantor-export-AbC123", std::string(4096, 'z'));
  auto running = platform::TempFile::create(out, kExportTempPrefix);
  ASSERT_TRUE(running);
  // Has the prefix and no lock, yet is no temporary of an export. It must survive, so the prefix
  // alone cannot be what decides on removal.
  const fs::path other = dir.write("out/.vantor-export-notes", "mine");
  ASSERT_TRUE(export_to(out / "next.vantor"));
  EXPECT_FALSE(fs::exists(crashed));
  std::vector<std::string> left = leftovers(out);
  // Directory iteration has no set order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept = {running->path().filename(), other.filename()};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
}

TEST_F(Export, ChangesDuringTheExportRefuseIt) {
  fixture_instance();
  fs::create_directories(out);
  // Appends to the file when progress names it, after it was indexed with its old size. Either
  // wording is accepted, as the change may be noticed at different points.
  auto grow = [&](const ProgressEvent& e) {
    if (e.detail == "config/sodium.json") {
      std::ofstream(game() / "config/sodium.json", std::ios::app) << "more";
    }
  };
  EXPECT_THAT(error_of(export_to(out / "a.vantor", ArchiveVariant::Full, nullptr, grow)),
              ::testing::AnyOf("Instance file grew during export: \"config/sodium.json\"",
                               "Instance file changed during export: \"config/sodium.json\""));
  // Adds a file that the selection never saw. No selected file changes, so the refusal has to come
  // from noticing that the set of files is different.
  auto save = [&](const ProgressEvent& e) {
    if (e.label == "Exporting instance…" && !fs::exists(game() / "saves/World/new.dat")) put("saves/World/new.dat", "x");
  };
  EXPECT_EQ(error_of(export_to(out / "b.vantor", ArchiveVariant::Full, nullptr, save)),
            "Instance files changed during export; try again");
  // Sets the fixture's own flag, which stays set after this export; it is reset before the last
  // part of the test.
  auto stop = [&](const ProgressEvent& e) {
    if (e.label == "Exporting instance…") cancel.cancel();
  };
  EXPECT_EQ(error_of(export_to(out / "c.vantor", ArchiveVariant::Full, nullptr, stop)), "Operation cancelled");
  EXPECT_TRUE(leftovers(out).empty());
  EXPECT_FALSE(fs::exists(out / "a.vantor") || fs::exists(out / "b.vantor") || fs::exists(out / "c.vantor"));

  // No game directory yet: an empty archive.
  cancel.reset();
  // Instance 5 has its folder but no game directory inside, which counts as zero files and not as
  // an error.
  instance.id = 5;
  fs::create_directories(data / "instances/5");
  auto empty = export_to(out / "empty.vantor");
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_EQ(empty->files, 0u);
}

// Adds one plain file and three jars, m0 to m2, holding "jar 0" to "jar 2", 5 bytes each. The
// helpers derive digest, ids and address from the same number, so that they agree with one
// another.
class MetadataExport : public Export {
 protected:
  void SetUp() override {
    fs::create_directories(out);
    put("options.txt", "fov:70\n");
    for (int i = 0; i < 3; ++i) put("mods/m" + std::to_string(i) + ".jar", "jar " + std::to_string(i));
  }
  std::string sha(int i) const { return sha512_hex("jar " + std::to_string(i)); }
  // With no address given, the file is identified but still lacks a download, which makes the
  // export fetch its version.
  ContentIdentity identity(int i, std::string url = "") const {
    return ContentIdentity{"P" + std::to_string(i) + "AAAAAAA", "V" + std::to_string(i) + "AAAAAAA", "Mod", "1.0",
                           "2024-01-01T00:00:00Z", ContentKind::Mod, sha(i), 5, std::move(url)};
  }
  std::string cdn(int i) const {
    return std::string(kCdnBase) + "P" + std::to_string(i) + "AAAAAAA/versions/V" + std::to_string(i) +
           "AAAAAAA/m" + std::to_string(i) + ".jar";
  }
};

// Each jar is resolved by a different source: m0 by the content index, m1 by the cached
// identities, and m2 by discovery, which yields an identity without an address, so that its
// version has to be fetched.
TEST_F(MetadataExport, SourcesComeFromIndexCacheDiscoveryAndVersions) {
  content_install::InstalledContent indexed;
  indexed.kind = ContentKind::Mod;
  indexed.filename = "m0.jar";
  indexed.sha512 = sha(0);
  indexed.download_url = cdn(0);
  store.index.entries = {indexed};
  store.cached[sha(1)] = identity(1, cdn(1));
  FakeModrinth modrinth(store.calls);
  modrinth.discovered[sha(2)] = identity(2);
  modrinth::Version version;
  version.id = "V2AAAAAAA";
  version.project_id = "P2AAAAAAA";
  modrinth::VersionFile file;
  file.filename = "m2.jar";
  file.url = cdn(2);
  file.size = 5;
  file.hashes = {{"sha512", sha(2)}, {"sha1", std::string(40, '0')}};
  version.files = {file};
  modrinth.versions[version.id] = version;

  auto summary = export_to(out / "meta.vantor", ArchiveVariant::Metadata, &modrinth);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->files, 4u);
  EXPECT_EQ(summary->embedded, 1u);
  EXPECT_EQ(summary->downloads, 3u);
  // Local sources come before remote ones, and one version is fetched: the one for the file that
  // still had no address.
  EXPECT_EQ(store.calls, (std::vector<std::string>{"index", "cache", "discover(retry)", "version V2AAAAAAA"}));
  ASSERT_EQ(store.recorded.size(), 2u);
  // The address taken from the fetched version is handed to the store along with the identity.
  EXPECT_EQ(store.recorded[1].download_url, cdn(2));
  const std::string index = run("unzip -p " + (out / "meta.vantor").string() + " vantor.index.json");
  EXPECT_THAT(index, HasSubstr(cdn(2)));
  // The jars are represented by their addresses alone; the one file without a download source is
  // embedded.
  EXPECT_THAT(run("unzip -Z1 " + (out / "meta.vantor").string()), "files/options.txt\nvantor.index.json\n");
  EXPECT_EQ(events[1].label, "Verifying download references…");
  EXPECT_EQ(events[1].secondary->text, "Exporting instance");

  // The version now names another project than the discovered identity does. m2 takes the same
  // path again, and the mismatch is refused although digest and file name still agree.
  modrinth.versions.begin()->second.project_id = "OTHERAAAA";
  store.calls.clear();
  EXPECT_EQ(error_of(export_to(out / "m2.vantor", ArchiveVariant::Metadata, &modrinth)),
            "Download source identity mismatch");
  modrinth.discover_error = true;
  EXPECT_EQ(error_of(export_to(out / "m3.vantor", ArchiveVariant::Metadata, &modrinth)),
            "Resolve downloadable content; use Full export for local files: server said 500");
}

TEST_F(MetadataExport, UnresolvedFilesAreNamed) {
  // Brings the jars to 15, of which the message names 12. In path order '.' sorts before digits,
  // so m0.jar precedes m03.jar and m1.jar precedes m10.jar; m13, m14 and m2 are the "3 more".
  for (int i = 3; i < 15; ++i) put("mods/m" + (i < 10 ? "0" + std::to_string(i) : std::to_string(i)) + ".jar", "j" + std::to_string(i));
  EXPECT_EQ(error_of(export_to(out / "x.vantor", ArchiveVariant::Metadata)),
            "No verified download source for mods/m0.jar, mods/m03.jar, mods/m04.jar, mods/m05.jar, mods/m06.jar, "
            "mods/m07.jar, mods/m08.jar, mods/m09.jar, mods/m1.jar, mods/m10.jar, mods/m11.jar, mods/m12.jar "
            "(and 3 more). Use Full export.");
  EXPECT_TRUE(leftovers(out).empty());

  // An FTB instance looks at nothing but its receipt.
  dir.write("data/instances/1/instance-provider.json", "{\n  \"schema\": 1,\n  \"provider\": \"ftb\"\n}");
  store.calls.clear();
  // The receipt settles where the content came from, so neither index nor cache is asked; the
  // empty call log proves it.
  EXPECT_THAT(error_of(export_to(out / "y.vantor", ArchiveVariant::Metadata)),
              ::testing::StartsWith("No verified download source for mods/m0.jar"));
  EXPECT_TRUE(store.calls.empty());
}

// Builds one version as the Modrinth API would answer it. Doubled braces are literal ones for fmt,
// and {0} is used three times: as id, in the version number and in the address.
std::string version_json(const std::string& id, const std::string& hash, const std::string& filename, uint64_t size) {
  return fmt::format(
      R"({{"id":"{0}","project_id":"modproj","version_number":"1.{0}","date_published":"2024-01-01T00:00:00Z",)"
      R"("files":[{{"filename":"{2}","url":"https://cdn.modrinth.com/data/modproj/versions/{0}/{2}","size":{3},)"
      R"("primary":true,"hashes":{{"sha512":"{1}","sha1":"{4}"}}}}]}})",
      id, hash, filename, size, std::string(40, '0'));
}

// The real content modules and Modrinth client against a loopback Modrinth.
TEST_F(MetadataExport, AgainstModrinth) {
  test::FakeModrinth fake;
  fake.add_project(R"({"id":"modproj","slug":"modproj","title":"Mod Project","project_type":"mod"})");
  fake.add_versions("modproj", "[" + version_json("v0", sha(0), "m0.jar", 5) + "," +
                                   version_json("v1", sha(1), "m1.jar", 5) + "]");
  // m0 is recorded by the content index without its address; m1 is found by its digest.
  dir.write("data/instances/1/content-index.json",
            fmt::format(R"({{"schema":1,"entries":[{{"kind":"mod","filename":"m0.jar","project_id":"modproj",)"
                        R"("version_id":"v0","title":"Mod","version_number":"1.v0","sha512":"{}","enabled":true,)"
                        R"("date_published":"2024-01-01T00:00:00Z","download_url":""}}]}})",
                        sha(0)));
  // Leaves two jars, one for each way of resolving that this test covers.
  fs::remove(game() / "mods/m2.jar");
  const auto services =
      default_export_services(fake.options(std::make_shared<modrinth::ModrinthRequestState>(std::chrono::steady_clock::now())));
  auto summary = start_instance_export(data, instance, profile, ArchiveVariant::Metadata, out / "m.vantor",
                                       make_cancel_flag(), {}, services);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->downloads, 2u);
  std::vector<std::string> asked;
  for (const auto& r : fake.log()) asked.push_back(r.method + " " + r.path);
  // The digest lookup already brings m1's address with it, so v0 is the one version asked for by
  // id.
  EXPECT_THAT(asked, ::testing::ElementsAre("POST /v2/version_files", "GET /v2/projects", "GET /v2/version/v0"));
  const std::string index = run("unzip -p " + (out / "m.vantor").string() + " vantor.index.json");
  EXPECT_THAT(index, HasSubstr("https://cdn.modrinth.com/data/modproj/versions/v0/m0.jar"));
  EXPECT_THAT(index, HasSubstr("https://cdn.modrinth.com/data/modproj/versions/v1/m1.jar"));

  // Several failing answers, so that repeated attempts by the client meet an error as well.
  for (int i = 0; i < 4; ++i) fake.script("/v2/version_files", test::ScriptedAnswer(500, "{}"));
  // Identities kept from the first export could otherwise resolve the files without a request, and
  // the failure would never be reached.
  fs::remove(content_discovery::identity_cache_path(data));
  const auto fresh =
      default_export_services(fake.options(std::make_shared<modrinth::ModrinthRequestState>(std::chrono::steady_clock::now())));
  EXPECT_THAT(error_of(start_instance_export(data, instance, profile, ArchiveVariant::Metadata, out / "n.vantor",
                                             make_cancel_flag(), {}, fresh)),
              ::testing::StartsWith("Resolve downloadable content; use Full export for local files: "));
}

TEST_F(Export, AnArchiveThatLandedIsExportedEvenWhenItsFolderCannotBeFlushed) {
  fixture_instance();
  fs::create_directories(out);
  platform::faults::Scope faults;
  // Makes directory flushes fail with EIO. The archive already stands under its final name by
  // then, so reporting a failure would be misleading.
  platform::faults::inject(platform::FaultPoint::FsyncDir, EIO, 1000);
  auto exported = export_to(out / "pack.vantor");
  ASSERT_TRUE(exported) << exported.error().full_text();
  EXPECT_TRUE(fs::is_regular_file(out / "pack.vantor"));
  EXPECT_TRUE(leftovers(out).empty());
}

// An export killed at any step leaves the instance untouched and the destination whole (the
// archive it replaces, or the new one); the next export removes the killed one's temporary.
TEST_F(Export, AnExportKilledAtAnyStepLeavesAWholeDestination) {
  fixture_instance();
  fs::create_directories(out);
  const fs::path dest = out / "pack.vantor";
  // Restores the state from before the export. It is needed after each round, since a kill may
  // leave either the older archive or the new one in place.
  const auto put_back = [&] {
    fs::remove(dest);
    dir.write("out/pack.vantor", "an older export");
  };
  put_back();
  // Both snapshots cover the whole temporary directory, source instance included, so a change to
  // the instance's files shows up as well.
  const auto before = test::snapshot_tree(dir.path());
  ASSERT_TRUE(export_to(dest));
  const auto after = test::snapshot_tree(dir.path());
  put_back();

  for (auto point : {platform::FaultPoint::Rename, platform::FaultPoint::FsyncDir,
                     platform::FaultPoint::FsyncFile}) {
    const int kills = test::kill_at_each_step(point, [&] { return export_to(dest).has_value(); }, [&](int) {
      auto left = test::snapshot_tree(dir.path());
      // The killed export's temporary file is the one difference allowed, so it is taken out
      // before comparing.
      for (const auto& rel : test::leftovers(left, {kExportTempPrefix})) left.entries.erase(rel);
      EXPECT_TRUE(left == before || left == after) << test::describe_difference(left, before);
      // A later export must succeed over whatever the kill left behind. Matching `after` exactly
      // also shows that the abandoned temporary file is gone.
      ASSERT_TRUE(export_to(dest));
      EXPECT_EQ(test::snapshot_tree(dir.path()), after);
      put_back();
    });
    // With no kills, the step was never reached and the checks above never ran, which would
    // otherwise pass unnoticed.
    EXPECT_GT(kills, 0) << static_cast<int>(point);
  }
}

}  // namespace
}  // namespace vantor::game::instance_archive
