#pragma once

// How the local session server reaches the Lumwing service: one request to a path relative
// to the service base address, through the account-service client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "records/secret_string.h"

namespace vantor::account_state {

// What a relay to the service must keep up: this average rate over the window, and the whole
// request within the server's relay deadline (SessionServerLimits).
inline constexpr uint64_t kRelayLeastBytesPerSecond = 4096;
inline constexpr std::chrono::milliseconds kRelayLeastRateWindow{10000};

enum class UpstreamMethod : uint8_t { Get, Post };

struct UpstreamRequest {
  UpstreamMethod method = UpstreamMethod::Get;
  // Joined to the service base address; empty is the base address itself.
  std::string relative_path;
  // POST only: compact JSON sent as "application/json".
  std::string_view json_body;
  // Replaces the client's default Accept header when not empty.
  std::string_view accept;
  // At most this many body bytes plus one are read, so the caller can tell an oversized body
  // apart; 0 reads nothing.
  size_t body_limit = 0;
  // Set when the server stops, so that a slow service never holds its release.
  SharedCancelFlag cancel;
};

inline UpstreamRequest upstream_get(std::string relative_path, size_t body_limit,
                                    SharedCancelFlag cancel, std::string_view accept = {}) {
  UpstreamRequest request;
  request.relative_path = std::move(relative_path);
  request.body_limit = body_limit;
  request.cancel = std::move(cancel);
  request.accept = accept;
  return request;
}

inline UpstreamRequest upstream_post(std::string relative_path, std::string_view json_body,
                                     size_t body_limit, SharedCancelFlag cancel) {
  UpstreamRequest request;
  request.method = UpstreamMethod::Post;
  request.relative_path = std::move(relative_path);
  request.json_body = json_body;
  request.body_limit = body_limit;
  request.cancel = std::move(cancel);
  return request;
}

struct UpstreamReply {
  int status = 0;
  // Wiped on release: a service answer may carry account data.
  records::SecretString body;
};

class SessionUpstream {
 public:
  virtual ~SessionUpstream() = default;
  // A transport failure or an unreadable body is an error; every status is a reply.
  virtual Result<UpstreamReply> send(const UpstreamRequest& request) = 0;
};

// Requests through the account-service client to paths of `provider`, each held to the relay's
// least rate and to `deadline` as a whole.
std::shared_ptr<SessionUpstream> account_upstream(const game::accounts::AccountEnvironment& env,
                                                  const game::accounts::Provider& provider,
                                                  std::chrono::milliseconds deadline);

}  // namespace vantor::account_state
