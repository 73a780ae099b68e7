/*
 * Runs copy_instance on real files in a temporary data directory and compares the resulting tree,
 * error text and progress events with exact values. Source instance 1 is built with put, copy
 * makes instance 2 from it, and tree or snapshots show what landed. A recording store takes the
 * place of the content store, so a test sets the index beforehand and reads the scans afterwards.
 * An existing destination is refused, so tests remove dest before copying again.
 */
#include "game/instance_files/copy.h"
#include "game/content_install/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "game/instance_files/storage.h"
#include "game/norvale/build_check.h"
#include "platform/faults.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::instance_files {
namespace {

namespace fs = std::filesystem;
using instance_archive::KnownContentFile;
using ::testing::HasSubstr;

std::string error_text(const Status& s) { return s ? "ok" : s.error().full_text(); }

// Hands out the index a test assigned and knows no cached identities, so the known files passed to
// a scan have to be derived from that index and the copied files.
class RecordingStore final : public instance_archive::InstanceContentStore {
 public:
  Result<content_install::ContentIndex> load_content_index(const fs::path&, uint64_t) override { return index; }
  instance_archive::IdentityTable cached_identities_for_hashes(const fs::path&,
                                                               const std::vector<instance_archive::ContentHash>&) override {
    return {};
  }
  void record_known_identities(const fs::path&, const std::vector<instance_archive::ContentIdentity>&) override {}
  void scan_installed_files(const fs::path&, uint64_t id, ContentKind kind,
                            const std::vector<KnownContentFile>& known) override {
    scans.push_back({id, kind, known});
  }
  struct Scan {
    uint64_t id;
    ContentKind kind;
    std::vector<KnownContentFile> known;
  };
  content_install::ContentIndex index;
  std::vector<Scan> scans;
};

class Copy : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& bytes) { dir.write("data/instances/1/" + rel, bytes); }
  // Clears the events first, so front and back belong to the latest call. The sink runs after the
  // event is stored, which lets a test cancel or edit files from inside the copy and still see the
  // event that triggered it.
  Status copy(bool worlds, ProgressSink sink = {}) {
    events.clear();
    return copy_instance(data, 1, 2, worlds, cancel, [&, sink](ProgressEvent e) {
      events.push_back(e);
      if (sink) sink(e);
    }, store, builds);
  }
  std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path dest = data / "instances/2";
  CancelFlag cancel;
  launcher_state::NorvaleBuildCheck* builds = nullptr;
  RecordingStore store;
  std::vector<ProgressEvent> events;
};

TEST_F(Copy, CopiesTheGameTreeAndMetadata) {
  put("game/options.txt", "fov");
  put("game/mods/Sodium.JAR.disabled", "jar");
  put("game/mods/extra/a.jar", "nested");
  // The names left out of a copy apply directly under game, so a deeper entry called saves stays.
  put("game/mods/saves", "a file deeper down is kept");
  put("game/a.jar", "top");
  put("game/saves/World/level.dat", "w");
  put("game/logs/latest.log", "l");
  put("game/crash-reports/c.txt", "c");
  put("game/screenshots/s.png", "s");
  fs::create_directories(data / "instances/1/game/empty");
  content_install::InstalledContent entry;
  entry.filename = "Sodium.JAR";
  entry.sha512 = std::string(128, 'a');
  store.index.entries = {entry};

  ASSERT_EQ(error_text(copy(false)), "ok");
  // instance-provider.json is written by the copy, as the source has none, and content-index.json
  // comes from the store's index. The empty folder survives, while saves, logs, crash-reports and
  // screenshots are absent.
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"content-index.json", "game", "game/a.jar", "game/empty", "game/mods",
                                                  "game/mods/Sodium.JAR.disabled", "game/mods/extra",
                                                  "game/mods/extra/a.jar", "game/mods/saves", "game/options.txt",
                                                  "instance-provider.json"}));
  EXPECT_EQ(test::read_file(dest / "instance-provider.json"), "{\n  \"schema\": 1,\n  \"provider\": \"local\"\n}");
  EXPECT_EQ(test::read_file(dest / "content-index.json"), records::write_json_pretty(store.index));
  EXPECT_EQ(test::read_file(dest / "game/mods/extra/a.jar"), "nested");
  ASSERT_EQ(store.scans.size(), 3u);
  // The index names Sodium.JAR but the file on disk carries .disabled; the copy still pairs them
  // and reports the on-disk name with its size, 3 bytes for "jar". The nested a.jar has no index
  // entry and is not reported.
  ASSERT_EQ(store.scans[0].known.size(), 1u);
  EXPECT_EQ(store.scans[0].known[0].file_name, "Sodium.JAR.disabled");
  EXPECT_EQ(store.scans[0].known[0].size, 3u);
  EXPECT_TRUE(store.scans[1].known.empty());
  EXPECT_EQ(events.front().label, "Counting instance files…");
  EXPECT_EQ(events[1].label, "Copying instance files…");
  // Progress counts files, not bytes, folders or generated metadata: options.txt,
  // Sodium.JAR.disabled, extra/a.jar, mods/saves and the top a.jar make 5.
  EXPECT_EQ(events[1].total, 5u);
  EXPECT_EQ(events.back().label, "Instance files copied");
  EXPECT_EQ(events.back().done, 5u);

  fs::remove_all(dest);
  ASSERT_EQ(error_text(copy(true)), "ok");
  EXPECT_TRUE(fs::exists(dest / "game/saves/World/level.dat"));
  EXPECT_FALSE(fs::exists(dest / "game/logs"));
  EXPECT_EQ(error_text(copy(true)), "Destination already exists; nothing was overwritten: " + dest.string());
}

TEST_F(Copy, LinksAndDepthAreRefusedBeforeAnythingIsWritten) {
  put("game/options.txt", "fov");
  fs::create_directory_symlink("/etc", data / "instances/1/game/config");
  EXPECT_EQ(error_text(copy(false)),
            "Instance copies do not follow symbolic links: " + (data / "instances/1/game/config").string());
  EXPECT_FALSE(fs::exists(dest));
  fs::remove(data / "instances/1/game/config");

  fs::path deep = data / "instances/1/game";
  // With 63 folders nested below game the copy succeeds; the one added afterwards makes 64 and
  // crosses the limit.
  for (int i = 0; i < 63; ++i) deep /= "d";
  fs::create_directories(deep);
  ASSERT_EQ(error_text(copy(false)), "ok");
  fs::remove_all(dest);
  fs::create_directory(deep / "d");
  EXPECT_EQ(error_text(copy(false)), "Instance directory nesting is too deep");
  EXPECT_FALSE(fs::exists(dest));

  EXPECT_EQ(error_text(copy_instance(data, 1, 1, false, cancel, {}, store)), "Cannot copy an instance onto itself");
  EXPECT_EQ(error_text(copy_instance(data, 9, 2, false, cancel, {}, store)), "ok") << "a missing source does nothing";
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Copy, FailuresRollBackWhatIsUnchanged) {
  put("game/big.bin", std::string(300000, 'b'));
  put("game/options.txt", "fov");
  // Cancelled while a large file is copied: everything goes, the destination too.
  ASSERT_EQ(error_text(copy(false, [&](const ProgressEvent& e) {
              // This singular label is reported within a file. Waiting for done above 0 means some
              // of it is already copied when the cancel arrives, so there is something to roll
              // back.
              if (e.label == "Copying instance file…" && e.done > 0) cancel.cancel();
            })),
            "Instance copy cancelled");
  EXPECT_FALSE(fs::exists(dest));
  cancel.reset();

  // The copied content index was edited before a later step failed: it is preserved.
  content_install::InstalledContent entry;
  entry.filename = "a.jar";
  store.index.entries = {entry};
  auto edit = [&](const ProgressEvent& e) {
    // The edit changes the index the copy has already written, and the new game folder then blocks
    // publishing the copied one, which forces a rollback over a file that no longer matches.
    if (e.label == "Publishing copied instance…") {
      dir.write("data/instances/2/content-index.json", "edited");
      fs::create_directory(dest / "game");
    }
  };
  const std::string error = error_text(copy(false, edit));
  // Rollback does not delete an index whose content differs from what the copy wrote; it keeps the
  // file and names its path in the error.
  EXPECT_THAT(error, HasSubstr("Rollback failed for " + dest.string() + ": Copied content index changed; it was preserved at " +
                               (dest / "content-index.json").string()));
  EXPECT_THAT(error, HasSubstr("Partial files may remain; inspect the destination before retrying"));
  EXPECT_EQ(test::read_file(dest / "content-index.json"), "edited");
  EXPECT_FALSE(fs::exists(dest / "instance-provider.json")) << "the unchanged marker is removed";
}

TEST_F(Copy, CompanionInstancesCarryTheirCheckedBuild) {
  test::TestSigner signer;
  auto check = norvale::trusted_norvale_builds(test::trust_keys(&signer));
  // The fixture keeps a bare pointer, so check has to stay alive until the last copy in this test.
  builds = check.get();
  put("game/options.txt", "fov");

  // A record the check refuses stops the copy before anything is made.
  const struct {
    // Two ways to fail: {} parses as JSON but lacks a required field, and the second record is
    // complete but signed by a fresh signer whose key is not among the trusted ones.
    std::string record;
    std::string error;
  } refused[] = {
      {"{}", "missing field `version`"},
      {records::write_json_pretty(test::signed_build(test::TestSigner())),
       std::string(norvale::kNoKeyMatches)},
  };
  for (const auto& c : refused) {
    put("norvale-instance.json", c.record);
    EXPECT_THAT(error_text(copy(false)), HasSubstr(c.error)) << c.record;
    EXPECT_FALSE(fs::exists(dest));
  }

  const std::string record = records::write_json_pretty(test::signed_build(signer));
  put("norvale-instance.json", record);
  ASSERT_EQ(error_text(copy(false)), "ok");
  EXPECT_EQ(test::read_file(dest / "norvale-instance.json"), record);
  EXPECT_EQ(test::read_file(dest / "game/options.txt"), "fov");
}

TEST_F(Copy, FilesThatLandedAreCopiedEvenWhenTheirFoldersCannotBeFlushed) {
  put("game/options.txt", "fov");
  put("game/mods/a.jar", "jar");
  platform::faults::Scope faults;
  // A count of 1000 makes directory flushes fail throughout this small copy, not just the first
  // time.
  platform::faults::inject(platform::FaultPoint::FsyncDir, EIO, 1000);
  ASSERT_EQ(error_text(copy(false)), "ok");
  EXPECT_EQ(test::read_file(dest / "game/mods/a.jar"), "jar");
  EXPECT_EQ(test::read_file(dest / "game/options.txt"), "fov");
}

// A copy killed at any publish step leaves either no destination once the next copy's sweep of
// orphan folders has run, or the whole copy: never a folder holding the id with half of it.
TEST_F(Copy, AKilledCopyLeavesNoHalfDestination) {
  put("game/options.txt", "fov");
  put("game/mods/a.jar", "jar");
  put("game/config/x.toml", "x");
  content_install::InstalledContent entry;
  entry.filename = "a.jar";
  store.index.entries = {entry};
  // The two allowed outcomes are captured over the whole data directory, so a stray staging folder
  // or a change to the source shows up as a difference too.
  const auto before = test::snapshot_tree(data);
  ASSERT_EQ(error_text(copy(false)), "ok");
  const auto after = test::snapshot_tree(data);
  fs::remove_all(dest);

  for (auto point : {platform::FaultPoint::RenameNoReplace, platform::FaultPoint::HardLink,
                     platform::FaultPoint::FsyncDir}) {
    const int kills = test::kill_at_each_step(point, [&] { return copy(false).has_value(); }, [&](int) {
      // Id 1 is the one instance still known, which makes a leftover folder 2 an orphan unless it
      // holds the finished copy.
      remove_orphan_instance_folders(data, {1});
      const auto left = test::snapshot_tree(data);
      EXPECT_TRUE(left == before || left == after) << test::describe_difference(left, before);
      if (left == before) {
        // The next copy into the freed id works.
        EXPECT_EQ(error_text(copy(false)), "ok");
        EXPECT_EQ(test::snapshot_tree(data), after);
      }
      fs::remove_all(dest);
    });
    // Without a kill the checks above would not have run, and a fault point the copy does not
    // reach would pass unnoticed.
    EXPECT_GT(kills, 0) << static_cast<int>(point);
  }
}

}  // namespace
}  // namespace vantor::game::instance_files
