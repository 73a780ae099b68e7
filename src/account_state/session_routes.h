#pragma once

// What the local session server answers: the routes below its random root path, the join
// with the real access token, the relayed lookups and the checked textures.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "account_state/session_account.h"
#include "account_state/session_request.h"
#include "core/error_chain.h"
#include "records/secret_string.h"

namespace vantor::account_state {

// Replies of the service (JSON lookups) are read up to this size.
inline constexpr size_t kUpstreamJsonLimit = 1024 * 1024;
inline constexpr size_t kTextureBodyLimit = 1024 * 1024;
inline constexpr size_t kMinTextureBytes = 8;
inline constexpr size_t kBulkLookupNames = 100;
inline constexpr size_t kPlayerNameMax = 16;
inline constexpr size_t kTextureNameMax = 128;
inline constexpr size_t kServerIdDigitsMax = 40;
// Decoded hasJoined values must be shorter than this.
inline constexpr size_t kHasJoinedValueLimit = 256;

inline constexpr std::string_view kInvalidTextureName = "Invalid texture name";
inline constexpr std::string_view kTextureUnavailable = "Texture is unavailable";
inline constexpr std::string_view kInvalidTextureResponse = "Invalid texture response";
inline constexpr std::string_view kTextureChecksumMismatch = "Texture checksum mismatch";
inline constexpr std::string_view kTextureDimensions = "Unsupported Lumwing texture dimensions";
inline constexpr std::string_view kTextureHeaderUnreadable = "Unreadable texture header";
inline constexpr std::string_view kAccountUnavailable = "Account unavailable";
inline constexpr std::string_view kUpstreamStatus = "The account server refused the lookup";
inline constexpr std::string_view kUpstreamTooLarge = "The account server returned too much data.";
inline constexpr std::string_view kRelaySlotsTaken = "Every relay to the account server is in use";

// Shared by the accept loop and every connection; the local token is wiped on release.
struct SessionServerState {
  std::string profile_id;
  records::SecretString local_token;
  JoinTokenSource join_token;
  std::shared_ptr<SessionUpstream> upstream;
  // Set when the server stops; every upstream request carries it.
  SharedCancelFlag stop = make_cancel_flag();
  // Requests to the service under way, and how many may be (one connection slot fewer).
  std::atomic<size_t> relays{0};
  size_t relay_slots = 1;

  SessionServerState() = default;
  SessionServerState(const SessionServerState&) = delete;
  SessionServerState& operator=(const SessionServerState&) = delete;
  ~SessionServerState();
};

enum class TextureKind : uint8_t { Texture, DefaultCapes };

// Routing of one whole request; never fails (errors become their replies).
SessionReply answer_session_request(const SessionRequest& request, std::string_view root_path,
                                    std::string_view discovery, SessionServerState& state);

Result<SessionReply> route_session_endpoint(std::string_view method, std::string_view path,
                                            const records::SecretString& body,
                                            SessionServerState& state);
Result<SessionReply> forward_session_lookup(SessionServerState& state,
                                            std::string_view relative_path);
Result<std::string> serve_texture(SessionServerState& state, TextureKind kind,
                                  std::string_view name);
SessionReply service_unavailable_reply();

// An optional leading "-" and 1 to 40 hexadecimal digits of either case.
bool is_valid_server_id(std::string_view id);
// 1 to 16 ASCII letters, digits or "_".
bool is_valid_player_name(std::string_view name);

}  // namespace vantor::account_state
