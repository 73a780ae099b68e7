#include "game/accounts/browser_sign_in.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "core/ascii.h"
#include "core/wipe.h"
#include "platform/secure_random.h"
#include "records/json_text.h"

namespace vantor::game::accounts {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCannotPrepare = "Could not prepare secure browser sign-in.";
constexpr std::string_view kCannotReachLumwing =
    "Could not reach Lumwing. Check your connection and try again.";
constexpr std::string_view kSignInServiceUnavailable =
    "Lumwing browser sign-in is unavailable. Try again later or contact the Lumwing team.";
constexpr std::string_view kConfigurationChanged =
    "Lumwing's sign-in configuration has changed. Contact the Lumwing team.";
constexpr std::string_view kUnsupportedLauncher =
    "Lumwing browser sign-in does not support this launcher. Contact the Lumwing team.";
constexpr std::string_view kCannotOpenCallback =
    "Could not open the local sign-in callback. Check your firewall and try again.";
constexpr std::string_view kSignInTimedOut =
    "Browser sign-in timed out. Choose Sign in with browser to start again.";
constexpr std::string_view kCallbackStopped = "The browser callback stopped. Start sign-in again.";
constexpr std::string_view kDeclinedInBrowser =
    "Sign-in was cancelled in your browser. You can try again when ready.";

constexpr std::string_view kRefusedTitle = "Callback not accepted";
constexpr std::string_view kRefusedText =
    "Return to the Lumwing sign-in tab or start again in Vantor.";
constexpr std::string_view kDeclinedTitle = "Sign-in cancelled";
constexpr std::string_view kDeclinedText = "Return to Vantor when you are ready to try again.";
constexpr std::string_view kAcceptedTitle = "Return to Vantor";
constexpr std::string_view kAcceptedText =
    "Continue in the launcher to finish signing in. You can close this tab.";

constexpr std::string_view kCallbackPath = "/oauth/callback";
constexpr size_t kSecretBytes = 32;
// How long the accept loop waits for a connection before it looks at its flag again.
constexpr int kAcceptPollMs = 25;
// After running out of descriptors the listener pauses before it tries again.
constexpr std::chrono::milliseconds kDescriptorPause{100};
constexpr std::chrono::milliseconds kReceiveTimeout{100};
constexpr std::chrono::milliseconds kSendTimeout{200};
constexpr std::chrono::seconds kRequestHeadLimit{2};
constexpr size_t kReadPieceBytes = 512;
constexpr size_t kRequestHeadMaxBytes = 8192;

constexpr std::string_view kPageStart =
    "<!doctype html><html lang=en><meta charset=utf-8><meta name=viewport "
    "content='width=device-width, initial-scale=1'><title>";
constexpr std::string_view kPageStyle =
    " · Vantor</title><style>html{color-scheme:dark;background:#111318;color:#eceff4;font:16px "
    "system-ui}body{max-width:34rem;margin:15vh "
    "auto;padding:24px}h1{font-size:28px;letter-spacing:-.02em}p{color:#b3bbc9;line-height:1.6}"
    "</style><h1>";
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";

std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((size * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (size - i == 1) {
    uint32_t n = uint32_t{data[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (size - i == 2) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::string issuer_of(const Provider& provider) {
  std::string issuer = provider.url;
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  return issuer;
}

std::string_view trim_spaces(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Every buffer of the parameters is wiped on release: they hold the state and the code.
struct QueryParameters {
  std::map<std::string, std::string> values;
  ~QueryParameters() {
    for (auto& [name, value] : values) {
      wipe_string(value);
      // A key inside a map must not change, so it is cleansed in place and left to the map.
      OPENSSL_cleanse(const_cast<char*>(name.data()), name.capacity());
    }
  }
  const std::string* find(std::string_view name) const {
    auto it = values.find(std::string(name));
    return it == values.end() ? nullptr : &it->second;
  }
};

// False when a name occurs twice.
bool decode_form_query(std::string_view query, QueryParameters& out) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == query.npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string name = form_decode(piece.substr(0, eq));
      std::string value = eq == piece.npos ? std::string() : form_decode(piece.substr(eq + 1));
      if (!out.values.emplace(std::move(name), std::move(value)).second) return false;
    }
    start = end + 1;
  }
  return true;
}

enum class Verdict { Refused, Declined, Accepted };

struct CheckedCallback {
  Verdict verdict = Verdict::Refused;
  records::SecretString code;
};

// Reads one request head within its limits; none when the request must be refused.
std::optional<records::SecretString> read_request_head(platform::TcpConnection& connection,
                                                       const CancelFlag& cancel) {
  if (!connection.set_blocking() || !connection.set_timeouts(kReceiveTimeout, kSendTimeout))
    return std::nullopt;
  const auto deadline = Clock::now() + kRequestHeadLimit;
  records::SecretString bytes;
  std::array<char, kReadPieceBytes> piece{};
  struct WipePiece {
    std::array<char, kReadPieceBytes>& bytes;
    ~WipePiece() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe_piece{piece};
  while (!bytes.reveal().ends_with("\r\n\r\n")) {
    if (cancel.is_cancelled() || Clock::now() >= deadline ||
        bytes.size() >= kRequestHeadMaxBytes)
      return std::nullopt;
    auto n = connection.read_some(piece);
    if (!n) {
      const int code = n.error().os_code();
      if (n.error().kind() == ErrorKind::Os && (code == EAGAIN || code == EWOULDBLOCK)) continue;
      return std::nullopt;
    }
    if (*n == 0) return std::nullopt;
    bytes.append(std::string_view(piece.data(), *n));
  }
  if (bytes.size() > kRequestHeadMaxBytes) return std::nullopt;
  return bytes;
}

CheckedCallback check_request(std::string_view head, const CallbackListener& listener) {
  CheckedCallback refused;
  if (!records::is_valid_utf8(head)) return refused;
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find("\r\n", start);
    if (end == head.npos) end = head.size();
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  if (lines.empty()) return refused;
  // The request line: exactly three parts between single spaces.
  std::string_view request_line = lines[0];
  size_t first = request_line.find(' ');
  if (first == request_line.npos) return refused;
  size_t second = request_line.find(' ', first + 1);
  if (second == request_line.npos || request_line.find(' ', second + 1) != request_line.npos)
    return refused;
  std::string_view method = request_line.substr(0, first);
  std::string_view target = request_line.substr(first + 1, second - first - 1);
  std::string_view version = request_line.substr(second + 1);
  if (method != "GET" || version != "HTTP/1.1" || target.empty()) return refused;

  const std::string expected_host = fmt::format("127.0.0.1:{}", listener.port());
  int hosts = 0;
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) return refused;
    std::string_view name = lines[i].substr(0, colon);
    std::string_view value = trim_spaces(lines[i].substr(colon + 1));
    if (ascii_iequals(name, "host")) {
      ++hosts;
      if (value != expected_host) return refused;
    } else if (ascii_iequals(name, "content-length") || ascii_iequals(name, "transfer-encoding")) {
      return refused;
    }
  }
  if (hosts != 1) return refused;

  size_t question = target.find('?');
  if (question == target.npos || target.substr(0, question) != kCallbackPath) return refused;
  std::string_view query = target.substr(question + 1);
  if (query.find('#') != query.npos) return refused;
  auto url = download::parse_url(listener.redirect_uri() + "?" + std::string(query));
  if (!url || !url->query()) return refused;
  QueryParameters params;
  if (!decode_form_query(*url->query(), params)) return refused;

  const std::string* state = params.find("state");
  const std::string* iss = params.find("iss");
  if (!state || !secrets_equal(*state, listener.state().reveal())) return refused;
  if (!iss || *iss != issuer_of(listener.provider())) return refused;
  const std::string* error = params.find("error");
  const std::string* code = params.find("code");
  if (error) {
    if (code || *error != "access_denied") return refused;
    return CheckedCallback{Verdict::Declined, {}};
  }
  if (!code || !is_canonical_refresh_token(*code)) return refused;
  return CheckedCallback{Verdict::Accepted, records::SecretString(std::string_view(*code))};
}

}  // namespace

Result<records::SecretString> random_url_token() {
  std::array<unsigned char, kSecretBytes> bytes{};
  const bool ok = platform::secure_random_bytes(bytes);
  records::SecretString token;
  if (ok) token = records::SecretString(base64url(bytes.data(), bytes.size()));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!ok) return fail(std::string(kCannotPrepare));
  return token;
}

std::string pkce_code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url(digest, length);
}

Status discover_oauth_server(const AccountEnvironment& env, const Provider& provider) {
  VANTOR_TRY(auto client, account_http_client(env));
  VANTOR_TRY(download::Url url,
             account_endpoint_url(provider, ".well-known/oauth-authorization-server"));
  auto response = client->get(url.href(), env.cancel);
  if (!response) return fail(std::string(kCannotReachLumwing));
  if (response->status() < 200 || response->status() > 299)
    return fail(std::string(kSignInServiceUnavailable));
  VANTOR_TRY(AccountReply reply, read_account_response(*response));
  const records::JsonValue& v = reply.value();
  const std::string issuer = issuer_of(provider);
  const std::pair<std::string_view, std::string> required[] = {
      {"issuer", issuer},
      {"authorization_endpoint", issuer + "/oauth/authorize"},
      {"token_endpoint", issuer + "/oauth/token"},
      {"revocation_endpoint", issuer + "/oauth/revoke"},
  };
  for (const auto& [member, expected] : required) {
    const records::JsonValue* value = v.as_object() ? v.find(member) : nullptr;
    const std::string* text = value ? value->as_string() : nullptr;
    if (!text || *text != expected) return fail(std::string(kConfigurationChanged));
  }
  const records::JsonValue* iss = v.find("authorization_response_iss_parameter_supported");
  const records::JsonValue* methods = v.find("code_challenge_methods_supported");
  bool s256 = false;
  if (methods && methods->as_array())
    for (const auto& item : *methods->as_array())
      if (item.as_string() && *item.as_string() == "S256") s256 = true;
  if (!iss || iss->as_bool() != std::optional<bool>(true) || !s256)
    return fail(std::string(kUnsupportedLauncher));
  return {};
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : provider_(std::move(other.provider_)),
      redirect_uri_(std::move(other.redirect_uri_)),
      port_(other.port_),
      state_(std::move(other.state_)),
      code_verifier_(std::move(other.code_verifier_)),
      socket_(std::move(other.socket_)) {}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
  if (this != &other) {
    close();
    provider_ = std::move(other.provider_);
    redirect_uri_ = std::move(other.redirect_uri_);
    port_ = other.port_;
    state_ = std::move(other.state_);
    code_verifier_ = std::move(other.code_verifier_);
    socket_ = std::move(other.socket_);
  }
  return *this;
}

CallbackListener::~CallbackListener() { close(); }

void CallbackListener::close() {
  socket_.close();
  state_.wipe();
  code_verifier_.wipe();
}

Result<CallbackListener> bind_oauth_callback(const Provider& provider) {
  VANTOR_TRY_VOID(require_lumwing_provider(provider));
  CallbackListener listener;
  listener.provider_ = provider;
  auto socket = platform::LoopbackListener::bind(0);
  if (!socket) return fail(std::string(kCannotOpenCallback));
  listener.socket_ = std::move(*socket);
  listener.port_ = listener.socket_.port();
  listener.redirect_uri_ = fmt::format("http://127.0.0.1:{}{}", listener.port_, kCallbackPath);
  VANTOR_TRY(listener.state_, random_url_token());
  VANTOR_TRY(listener.code_verifier_, random_url_token());
  return listener;
}

std::string build_authorization_url(const CallbackListener& listener) {
  records::SecretString url;
  url.append(listener.provider().url);
  url.append("oauth/authorize");
  const std::string challenge = pkce_code_challenge(listener.code_verifier().reveal());
  const std::pair<std::string_view, std::string_view> parameters[] = {
      {"response_type", "code"},
      {"client_id", kOAuthClientId},
      {"redirect_uri", listener.redirect_uri()},
      {"scope", kOAuthScope},
      {"state", listener.state().reveal()},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
  };
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    url.append(separator);
    separator = '&';
    download::append_form_urlencoded(url, name);
    url.append('=');
    download::append_form_urlencoded(url, value);
  }
  return url.reveal();
}

void write_callback_page(platform::TcpConnection& connection, int status, std::string_view title,
                         std::string_view text) {
  std::string page;
  page.append(kPageStart).append(title).append(kPageStyle).append(title);
  page.append("</h1><p>").append(text).append("</p></html>");
  std::string reply = fmt::format(
      "HTTP/1.1 {} Result\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
      "{}\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: {}\r\nX-Content-Type-Options: nosniff\r\nConnection: "
      "close\r\n\r\n",
      status, page.size(), kContentSecurityPolicy);
  reply += page;
  (void)connection.write_all(reply);
}

Result<PendingSignInSlot> await_oauth_callback(const AccountEnvironment& env,
                                               CallbackListener& listener,
                                               const CancelFlag& cancel,
                                               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  records::SecretString code;
  while (true) {
    if (cancel.is_cancelled()) return fail(std::string(kSignInCancelled));
    if (Clock::now() >= deadline) return fail(std::string(kSignInTimedOut));
    auto accepted = listener.socket().accept(std::chrono::milliseconds(kAcceptPollMs));
    if (!accepted) {
      // Transient on Linux: a connection that went away before it was taken, a signal, or
      // no descriptor free for a moment.
      if (accepted.error().kind == platform::LoopbackListener::AcceptFailure::Transient) continue;
      if (accepted.error().kind == platform::LoopbackListener::AcceptFailure::Exhausted) {
        std::this_thread::sleep_for(kDescriptorPause);
        continue;
      }
      return fail(std::string(kCallbackStopped));
    }
    if (!*accepted) continue;
    if (!(*accepted)->loopback_peer) continue;
    platform::TcpConnection& connection = (*accepted)->connection;
    std::optional<records::SecretString> head = read_request_head(connection, cancel);
    CheckedCallback checked =
        head ? check_request(head->reveal(), listener) : CheckedCallback{};
    if (head) head->wipe();
    if (checked.verdict == Verdict::Refused) {
      write_callback_page(connection, 400, kRefusedTitle, kRefusedText);
      continue;
    }
    if (checked.verdict == Verdict::Declined) {
      write_callback_page(connection, 200, kDeclinedTitle, kDeclinedText);
      return fail(std::string(kDeclinedInBrowser));
    }
    write_callback_page(connection, 200, kAcceptedTitle, kAcceptedText);
    code = std::move(checked.code);
    break;
  }
  const Provider provider = listener.provider();
  const std::string redirect_uri = listener.redirect_uri();
  records::SecretString verifier = listener.code_verifier();
  listener.close();
  if (cancel.is_cancelled()) return fail(std::string(kSignInCancelled));
  const FormField fields[] = {
      {"grant_type", "authorization_code"}, {"client_id", kOAuthClientId},
      {"code", code.reveal()},              {"code_verifier", verifier.reveal()},
      {"redirect_uri", redirect_uri},
  };
  auto response = post_oauth_form(env, provider, "oauth/token", fields);
  code.wipe();
  verifier.wipe();
  if (!response) return fail(std::move(response.error()));
  VANTOR_TRY(TokenAnswer answer, parse_token_response(env, *response));
  PendingSignInSlot slot(env, PendingSignIn{provider, std::move(answer.profile),
                                            std::move(answer.tokens)});
  // Released here, the new grant is revoked in the background.
  if (cancel.is_cancelled()) return fail(std::string(kSignInCancelled));
  return slot;
}

void browser_sign_in_worker(const AccountEnvironment& env, const CancelFlag& cancel,
                            const BrowserSignInReports& reports) {
  auto run = [&]() -> Result<PendingSignInSlot> {
    const Provider provider = lumwing_provider();
    VANTOR_TRY_VOID(discover_oauth_server(env, provider));
    VANTOR_TRY(CallbackListener listener, bind_oauth_callback(provider));
    if (cancel.is_cancelled()) return fail(std::string(kSignInCancelled));
    reports.url(build_authorization_url(listener));
    return await_oauth_callback(env, listener, cancel, kBrowserSignInLimit);
  };
  reports.outcome(run());
}

}  // namespace vantor::game::accounts
