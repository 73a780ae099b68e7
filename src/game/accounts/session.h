#pragma once

// The signed-in account in memory, its one shared handle with its lock, and the keychain
// entry that keeps a remembered session's tokens.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "game/accounts/records.h"
#include "game/accounts/tokens.h"
#include "platform/credential_store.h"
#include "records/secret_string.h"

namespace vantor::game::accounts {

// The signed-in account. `provider.url` is always the Lumwing service base address.
struct AccountSession {
  Provider provider;
  Profile profile;
  // True while the keychain holds the current tokens.
  bool remember = false;
  Tokens tokens;

  // The workspace record of this session: provider, profile and remember.
  SavedAccount saved_account() const;
};

// The one shared handle on a signed-in session: the account state, a launch and the local
// session server each hold a share. Every use of the session goes through its lock. A holder
// that fails while holding it (an exception leaves the guard, or it calls poison()) leaves the
// lock poisoned for good: every later attempt reports it unusable, and each user then shows
// its own "session is unavailable" sentence.
class AccountSessionHandle {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();
    AccountSession& operator*() const { return handle_->session_; }
    AccountSession* operator->() const { return &handle_->session_; }
    // Marks the session unusable for every later holder; for a holder that cannot finish
    // what it changed.
    void poison() const;

   private:
    friend class AccountSessionHandle;
    Guard(const AccountSessionHandle& handle, std::unique_lock<std::mutex> lock);
    const AccountSessionHandle* handle_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  enum class TryLock : uint8_t { Acquired, Busy, Poisoned };

  // An empty session; only for doubles that never use it.
  AccountSessionHandle() = default;
  explicit AccountSessionHandle(AccountSession session) : session_(std::move(session)) {}
  virtual ~AccountSessionHandle() = default;
  AccountSessionHandle(const AccountSessionHandle&) = delete;
  AccountSessionHandle& operator=(const AccountSessionHandle&) = delete;

  // Waits for the lock; none when it is poisoned.
  std::optional<Guard> lock() const;
  // Never waits: none with Busy while someone else holds it, or with Poisoned.
  std::optional<Guard> try_lock(TryLock* why = nullptr) const;
  bool poisoned() const;

 private:
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  mutable AccountSession session_;
};

using SharedAccountSession = std::shared_ptr<const AccountSessionHandle>;
SharedAccountSession make_shared_session(AccountSession session);

// The keychain item of one account: service "dev.morrowfen.launcher.yggdrasil", user the
// SHA-256 hex digest of the provider url, a line feed and the profile id.
inline constexpr std::string_view kSessionKeychainService = "dev.morrowfen.launcher.yggdrasil";

class KeychainEntry {
 public:
  KeychainEntry(std::shared_ptr<platform::CredentialStore> store, platform::CredentialKey key)
      : store_(std::move(store)), key_(std::move(key)) {}
  const platform::CredentialKey& key() const { return key_; }
  // None when no item exists; any other failure is an error (its text is the store's).
  Result<std::optional<records::SecretString>> read() const;
  Status set(const records::SecretString& text) const;
  // True when an item was removed, false when there was none.
  Result<bool> remove() const;

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  platform::CredentialKey key_;
};

// The keychain user name of an account.
std::string session_keychain_user(std::string_view provider_url, std::string_view profile_id);
// "The system keychain is unavailable." when no keychain can be reached.
Result<KeychainEntry> session_keychain_entry(const AccountEnvironment& env,
                                             const Provider& provider, const Profile& profile);
// Stores the session's tokens: "The system keychain is unavailable." (entry) or "The system
// keychain could not save this session." (set). The serialised text is wiped in every case.
Status save_session_tokens(const AccountEnvironment& env, const AccountSession& session);

}  // namespace vantor::game::accounts
