/*
 * Puts one shared script of reads, writes, a replacement and removals through two credential
 * stores: the in-memory one, and the system's on a private session bus. The script's first read
 * expects nothing under its key, so a store must not hold that key beforehand.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include "support/session_keyring.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

void exercise(CredentialStore& store) {
  const CredentialKey key{"org.lumwingteam.vantorkin.test", "someone"};
  const CredentialKey other{"org.lumwingteam.vantorkin.test", "someone-else"};
  auto missing = store.read(key);
  ASSERT_TRUE(missing) << missing.error().full_text();
  EXPECT_FALSE(*missing);

  // Quotes, a space and an accented letter would show up a store that escapes or re-encodes the
  // secret.
  auto written = store.write(key, "s3cret \"quoted\" \u00e9");
  ASSERT_TRUE(written) << written.error().full_text();
  ASSERT_TRUE(store.write(other, "other"));
  EXPECT_EQ(store.read(key).value(), "s3cret \"quoted\" \u00e9");
  ASSERT_TRUE(store.write(key, "replaced"));
  EXPECT_EQ(store.read(key).value(), "replaced");

  // The value tells whether an entry was there, so a second removal succeeds with false instead of
  // failing.
  EXPECT_EQ(store.remove(key).value(), true);
  EXPECT_EQ(store.remove(key).value(), false);
  EXPECT_FALSE(store.read(key).value());
  EXPECT_EQ(store.read(other).value(), "other");
}

TEST(MemoryCredentialStore, KeepsEntriesApartAndReportsAnUnreachableStore) {
  MemoryCredentialStore store;
  exercise(store);
  store.set_available(false);
  auto r = store.read({"s", "u"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "The credential store is unavailable");
  EXPECT_FALSE(store.write({"s", "u"}, "x"));
}

// The real Secret Service: a private session bus with its own keyring daemon, unlocked with
// an empty password, in a throwaway home so the user's keyrings are never touched.
TEST(SystemCredentialStore, StoresReadsAndRemovesThroughTheSecretService) {
  test::SessionKeyring keyring;
  if (auto why = keyring.start()) GTEST_SKIP() << *why;
  {
    // The store is obtained and used while this override is in place, so that its requests go to
    // the private bus.
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", keyring.bus_address().c_str());
    exercise(*system_credential_store());
  }
  EXPECT_TRUE(keyring.stop());
}

}  // namespace
}  // namespace vantor::platform
