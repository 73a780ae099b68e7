/*
 * Checks how mod files already lying in an instance's folder are taken into its content index
 * after a lookup by the fake service. Each test places files, calls adopt and compares the count
 * it returns, or its error, with the index on disk. A hook that runs during adoption lets a test
 * change files or the index between identification and saving.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_changes_support.h"
#include "game/content_install/adoption.h"
#include "game/content_install/index.h"
#include "game/content_install/lock.h"

namespace vantor::game::content_install {
namespace {

using test::error_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Publishes two known projects for every test; a file counts as identified when its bytes match a
// published one.
class AdoptionTest : public test::ContentChangesTest {
 protected:
  void SetUp() override {
    publish("AAAA", "Alpha", {{"av1", "AAAA", "alpha.jar", test::content_bytes("alpha")}});
    publish("BBBB", "Beta", {{"bv1", "BBBB", "beta.jar", test::content_bytes("beta")}});
  }
  // The hook is set through a free function and its lambdas capture the fixture, so it must be
  // cleared before the fixture is destroyed.
  void TearDown() override { set_adoption_hook({}); }
  Result<size_t> adopt() {
    return adopt_identified_content(client, data_dir, kInstance, ContentKind::Mod, true);
  }
  // Counts identification requests, which shows whether adoption stopped before asking the
  // service.
  size_t lookups() const { return fake.count("/v2/version_files"); }
};

TEST_F(AdoptionTest, IdentifiedFilesBecomeEntriesAndDisabledOnesStayDisabled) {
  dir.write("instances/1/game/mods/alpha.jar", test::content_bytes("alpha"));
  dir.write("instances/1/game/mods/beta.jar.disabled", test::content_bytes("beta"));
  dir.write("instances/1/game/mods/own.jar", "unknown to Modrinth");
  auto adopted = adopt();
  ASSERT_TRUE(adopted) << adopted.error().full_text();
  EXPECT_EQ(*adopted, 2u);
  auto index = read_content_index(storage());
  // own.jar matches nothing published, so three files give two entries and it stays unmanaged.
  ASSERT_EQ(index->entries.size(), 2u);
  EXPECT_EQ(index->entries[0].filename, "alpha.jar");
  EXPECT_TRUE(index->entries[0].enabled);
  EXPECT_EQ(index->entries[0].title, "Alpha");
  // The index keeps the name without ".disabled"; the state is held in the enabled flag alone.
  EXPECT_EQ(index->entries[1].filename, "beta.jar");
  EXPECT_FALSE(index->entries[1].enabled);
  EXPECT_FALSE(index->entries[1].icon_url);
  // Neither the lock nor a temporary index file may remain once adoption is done.
  for (const auto& name : files_in(storage())) {
    EXPECT_NE(name, ".content.lock");
    EXPECT_FALSE(name.starts_with(".vantor-content-index-")) << name;
  }
  // All managed now: nothing to do, no lock taken.
  dir.write("instances/1/.content.lock", "");
  auto again = adopt();
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(*again, 0u);
}

TEST_F(AdoptionTest, BothCopiesOfOneNameFailBeforeAnyLookup) {
  dir.write("instances/1/game/mods/alpha.jar", test::content_bytes("alpha"));
  dir.write("instances/1/game/mods/alpha.jar.disabled", test::content_bytes("alpha"));
  EXPECT_EQ(error_text(adopt()), "Enabled and disabled copies both exist for alpha.jar");
  EXPECT_EQ(lookups(), 0u);
}

TEST_F(AdoptionTest, AFileChangedAfterIdentificationIsPassedOver) {
  dir.write("instances/1/game/mods/alpha.jar", test::content_bytes("alpha"));
  dir.write("instances/1/game/mods/beta.jar", test::content_bytes("beta"));
  // beta.jar has been identified by now, but its bytes no longer match, so only alpha.jar is
  // adopted and the call still succeeds.
  set_adoption_hook(
      [this] { dir.write("instances/1/game/mods/beta.jar", "replaced by the user"); });
  auto adopted = adopt();
  ASSERT_TRUE(adopted) << adopted.error().full_text();
  EXPECT_EQ(*adopted, 1u);
  EXPECT_EQ(read_content_index(storage())->entries.size(), 1u);
}

TEST_F(AdoptionTest, TheIndexChangedOrLockedMeanwhileFails) {
  dir.write("instances/1/game/mods/alpha.jar", test::content_bytes("alpha"));
  // Saves an unrelated entry after identification. Adoption must fail rather than overwrite an
  // index that is no longer the one it started from.
  set_adoption_hook([this] {
    ContentIndex other;
    InstalledContent entry;
    entry.filename = "zeta.jar";
    entry.project_id = "ZZZZ";
    entry.version_id = "zv1";
    // A SHA-512 hash is 64 bytes, so 128 hexadecimal digits.
    entry.sha512 = std::string(128, 'a');
    other.entries.push_back(entry);
    ASSERT_TRUE(save_content_index(storage(), other));
  });
  EXPECT_EQ(error_text(adopt()), std::string(kIndexChangedDuringIdentification));
  // Removes the index written by the hook, so that the last check can tell whether the locked
  // attempt wrote one.
  std::filesystem::remove(storage() / "content-index.json");
  set_adoption_hook({});
  // Held by another operation that is still running.
  auto held = ContentLock::acquire(storage(), ContentLockForm::Installer);
  ASSERT_TRUE(held) << held.error().full_text();
  EXPECT_THAT(error_text(adopt()), HasSubstr("Another content operation is active"));
  EXPECT_FALSE(std::filesystem::exists(storage() / "content-index.json"));
}

TEST_F(AdoptionTest, AManagedProjectWhoseFileIsGoneIsReplaced) {
  ContentIndex index;
  InstalledContent entry;
  entry.filename = "old-alpha.jar";
  entry.project_id = "AAAA";
  entry.version_id = "av0";
  entry.title = "Alpha";
  entry.version_number = "0.9";
  entry.sha512 = std::string(128, 'b');
  index.entries.push_back(entry);
  ASSERT_TRUE(save_content_index(storage(), index));
  dir.write("instances/1/game/mods/alpha.jar", test::content_bytes("alpha"));
  dir.write("instances/1/game/mods/old-alpha.jar.disabled", "still there");
  // The disabled copy still counts as the managed file, so project AAAA is taken and alpha.jar is
  // not adopted.
  EXPECT_EQ(*adopt(), 0u);
  std::filesystem::remove(mods() / "old-alpha.jar.disabled");
  EXPECT_EQ(*adopt(), 1u);
  auto after = read_content_index(storage());
  // With both forms of the old file gone, the new entry takes the place of the old one, so the
  // project is never listed twice.
  ASSERT_EQ(after->entries.size(), 1u);
  EXPECT_EQ(after->entries[0].filename, "alpha.jar");
  EXPECT_EQ(after->entries[0].version_id, "av1");
}

}  // namespace
}  // namespace vantor::game::content_install
