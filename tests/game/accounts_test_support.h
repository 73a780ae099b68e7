#pragma once

// What the account tests share: an environment that reaches the fake service, keeps its
// secrets in memory and reads a clock the test sets.

#include <atomic>
#include <memory>

#include "game/accounts/account_service.h"
#include "game/accounts/session.h"
#include "platform/credential_store.h"
#include "support/fake_https_server.h"
#include "support/fake_lumwing.h"

namespace vantor::game::accounts::testing {

inline constexpr uint64_t kStartTime = 1'800'000'000;

struct TestEnvironment {
  std::shared_ptr<platform::MemoryCredentialStore> keychain =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(kStartTime);

  AccountEnvironment env(const test::FakeLumwing& fake) const {
    AccountEnvironment e;
    e.http_test.extra_ca_file = test::test_ca_file();
    e.http_test.connect_to = {fake.connect_to()};
    e.keychain = keychain;
    e.clock = [now = now] { return now->load(); };
    return e;
  }
};

inline Profile fake_profile() { return Profile{test::kFakePlayerId, test::kFakePlayerName}; }

// A remembered OAuth session whose tokens the fake takes, with its keychain item in place.
inline AccountSession remembered_session(test::FakeLumwing& fake, const AccountEnvironment& env,
                                         uint64_t expires_at) {
  AccountSession session{lumwing_provider(), fake_profile(), true,
                         Tokens{records::SecretString(std::string("old-access")),
                                records::SecretString(std::string(test::kFakeClientToken)),
                                Credentials{records::SecretString(fake.issue_refresh_token()),
                                            expires_at}}};
  (void)save_session_tokens(env, session);
  return session;
}

inline std::optional<Tokens> keychain_tokens(const AccountEnvironment& env) {
  auto entry = session_keychain_entry(env, lumwing_provider(), fake_profile());
  if (!entry) return std::nullopt;
  auto text = entry->read();
  if (!text || !*text) return std::nullopt;
  auto tokens = deserialize_tokens((*text)->reveal());
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

}  // namespace vantor::game::accounts::testing
