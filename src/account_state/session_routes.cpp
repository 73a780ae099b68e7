#include "account_state/session_routes.h"

#include <openssl/crypto.h>

#include <array>
#include <optional>
#include <vector>

#include "core/ascii.h"
#include "core/wipe.h"
#include "game/download/verified_download.h"
#include "records/json.h"
#include "records/json_text.h"
#include "records/json_wipe.h"

namespace vantor::account_state {

namespace {

using records::JsonValue;

constexpr std::string_view kJoinPath = "/sessionserver/session/minecraft/join";
constexpr std::string_view kBulkPath = "/api/profiles/minecraft";
constexpr std::string_view kProfileByIdPrefix = "/sessionserver/session/minecraft/profile/";
constexpr std::string_view kHasJoinedPrefix = "/sessionserver/session/minecraft/hasJoined?";
constexpr std::string_view kProfilesPrefix = "/profiles/";
constexpr std::string_view kUserProfilesPrefix = "/api/users/profiles/minecraft/";
constexpr std::string_view kUpstreamJoin = "sessionserver/session/minecraft/join";
constexpr std::string_view kUpstreamBulk = "api/profiles/minecraft";
constexpr std::string_view kPublicKeys = R"({"profilePropertyKeys":[],"playerCertificateKeys":[]})";
constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                        0x0D, 0x0A, 0x1A, 0x0A};
// Signature, then the IHDR chunk's length, type, width and height.
constexpr size_t kPngDimensionsEnd = 24;
constexpr uint32_t kIhdrLength = 13;
constexpr uint32_t kTextureWidth = 64;
constexpr size_t kProfileIdDigits = 32;
constexpr size_t kTextureDigestDigits = 64;

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Zeros every string of a parsed body, keys included, before the tree is released.
struct TreeWipe {
  JsonValue& value;
  ~TreeWipe() { records::wipe_json_tree(value); }
};
struct StringWipe {
  std::string& text;
  ~StringWipe() { wipe_string(text); }
};

std::string error_body(std::string_view error, std::string_view message) {
  std::string out = "{\"error\":";
  records::append_json_string(out, error);
  out += ",\"errorMessage\":";
  records::append_json_string(out, message);
  out += '}';
  return out;
}

SessionReply json_reply(uint16_t status, std::string body) {
  return SessionReply{status, kJsonType, std::move(body)};
}
SessionReply not_found() { return json_reply(404, "{}"); }
SessionReply forbidden(std::string_view message) {
  return json_reply(403, error_body("ForbiddenOperationException", message));
}

// Every request to the service goes through here. Relays share all connection slots but one,
// so however slowly the service answers, discovery and the local answers still find a slot.
Result<UpstreamReply> send_upstream(SessionServerState& state, const UpstreamRequest& request) {
  size_t held = state.relays.load();
  do {
    if (held >= state.relay_slots) return fail(std::string(kRelaySlotsTaken));
  } while (!state.relays.compare_exchange_weak(held, held + 1));
  struct Release {
    std::atomic<size_t>& relays;
    ~Release() { relays.fetch_sub(1); }
  } release{state.relays};
  return state.upstream->send(request);
}

// The service's JSON answer, bounded before it is parsed.
Result<JsonValue> parse_upstream_json(const UpstreamReply& reply) {
  if (reply.body.size() > kUpstreamJsonLimit) return fail(std::string(kUpstreamTooLarge));
  return records::read_json_value(reply.body.reveal());
}

// A JSON POST whose answer must be a success, read as JSON.
Result<JsonValue> post_lookup(SessionServerState& state, std::string_view body) {
  VANTOR_TRY(UpstreamReply reply,
             send_upstream(state, upstream_post(std::string(kUpstreamBulk), body,
                                                kUpstreamJsonLimit, state.stop)));
  if (reply.status < 200 || reply.status > 299) return fail(std::string(kUpstreamStatus));
  return parse_upstream_json(reply);
}

Result<SessionReply> join(const records::SecretString& body, SessionServerState& state) {
  VANTOR_TRY(JsonValue parsed, records::read_json_value(body.reveal()));
  TreeWipe parsed_wipe{parsed};
  auto* object = parsed.as_object();
  if (!object) return forbidden("Invalid local session");
  const JsonValue* access = object->find("accessToken");
  const JsonValue* profile = object->find("selectedProfile");
  const JsonValue* server = object->find("serverId");
  bool valid = access && access->as_string() &&
               constant_time_equals(*access->as_string(), state.local_token.reveal()) && profile &&
               profile->as_string() && *profile->as_string() == state.profile_id && server &&
               server->as_string() && is_valid_server_id(*server->as_string());
  if (!valid) return forbidden("Invalid local session");

  VANTOR_TRY(std::optional<records::SecretString> token, state.join_token(state.stop));
  if (!token || token->empty()) return forbidden("Sign in to Lumwing again in the launcher");

  // The body is built in one buffer sized up front, so the real token is never left behind
  // in a released allocation.
  std::vector<std::string> members;
  size_t escaped_token = 2;
  for (char c : token->reveal()) escaped_token += (c == '"' || c == '\\') ? 2 : 6;
  size_t total = 2;
  for (const auto& [key, value] : object->members()) {
    std::string part;
    records::append_json_string(part, key);
    part += ':';
    if (key != "accessToken") part += records::write_json_compact(value);
    total += part.size() + 1 + (key == "accessToken" ? escaped_token : 0);
    members.push_back(std::move(part));
  }
  std::string upstream_body;
  StringWipe body_wipe{upstream_body};
  upstream_body.reserve(total);
  upstream_body += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) upstream_body += ',';
    upstream_body += members[i];
    if (object->members()[i].first == "accessToken")
      records::append_json_string(upstream_body, token->reveal());
  }
  upstream_body += '}';

  VANTOR_TRY(UpstreamReply reply,
             send_upstream(
                 state, upstream_post(std::string(kUpstreamJoin), upstream_body, 0, state.stop)));
  if (reply.status >= 200 && reply.status <= 299) return json_reply(204, "");
  if (reply.status == 401 || reply.status == 403) return forbidden("Sign in to Lumwing again");
  return json_reply(503, error_body("ServiceUnavailable", "Lumwing is unavailable"));
}

Result<SessionReply> bulk_lookup(const records::SecretString& body, SessionServerState& state) {
  VANTOR_TRY(JsonValue parsed, records::read_json_value(body.reveal()));
  const auto* names = parsed.as_array();
  if (!names || names->size() > kBulkLookupNames) return not_found();
  for (const auto& name : *names)
    if (!name.as_string() || !is_valid_player_name(*name.as_string())) return not_found();
  VANTOR_TRY(JsonValue answer, post_lookup(state, records::write_json_compact(parsed)));
  return json_reply(200, records::write_json_compact(answer));
}

Result<SessionReply> single_lookup(std::string_view name, SessionServerState& state) {
  records::JsonArray request;
  request.emplace_back(std::string(name));
  VANTOR_TRY(JsonValue answer, post_lookup(state, records::write_json_compact(JsonValue(request))));
  if (const auto* profiles = answer.as_array()) {
    for (const auto& profile : *profiles) {
      if (!profile.as_object()) continue;
      const JsonValue* found = profile.find("name");
      if (found && found->as_string() && ascii_iequals(*found->as_string(), name))
        return json_reply(200, records::write_json_compact(profile));
    }
  }
  return json_reply(204, "");
}

void percent_encode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (is_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The hasJoined query rebuilt from its checked pairs, so no raw text of the peer's reaches
// the service; none when a key or value is refused.
std::optional<std::string> rebuild_has_joined_query(std::string_view query) {
  if (query.find('#') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (key != "username" && key != "serverId" && key != "ip") return std::nullopt;
    if (value.size() >= kHasJoinedValueLimit || has_control(value)) return std::nullopt;
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    percent_encode(out, value);
  }
  return out;
}

std::string_view without_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

uint32_t big_endian_32(std::string_view bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

bool is_valid_texture_name(std::string_view name) {
  if (name.empty() || name.size() > kTextureNameMax) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (!is_alnum(name.front())) return false;
  for (char c : name)
    if (!is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

}  // namespace

bool is_valid_server_id(std::string_view id) {
  if (!id.empty() && id.front() == '-') id.remove_prefix(1);
  return !id.empty() && id.size() <= kServerIdDigitsMax && is_hex_text(id);
}

bool is_valid_player_name(std::string_view name) {
  if (name.empty() || name.size() > kPlayerNameMax) return false;
  for (char c : name)
    if (!is_alnum(c) && c != '_') return false;
  return true;
}

SessionReply service_unavailable_reply() {
  return json_reply(502, error_body("ServiceUnavailable", "Lumwing is unavailable. Try again."));
}

Result<SessionReply> forward_session_lookup(SessionServerState& state,
                                            std::string_view relative_path) {
  VANTOR_TRY(UpstreamReply reply,
             send_upstream(
                 state, upstream_get(std::string(relative_path), kUpstreamJsonLimit, state.stop)));
  if (reply.status == 200) {
    VANTOR_TRY(JsonValue answer, parse_upstream_json(reply));
    return json_reply(200, records::write_json_compact(answer));
  }
  if (reply.status == 204) return json_reply(204, "");
  if (reply.status < 0 || reply.status > UINT16_MAX) return fail(std::string(kUpstreamStatus));
  return json_reply(static_cast<uint16_t>(reply.status), "{}");
}

Result<std::string> serve_texture(SessionServerState& state, TextureKind kind,
                                  std::string_view name) {
  if (!is_valid_texture_name(name)) return fail(std::string(kInvalidTextureName));
  std::string path = kind == TextureKind::Texture ? "texture/" : "default-capes/";
  path += name;
  VANTOR_TRY(
      UpstreamReply reply,
      send_upstream(state, upstream_get(std::move(path), kTextureBodyLimit, state.stop, kPngType)));
  if (reply.status != 200) return fail(std::string(kTextureUnavailable));
  std::string_view bytes = reply.body.reveal();
  if (bytes.size() < kMinTextureBytes || bytes.size() > kTextureBodyLimit ||
      bytes.substr(0, kPngSignature.size()) !=
          std::string_view(reinterpret_cast<const char*>(kPngSignature.data()),
                           kPngSignature.size()))
    return fail(std::string(kInvalidTextureResponse));
  if (kind == TextureKind::Texture && is_hex_text(name, kTextureDigestDigits)) {
    auto digest = game::download::RunningDigest::start(game::download::DigestKind::Sha256);
    game::download::update_digest(digest, std::span(bytes.data(), bytes.size()));
    if (!ascii_iequals(game::download::finish_digest_hex(digest), name))
      return fail(std::string(kTextureChecksumMismatch));
  }
  if (bytes.size() < kPngDimensionsEnd || big_endian_32(bytes, 8) != kIhdrLength ||
      bytes.substr(12, 4) != "IHDR")
    return fail(std::string(kTextureHeaderUnreadable));
  uint32_t width = big_endian_32(bytes, 16);
  uint32_t height = big_endian_32(bytes, 20);
  if (width != kTextureWidth || (height != 64 && height != 32))
    return fail(std::string(kTextureDimensions));
  return std::string(bytes);
}

Result<SessionReply> route_session_endpoint(std::string_view method, std::string_view path,
                                            const records::SecretString& body,
                                            SessionServerState& state) {
  if (method == "POST" && path == kJoinPath) return join(body, state);
  if (method == "POST" && path == kBulkPath) return bulk_lookup(body, state);
  if (method != "GET") return not_found();
  if (path == "/publickeys") return json_reply(200, std::string(kPublicKeys));
  if (path == "/") return forward_session_lookup(state, "");
  for (std::string_view prefix : {kProfilesPrefix, kUserProfilesPrefix}) {
    if (path.starts_with(prefix)) {
      std::string_view name = path.substr(prefix.size());
      if (!is_valid_player_name(name)) return not_found();
      return single_lookup(name, state);
    }
  }
  if (path.starts_with(kProfileByIdPrefix)) {
    std::string_view rest = path.substr(kProfileByIdPrefix.size());
    size_t question = rest.find('?');
    std::string_view id = rest.substr(0, question);
    std::string_view query =
        question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    if (!is_hex_text(id, kProfileIdDigits)) return not_found();
    if (!query.empty() && query != "unsigned=true" && query != "unsigned=false") return not_found();
    return forward_session_lookup(state, without_leading_slashes(path));
  }
  if (path.starts_with(kHasJoinedPrefix)) {
    auto query = rebuild_has_joined_query(path.substr(kHasJoinedPrefix.size()));
    if (!query) return not_found();
    std::string relative(without_leading_slashes(kHasJoinedPrefix));
    relative += *query;
    return forward_session_lookup(state, relative);
  }
  return not_found();
}

SessionReply answer_session_request(const SessionRequest& request, std::string_view root_path,
                                    std::string_view discovery, SessionServerState& state) {
  const std::string& method = request.method;
  std::string_view target = request.target;
  auto texture = [&](TextureKind kind, size_t prefix) {
    auto png = serve_texture(state, kind, target.substr(prefix));
    if (!png) return SessionReply{502, kPngType, std::string()};
    return SessionReply{200, kPngType, std::move(*png)};
  };
  if (method == "GET" && target.starts_with(root_path)) {
    std::string_view rest = target.substr(root_path.size());
    if (rest.starts_with("/textures/"))
      return texture(TextureKind::Texture,
                     root_path.size() + std::string_view("/textures/").size());
    if (rest.starts_with("/capes/"))
      return texture(TextureKind::DefaultCapes,
                     root_path.size() + std::string_view("/capes/").size());
  }
  if (!target.starts_with(root_path)) return not_found();
  std::string_view rest = target.substr(root_path.size());
  if (method == "GET" && rest == "/discovery") return json_reply(200, std::string(discovery));
  auto reply = route_session_endpoint(method, rest, request.body, state);
  if (!reply) return service_unavailable_reply();
  return std::move(*reply);
}

}  // namespace vantor::account_state
