/*
 * Answers the account service's routes from state kept in the test process, through handlers the
 * constructor registers before the server starts. A handler first records the request, then offers
 * it to answer_override, and falls back to the route's own logic when no replacement is set. Tests
 * and server threads share the codes, tokens and metadata variant under mutex_, which is not
 * recursive, so handlers lock it after those two steps. In a sign-in, authorize stores a code with
 * its challenge and redirect address, and the token route redeems it for a new refresh token.
 */
#include "support/fake_lumwing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/loopback_tcp.h"

namespace vantor::test {

namespace {

// Collects bits in `buffer` and emits a character per six. Old high bits stay in `buffer`, but the
// mask with 63 drops them. The single byte 0xFF gives 63, '_', and leaves two bits.
std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  // Left-over bits are filled up with zeros on the right and no '=' follows: the two bits left of
  // 0xFF become 48, 'w', so the result is "_w".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// Splits before decoding, so an encoded '&' or '=' inside a value does not cut it. A piece without
// '=' becomes a name with an empty value, and empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  httplib::Params params;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string piece = body.substr(start, end - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string name = piece.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
      out.emplace_back(httplib::detail::decode_url(name, true),
                       httplib::detail::decode_url(value, true));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

// 32 bytes are 256 bits: 42 full characters and one for the last four bits, 43 in all.
std::string random_canonical_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return base64url(bytes, sizeof bytes);
}

// Encodes the raw digest, not its hexadecimal text, as PKCE's S256 method computes a challenge
// from a verifier.
std::string base64url_sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url(digest, length);
}

// The first field of that name counts. A missing field reads the same as an empty one, so callers
// that compare must rule out empty expected values.
std::string FakeLumwing::Request::field(const std::string& name) const {
  for (const auto& [key, value] : form)
    if (key == name) return value;
  return {};
}

FakeLumwing::FakeLumwing() {
  auto& server = https_.server();
  server.Get("/.well-known/oauth-authorization-server",
             [this](const httplib::Request& req, httplib::Response& res) {
               record(req);
               if (answer_override(req.path, res)) return;
               std::lock_guard lock(mutex_);
               const std::string issuer = kLumwingIssuer;
               std::string token = issuer + "/oauth/token";
               if (metadata_ == Metadata::ChangedTokenEndpoint) token = issuer + "/v2/token";
               std::string body = "{\"issuer\":\"" +
                                  (metadata_ == Metadata::WrongIssuer ? issuer + "/" : issuer) +
                                  "\",\"authorization_endpoint\":\"" + issuer +
                                  "/oauth/authorize\",\"token_endpoint\":\"" + token +
                                  "\",\"revocation_endpoint\":\"" + issuer + "/oauth/revoke\"," +
                                  "\"authorization_response_iss_parameter_supported\":" +
                                  (metadata_ == Metadata::NoIssParameter ? "false" : "true") +
                                  ",\"code_challenge_methods_supported\":[\"plain\"" +
                                  (metadata_ == Metadata::NoS256 ? "" : ",\"S256\"") + "]}";
               res.set_content(body, "application/json");
             });
  server.Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (answer_override(req.path, res)) return;
    auto form = parse_form(req.body);
    Request parsed{req.method, req.path, req.body, form};
    // Taken only now because record and answer_override lock mutex_ themselves.
    std::lock_guard lock(mutex_);
    const std::string grant = parsed.field("grant_type");
    bool valid = parsed.field("client_id") == "vantor";
    if (grant == "authorization_code") {
      auto it = codes_.find(parsed.field("code"));
      valid = valid && it != codes_.end() &&
              it->second.challenge == base64url_sha256(parsed.field("code_verifier")) &&
              it->second.redirect_uri == parsed.field("redirect_uri");
      // A known code is spent by its first use even when the check failed, so a second try with
      // the right verifier also gets invalid_grant.
      if (it != codes_.end()) codes_.erase(it);
    } else if (grant == "refresh_token") {
      // Without the empty check, a request with no refresh_token field would match before any
      // token was issued.
      valid = valid && !refresh_.empty() && parsed.field("refresh_token") == refresh_;
    } else {
      valid = false;
    }
    if (!valid) {
      res.status = 400;
      res.set_content("{\"error\":\"invalid_grant\"}", "application/json");
      return;
    }
    // This replaces refresh_, so the token just presented is refused next time.
    res.set_content(token_answer_locked(), "application/json");
  });
  server.Post("/oauth/revoke", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (answer_override(req.path, res)) return;
    res.set_content("", "application/json");
  });
  // The root metadata document the game's agent is started with.
  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (answer_override(req.path, res)) return;
    res.set_content(R"({"meta":{"serverName":"Lumwing"},"skinDomains":["lumwing.net"],)"
                    R"("signaturePublickey":"-----BEGIN PUBLIC KEY-----\nAA==\n-----END PUBLIC KEY-----"})",
                    "application/json");
  });
  for (const char* path : {"/authserver/refresh", "/authserver/invalidate"}) {
    server.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (answer_override(req.path, res)) return;
      res.status = 204;
    });
  }
}

// Stopping here joins the server thread while the state the handlers use still exists; https_ is
// the first member and would otherwise be destroyed after that state.
FakeLumwing::~FakeLumwing() { stop(); }

// Plays the browser without one: reads the sign-in address, registers a code and sends the
// callback as a plain HTTP request. The address must carry redirect_uri, code_challenge and state.
Result<std::string> FakeLumwing::come_back_from_browser(const std::string& url) {
  auto param = [&](const std::string& name) {
    // The leading '&' or '?' keeps a name from matching the tail of a longer one; it and the '='
    // are the 2 added below.
    size_t at = url.find("&" + name + "=");
    if (at == std::string::npos) at = url.find("?" + name + "=");
    const size_t start = at + name.size() + 2;
    return httplib::detail::decode_url(url.substr(start, url.find('&', start) - start), true);
  };
  const std::string redirect = param("redirect_uri");
  const std::string host = redirect.substr(7, redirect.find('/', 7) - 7);
  const std::string code = random_canonical_token();
  // Must come before the callback, since the launcher may redeem the code as soon as it receives
  // it.
  authorize(code, param("code_challenge"), redirect);
  VANTOR_TRY(auto connection, platform::connect_loopback(static_cast<uint16_t>(
                                  std::stoi(host.substr(host.find(':') + 1)))));
  VANTOR_TRY_VOID(connection.write_all("GET /oauth/callback?state=" + param("state") +
                                       "&iss=https%3A%2F%2Faccount.lumwing.net&code=" + code +
                                       " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  char reply[64];
  VANTOR_TRY(const size_t n, connection.read_some(reply));
  if (n == 0) return fail("the launcher's callback sent nothing");
  return std::string(reply, n);
}

void FakeLumwing::start() { https_.start(); }
void FakeLumwing::stop() { https_.stop(); }

void FakeLumwing::set_metadata(Metadata metadata) {
  std::lock_guard lock(mutex_);
  metadata_ = metadata;
}

void FakeLumwing::set_answer(const std::string& path, std::optional<Answer> answer) {
  std::lock_guard lock(mutex_);
  if (answer)
    answers_[path] = std::move(*answer);
  else
    answers_.erase(path);
}

void FakeLumwing::authorize(const std::string& code, const std::string& code_challenge,
                            const std::string& redirect_uri) {
  std::lock_guard lock(mutex_);
  codes_[code] = Authorization{code_challenge, redirect_uri};
}

// Replaces the token from any earlier answer, which the token route then refuses.
std::string FakeLumwing::issue_refresh_token() {
  std::lock_guard lock(mutex_);
  refresh_ = random_canonical_token();
  return refresh_;
}

void FakeLumwing::set_player_name(const std::string& name) {
  std::lock_guard lock(mutex_);
  player_name_ = name;
}

std::string FakeLumwing::token_answer() {
  std::lock_guard lock(mutex_);
  return token_answer_locked();
}

// The caller holds mutex_. The running number makes access tokens tell their order: the first
// starts with "access.1.", the second with "access.2.". The player name goes into the JSON
// unescaped, so it must need no escaping.
std::string FakeLumwing::token_answer_locked() {
  refresh_ = random_canonical_token();
  access_ = "access." + std::to_string(++issued_) + "." + random_canonical_token();
  return "{\"token_type\":\"Bearer\",\"scope\":\"minecraft\",\"expires_in\":900,"
         "\"refresh_expires_in\":604800,\"access_token\":\"" +
         access_ + "\",\"refresh_token\":\"" + refresh_ + "\",\"client_token\":\"" +
         kFakeClientToken + "\",\"profile\":{\"id\":\"01234567-89ab-cdef-0123-456789abcdef\","
         "\"name\":\"" + player_name_ + "\"}}";
}

std::vector<FakeLumwing::Request> FakeLumwing::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeLumwing::paths() const {
  std::vector<std::string> out;
  // Works on the copy that requests() makes under the lock, so no lock is taken here.
  for (const auto& r : requests()) out.push_back(r.path);
  return out;
}

std::string FakeLumwing::current_refresh_token() const {
  std::lock_guard lock(mutex_);
  return refresh_;
}

std::string FakeLumwing::last_access_token() const {
  std::lock_guard lock(mutex_);
  return access_;
}

void FakeLumwing::record(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  requests_.push_back(Request{req.method, req.path, req.body, parse_form(req.body)});
}

// Returns true when a replacement was sent. It stays in force for later requests until set_answer
// changes it.
bool FakeLumwing::answer_override(const std::string& path, httplib::Response& res) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(path);
    if (it == answers_.end()) return false;
    // Copied so that the lock is released before `hold` blocks; other requests and the test's own
    // calls go on meanwhile, and a later set_answer does not alter this answer.
    answer = it->second;
  }
  if (answer.hold) answer.hold();
  res.status = answer.status;
  if (answer.drop) {
    // A provider that fails at once makes the server end the chunked body without its closing
    // chunk.
    res.set_chunked_content_provider("application/json",
                                     [](size_t, httplib::DataSink&) { return false; });
  } else {
    res.set_content(answer.body, "application/json");
  }
  return true;
}

}  // namespace vantor::test
