#pragma once

// Browser sign-in with the OAuth authorization code flow and PKCE: the service's metadata
// check, the loopback callback listener, the authorization address and the strict reading
// of the browser's callback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "game/accounts/oauth.h"
#include "platform/loopback_tcp.h"
#include "records/secret_string.h"

namespace vantor::game::accounts {

inline constexpr std::string_view kOAuthScope = "minecraft";
inline constexpr std::chrono::seconds kBrowserSignInLimit{600};
inline constexpr std::string_view kSignInCancelled = "Sign-in cancelled.";

// A one-time secret: 32 random bytes as unpadded base64url (43 characters).
Result<records::SecretString> random_url_token();
// base64url(SHA-256(verifier)), unpadded.
std::string pkce_code_challenge(std::string_view verifier);

Status discover_oauth_server(const AccountEnvironment& env, const Provider& provider);

// The loopback listener the browser returns to, with the sign-in's one-time secrets.
// Move-only; closing it wipes the secrets.
class CallbackListener {
 public:
  CallbackListener(CallbackListener&& other) noexcept;
  CallbackListener& operator=(CallbackListener&& other) noexcept;
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;
  ~CallbackListener();

  const Provider& provider() const { return provider_; }
  // "http://127.0.0.1:PORT/oauth/callback"
  const std::string& redirect_uri() const { return redirect_uri_; }
  uint16_t port() const { return port_; }
  const records::SecretString& state() const { return state_; }
  const records::SecretString& code_verifier() const { return code_verifier_; }
  platform::LoopbackListener& socket() { return socket_; }
  void close();

 private:
  friend Result<CallbackListener> bind_oauth_callback(const Provider& provider);
  CallbackListener() = default;
  Provider provider_;
  std::string redirect_uri_;
  uint16_t port_ = 0;
  records::SecretString state_;
  records::SecretString code_verifier_;
  platform::LoopbackListener socket_;
};

Result<CallbackListener> bind_oauth_callback(const Provider& provider);
std::string build_authorization_url(const CallbackListener& listener);
// Waits for the browser (refusing every malformed or forged callback with a 400 page and
// waiting on), then exchanges the code.
Result<PendingSignInSlot> await_oauth_callback(const AccountEnvironment& env,
                                               CallbackListener& listener,
                                               const CancelFlag& cancel,
                                               std::chrono::milliseconds limit);
// One reply to the browser, written in one piece; a failed write is ignored.
void write_callback_page(platform::TcpConnection& connection, int status, std::string_view title,
                         std::string_view text);

// Body of the "lumwing-browser-sign-in" thread: reports the authorization address once, then
// the outcome (the pending sign-in or the failure's one-line text).
struct BrowserSignInReports {
  std::function<void(std::string url)> url;
  std::function<void(Result<PendingSignInSlot> outcome)> outcome;
};
void browser_sign_in_worker(const AccountEnvironment& env, const CancelFlag& cancel,
                            const BrowserSignInReports& reports);

}  // namespace vantor::game::accounts
