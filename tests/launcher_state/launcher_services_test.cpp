/*
 * Builds the launcher's services with an in-memory credential store and checks two things about
 * companion builds: the signature check uses the built-in keys, and a companion instance is
 * recognised by its record file.
 */
#include "launcher_state/launcher_services.h"

#include <gtest/gtest.h>

#include "game/modpack/instance_provider.h"
#include "game/norvale/build_trust.h"
#include "platform/credential_store.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::launcher_state {
namespace {

TEST(LauncherServices, CompanionBuildsAreCheckedWithTheKeysBuiltIn) {
  LauncherServiceOptions options;
  options.credentials = std::make_shared<platform::MemoryCredentialStore>();
  auto services = launcher_services(std::move(options));
  ASSERT_TRUE(services.norvale);
  // Its key is not among the built-in ones, so the signature has to be refused.
  const test::TestSigner stranger;
  const game::norvale::Build build = test::signed_build(stranger);
  const auto& keys = game::norvale::built_in_trust_keys();
  auto verdict = services.norvale->verify_norvale_build_signature(build);
  ASSERT_FALSE(verdict) << "no key built into any launcher signed a throwaway test key's build";
  // The expected message depends on how the program was built: with no release key at all there is
  // nothing to compare, otherwise no key matches.
  EXPECT_EQ(verdict.error().full_text(), keys.official.empty() && keys.legacy.empty()
                                             ? game::norvale::kNoReleaseKey
                                             : game::norvale::kNoKeyMatches);

  // The companion question is now answered by the companion module, from the record's file.
  test::TempDir dir;
  dir.write("instances/3/norvale-instance.json", "{}");
  // An empty JSON object is enough, and instance 4 without the file is not a companion.
  EXPECT_EQ(game::modpack::is_companion_instance(dir.path(), 3), true);
  EXPECT_EQ(game::modpack::is_companion_instance(dir.path(), 4), false);
}

}  // namespace
}  // namespace vantor::launcher_state
