/*
 * Checks how a content file reaches the staging directory: downloaded, copied from a file already
 * on disk, or refused because of what sits at its destination. item_for publishes a version on the
 * fake service and builds the request; stage runs it and records the transfer states its progress
 * row passes through. Tests then compare the result, those states and the number of downloads the
 * fake has served. The recorded states describe only the latest stage call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "content_changes_support.h"
#include "game/content_install/staging.h"

namespace vantor::game::content_install {
namespace {

using test::error_text;
using test::PublishedVersion;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StagingTest : public test::ContentChangesTest {
 protected:
  StagingTest() { std::filesystem::create_directories(staging()); }
  std::filesystem::path staging() const { return storage() / ".vantor-content-staging-test00"; }
  // The version is read back after publishing, so its file entry has the form the service reports.
  // Each item gets the same staged path, so a test that stages again after a successful run
  // removes that file first.
  StagedContent item_for(const PublishedVersion& published) {
    publish(published.project, "Project", {published});
    StagedContent staged;
    staged.item.version = version_of(published.id);
    staged.item.file = staged.item.version.files.at(0);
    staged.staged_path = staging() / "artifact-0";
    staged.destination = mods() / published.file;
    return staged;
  }
  // Stages one item; the row states it went through, in order.
  Result<StagedContent> stage(const StagedContent& staged) {
    states.clear();
    bytes_seen = false;
    TransferGroup group = begin_transfer_group(
        "Downloading content files", staging_transfer_entries({staged}), [this](ProgressEvent e) {
          // Guards the recorded fields in case progress is reported from another thread.
          std::lock_guard lock(mutex);
          // Events without an item list have no row to sample.
          if (!e.items) return;
          const TransferItem& row = e.items->items.at(0);
          // Repeated reports of one state collapse into a single element, so states holds
          // transitions, not samples.
          if (states.empty() || states.back() != row.state) states.push_back(row.state);
          // Separates a real download from a copy: it is set only when a downloading row reports
          // bytes.
          if (row.done > 0 && row.state == TransferState::Downloading) bytes_seen = true;
        });
    auto out = stage_content_files(downloads, group, {staged}, 4);
    (void)transfer_group_snapshot(group);
    if (!out) return std::unexpected(out.error());
    return out->at(0);
  }
  std::mutex mutex;
  std::vector<TransferState> states;
  bool bytes_seen = false;
};

TEST_F(StagingTest, DownloadsAndVerifies) {
  // The digest is compared with one computed here from the same content, and the fake must have
  // served the file exactly once.
  StagedContent staged = item_for({"v1", "PPPP", "a.jar", test::content_bytes("a", 300000)});
  auto done = stage(staged);
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(done->staged_sha512,
            test::sha_hex(test::content_bytes("a", 300000), download::DigestKind::Sha512));
  EXPECT_FALSE(done->already_in_place);
  EXPECT_EQ(states.back(), TransferState::Complete);
  EXPECT_EQ(fake.count("/data/PPPP/versions/v1/a.jar"), 1u);
}

TEST_F(StagingTest, AnUnchangedReplacedFileIsCopiedInsteadOfDownloaded) {
  StagedContent staged = item_for({"v1", "PPPP", "a.jar", test::content_bytes("a")});
  // Same bytes under another name: the content matches what was published, so no request is made
  // and the transfer still ends as Complete.
  staged.located_file = dir.write("instances/1/game/mods/old.jar", test::content_bytes("a"));
  auto done = stage(staged);
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(fake.count("/data/PPPP/versions/v1/a.jar"), 0u);
  // Rows are sampled at most every 80 ms, so Verifying may pass unseen.
  EXPECT_EQ(states.front(), TransferState::Queued);
  EXPECT_EQ(states.back(), TransferState::Complete);
  EXPECT_FALSE(bytes_seen);
  EXPECT_FALSE(done->already_in_place);
}

TEST_F(StagingTest, DestinationsTheLauncherDoesNotManage) {
  // An unmanaged file at the destination is accepted when its bytes equal the published ones, and
  // the result says that it is already in place.
  StagedContent same = item_for({"v1", "PPPP", "a.jar", test::content_bytes("a")});
  dir.write("instances/1/game/mods/a.jar", test::content_bytes("a"));
  auto identical = stage(same);
  ASSERT_TRUE(identical) << identical.error().full_text();
  EXPECT_TRUE(identical->already_in_place);

  // With different bytes the same situation is an error, and the user's file must keep its
  // content.
  StagedContent other = item_for({"v2", "QQQQ", "b.jar", test::content_bytes("b")});
  dir.write("instances/1/game/mods/b.jar", "mine");
  EXPECT_EQ(
      error_text(stage(other)),
      format_context("Refusing to overwrite an unmanaged content file: {}", mods() / "b.jar"));
  EXPECT_EQ(states.back(), TransferState::Failed);
  EXPECT_EQ(test::read_file(mods() / "b.jar"), "mine");
  // The replaced entry's own file may be overwritten by its update.
  other.located_file = mods() / "b.jar";
  std::filesystem::remove(other.staged_path);
  EXPECT_TRUE(stage(other));

  StagedContent folder = item_for({"v3", "RRRR", "c.jar", test::content_bytes("c")});
  // A directory with the jar's name gets its own message about file type, not the one about
  // overwriting.
  std::filesystem::create_directory(mods() / "c.jar");
  EXPECT_EQ(error_text(stage(folder)),
            format_context("Content must be a regular file: {}", mods() / "c.jar"));
}

TEST_F(StagingTest, OnlySha1PublishedIsCheckedBySha1AndHonoursCancellation) {
  PublishedVersion published{"v1", "PPPP", "a.jar", test::content_bytes("a")};
  published.sha1_only = true;
  StagedContent staged = item_for(published);
  auto done = stage(staged);
  ASSERT_TRUE(done) << done.error().full_text();
  std::filesystem::remove(staged.staged_path);
  // Cancelled before the second run starts, so the row is reported as Queued and goes no further.
  cancel->cancel();
  EXPECT_EQ(error_text(stage(staged)), "Operation cancelled");
  EXPECT_THAT(states, ElementsAre(TransferState::Queued));
}

}  // namespace
}  // namespace vantor::game::content_install
