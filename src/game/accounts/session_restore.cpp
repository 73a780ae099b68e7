/*
 * Builds a started session either from tokens kept in the keychain or from a pending browser
 * sign-in. Both paths fill a plain AccountSession first, finish everything that may change it,
 * copy out the account record and only then move the session into its shared handle.
 */
#include "game/accounts/session_restore.h"

namespace vantor::game::accounts {

Result<StartedSession> load_saved_session(const AccountEnvironment& env,
                                          const SavedAccount& saved) {
  VANTOR_TRY_VOID(require_lumwing_provider(saved.provider));
  if (!saved.remember) return fail(std::string(kRestoreNotRemembered));
  VANTOR_TRY(KeychainEntry entry, session_keychain_entry(env, saved.provider, saved.profile));
  auto text = entry.read();
  // A failed read and a missing item end in the same message.
  if (!text || !*text) return fail(std::string(kKeychainCannotRead));
  // The text is wiped straight after parsing, before the result is checked, so the failure path
  // wipes it too.
  auto tokens = deserialize_tokens((*text)->reveal());
  (*text)->wipe();
  if (!tokens) return fail(std::string(kSavedSessionUnreadable));
  if (tokens->access.empty() || tokens->client.empty())
    return fail(std::string(kSavedSessionIncomplete));
  AccountSession session{saved.provider, saved.profile, true, std::move(*tokens)};
  std::optional<std::string> warning;
  if (session.tokens.oauth) {
    // Not shared yet: the renewal needs no lock.
    VANTOR_TRY(warning, renew_oauth_session(env, session, true));
  }
  // Taken after the renewal and before the move below, which empties the session.
  SavedAccount account = session.saved_account();
  return StartedSession{std::move(account), std::move(warning),
                        make_shared_session(std::move(session))};
}

Result<StartedSession> finish_sign_in(const AccountEnvironment& env, PendingSignInSlot& slot,
                                      bool remember) {
  std::optional<PendingSignIn> pending = slot.take();
  if (!pending) return fail(std::string(kSignInAlreadyTaken));
  AccountSession session{std::move(pending->provider), std::move(pending->profile), remember,
                         std::move(pending->tokens)};
  std::optional<std::string> warning;
  // A failed save does not fail the sign-in: the session goes on with remember off and a warning.
  // Without remember the keychain is not touched.
  if (remember && !save_session_tokens(env, session)) {
    session.remember = false;
    warning = std::string(kSignedInWithoutKeychain);
  }
  SavedAccount account = session.saved_account();
  return StartedSession{std::move(account), std::move(warning),
                        make_shared_session(std::move(session))};
}

}  // namespace vantor::game::accounts
