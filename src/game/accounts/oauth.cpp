#include "game/accounts/oauth.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/network_settings.h"
#include "platform/thread.h"

namespace vantor::game::accounts {

namespace {

using download::HttpResponse;

constexpr std::string_view kConnectionRefused =
    "The Lumwing connection was refused or has expired. Start browser sign-in again.";
constexpr std::string_view kSignInUnavailable =
    "Lumwing browser sign-in is unavailable. Contact the Lumwing team.";
constexpr std::string_view kTooManySignInAttempts =
    "Too many sign-in attempts. Wait a minute, then start browser sign-in again.";
constexpr std::string_view kSignInAddressChanged =
    "Lumwing's sign-in address has changed. Contact the Lumwing team.";
constexpr std::string_view kOAuthServerError =
    "Lumwing could not complete the request. Try browser sign-in again later.";
constexpr std::string_view kIncompleteSession =
    "Lumwing returned an incomplete browser session. Start sign-in again.";
constexpr std::string_view kUnlockBeforeRenewal =
    "Unlock your system keychain before renewing your Lumwing connection.";
constexpr std::string_view kRenewedNotSaved =
    "Signed in for this launcher session. The renewed connection could not be saved to your "
    "system keychain. Sign in again next time.";
constexpr std::string_view kCannotRemoveSavedSession =
    "Could not remove the saved session. Unlock your system keychain and try signing out again.";
constexpr std::string_view kLegacyNotRevoked =
    "Signed out on this device. The server could not revoke the session; revoke it on your "
    "account website if needed.";
constexpr std::string_view kDisconnectThread = "lumwing-disconnect";

constexpr uint64_t kMaxExpiresIn = 900;
constexpr uint64_t kMaxRefreshExpiresIn = 604800;
constexpr size_t kMaxAccessTokenBytes = 4096;
constexpr size_t kMaxClientTokenBytes = 128;
constexpr size_t kCanonicalTokenChars = 43;
constexpr size_t kCanonicalTokenBytes = 32;
// A revocation that could not get a thread of its own runs on the caller within these, or
// until the launcher's stop flag ends it.
constexpr std::chrono::seconds kInlineRevocationConnectLimit{5};
constexpr std::chrono::seconds kInlineRevocationRequestLimit{10};

struct FormOutcome {
  Result<HttpResponse> response;
  // The request provably never left this computer.
  bool never_sent = false;
};

FormOutcome send_oauth_form(const AccountEnvironment& env, const Provider& provider,
                            std::string_view path, std::span<const FormField> fields,
                            bool short_limits = false) {
  auto client = account_http_client(env);
  if (short_limits && client) {
    auto builder = download::build_http_client();
    if (builder) {
      builder->no_redirects()
          .default_header("Accept", "application/json")
          .user_agent(std::string(kAccountClientUserAgent))
          .connect_timeout(kInlineRevocationConnectLimit)
          .request_timeout(kInlineRevocationRequestLimit);
      auto quick = builder->build(env.http_test);
      if (quick) client = std::move(*quick);
    }
  }
  if (!client) return {fail(std::move(client.error())), true};
  auto url = account_endpoint_url(provider, path);
  if (!url) return {fail(std::move(url.error())), true};
  // A launcher that is closing sends nothing more; the request certainly never left.
  if (env.cancel && env.cancel->is_cancelled()) return {fail(std::string(kOAuthNotConfirmed)), true};
  records::SecretString body;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) body.append('&');
    download::append_form_urlencoded(body, fields[i].name);
    body.append('=');
    download::append_form_urlencoded(body, fields[i].value);
  }
  auto response =
      (*client)->post(url->href(), "application/x-www-form-urlencoded", body, env.cancel);
  if (!response) {
    bool never_sent = download::failed_before_sending(response.error());
    return {fail(std::string(kOAuthNotConfirmed)), never_sent};
  }
  const int status = response->status();
  if (status == 200) return {std::move(*response), false};
  std::string_view message = kOAuthServerError;
  if (status == 400 || status == 401 || status == 403)
    message = kConnectionRefused;
  else if (status == 404)
    message = kSignInUnavailable;
  else if (status == 429)
    message = kTooManySignInAttempts;
  else if (status >= 300 && status <= 399)
    message = kSignInAddressChanged;
  return {fail(std::string(message)), false};
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool text_passes(std::string_view s, size_t max_bytes, bool allow_space) {
  if (s.empty() || s.size() > max_bytes) return false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = next_char(s, i);
    if (is_control(cp) || (!allow_space && is_white_space(cp))) return false;
  }
  return true;
}

const std::string* string_member(const records::JsonValue& value, std::string_view key) {
  const records::JsonValue* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// Only a JSON integer without fraction or sign; anything else counts as 0.
uint64_t integer_member(const records::JsonValue& value, std::string_view key) {
  const records::JsonValue* member = value.find(key);
  if (!member || member->kind() != records::JsonValue::Kind::Unsigned) return 0;
  return member->as_u64().value_or(0);
}

records::SecretString take_string(const std::string* text) {
  // A copy into a buffer of its own; the reply's strings are wiped with the reply.
  return text ? records::SecretString(std::string_view(*text)) : records::SecretString();
}

struct Revocations {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

// Never destroyed: detached revocation threads may still end while the process exits.
Revocations& revocations() {
  static auto* r = new Revocations();
  return *r;
}

std::atomic<bool>& no_revocation_thread() {
  static std::atomic<bool> refused{false};
  return refused;
}

}  // namespace

Result<HttpResponse> post_oauth_form(const AccountEnvironment& env, const Provider& provider,
                                     std::string_view relative_path,
                                     std::span<const FormField> fields) {
  return send_oauth_form(env, provider, relative_path, fields).response;
}

bool is_canonical_refresh_token(std::string_view text) {
  static_assert(kCanonicalTokenChars * 6 / 8 == kCanonicalTokenBytes);
  if (text.size() != kCanonicalTokenChars) return false;
  for (char c : text)
    if (base64url_value(c) < 0) return false;
  // 43 characters carry 258 bits: 32 bytes and two left-over bits that must be zero, so
  // that the text is the one encoding of its bytes.
  return (base64url_value(text.back()) & 0x3) == 0;
}

Result<TokenAnswer> parse_token_response(const AccountEnvironment& env, HttpResponse& response) {
  VANTOR_TRY(AccountReply reply, read_account_response(response));
  const records::JsonValue& v = reply.value();
  if (!v.as_object()) return fail(std::string(kIncompleteSession));
  const std::string* token_type = string_member(v, "token_type");
  const std::string* scope = string_member(v, "scope");
  const uint64_t expires_in = integer_member(v, "expires_in");
  const uint64_t refresh_expires_in = integer_member(v, "refresh_expires_in");
  const std::string* access = string_member(v, "access_token");
  const std::string* refresh = string_member(v, "refresh_token");
  const std::string* client = string_member(v, "client_token");
  const bool valid = token_type && ascii_iequals(*token_type, "bearer") && scope &&
                     *scope == "minecraft" && expires_in >= 1 && expires_in <= kMaxExpiresIn &&
                     refresh_expires_in >= 1 && refresh_expires_in <= kMaxRefreshExpiresIn &&
                     access && text_passes(*access, kMaxAccessTokenBytes, false) && refresh &&
                     is_canonical_refresh_token(*refresh) && client &&
                     text_passes(*client, kMaxClientTokenBytes, true);
  if (!valid) return fail(std::string(kIncompleteSession));
  const records::JsonValue* profile_value = v.find("profile");
  VANTOR_TRY(Profile profile, parse_player_profile(profile_value ? *profile_value
                                                                 : records::JsonValue()));
  const uint64_t now = env.unix_now();
  const uint64_t expires_at = now > std::numeric_limits<uint64_t>::max() - expires_in
                                  ? std::numeric_limits<uint64_t>::max()
                                  : now + expires_in;
  TokenAnswer answer;
  answer.tokens.access = take_string(access);
  answer.tokens.client = take_string(client);
  answer.tokens.oauth = Credentials{take_string(refresh), expires_at};
  answer.profile = std::move(profile);
  return answer;
}

Result<std::optional<std::string>> renew_oauth_session(const AccountEnvironment& env,
                                                       AccountSession& session, bool forced) {
  if (!session.tokens.oauth) return std::optional<std::string>();
  Credentials& oauth = *session.tokens.oauth;
  if (oauth.refresh.empty()) return fail(std::string(kRenewalImpossible));
  if (!forced) {
    const uint64_t now = env.unix_now();
    const bool due = now > std::numeric_limits<uint64_t>::max() - kRenewalMarginSeconds ||
                     now + kRenewalMarginSeconds >= oauth.expires_at;
    if (!due) return std::optional<std::string>();
  }
  std::optional<KeychainEntry> entry;
  // The keychain text as it stood, to be put back when the request never left: its refresh
  // token is then still unspent, and a player who started offline stays remembered.
  records::SecretString saved_text;
  if (session.remember) {
    VANTOR_TRY(KeychainEntry opened,
               session_keychain_entry(env, session.provider, session.profile));
    auto removed = opened.remove();
    if (!removed) return fail(std::string(kUnlockBeforeRenewal));
    if (*removed) saved_text = serialize_tokens(session.tokens);
    entry.emplace(std::move(opened));
  }
  records::SecretString refresh = std::move(oauth.refresh);
  oauth.refresh = records::SecretString();
  const FormField fields[] = {
      {"grant_type", "refresh_token"},
      {"client_id", kOAuthClientId},
      {"refresh_token", refresh.reveal()},
  };
  FormOutcome sent = send_oauth_form(env, session.provider, "oauth/token", fields);
  refresh.wipe();
  auto drop_access = [&] {
    session.tokens.access.wipe();
  };
  if (!sent.response) {
    drop_access();
    if (sent.never_sent && entry && !saved_text.empty()) (void)entry->set(saved_text);
    return fail(std::move(sent.response.error()));
  }
  auto answer = parse_token_response(env, *sent.response);
  if (!answer) {
    drop_access();
    return fail(std::move(answer.error()));
  }
  if (answer->profile.id != session.profile.id ||
      !secrets_equal(answer->tokens.client.reveal(), session.tokens.client.reveal())) {
    drop_access();
    return fail(std::string(kIdentityChanged));
  }
  session.tokens = std::move(answer->tokens);
  session.profile = std::move(answer->profile);
  if (session.remember && !save_session_tokens(env, session)) {
    session.remember = false;
    return std::optional<std::string>(std::string(kRenewedNotSaved));
  }
  return std::optional<std::string>();
}

Status revoke_oauth_grant(const AccountEnvironment& env, const Provider& provider,
                          const Tokens& tokens) {
  const records::SecretString& token =
      tokens.oauth && !tokens.oauth->refresh.empty() ? tokens.oauth->refresh : tokens.access;
  if (token.empty()) return {};
  const FormField fields[] = {{"client_id", kOAuthClientId}, {"token", token.reveal()}};
  if (!send_oauth_form(env, provider, "oauth/revoke", fields).response)
    return fail(std::string(kDisconnectFailed));
  return {};
}

PendingSignInSlot::PendingSignInSlot(PendingSignInSlot&& other) noexcept
    : env_(std::move(other.env_)), pending_(std::move(other.pending_)) {
  other.pending_.reset();
}

PendingSignInSlot& PendingSignInSlot::operator=(PendingSignInSlot&& other) noexcept {
  if (this != &other) {
    revoke_in_background(*this);
    env_ = std::move(other.env_);
    pending_ = std::move(other.pending_);
    other.pending_.reset();
  }
  return *this;
}

PendingSignInSlot::~PendingSignInSlot() { revoke_in_background(*this); }

std::optional<PendingSignIn> PendingSignInSlot::take() {
  std::optional<PendingSignIn> out = std::move(pending_);
  pending_.reset();
  return out;
}

void revoke_in_background(PendingSignInSlot& slot) {
  if (!slot.pending_) return;
  auto pending = std::make_shared<PendingSignIn>(std::move(*slot.pending_));
  slot.pending_.reset();
  AccountEnvironment env = slot.env_;
  // Nobody waits for a revocation thread, so the launcher's stop flag need not end it: a
  // sign-in abandoned as the launcher closes is still revoked while the process lasts.
  AccountEnvironment detached = env;
  detached.cancel = nullptr;
  Revocations& r = revocations();
  {
    std::lock_guard lock(r.mutex);
    ++r.running;
  }
  auto finished = [&r] {
    std::lock_guard lock(r.mutex);
    --r.running;
    r.idle.notify_all();
  };
  try {
    if (no_revocation_thread().load())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([env = std::move(detached), pending, finished] {
      platform::set_current_thread_name(kDisconnectThread);
      try {
        (void)revoke_oauth_grant(env, pending->provider, pending->tokens);
      } catch (...) {
      }
      finished();
    }).detach();
  } catch (...) {
    // No thread: revoke here, briefly, rather than leave the grant live; a launcher that is
    // closing lets it go instead of waiting.
    const records::SecretString& token = pending->tokens.oauth && !pending->tokens.oauth->refresh.empty()
                                             ? pending->tokens.oauth->refresh
                                             : pending->tokens.access;
    if (!token.empty()) {
      const FormField fields[] = {{"client_id", kOAuthClientId}, {"token", token.reveal()}};
      (void)send_oauth_form(env, pending->provider, "oauth/revoke", fields, true);
    }
    finished();
  }
}

namespace detail {
ScopedNoRevocationThread::ScopedNoRevocationThread() { no_revocation_thread() = true; }
ScopedNoRevocationThread::~ScopedNoRevocationThread() { no_revocation_thread() = false; }
}  // namespace detail

void wait_for_background_revocations() {
  Revocations& r = revocations();
  std::unique_lock lock(r.mutex);
  r.idle.wait(lock, [&] { return r.running == 0; });
}

Result<std::optional<std::string>> sign_out_account_session(const AccountEnvironment& env,
                                                            const SavedAccount& saved,
                                                            const SharedAccountSession& session) {
  bool legacy = false;
  if (session) {
    auto guard = session->lock();
    if (!guard) return fail(std::string(kSessionUnavailable));
    if ((*guard)->tokens.oauth) {
      VANTOR_TRY_VOID(revoke_oauth_grant(env, (*guard)->provider, (*guard)->tokens));
    } else {
      legacy = true;
    }
  }
  if (saved.remember) {
    VANTOR_TRY(KeychainEntry entry, session_keychain_entry(env, saved.provider, saved.profile));
    if (!entry.remove()) return fail(std::string(kCannotRemoveSavedSession));
  }
  if (!legacy) return std::optional<std::string>();
  bool invalidated = false;
  if (auto guard = session->lock()) {
    records::SecretString body;
    body.append("{\"accessToken\":");
    append_json_string(body, (*guard)->tokens.access.reveal());
    body.append(",\"clientToken\":");
    append_json_string(body, (*guard)->tokens.client.reveal());
    body.append('}');
    invalidated = post_account_json(env, (*guard)->provider, "authserver/invalidate", body).has_value();
  }
  if (!invalidated) return std::optional<std::string>(std::string(kLegacyNotRevoked));
  return std::optional<std::string>();
}

}  // namespace vantor::game::accounts
