#include "game/accounts/launch_session.h"

#include "core/text.h"
#include "game/accounts/oauth.h"
#include "records/json.h"

namespace vantor::game::accounts {

namespace {

// The string member of a reply, empty when missing or of another type.
std::string_view string_member(const records::JsonValue& value, std::string_view key) {
  const records::JsonValue* member = value.find(key);
  return member && member->as_string() ? std::string_view(*member->as_string()) : "";
}

// The older route for sessions without OAuth credentials; the caller holds the lock.
Result<std::optional<std::string>> renew_legacy_session(const AccountEnvironment& env,
                                                        AccountSession& session) {
  records::SecretString body;
  body.append("{\"accessToken\":");
  append_json_string(body, session.tokens.access.reveal());
  body.append(",\"clientToken\":");
  append_json_string(body, session.tokens.client.reveal());
  body.append(",\"requestUser\":false}");
  VANTOR_TRY(download::HttpResponse response,
             post_account_json(env, session.provider, "authserver/refresh", body));
  VANTOR_TRY(AccountReply reply, read_account_response(response));
  std::string_view access = string_member(reply.value(), "accessToken");
  std::string_view client = string_member(reply.value(), "clientToken");
  if (access.empty() || access.size() > kLegacyAccessTokenMax || has_control_char(access) ||
      !secrets_equal(client, session.tokens.client.reveal()))
    return fail(std::string(kLegacyInvalidSession));
  const records::JsonValue* selected = reply.value().find("selectedProfile");
  VANTOR_TRY(Profile profile,
             parse_player_profile(selected ? *selected : records::JsonValue(records::JsonObject())));
  if (profile.id != session.profile.id) return fail(std::string(kLegacyIdentityChanged));
  session.tokens.access = records::SecretString(access);
  session.tokens.client = records::SecretString(client);
  session.profile = std::move(profile);
  if (session.remember && !save_session_tokens(env, session)) {
    // As after an OAuth renewal: the keychain no longer holds these tokens.
    session.remember = false;
    return std::optional<std::string>(std::string(kLegacySaveWarning));
  }
  return std::optional<std::string>();
}

}  // namespace

records::SecretString build_session_payload(std::string_view name, std::string_view uuid,
                                            const records::SecretString& token) {
  records::SecretString payload;
  payload.append("{\"name\":");
  append_json_string(payload, name);
  payload.append(",\"uuid\":");
  append_json_string(payload, uuid);
  payload.append(",\"access_token\":");
  append_json_string(payload, token.reveal());
  payload.append('}');
  return payload;
}

Result<LaunchSession> refresh_account_session(const AccountEnvironment& env,
                                              const SharedAccountSession& session,
                                              const account_state::SessionServerLimits& limits) {
  std::string player_name;
  std::string player_id;
  std::optional<std::string> warning;
  {
    // Held across the renewal, so any other user of the session waits and then sees the
    // new tokens.
    auto guard = session->lock();
    if (!guard) return fail(std::string(kLaunchSessionUnavailable));
    AccountSession& signed_in = **guard;
    if (signed_in.tokens.oauth) {
      VANTOR_TRY(warning, renew_oauth_session(env, signed_in, true));
    } else {
      VANTOR_TRY(warning, renew_legacy_session(env, signed_in));
    }
    player_name = signed_in.profile.name;
    player_id = signed_in.profile.id;
  }

  VANTOR_TRY(records::SecretString secret, account_state::generate_session_secret());
  records::SecretString local_token;
  local_token.append(kLocalTokenPrefix);
  local_token.append(secret.reveal());
  VANTOR_TRY(account_state::LocalSessionServer server,
             account_state::start_local_session_server(env, session, local_token, limits));
  records::SecretString payload = build_session_payload(player_name, player_id, local_token);
  std::string api_root = server.api_root();
  std::string discovery_url = server.discovery_url();
  return LaunchSession{
      .player_name = std::move(player_name),
      .player_id = std::move(player_id),
      .local_token = std::move(local_token),
      .session_payload = std::move(payload),
      .api_root = std::move(api_root),
      .discovery_url = std::move(discovery_url),
      .warning = std::move(warning),
      .server = std::make_shared<account_state::LocalSessionServer>(std::move(server))};
}

}  // namespace vantor::game::accounts
