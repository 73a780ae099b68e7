#include "game/modpack/update/update_publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "pack_test_support.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using platform::FaultPoint;
using testing::sha512_hex;

const CancelFlag kNever;

FileDigest digest_of(const std::string& bytes) {
  return FileDigest{sha512_hex(bytes), bytes.size()};
}

// Every path below the instance (the update directory aside) with the bytes of each file.
std::string tree_state(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel.starts_with(kPackUpdateDirPrefix)) continue;
    lines.push_back(e.is_regular_file() ? rel + "=" + test::read_file(e.path()) : rel + "/");
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Every path below root, the update directory included.
std::string whole_tree(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    lines.push_back(e.is_regular_file() ? rel + "=" + test::read_file(e.path()) : rel + "/");
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// An instance with a receipt, a mod the release replaces, one it drops and one it adds under a
// folder that does not exist yet.
struct Update {
  Update() {
    dir.write("pack-receipt.json", "old receipt");
    dir.write("game/mods/kept.jar", "kept");
    dir.write("game/mods/swap.jar", "swap v1");
    dir.write("game/mods/gone.jar", "gone");
    fs::create_directories(update_dir);
    plan["pack-receipt.json"] = entry("old receipt", "new receipt", "receipt");
    plan["game/mods/swap.jar"] = entry("swap v1", "swap v2", "swap");
    plan["game/mods/gone.jar"] = PlanEntry{digest_of("gone"), std::nullopt};
    plan["game/shaderpacks/deep/new.zip"] = entry("", "new", "new");
    before = tree_state(dir.path());
  }
  PlanEntry entry(const std::string& old_bytes, const std::string& new_bytes,
                  const std::string& name) {
    const fs::path staged = dir.write(".vantor-pack-update-abcdef/release/" + name, new_bytes);
    PlanEntry e;
    if (!old_bytes.empty()) e.expected = digest_of(old_bytes);
    e.replacement = {staged, digest_of(new_bytes)};
    return e;
  }
  Status publish(const CancelFlag& cancel = kNever, const ProgressSink& progress = {}) {
    return publish_update_plan(plan, cancel, dir.path(), update_dir, journal, progress);
  }
  test::TempDir dir;
  fs::path update_dir = dir / ".vantor-pack-update-abcdef";
  UpdatePlan plan;
  std::vector<JournalEntry> journal;
  std::string before;
};

TEST(PackUpdatePublish, PublishesEveryEntryAndKeepsWhatThePlanDoesNotName) {
  Update u;
  ASSERT_TRUE(u.publish());
  EXPECT_EQ(tree_state(u.dir.path()),
            "game/\ngame/mods/\ngame/mods/kept.jar=kept\ngame/mods/swap.jar=swap v2\n"
            "game/shaderpacks/\ngame/shaderpacks/deep/\ngame/shaderpacks/deep/new.zip=new\n"
            "pack-receipt.json=new receipt\n");
  EXPECT_EQ(test::read_file(u.update_dir / "backup-0"), "gone");
  EXPECT_EQ(test::read_file(u.update_dir / "backup-3"), "old receipt");
}

// A failure at any step of any entry, and a cancel before any entry, leaves the instance
// exactly as it was, the directories the publish made included.
TEST(PackUpdatePublish, AnyFailureRollsBackToTheSameTree) {
  struct Fault {
    FaultPoint point;
    int skip;
    std::string cause;
  };
  const std::string io = ErrorChain::os(EIO).full_text();
  const Fault faults[] = {
      {FaultPoint::HardLink, 0, "Publish game/mods/swap.jar: " + io},
      {FaultPoint::HardLink, 1, "Publish game/shaderpacks/deep/new.zip: " + io},
      {FaultPoint::HardLink, 2, "Publish pack-receipt.json: " + io},
      // The journal is recorded (a rename) before the first backup move.
      {FaultPoint::Rename, 0, "Record the modpack update journal: " + io},
      // One flush of the volume makes the journal and the staged files durable before the
      // first move; the changed folders are flushed after the last.
      {FaultPoint::FsyncFile, 0, "Flush the staged modpack release: " + io},
      {FaultPoint::FsyncDir, 0, "Flush the updated instance: " + io},
      {FaultPoint::FsyncDir, 3, "Flush the updated instance: " + io},
      {FaultPoint::Rename, 1, "Move "},
      {FaultPoint::Rename, 3, "Move "},
  };
  for (const Fault& f : faults) {
    Update u;
    platform::faults::Scope scope;
    platform::faults::inject(f.point, EIO, 1, f.skip);
    Status published = u.publish();
    platform::faults::clear_all();
    ASSERT_FALSE(published) << f.cause;
    bool kept = true;
    ErrorChain error =
        roll_back_update(u.journal, u.update_dir, std::move(published.error()), kept);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(error.full_text().starts_with("Modpack update rolled back: " + f.cause))
        << error.full_text();
    EXPECT_EQ(tree_state(u.dir.path()), u.before) << f.cause;
  }
  for (uint64_t stop_at : {0u, 2u, 4u}) {
    Update u;
    CancelFlag cancel;
    Status published = u.publish(cancel, [&](ProgressEvent e) {
      if (e.done == stop_at) cancel.cancel();
    });
    if (stop_at == 4) {
      // Every entry was published before the flag was seen.
      EXPECT_TRUE(published);
      continue;
    }
    ASSERT_FALSE(published);
    bool kept = true;
    ErrorChain error =
        roll_back_update(u.journal, u.update_dir, std::move(published.error()), kept);
    EXPECT_EQ(error.full_text(), "Modpack update rolled back: Operation cancelled");
    EXPECT_EQ(tree_state(u.dir.path()), u.before) << stop_at;
  }
}

TEST(PackUpdatePublish, ATargetThatChangedIsNeverTouched) {
  Update u;
  u.dir.write("game/mods/gone.jar", "edited meanwhile");
  const std::string edited = tree_state(u.dir.path());
  Status published = u.publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().full_text(),
            "Instance changed during the update: game/mods/gone.jar");
  bool kept = true;
  roll_back_update(u.journal, u.update_dir, std::move(published.error()), kept);
  EXPECT_EQ(tree_state(u.dir.path()), edited);

  Update appeared;
  appeared.dir.write("game/shaderpacks/deep/new.zip", "placed by someone else");
  published = appeared.publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().full_text(),
            "Instance changed during the update: game/shaderpacks/deep/new.zip");
}

// The stamp planning took of a target stands for planning's read of it while the target still
// shows it; a target that shows another one is read again, so a change made after planning
// still stops the publish before anything moves.
TEST(PackUpdatePublish, AStampFromPlanningSparesReadingTheTargetAgain) {
  struct Case {
    const char* what;
    std::function<void(test::TempDir&)> after_planning;
    std::string error;  // empty: published
  };
  const Case cases[] = {
      // Planning's digest is taken as it stands: nothing reads the file to check it.
      {"untouched", [](test::TempDir&) {}, ""},
      {"rewritten", [](test::TempDir& d) { d.write("game/mods/gone.jar", "gone, edited"); },
       "Instance changed during the update: game/mods/gone.jar"},
      {"replaced by the same bytes",
       [](test::TempDir& d) {
         const fs::path copy = d.write("copy", "gone");
         fs::rename(copy, d / "game/mods/gone.jar");
       },
       "Instance changed during the update: game/mods/gone.jar"},
  };
  for (const Case& c : cases) {
    Update u;
    PlanEntry& gone = u.plan["game/mods/gone.jar"];
    gone.stamp = read_file_stamp(u.dir / "game/mods/gone.jar");
    ASSERT_TRUE(gone.stamp) << c.what;
    // What planning is said to have read; only a read of the file would tell otherwise.
    gone.expected = digest_of("as planned");
    c.after_planning(u.dir);
    Status published = u.publish();
    EXPECT_EQ(published ? "" : published.error().full_text(), c.error) << c.what;
  }
}

TEST(PackUpdatePublish, APublishedFileChangedBeforeRollbackIsKeptWithItsBackups) {
  Update u;
  platform::faults::Scope scope;
  platform::faults::inject(FaultPoint::HardLink, EIO, 1, 2);
  Status published = u.publish();
  platform::faults::clear_all();
  ASSERT_FALSE(published);
  u.dir.write("game/mods/swap.jar", "edited after publish");
  bool kept = false;
  ErrorChain error = roll_back_update(u.journal, u.update_dir, std::move(published.error()), kept);
  EXPECT_TRUE(kept);
  EXPECT_EQ(error.kind(), ErrorKind::Rollback);
  EXPECT_EQ(error.short_text(),
            "Rollback failed for " + u.update_dir.string() +
                ": Some pack files could not be restored without overwriting other changes. "
                "Partial files may remain; inspect the destination before retrying");
  EXPECT_EQ(test::read_file(u.dir / "game/mods/swap.jar"), "edited after publish");
  EXPECT_EQ(test::read_file(u.update_dir / "backup-1"), "swap v1");
  // The entries after it in rollback order were still restored.
  EXPECT_EQ(test::read_file(u.dir / "game/mods/gone.jar"), "gone");
  EXPECT_FALSE(fs::exists(u.dir / "game/shaderpacks"));
}

// A process that dies part way through publishing leaves only the journal on disk; a later
// process walks it back from the file alone, to the same bytes, and removes the update
// directory. A fault at the k-th step stands for the crash: the in-memory rollback never runs.
TEST(PackUpdatePublish, AnInterruptedPublishIsWalkedBackFromItsJournal) {
  struct Crash {
    FaultPoint point;
    int skip;
    size_t journaled;  // steps on disk when it stopped
  };
  const Crash crashes[] = {
      {FaultPoint::Rename, 0, 0},     // before the journal landed
      {FaultPoint::Rename, 1, 4},     // journaled, no file moved yet
      {FaultPoint::HardLink, 0, 4},   // swap.jar moved away, its replacement not linked
      {FaultPoint::CreateDir, 0, 4},  // swap.jar published, nothing of the next entry done
      {FaultPoint::HardLink, 1, 4},   // new.zip's folders made, the file not linked
      {FaultPoint::HardLink, 2, 4},   // everything but the receipt published
  };
  for (const Crash& c : crashes) {
    Update u;
    {
      platform::faults::Scope scope;
      platform::faults::inject(c.point, EIO, 1, c.skip);
      ASSERT_FALSE(u.publish());
    }
    auto journal = read_pack_update_journal(u.update_dir);
    ASSERT_TRUE(journal) << journal.error().full_text();
    EXPECT_EQ(*journal ? (*journal)->steps.size() : 0, c.journaled) << c.skip;
    ASSERT_TRUE(recover_interrupted_pack_updates(u.dir.path()));
    EXPECT_EQ(whole_tree(u.dir.path()), u.before) << c.skip;
  }
}

TEST(PackUpdatePublish, TheJournalRecordsEveryStepBeforeTheFirstIsTaken) {
  Update u;
  platform::faults::Scope scope;
  platform::faults::inject(FaultPoint::Rename, EIO, 1, 1);
  ASSERT_FALSE(u.publish());
  auto journal = read_pack_update_journal(u.update_dir);
  ASSERT_TRUE(journal && *journal);
  const PackUpdateJournal expected{
      kPackUpdateJournalSchema,
      {{"game/mods/gone.jar", digest_of("gone"), "backup-0", std::nullopt, {}},
       {"game/mods/swap.jar", digest_of("swap v1"), "backup-1", digest_of("swap v2"), {}},
       {"game/shaderpacks/deep/new.zip",
        std::nullopt,
        std::nullopt,
        digest_of("new"),
        {"game/shaderpacks", "game/shaderpacks/deep"}},
       {"pack-receipt.json", digest_of("old receipt"), "backup-3", digest_of("new receipt"), {}}}};
  EXPECT_EQ(**journal, expected);
}

// A crash after the receipt, the last entry, was published leaves a finished update: the
// recovery keeps it and only removes the update directory.
TEST(PackUpdatePublish, AnUpdateThatFinishedBeforeTheCrashIsKept) {
  Update u;
  platform::faults::Scope scope;
  // The flush of the changed folders after the last entry.
  platform::faults::inject(FaultPoint::FsyncDir, EIO, 1, 0);
  Status published = u.publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().messages().back(), "Flush the updated instance");
  platform::faults::clear_all();
  const std::string updated = tree_state(u.dir.path());
  ASSERT_TRUE(recover_interrupted_pack_updates(u.dir.path()));
  EXPECT_EQ(whole_tree(u.dir.path()), updated);
  EXPECT_NE(updated, u.before);
}

// A journal that is not ours, or names paths an update never writes, is refused before any
// file is touched: the update directory stays, named in the error.
TEST(PackUpdatePublish, ACorruptOrForeignJournalIsRefusedWithoutTouchingFiles) {
  const std::string kept = sha512_hex("kept");
  const std::string journals[] = {
      "{\"schema\":1,\"steps\":[",
      "{\"schema\":2,\"steps\":[]}",
      // A content installation's journal.
      "{\"schema\":1,\"steps\":[{\"kind\":\"mod\",\"former\":\"kept.jar\"}]}",
      // Each would take kept.jar away if followed.
      "{\"schema\":1,\"steps\":[{\"target\":\"game/../game/mods/kept.jar\",\"published\":"
      "{\"sha512\":\"" +
          kept + "\",\"size\":4}}]}",
      "{\"schema\":1,\"steps\":[{\"target\":\"game/mods/kept.jar\",\"published\":"
      "{\"sha512\":\"" +
          kept + "\",\"size\":4},\"expected\":{\"sha512\":\"" + sha512_hex("x") +
          "\",\"size\":1},\"backup\":\"../backup-0\"}]}",
      "{\"schema\":1,\"steps\":[{\"target\":\"game/mods/kept.jar\",\"published\":"
      "{\"sha512\":\"" +
          kept + "\",\"size\":4},\"created_dirs\":[\"game/mods/../..\"]}]}",
  };
  for (const std::string& text : journals) {
    Update u;
    {
      platform::faults::Scope scope;
      platform::faults::inject(FaultPoint::HardLink, EIO, 1, 1);
      ASSERT_FALSE(u.publish());
    }
    u.dir.write(".vantor-pack-update-abcdef/journal.json", text);
    const std::string before = whole_tree(u.dir.path());
    Status recovered = recover_interrupted_pack_updates(u.dir.path());
    ASSERT_FALSE(recovered) << text;
    EXPECT_EQ(recovered.error().kind(), ErrorKind::Rollback);
    EXPECT_TRUE(
        recovered.error().short_text().starts_with("Rollback failed for " + u.update_dir.string()))
        << recovered.error().full_text();
    EXPECT_NE(recovered.error().full_text().find(
                  "An interrupted modpack update could not be rolled back: "),
              std::string::npos);
    EXPECT_EQ(whole_tree(u.dir.path()), before) << text;
  }
}

// Update directories of a run that died before publishing hold the staged release only and
// go; one that a running update holds, or one with backups but no journal, stays.
TEST(PackUpdatePublish, TheSweepRemovesOnlyUnheldDirectoriesWithoutJournalOrBackups) {
  test::TempDir dir;
  dir.write(".vantor-pack-update-aaaaaa/release/instances/1/game/mods/a.jar", "staged");
  dir.write(".vantor-pack-update-bbbbbb/backup-0", "a file of the player's");
  dir.write(".vantor-pack-update-mine/x", "not a temporary name");
  auto held = platform::TempDir::create(dir.path(), kPackUpdateDirPrefix);
  ASSERT_TRUE(held);
  ASSERT_TRUE(recover_interrupted_pack_updates(dir.path()));
  EXPECT_FALSE(fs::exists(dir / ".vantor-pack-update-aaaaaa"));
  EXPECT_EQ(test::read_file(dir / ".vantor-pack-update-bbbbbb/backup-0"), "a file of the player's");
  EXPECT_TRUE(fs::exists(dir / ".vantor-pack-update-mine/x"));
  EXPECT_TRUE(fs::exists(held->path()));
}

}  // namespace
}  // namespace vantor::game::modpack
