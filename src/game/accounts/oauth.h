#pragma once

// The Lumwing OAuth token and revocation endpoints: the form request, the strict reading of
// a token answer, renewal with a refresh-token grant, revocation and sign-out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "game/accounts/session.h"
#include "game/download/http_client.h"

namespace vantor::game::accounts {

inline constexpr std::string_view kOAuthClientId = "vantor";
// An unforced renewal happens when the access token expires within this many seconds.
inline constexpr uint64_t kRenewalMarginSeconds = 60;

inline constexpr std::string_view kRenewalImpossible =
    "Your Lumwing connection could not be renewed. Sign in again in Account.";
inline constexpr std::string_view kIdentityChanged =
    "Lumwing changed the selected identity. Sign in again before launching.";
inline constexpr std::string_view kDisconnectFailed =
    "Could not disconnect Lumwing. Check your connection and try Sign out again, or "
    "disconnect Vantor on the Lumwing website.";
inline constexpr std::string_view kOAuthNotConfirmed =
    "Lumwing did not confirm the request. Check your connection and start browser sign-in "
    "again.";

// One field of a form request. Values may be secrets; the body is built in wiped memory.
struct FormField {
  std::string_view name;
  std::string_view value;
};

// A POST of the fields, form-encoded in order; only status 200 is returned.
Result<download::HttpResponse> post_oauth_form(const AccountEnvironment& env,
                                               const Provider& provider,
                                               std::string_view relative_path,
                                               std::span<const FormField> fields);

struct TokenAnswer {
  Tokens tokens;
  Profile profile;
};
// `expires_at` is env's clock plus `expires_in`.
Result<TokenAnswer> parse_token_response(const AccountEnvironment& env,
                                         download::HttpResponse& response);

// Unpadded base64url of exactly 32 bytes that encodes back to the same 43 characters.
bool is_canonical_refresh_token(std::string_view text);

// Renews an OAuth session (a legacy one is left alone). The caller holds the session's lock,
// or owns the session alone. Returns a warning when the renewed tokens could not be kept in
// the keychain (remember is then cleared). Forced renews whatever the expiry; otherwise only
// within kRenewalMarginSeconds of it.
Result<std::optional<std::string>> renew_oauth_session(const AccountEnvironment& env,
                                                       AccountSession& session, bool forced);

// Revokes the grant behind the tokens (the refresh token, else the access token); nothing
// when that token is empty.
Status revoke_oauth_grant(const AccountEnvironment& env, const Provider& provider,
                          const Tokens& tokens);

// A completed browser sign-in not stored yet.
struct PendingSignIn {
  Provider provider;
  Profile profile;
  Tokens tokens;
};

// Owns a pending sign-in until finish_sign_in takes it. Released still holding it, it
// revokes the grant in the background, so an abandoned sign-in never leaves a live grant.
class PendingSignInSlot {
 public:
  PendingSignInSlot() = default;
  PendingSignInSlot(AccountEnvironment env, PendingSignIn pending)
      : env_(std::move(env)), pending_(std::move(pending)) {}
  PendingSignInSlot(PendingSignInSlot&& other) noexcept;
  PendingSignInSlot& operator=(PendingSignInSlot&& other) noexcept;
  PendingSignInSlot(const PendingSignInSlot&) = delete;
  PendingSignInSlot& operator=(const PendingSignInSlot&) = delete;
  ~PendingSignInSlot();

  bool has_value() const { return pending_.has_value(); }
  const PendingSignIn* get() const { return pending_ ? &*pending_ : nullptr; }
  // Empties the slot; no revocation follows.
  std::optional<PendingSignIn> take();

 private:
  friend void revoke_in_background(PendingSignInSlot& slot);
  AccountEnvironment env_;
  std::optional<PendingSignIn> pending_;
};

// Takes the pending sign-in out of the slot and revokes it on a "lumwing-disconnect" thread
// that is not waited for; returns at once. When no thread can start, it revokes here with a
// short time limit instead, so the grant does not stay live, unless the environment's stop
// flag is set (or is set meanwhile), which lets it go at once.
void revoke_in_background(PendingSignInSlot& slot);
// TEST ONLY: waits until every revocation thread started so far has ended.
void wait_for_background_revocations();

namespace detail {
// TEST ONLY: while one is alive, revoke_in_background finds no thread to start.
class ScopedNoRevocationThread {
 public:
  ScopedNoRevocationThread();
  ~ScopedNoRevocationThread();
  ScopedNoRevocationThread(const ScopedNoRevocationThread&) = delete;
  ScopedNoRevocationThread& operator=(const ScopedNoRevocationThread&) = delete;
};
}  // namespace detail

// Signs the account out: revokes an OAuth grant (its failure stops the sign-out), removes
// the keychain item of a remembered account, invalidates a legacy session. A warning when
// the legacy invalidation failed.
Result<std::optional<std::string>> sign_out_account_session(const AccountEnvironment& env,
                                                            const SavedAccount& saved,
                                                            const SharedAccountSession& session);

}  // namespace vantor::game::accounts
