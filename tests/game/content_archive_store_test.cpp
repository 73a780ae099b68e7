/*
 * Checks that an instance's content index saved by the install code can be loaded through the
 * store, and that recorded identities can be found again by hash. Both sides must agree on the
 * instances/3 directory below the data directory.
 */
#include <gtest/gtest.h>

#include "game/content/archive_store.h"
#include "game/content_install/index.h"
#include "support/temp_dir.h"

namespace vantor::game::content {
namespace {

TEST(ContentArchiveStore, ServesTheIndexAndTheIdentityCache) {
  test::TempDir dir;
  auto store = make_instance_content_store();
  // Nothing has been saved yet, so a missing index has to load as an empty one and not as an
  // error.
  auto empty = store->load_content_index(dir.path(), 3);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());

  content_install::ContentIndex index;
  index.entries.push_back({ContentKind::Shader, "s.zip", "proj", "ver", "T", "1", std::string(128, 'a'), false, "", "",
                           std::string("https://cdn.example/i.png")});
  std::filesystem::create_directories(dir.path() / "instances/3");
  ASSERT_TRUE(content_install::save_content_index(dir.path() / "instances/3", index));
  auto loaded = store->load_content_index(dir.path(), 3);
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_EQ(loaded->entries[0].kind, modpack::ContentKind::Shader);
  EXPECT_EQ(loaded->entries[0].icon_url, "https://cdn.example/i.png");
  EXPECT_FALSE(loaded->entries[0].enabled);

  const std::string hash(128, 'b');
  store->record_known_identities(dir.path(), {{"proj", "ver", "T", "1", "", ContentKind::Mod, hash, 9, ""}});
  // The identity was recorded as a Mod, yet the same hash and size are asked for under two kinds.
  // The result is keyed by hash, so both queries together give one entry at most.
  auto found = store->cached_identities_for_hashes(dir.path(), {{hash, 9, ContentKind::Mod}, {hash, 9, ContentKind::Shader}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.at(hash).project_id, "proj");
}

}  // namespace
}  // namespace vantor::game::content
