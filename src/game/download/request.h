#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/download/network_settings.h"
#include "records/json_mapping.h"

namespace vantor::game::download {

// A document fetched into memory may hold at most this many bytes.
inline constexpr uint64_t kMetadataLimit = 32ull * 1024 * 1024;
// The longest wait a server's retry-after can ask for.
inline constexpr uint64_t kMaxRetryAfterSeconds = 30;

// One GET with the client's retry policy: at most `attempts` requests; transport failures
// wait 1, 2, 4 ... seconds; 408, 429 and 5xx are retried after retry-after (at most 30 s) or
// the same doubling; the last attempt's error is the result. The body is not read.
// A refusal that cannot change (a certificate, a refused redirect), and a server that fell
// below the least rate, are returned after one request. Messages show the URL without its
// user information.
Result<HttpResponse> send_with_retry(const DownloadClient& client, std::string_view url);
// The same, with what the caller knows about the body (its expected size lengthens each
// request's deadline).
Result<HttpResponse> send_with_retry(const DownloadClient& client, std::string_view url,
                                     const RequestLimits& limits);

// Waits whole seconds in slices of at most 100 ms, ending early with "Operation cancelled".
Status cancellable_sleep(const DownloadClient& client, uint64_t seconds);

// The body of a document, at most 32 MiB whatever Content-Length says.
Result<std::string> fetch_bytes_limited(const DownloadClient& client, std::string_view url);

// A fetch_bytes_limited document read as one JSON document into T (a record, a generic
// records::JsonValue, a list ...); a reading failure is "Parse JSON from {}" (the URL) over
// the reader's message.
template <class T>
Result<T> fetch_json(const DownloadClient& client, std::string_view url) {
  VANTOR_TRY(std::string bytes, fetch_bytes_limited(client, url));
  auto value = records::read_json_document<T>(bytes);
  if (!value)
    return fail(
        std::move(value.error()).context(fmt::format("Parse JSON from {}", url_for_display(url))));
  return value;
}

// "404 Not Found", or "599 <unknown status code>".
std::string http_status_text(int status);

// A retry-after value in whole seconds: only visible ASCII and tabs, the whole text a decimal
// number with an optional leading "+". A date form or anything else gives none.
std::optional<uint64_t> parse_retry_after(std::string_view value);

namespace detail {
// TEST ONLY: replaces the waits between attempts (of requests and of file downloads), so
// tests see the seconds asked for without spending them.
using RetryWait = std::function<Status(const DownloadClient&, uint64_t seconds)>;
class ScopedRetryWait {
 public:
  explicit ScopedRetryWait(RetryWait wait);
  ~ScopedRetryWait();
  ScopedRetryWait(const ScopedRetryWait&) = delete;
  ScopedRetryWait& operator=(const ScopedRetryWait&) = delete;
};
// cancellable_sleep, unless a test replaced it.
Status retry_wait(const DownloadClient& client, uint64_t seconds);
// True while a test replaced the waits: a caller that waits by a timer of its own then calls
// retry_wait instead.
bool retry_wait_replaced();

// What send_with_retry makes of one request's outcome: nothing for a response it hands back,
// or the error, with the seconds to wait before asking again when it asks again.
struct AttemptVerdict {
  std::optional<ErrorChain> error;
  std::optional<uint64_t> retry_after;
};
// For a request that got a final head with `status`; `attempt` counts from 0.
AttemptVerdict judge_response(const DownloadClient& client, std::string_view url, int status,
                              std::optional<std::string_view> retry_after, uint32_t attempt);
// For a request that failed before its final head.
AttemptVerdict judge_failure(const DownloadClient& client, std::string_view url, ErrorChain error,
                             uint32_t attempt);
}  // namespace detail

}  // namespace vantor::game::download
