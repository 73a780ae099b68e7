#pragma once

// What a game launch receives from the account side: the renewed player, a local token in
// place of the real access token, the session payload handed over through standard input,
// and the running local session server the game's agent talks to.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account_state/session_server.h"
#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "game/accounts/session.h"
#include "game/minecraft/launch_command.h"
#include "records/secret_string.h"

namespace vantor::game::accounts {

inline constexpr std::string_view kLocalTokenPrefix = "vantor_local_";
inline constexpr size_t kLegacyAccessTokenMax = 65536;

inline constexpr std::string_view kLegacyInvalidSession =
    "The account server returned an invalid session. Try signing in again.";
inline constexpr std::string_view kLegacyIdentityChanged =
    "The account server changed the selected identity. Sign in again before launching.";
inline constexpr std::string_view kLegacySaveWarning =
    "The renewed session could not be saved to the system keychain. Sign in again next time.";

// Kept by the launch until the game has ended; releasing it stops the local session server.
struct LaunchSession {
  std::string player_name;
  // 32 lower-case hexadecimal digits.
  std::string player_id;
  // "vantor_local_" and 48 hexadecimal digits; what the game receives instead of the real
  // access token.
  records::SecretString local_token;
  // The session payload for the hand-over: {"name":…,"uuid":…,"access_token":…}.
  records::SecretString session_payload;
  std::string api_root;
  std::string discovery_url;
  std::optional<std::string> warning;
  // The running local session server, shared so the launch job and its doubles hold it
  // without knowing its type; releasing the last share stops it.
  std::shared_ptr<void> server;

  // The two texts of the session that the game command line carries.
  minecraft::SessionIdentity identity() const { return {player_id, api_root}; }
};

// Renews the session (a refresh-token grant for every launch), makes a new local token and
// starts the local session server for it.
Result<LaunchSession> refresh_account_session(
    const AccountEnvironment& env, const SharedAccountSession& session,
    const account_state::SessionServerLimits& limits = {});

// {"name":…,"uuid":…,"access_token":…} as compact JSON.
records::SecretString build_session_payload(std::string_view name, std::string_view uuid,
                                            const records::SecretString& token);

}  // namespace vantor::game::accounts
