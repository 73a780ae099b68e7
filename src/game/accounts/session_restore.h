#pragma once

// How a session comes into being: restored from the keychain at start-up, or finished from
// a browser sign-in.

#include <optional>
#include <string>

#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "game/accounts/oauth.h"
#include "game/accounts/session.h"

namespace vantor::game::accounts {

inline constexpr std::string_view kRestoreNotRemembered = "Sign in to Lumwing to play.";
inline constexpr std::string_view kSavedSessionIncomplete =
    "The saved session is incomplete. Sign in again.";
inline constexpr std::string_view kSignInAlreadyTaken = "Sign in again.";
inline constexpr std::string_view kSignedInWithoutKeychain =
    "Signed in for this launcher session. The system keychain is unavailable; unlock it and "
    "sign in again to remember this account.";

struct StartedSession {
  // Built from the session, with remember as it stands after the operation.
  SavedAccount account;
  std::optional<std::string> warning;
  SharedAccountSession session;
};

// Reads the remembered tokens and, for an OAuth session, renews them at once.
Result<StartedSession> load_saved_session(const AccountEnvironment& env,
                                          const SavedAccount& saved);
// Takes the pending sign-in out of the slot and stores it in the keychain when remembered.
Result<StartedSession> finish_sign_in(const AccountEnvironment& env, PendingSignInSlot& slot,
                                      bool remember);

}  // namespace vantor::game::accounts
