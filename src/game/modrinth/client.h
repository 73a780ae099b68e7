#pragma once

// The one path every Modrinth request takes: process-wide spacing, the service's rate-limit
// headers, retries of transient failures, bounded reads and a short-lived answer cache.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "records/json.h"

namespace vantor::game::modrinth {

inline constexpr std::string_view kModrinthApiBase = "https://api.modrinth.com/v2/";

inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(8);
inline constexpr std::chrono::milliseconds kTotalTimeout = std::chrono::seconds(30);
inline constexpr size_t kMaxRedirects = 2;
inline constexpr int kAttempts = 3;
inline constexpr std::chrono::milliseconds kBackoffStep{250};
inline constexpr std::chrono::milliseconds kRequestSpacing{200};
inline constexpr std::chrono::seconds kLongestWait{30};
inline constexpr std::chrono::milliseconds kSleepSlice{50};
inline constexpr size_t kSuccessBodyLimit = 8u * 1024 * 1024;
inline constexpr size_t kErrorBodyLimit = 4096;
inline constexpr size_t kReadChunk = 16u * 1024;
inline constexpr std::chrono::seconds kCacheLifetime{60};
inline constexpr size_t kCacheEntryLimit = 128;
inline constexpr size_t kCacheByteLimit = 16u * 1024 * 1024;
inline constexpr double kMaxRateLimitSeconds = 86400;

using Instant = std::chrono::steady_clock::time_point;

struct CachedResponse {
  std::string body;
  Instant stored_at;
};

// Shared by every Modrinth request of the process. Its mutex is held only for short steps,
// never across I/O or sleeps; once a holder throws, the state is unusable for good.
struct ModrinthRequestState {
  explicit ModrinthRequestState(Instant created) : next_slot(created) {}

  std::mutex mutex;
  bool unusable = false;
  std::map<std::string, CachedResponse> cache;
  size_t cache_bytes = 0;
  std::optional<Instant> blocked_until;
  Instant next_slot;

  // Runs f under the mutex; false when the state is (or becomes, because f threw) unusable.
  template <class F>
  bool locked(F&& f) {
    std::lock_guard lock(mutex);
    if (unusable) return false;
    try {
      f();
      return true;
    } catch (...) {
      unusable = true;
      return false;
    }
  }
};

// How a client tells time and waits; tests give their own.
struct ModrinthClock {
  std::function<Instant()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// TEST ONLY: nothing in the launcher sets these.
struct ModrinthClientOptions {
  download::HttpTestOptions http;
  // A state of the test's own instead of the process's.
  std::shared_ptr<ModrinthRequestState> state;
  std::optional<ModrinthClock> clock;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
};

// The Modrinth client of one operation, owned by its worker.
struct ModrinthClient {
  SharedCancelFlag cancel;
  std::shared_ptr<ModrinthRequestState> state;
  std::shared_ptr<const download::HttpClient> web_client;
  ModrinthClock clock;
};

// The process's request state, made on first use.
std::shared_ptr<ModrinthRequestState> shared_modrinth_request_state();

Result<ModrinthClient> create_modrinth_client(SharedCancelFlag cancel,
                                              const ModrinthClientOptions& options = {});

// The redirect rule: https on the API host, default port, no credentials, at most 2 hops.
download::RedirectRule modrinth_redirect_rule();

// A URL under the API base with each segment encoded as one path segment.
Result<download::Url> modrinth_api_url(const std::vector<std::string>& segments);

Status acquire_modrinth_slot(ModrinthClient& client);

// The wait the answer asks for in whole seconds, recorded as a block in the shared state.
std::optional<uint64_t> parse_rate_limit_headers(ModrinthClient& client,
                                                 const download::HttpResponse& response);

Status sleep_cancellable(ModrinthClient& client, std::chrono::milliseconds duration);

Result<std::string> read_limited_body(ModrinthClient& client, download::HttpResponse& response,
                                      size_t limit);

// "GET URL " or "POST URL BODY".
std::string modrinth_request_key(std::string_view method, std::string_view url,
                                 const std::optional<std::string>& body);

namespace detail {
// Sends one request along the path; `parse` reads a body (cached or fresh) and fails with
// the reader's error. The contexts of the path are added here.
Status send_modrinth_request(ModrinthClient& client, std::string_view method,
                             const download::Url& url, const std::optional<std::string>& body,
                             const std::function<Status(std::string_view)>& parse);
}  // namespace detail

// One request: GET without body, or POST with a compact JSON body; the answer read as T.
template <class T>
Result<T> send_modrinth_request(ModrinthClient& client, std::string_view method,
                                const download::Url& url,
                                const std::optional<std::string>& body = std::nullopt) {
  std::optional<T> value;
  VANTOR_TRY_VOID(detail::send_modrinth_request(
      client, method, url, body, [&value](std::string_view bytes) -> Status {
        auto parsed = records::read_json_document<T>(bytes);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        value = std::move(*parsed);
        return {};
      }));
  return std::move(*value);
}

}  // namespace vantor::game::modrinth
