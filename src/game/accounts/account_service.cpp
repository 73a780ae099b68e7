/*
 * Carries requests to the account service from address check to parsed answer. post_account_json
 * builds a client, has the provider checked while the endpoint address is made, and turns every
 * status outside 2xx into an error; read_account_response then reads and parses the body of an
 * accepted response. Buffers that may hold tokens are wiped on the way, and AccountReply wipes the
 * parsed tree at its end. The remaining helpers check player profiles, write JSON strings into
 * secret buffers and compare secrets.
 */
#include "game/accounts/account_service.h"

#include <openssl/crypto.h>

#include <array>
#include <chrono>

#include "core/ascii.h"
#include "game/download/network_settings.h"
#include "records/json_wipe.h"

namespace vantor::game::accounts {

namespace {

using download::HttpResponse;
using download::Url;

constexpr std::string_view kEnterFullAddress =
    "Enter the full server address, starting with https://.";
constexpr std::string_view kUseHttps =
    "Use HTTPS for your account server. HTTP is allowed only on this computer for development.";
constexpr std::string_view kUseApiAddress =
    "Use the server's API address without a username, password, query or fragment.";
constexpr std::string_view kServerError =
    "The account server could not complete the request (HTTP {}). Try again later.";

// One read of an answer body.
constexpr size_t kReadChunkBytes = 16 * 1024;

bool host_is_this_computer(const Url& url) {
  if (!url.has_host()) return false;
  std::string host = url.host();
  // An IPv6 host in a URL stands in brackets, which are taken off before the address is parsed.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  auto address = download::parse_ip_address(host);
  if (!address) return false;
  if (address->is_v4()) return (address->v4_value() >> 24) == 127;
  return *address == download::IpAddress::v6({0, 0, 0, 0, 0, 0, 0, 1});
}

}  // namespace

Provider lumwing_provider() {
  return Provider{std::string(kLumwingServiceBase), std::string(kLumwingProviderName)};
}

uint64_t AccountEnvironment::unix_now() const {
  if (clock) return clock();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count cast to uint64_t would wrap to a huge time, far in the future.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

std::shared_ptr<platform::CredentialStore> AccountEnvironment::credential_store() const {
  return keychain ? keychain : platform::system_credential_store();
}

AccountReply::AccountReply(AccountReply&& other) noexcept : value_(std::move(other.value_)) {
  // Gives the source a fresh value, so its later destruction does not depend on what the move left
  // behind.
  other.value_ = records::JsonValue();
}

AccountReply& AccountReply::operator=(AccountReply&& other) noexcept {
  // Without this check a self-assignment would wipe the answer it is meant to keep. The old tree
  // is wiped before the move because the assignment would otherwise release its strings unwiped.
  if (this != &other) {
    records::wipe_json_tree(value_);
    value_ = std::move(other.value_);
    other.value_ = records::JsonValue();
  }
  return *this;
}

AccountReply::~AccountReply() { records::wipe_json_tree(value_); }

Result<std::shared_ptr<const download::HttpClient>> account_http_client(
    const AccountEnvironment& env) {
  VANTOR_TRY(download::NetworkSettings settings, download::current_network_settings());
  VANTOR_TRY(download::HttpClientBuilder builder, download::build_http_client());
  // With redirects off, a 3xx answer comes back as a status, which post_account_json reports as a
  // changed address, and the request body is not sent on to another host.
  builder.no_redirects()
      .default_header("Accept", "application/json")
      .user_agent(std::string(kAccountClientUserAgent))
      .connect_timeout(std::chrono::seconds(settings.connect_timeout))
      .request_timeout(std::chrono::seconds(settings.request_timeout));
  auto http = builder.build(env.http_test);
  if (!http) return fail(std::string(kCannotStartAccountConnection));
  return std::move(*http);
}

// Returns the parsed address with a path that ends in a slash. Plain HTTP passes only for this
// computer; any other scheme gets the HTTPS sentence, even on a local host.
Result<Url> validate_account_server_url(std::string_view text) {
  auto parsed = download::parse_url(trim_ascii_space(text));
  if (!parsed) return fail(std::string(kEnterFullAddress));
  Url url = std::move(*parsed);
  const bool local = host_is_this_computer(url);
  if (!(url.scheme() == "https" || (url.scheme() == "http" && local)))
    return fail(std::string(kUseHttps));
  // Has to come before the slash is added: with a query or fragment in place, the slash would land
  // there and not in the path.
  if (!url.has_host() || url.host().empty() || url.has_credentials() || url.query() ||
      url.fragment())
    return fail(std::string(kUseApiAddress));
  std::string href = url.href();
  // Relative addresses replace everything after the last slash of the base: "token" against "/api"
  // gives "/token", against "/api/" it gives "/api/token".
  if (!url.path().ends_with('/')) {
    href += '/';
    auto again = download::parse_url(href);
    if (!again) return fail(std::string(kEnterFullAddress));
    url = std::move(*again);
  }
  return url;
}

// Compares the normalized address, so spaces around it or a missing final slash do not matter; the
// provider's name is not looked at. kLumwingServiceBase must itself stay in normalized form with
// its final slash, or every provider would be refused.
Status require_lumwing_provider(const Provider& provider) {
  VANTOR_TRY(Url url, validate_account_server_url(provider.url));
  if (url.href() != kLumwingServiceBase) {
    auto base = download::parse_url(kLumwingServiceBase);
    return fail(fmt::format("This launcher uses Lumwing accounts at {}. Sign in to Lumwing again.",
                            base ? base->host() : std::string()));
  }
  return {};
}

Result<Url> account_endpoint_url(const Provider& provider, std::string_view relative_path) {
  VANTOR_TRY_VOID(require_lumwing_provider(provider));
  VANTOR_TRY(Url base, validate_account_server_url(provider.url));
  auto url = download::parse_url(relative_path, &base);
  if (!url) return fail(std::string(kInvalidAccountServerAddress));
  return std::move(*url);
}

Result<HttpResponse> post_account_json(const AccountEnvironment& env, const Provider& provider,
                                       std::string_view relative_path,
                                       const records::SecretString& json_body) {
  VANTOR_TRY(auto client, account_http_client(env));
  // Fails before anything is sent when the provider is not the Lumwing service, so the body's
  // secrets stay here.
  VANTOR_TRY(Url url, account_endpoint_url(provider, relative_path));
  auto response = client->post(url.href(), "application/json", json_body, env.cancel);
  // The cause is dropped for the fixed sentence; a request ended through env.cancel is reported
  // this way too if post returns it as an error.
  if (!response) return fail(std::string(kUnreachableAccountServer));
  const int status = response->status();
  if (status >= 200 && status <= 299) return std::move(*response);
  if (status >= 300 && status <= 399) return fail(std::string(kAccountAddressChanged));
  if (status == 401 || status == 403) return fail(std::string(kAccountSessionExpired));
  if (status == 429) return fail(std::string(kAccountTooManyAttempts));
  return fail(fmt::format(fmt::runtime(kServerError), status));
}

Result<AccountReply> read_account_response(HttpResponse& response) {
  records::SecretString body;
  std::array<char, kReadChunkBytes> chunk{};
  // Declared after `chunk`, so it is destroyed first and cleans the buffer on every return path.
  struct WipeChunk {
    std::array<char, kReadChunkBytes>& bytes;
    ~WipeChunk() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe_chunk{chunk};
  while (body.size() <= kAccountResponseLimit) {
    // Never more than one byte past the limit.
    const size_t room = kAccountResponseLimit + 1 - body.size();
    // The one extra byte tells a full body from one that is too long. At exactly 1048576 bytes
    // `room` is 1: a read of 0 ends the loop and the body passes, while one more byte makes
    // 1048577 and is refused below.
    auto n = response.read(std::span<char>(chunk.data(), std::min(room, chunk.size())));
    if (!n) return fail(std::string(kUnreadableAccountResponse));
    if (*n == 0) break;
    body.append(std::string_view(chunk.data(), *n));
  }
  if (body.size() > kAccountResponseLimit) return fail(std::string(kAccountResponseTooLarge));
  auto value = records::read_json_value(body.reveal());
  if (!value) return fail(std::string(kInvalidAccountResponse));
  return AccountReply(std::move(*value));
}

Result<Profile> parse_player_profile(const records::JsonValue& value) {
  // A value that is not an object, a missing member and a member that is not a string all read as
  // empty text, which the checks below refuse.
  auto text = [&](std::string_view key) -> std::string {
    const records::JsonValue* member = value.as_object() ? value.find(key) : nullptr;
    const std::string* s = member ? member->as_string() : nullptr;
    return s ? *s : std::string();
  };
  std::string id;
  // Ids are accepted with or without dashes: the 36-character UUID form loses its four dashes and
  // leaves the 32 hex digits. Together with the lower case on return, both spellings yield the
  // same id.
  for (char c : text("id"))
    if (c != '-') id += c;
  std::string name = text("name");
  // Names have 1 to 16 ASCII letters, digits or underscores, so the byte length is also the
  // character count.
  bool valid = is_hex_text(id, 32) && !name.empty() && name.size() <= 16 &&
               std::all_of(name.begin(), name.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_';
               });
  if (!valid) return fail(std::string(kInvalidPlayerProfile));
  return Profile{ascii_lower(id), std::move(name)};
}

// Writes straight into the secret buffer, so no ordinary string holds a copy of the token. Bytes
// from 0x80 up pass unchanged, so `text` must already be valid UTF-8 for the result to be valid
// JSON.
void append_json_string(records::SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append('"');
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and take the control branch
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.append('\\');
      out.append(c);
    } else if (byte < 0x20) {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(std::string_view(escape, sizeof escape));
    } else {
      out.append(c);
    }
  }
  out.append('"');
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes one length for both sides, so unequal sizes must be settled first or it
  // would read past the shorter one. It looks at every byte, so the position of a difference does
  // not show in the time.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantor::game::accounts
