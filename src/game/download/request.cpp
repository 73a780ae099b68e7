/*
 * Sends a GET until it yields a usable response or its attempts run out, and reads documents into
 * memory under a size cap. A request's outcome goes to judge_response or judge_failure, which
 * decide without waiting or sending; send_with_retry then acts on the verdict. That split lets a
 * driver with timers of its own follow the same policy. Waits pass through one process-wide
 * replacement slot guarded by a mutex.
 */
#include "game/download/request.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace vantor::game::download {

namespace {

// Bounds how long a cancellation can go unnoticed during a wait.
constexpr std::chrono::milliseconds kSleepSlice{100};
constexpr size_t kReadChunk = 64 * 1024;

std::mutex& retry_wait_mutex() {
  static std::mutex m;
  return m;
}
detail::RetryWait& retry_wait_override() {
  static detail::RetryWait wait;
  return wait;
}

bool is_retryable_status(int status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// 2^attempt seconds, without an upper bound (attempts never exceed 10).
uint64_t backoff_seconds(uint32_t attempt) {
  // A shift by 64 would be undefined, hence the cap. Attempt 0 gives 1 and attempt 3 gives 8.
  return uint64_t{1} << std::min<uint32_t>(attempt, 63);
}

}  // namespace

namespace detail {
ScopedRetryWait::ScopedRetryWait(RetryWait wait) {
  std::lock_guard lock(retry_wait_mutex());
  retry_wait_override() = std::move(wait);
}
// Clears the slot instead of putting an earlier replacement back, so scopes must not overlap.
ScopedRetryWait::~ScopedRetryWait() {
  std::lock_guard lock(retry_wait_mutex());
  retry_wait_override() = nullptr;
}
bool retry_wait_replaced() {
  std::lock_guard lock(retry_wait_mutex());
  return static_cast<bool>(retry_wait_override());
}
Status retry_wait(const DownloadClient& client, uint64_t seconds) {
  RetryWait wait;
  {
    std::lock_guard lock(retry_wait_mutex());
    // Copied under the lock and called after its release: a wait can last seconds, and a
    // replacement may itself look at the slot.
    wait = retry_wait_override();
  }
  if (wait) return wait(client, seconds);
  return cancellable_sleep(client, seconds);
}
}  // namespace detail

std::string http_status_text(int status) {
  auto reason = http_reason_phrase(status);
  return fmt::format("{} {}", status, reason ? *reason : "<unknown status code>");
}

std::optional<uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // Spaces and bytes above 0x7E end here; a tab passes and then fails the digit loop.
    if (!(u == '\t' || (u >= 0x21 && u <= 0x7E))) return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: after 1844674407370955161 a final 5 still fits,
    // while a 6 gives none.
    if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

Status cancellable_sleep(const DownloadClient& client, uint64_t seconds) {
  // Succeeds even when the flag is set; send_with_retry looks at the flag before its next request.
  if (seconds == 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const auto wanted = std::chrono::seconds(seconds);
  while (true) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= wanted) return {};
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    const auto remaining = wanted - elapsed;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(remaining, kSleepSlice));
  }
}

Result<HttpResponse> send_with_retry(const DownloadClient& client, std::string_view url) {
  return send_with_retry(client, url, RequestLimits{});
}

namespace detail {

AttemptVerdict judge_response(const DownloadClient& client, std::string_view url, int status,
                              std::optional<std::string_view> retry_after, uint32_t attempt) {
  if (status >= 200 && status <= 299) return {};
  AttemptVerdict verdict;
  verdict.error = ErrorChain::of_kind(
      ErrorKind::Http, fmt::format("HTTP {}: {}", http_status_text(status), url_for_display(url)));
  // `attempt` counts from 0: with 3 attempts, a 503 at 0 or 1 is retried and at 2 is final.
  if (!is_retryable_status(status) || attempt + 1 >= client.attempts) return verdict;
  uint64_t wait = backoff_seconds(attempt);
  if (retry_after) {
    if (auto seconds = parse_retry_after(*retry_after)) wait = *seconds;
  }
  // Caps the doubling as well as the server's wish: attempt 5 computes 32 and waits 30.
  // judge_failure leaves its doubling uncapped.
  verdict.retry_after = std::min(wait, kMaxRetryAfterSeconds);
  return verdict;
}

AttemptVerdict judge_failure(const DownloadClient& client, std::string_view url, ErrorChain error,
                             uint32_t attempt) {
  AttemptVerdict verdict;
  if (error.is_cancelled()) {
    verdict.error = ErrorChain::cancelled();
    return verdict;
  }
  // A server that sent too little too slowly would only hold the next attempt as long.
  const bool too_slow = is_below_least_rate(error);
  // The least-rate test has to come before this line, which moves the error away.
  verdict.error = std::move(error).context(fmt::format("Download {}", url_for_display(url)));
  if (attempt + 1 >= client.attempts || verdict.error->is_permanent() || too_slow) return verdict;
  verdict.retry_after = backoff_seconds(attempt);
  return verdict;
}

}  // namespace detail

Result<HttpResponse> send_with_retry(const DownloadClient& client, std::string_view url,
                                     const RequestLimits& limits) {
  if (client.attempts == 0) return fail(fmt::format("Request failed: {}", url_for_display(url)));
  // The loop has no bound of its own: both judges withhold retry_after once attempt + 1 reaches
  // client.attempts, and that ends it.
  for (uint32_t attempt = 0;; ++attempt) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    auto response = client.http->get(url, client.cancel, limits);
    detail::AttemptVerdict verdict =
        response ? detail::judge_response(client, url, response->status(),
                                          response->header("retry-after"), attempt)
                 : detail::judge_failure(client, url, std::move(response.error()), attempt);
    if (!verdict.error) return std::move(*response);
    if (!verdict.retry_after) return fail(std::move(*verdict.error));
    // Let the connection go before waiting.
    if (response) {
      HttpResponse dropped = std::move(*response);
    }
    VANTOR_TRY_VOID(detail::retry_wait(client, *verdict.retry_after));
  }
}

Result<std::string> fetch_bytes_limited(const DownloadClient& client, std::string_view url) {
  const std::string shown = url_for_display(url);
  // The cap is no expected size: a document of unknown size ends at the request time-out.
  VANTOR_TRY(HttpResponse response, send_with_retry(client, url));
  std::string body;
  while (body.size() <= kMetadataLimit) {
    // Leaves room for one byte over the cap, which tells a document of exactly 32 MiB from a
    // longer one. The loop condition keeps this at 1 or more.
    const size_t room = static_cast<size_t>(kMetadataLimit + 1 - body.size());
    const size_t want = std::min(room, kReadChunk);
    const size_t old_size = body.size();
    body.resize(old_size + want);
    auto n = response.read(std::span<char>(body.data() + old_size, want));
    if (!n) {
      // With the flag set, whatever error the read gave is reported as a cancellation.
      if (n.error().is_cancelled() || (client.cancel && client.cancel->is_cancelled()))
        return fail_cancelled();
      return fail(std::move(n.error()).context(fmt::format("Read {}", shown)));
    }
    body.resize(old_size + *n);
    if (*n == 0) break;
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
  }
  // The end of the body leaves the loop before the check inside it.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  if (body.size() > kMetadataLimit) return fail(fmt::format("Metadata exceeds 32 MiB: {}", shown));
  return body;
}

}  // namespace vantor::game::download
