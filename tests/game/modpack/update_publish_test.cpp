#include "game/modpack/update/update_publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "pack_test_support.h"
#include "platform/faults.h"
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
      {FaultPoint::Rename, 0, "Move "},
      {FaultPoint::Rename, 2, "Move "},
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

}  // namespace
}  // namespace vantor::game::modpack
