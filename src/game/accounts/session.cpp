/*
 * Holds one signed-in session behind a lock that can be spoilt for good, and stores its tokens in
 * a keychain item. make_shared_session wraps the session in a handle; its users then reach it
 * through the Guard from lock() or try_lock(), which keeps the mutex for as long as it lives.
 * Saving runs from the session through serialize_tokens to a KeychainEntry.
 */
#include "game/accounts/session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <exception>

namespace vantor::game::accounts {

SavedAccount AccountSession::saved_account() const { return SavedAccount{provider, profile, remember}; }

// Notes how many exceptions are already in flight, so a guard taken during unwinding is not
// poisoned by the older one: with 1 at construction, the destructor needs to see 2.
AccountSessionHandle::Guard::Guard(const AccountSessionHandle& handle,
                                   std::unique_lock<std::mutex> lock)
    : handle_(&handle), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

// The moved-from lock no longer owns the mutex, so the other guard's destructor does nothing.
AccountSessionHandle::Guard::Guard(Guard&& other) noexcept
    : handle_(other.handle_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

AccountSessionHandle::Guard::~Guard() {
  // A holder that unwinds may have left the session half changed.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) handle_->poisoned_ = true;
}

void AccountSessionHandle::Guard::poison() const { handle_->poisoned_ = true; }

std::optional<AccountSessionHandle::Guard> AccountSessionHandle::lock() const {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::nullopt;
  return Guard(*this, std::move(lock));
}

std::optional<AccountSessionHandle::Guard> AccountSessionHandle::try_lock(TryLock* why) const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (why) *why = TryLock::Busy;
    return std::nullopt;
  }
  if (poisoned_) {
    if (why) *why = TryLock::Poisoned;
    return std::nullopt;
  }
  if (why) *why = TryLock::Acquired;
  return Guard(*this, std::move(lock));
}

bool AccountSessionHandle::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

SharedAccountSession make_shared_session(AccountSession session) {
  // The handle is const but its session is mutable, so a share can still change the session
  // through a guard.
  return std::make_shared<const AccountSessionHandle>(std::move(session));
}

Result<std::optional<records::SecretString>> KeychainEntry::read() const {
  auto text = store_->read(key_);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<records::SecretString>();
  return std::optional<records::SecretString>(records::SecretString(std::move(**text)));
}

Status KeychainEntry::set(const records::SecretString& text) const {
  return store_->write(key_, text.reveal());
}

Result<bool> KeychainEntry::remove() const { return store_->remove(key_); }

std::string session_keychain_user(std::string_view provider_url, std::string_view profile_id) {
  std::string input;
  input.reserve(provider_url.size() + 1 + profile_id.size());
  // The line feed keeps the parts apart: without it "ab" with "c" and "a" with "bc" would give the
  // same digest.
  input.append(provider_url).append("\n").append(profile_id);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xaf becomes "af", so the 32 digest bytes give 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

Result<KeychainEntry> session_keychain_entry(const AccountEnvironment& env,
                                             const Provider& provider, const Profile& profile) {
  auto store = env.credential_store();
  if (!store) return fail(std::string(kKeychainUnavailable));
  return KeychainEntry(std::move(store),
                       platform::CredentialKey{std::string(kSessionKeychainService),
                                               session_keychain_user(provider.url, profile.id)});
}

// Does not look at session.remember; finish_sign_in tests its own flag before it calls this.
Status save_session_tokens(const AccountEnvironment& env, const AccountSession& session) {
  records::SecretString text = serialize_tokens(session.tokens);
  VANTOR_TRY(KeychainEntry entry, session_keychain_entry(env, session.provider, session.profile));
  if (!entry.set(text)) return fail(std::string(kKeychainCannotSave));
  return {};
}

}  // namespace vantor::game::accounts
