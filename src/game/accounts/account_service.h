#pragma once

// game/accounts/: Lumwing sign-in, tokens, sessions and the authentication agent of a launch.

// Every request of the launcher to the Lumwing account service: the client, the check that
// an account belongs to the service, endpoint addresses, the JSON request with its status
// sentences, the bounded reader of answers and the player profile. Account, network and
// keychain failures reach the player only as the fixed sentences below, never as the text
// of the error that caused them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/accounts/records.h"
#include "game/download/http_client.h"
#include "game/download/url.h"
#include "platform/credential_store.h"
#include "records/json_value.h"
#include "records/secret_string.h"

namespace vantor::game::accounts {

// The one account service this launcher signs in to. A build setting, not a preference.
inline constexpr std::string_view kLumwingServiceBase = "https://account.lumwing.net/";
inline constexpr std::string_view kLumwingProviderName = "Lumwing";
// {url = kLumwingServiceBase, name = "Lumwing"}.
Provider lumwing_provider();

inline constexpr std::string_view kAccountClientUserAgent = "Vantor/0.1.0";
// Answers are read into memory whole, up to this size.
inline constexpr size_t kAccountResponseLimit = 1024 * 1024;

// Fixed sentences shared by the account code.
inline constexpr std::string_view kUnreachableAccountServer =
    "Could not reach the account server. Check your connection and try again.";
inline constexpr std::string_view kCannotStartAccountConnection =
    "Could not start the account connection.";
inline constexpr std::string_view kUnreadableAccountResponse =
    "The account server's response could not be read. Try again.";
inline constexpr std::string_view kAccountResponseTooLarge =
    "The account server returned too much data.";
inline constexpr std::string_view kInvalidAccountResponse =
    "Lumwing returned an invalid response. Try again later.";
inline constexpr std::string_view kInvalidPlayerProfile =
    "The account server returned an invalid player profile.";
inline constexpr std::string_view kAccountAddressChanged =
    "Lumwing's sign-in address has changed. Contact the Lumwing team before trying again.";
inline constexpr std::string_view kAccountSessionExpired =
    "Your Lumwing session has expired or was revoked. Sign in again in Account.";
inline constexpr std::string_view kAccountTooManyAttempts =
    "Too many attempts. Wait a minute before trying again.";
inline constexpr std::string_view kInvalidAccountServerAddress =
    "The account server address is invalid.";
inline constexpr std::string_view kKeychainUnavailable = "The system keychain is unavailable.";
inline constexpr std::string_view kKeychainCannotSave =
    "The system keychain could not save this session.";
inline constexpr std::string_view kKeychainCannotRead =
    "Unlock your system keychain or sign in to Lumwing again.";
inline constexpr std::string_view kSavedSessionUnreadable =
    "The saved session could not be read. Sign in again.";
inline constexpr std::string_view kLaunchSessionUnavailable =
    "The account session is unavailable. Sign in again.";
inline constexpr std::string_view kSessionUnavailable = "The account session is unavailable.";

// What account requests are made with. Production code uses a default-constructed value:
// the system keychain, the system clock and no test options.
struct AccountEnvironment {
  // TEST ONLY (tests and vantor-probe): the HTTP client's extra CA and connect-to overrides.
  download::HttpTestOptions http_test;
  // The keychain; the system's Secret Service when null.
  std::shared_ptr<platform::CredentialStore> keychain;
  // TEST ONLY: Unix seconds; the system clock when empty.
  std::function<uint64_t()> clock;
  // Ends every request made with this environment within 100 ms once set: the launcher sets it
  // when it closes, so that no account task holds the close up. None: requests run to their
  // own time limits.
  SharedCancelFlag cancel;

  // Unix time in whole seconds; a clock before 1970 counts as 0.
  uint64_t unix_now() const;
  std::shared_ptr<platform::CredentialStore> credential_store() const;
};

// A JSON answer whose every string is wiped when it is released: answers carry tokens.
// Move-only; take strings out with SecretString(std::move(...)) where they are kept.
class AccountReply {
 public:
  explicit AccountReply(records::JsonValue value) : value_(std::move(value)) {}
  AccountReply(AccountReply&& other) noexcept;
  AccountReply& operator=(AccountReply&& other) noexcept;
  AccountReply(const AccountReply&) = delete;
  AccountReply& operator=(const AccountReply&) = delete;
  ~AccountReply();
  const records::JsonValue& value() const { return value_; }
  records::JsonValue& value() { return value_; }

 private:
  records::JsonValue value_;
};

// A new client on every call, from the current network settings: redirects never followed,
// "Accept: application/json", the user agent "Vantor/0.1.0".
Result<std::shared_ptr<const download::HttpClient>> account_http_client(
    const AccountEnvironment& env);
Result<download::Url> validate_account_server_url(std::string_view text);
Status require_lumwing_provider(const Provider& provider);
Result<download::Url> account_endpoint_url(const Provider& provider,
                                           std::string_view relative_path);
// A POST of compact JSON; only a 2xx answer is returned, every other status is its sentence.
Result<download::HttpResponse> post_account_json(const AccountEnvironment& env,
                                                 const Provider& provider,
                                                 std::string_view relative_path,
                                                 const records::SecretString& json_body);
// At most kAccountResponseLimit bytes, parsed as one JSON value; the body buffer is wiped
// whatever the outcome.
Result<AccountReply> read_account_response(download::HttpResponse& response);
Result<Profile> parse_player_profile(const records::JsonValue& value);

// The bytes of a JSON string literal for `text` appended to a secret buffer (for request
// bodies that hold tokens).
void append_json_string(records::SecretString& out, std::string_view text);

// Constant-time comparison of secrets: the time depends only on the lengths.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace vantor::game::accounts
