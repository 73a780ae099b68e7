#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/content_install/index.h"
#include "game/content_install/install_commit.h"
#include "game/content_install/install_journal.h"
#include "game/content_install/staging.h"
#include "game/download/verified_download.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"

namespace vantor::game::content_install {
namespace {

namespace fs = std::filesystem;
using platform::FaultPoint;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string sha512_of(std::string_view bytes) {
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return download::finish_digest_hex(digest);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// One update of a managed mod, or a new one when it has no old file.
struct Change {
  std::string project;
  std::optional<std::string> old_name;
  std::string new_name;
};

// A storage with two managed mods and a file of the user's, and a staged update of three
// items: a-1.jar becomes a-2.jar, b-1.jar is replaced under its own name, c-1.jar is new. The
// commit's moves come in this order: journal, backup a, publish a-2, journal, backup b,
// publish b-1, journal, publish c-1, journal, index.
class InterruptedCommit : public ::testing::Test {
 protected:
  const std::vector<Change> changes = {
      {"PA", "a-1.jar", "a-2.jar"}, {"PB", "b-1.jar", "b-1.jar"}, {"PC", std::nullopt, "c-1.jar"}};

  InterruptedCommit() {
    ContentIndex index;
    for (const auto& change : changes) {
      if (!change.old_name) continue;
      dir.write("game/mods/" + *change.old_name, "old " + change.project);
      index.entries.push_back(entry(change, *change.old_name, "old " + change.project));
    }
    dir.write("game/mods/own.jar", "the user's");
    if (!save_content_index(storage(), index)) throw std::runtime_error("cannot save the index");
    index_before = test::read_file(storage() / kContentIndexFileName);
  }

  static InstalledContent entry(const Change& change, const std::string& name,
                                const std::string& bytes) {
    InstalledContent e;
    e.filename = name;
    e.project_id = change.project;
    e.version_id = "V" + change.project;
    e.title = change.project;
    e.version_number = "1";
    e.sha512 = sha512_of(bytes);
    return e;
  }

  // Runs the commit up to the step the injected fault stops, and leaves everything as a
  // process killed there would: no rollback, the staging directory and its journal unheld.
  Status commit_and_die() {
    auto staging = platform::TempDir::create(storage(), kStagingDirPrefix);
    if (!staging) return std::unexpected(staging.error());
    std::vector<StagedContent> staged;
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& change = changes[i];
      const std::string bytes = "new " + change.project;
      StagedContent item;
      item.item.kind = ContentKind::Mod;
      item.item.project.id = change.project;
      item.item.project.title = change.project;
      item.item.version.id = "W" + change.project;
      item.item.version.version_number = "2";
      item.item.file.filename = change.new_name;
      item.item.file.size = bytes.size();
      item.staged_path = staging->path() / ("artifact-" + std::to_string(i));
      dir.write(fs::relative(item.staged_path, dir.path()).string(), bytes);
      item.staged_sha512 = sha512_of(bytes);
      item.destination = mods() / change.new_name;
      if (change.old_name) {
        item.located_file = mods() / *change.old_name;
        item.recorded_sha512 = sha512_of("old " + change.project);
        item.replaces_entry = true;
      }
      staged.push_back(std::move(item));
    }
    const ContentIndex snapshot = *read_content_index(storage());
    ContentIndex index = snapshot;
    InstallJournal journal;
    InstallReport report;
    Status committed =
        commit_install(storage(), snapshot, staged, staging->path(), journal, index, report);
    staging->keep();
    return committed;
  }

  fs::path storage() const { return dir.path(); }
  fs::path mods() const { return dir.path() / "game/mods"; }
  std::vector<std::string> stagings() const {
    std::vector<std::string> found;
    for (const auto& name : names_in(storage()))
      if (name.starts_with(kStagingDirPrefix)) found.push_back(name);
    return found;
  }

  test::TempDir dir;
  std::string index_before;
};

TEST_F(InterruptedCommit, AKillAtAnyStepIsWalkedBackByTheNextOperation) {
  struct Case {
    std::optional<FaultPoint> stop;  // none: killed after the index was saved
    int skip = 0;
  };
  std::vector<Case> cases;
  for (int skip = 0; skip < 5; ++skip) {
    cases.push_back({FaultPoint::Rename, skip});           // a journal, or at last the index
    cases.push_back({FaultPoint::RenameNoReplace, skip});  // a backup or a publish
  }
  cases.push_back({});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.stop ? static_cast<int>(*c.stop) : -1) << "/" << c.skip);
    fs::remove_all(mods());
    for (const auto& name : stagings()) fs::remove_all(storage() / name);
    for (const auto& change : changes)
      if (change.old_name) dir.write("game/mods/" + *change.old_name, "old " + change.project);
    dir.write("game/mods/own.jar", "the user's");
    dir.write(std::string(kContentIndexFileName), index_before);
    {
      platform::faults::Scope faults;
      if (c.stop) platform::faults::inject(*c.stop, EIO, 1, c.skip);
      EXPECT_EQ(commit_and_die().has_value(), !c.stop);
    }
    ASSERT_EQ(stagings().size(), 1u);
    // A publish copy the killed process was still writing, and one a live process writes.
    auto dead = platform::TempFile::create(mods(), kPublishTempPrefix);
    auto live = platform::TempFile::create(mods(), kPublishTempPrefix);
    ASSERT_TRUE(dead && live);
    dead->keep();

    Status recovered = recover_interrupted_installs(storage());
    ASSERT_TRUE(recovered) << recovered.error().full_text();
    EXPECT_TRUE(stagings().empty());
    const std::string live_name = live->path().filename();
    if (c.stop) {
      EXPECT_EQ(names_in(mods()),
                (std::set<std::string>{"a-1.jar", "b-1.jar", live_name, "own.jar"}));
      EXPECT_EQ(test::read_file(mods() / "b-1.jar"), "old PB");
      EXPECT_EQ(test::read_file(storage() / kContentIndexFileName), index_before);
    } else {
      EXPECT_EQ(names_in(mods()),
                (std::set<std::string>{"a-2.jar", "b-1.jar", "c-1.jar", live_name, "own.jar"}));
      EXPECT_EQ(test::read_file(mods() / "b-1.jar"), "new PB");
      EXPECT_EQ(read_content_index(storage())->entries.size(), 3u);
    }
    EXPECT_EQ(test::read_file(mods() / "own.jar"), "the user's");
  }
}

// The same with a real kill at every move and flush: after the next operation's recovery the
// storage is byte for byte as before the commit or as after it, with no staging left.
TEST_F(InterruptedCommit, ARealKillAtAnyMoveOrFlushLeavesTheBeforeOrTheAfterState) {
  const auto put_back = [&] {
    for (const auto& name : names_in(storage())) fs::remove_all(storage() / name);
    for (const auto& change : changes)
      if (change.old_name) dir.write("game/mods/" + *change.old_name, "old " + change.project);
    dir.write("game/mods/own.jar", "the user's");
    dir.write(std::string(kContentIndexFileName), index_before);
  };
  put_back();
  const auto before = test::snapshot_tree(storage());
  ASSERT_TRUE(commit_and_die());
  ASSERT_TRUE(recover_interrupted_installs(storage()));
  const auto after = test::snapshot_tree(storage());
  ASSERT_NE(before, after);
  put_back();

  for (auto point : {FaultPoint::Rename, FaultPoint::RenameNoReplace, FaultPoint::FsyncDir}) {
    const int kills = test::kill_at_each_step(
        point, [&] { return commit_and_die().has_value(); },
        [&](int) {
          Status recovered = recover_interrupted_installs(storage());
          EXPECT_TRUE(recovered) << recovered.error().full_text();
          const auto left = test::snapshot_tree(storage());
          EXPECT_TRUE(left == before || left == after) << test::describe_difference(left, before);
          put_back();
        });
    EXPECT_GT(kills, 0) << static_cast<int>(point);
  }
}

TEST_F(InterruptedCommit, ABackupThatCannotGoBackKeepsTheStagingUntilItsPathIsFree) {
  {
    platform::faults::Scope faults;
    // Killed before b-1.jar was published: its old bytes are only in the backup.
    platform::faults::inject(FaultPoint::RenameNoReplace, EIO, 1, 3);
    ASSERT_FALSE(commit_and_die());
  }
  dir.write("game/mods/b-1.jar", "placed by the user meanwhile");
  const std::string staging = (storage() / stagings().at(0)).string();

  Status kept = recover_interrupted_installs(storage());
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind(), ErrorKind::Rollback);
  const std::string text = kept.error().full_text();
  EXPECT_THAT(text, StartsWith("Rollback failed for " + staging + ": Cannot restore "));
  EXPECT_THAT(text, HasSubstr("b-1.jar; another file occupies its path"));
  EXPECT_THAT(text, HasSubstr("Original backups are preserved in " + staging));
  // What could be undone was: the other update is back, the unrecorded file of the user's stays.
  EXPECT_EQ(names_in(mods()), (std::set<std::string>{"a-1.jar", "b-1.jar", "own.jar"}));
  EXPECT_EQ(test::read_file(mods() / "b-1.jar"), "placed by the user meanwhile");
  EXPECT_EQ(test::read_file(fs::path(staging) / "backup-1"), "old PB");

  fs::remove(mods() / "b-1.jar");
  Status recovered = recover_interrupted_installs(storage());
  ASSERT_TRUE(recovered) << recovered.error().full_text();
  EXPECT_EQ(test::read_file(mods() / "b-1.jar"), "old PB");
  EXPECT_TRUE(stagings().empty());
}

TEST_F(InterruptedCommit, StagingsOfDownloadsGoAndThoseInUseOrWithoutAJournalStay) {
  auto downloads = platform::TempDir::create(storage(), kStagingDirPrefix);
  auto in_use = platform::TempDir::create(storage(), kStagingDirPrefix);
  auto unjournalled = platform::TempDir::create(storage(), kStagingDirPrefix);
  ASSERT_TRUE(downloads && in_use && unjournalled);
  dir.write(fs::relative(downloads->path(), dir.path()).string() + "/artifact-0", "partial");
  dir.write(fs::relative(unjournalled->path(), dir.path()).string() + "/backup-0", "old");
  const fs::path gone = downloads->keep(), kept = unjournalled->keep();
  // A file the index records is missing: the backups may hold its only copy.
  fs::rename(mods() / "b-1.jar", storage() / "b-1.jar.moved");
  ASSERT_TRUE(recover_interrupted_installs(storage()));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(in_use->path()));
  EXPECT_EQ(test::read_file(kept / "backup-0"), "old");
  // Once every recorded file is in place (disabled counts), the index and the folders make one
  // whole state and the backups without a journal are what a kill left while it removed them.
  fs::rename(storage() / "b-1.jar.moved", mods() / "b-1.jar.disabled");
  ASSERT_TRUE(recover_interrupted_installs(storage()));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(in_use->path()));
}

}  // namespace
}  // namespace vantor::game::content_install
