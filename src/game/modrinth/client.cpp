/*
 * Sends Modrinth requests through one path that handles caching, pacing, retries and size limits.
 * A request first looks for a fresh cached body; otherwise it waits for a slot, sends, records any
 * rate limit the answer announces, and then parses, retries or reports the failure. The next free
 * slot, the block time and the cache sit in a request state that several clients may share, and
 * they are touched only inside its locked call. Sleeping and network transfers happen outside that
 * lock. Cancellation is checked between the steps and between slices of a wait.
 */
#include "game/modrinth/client.h"

#include <charconv>
#include <cmath>
#include <thread>

#include "core/text.h"
#include "game/download/network_settings.h"
#include "game/download/request.h"

namespace vantor::game::modrinth {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kCancelledText = "Operation cancelled";
constexpr std::string_view kStateUnavailable = "Modrinth request state unavailable";
constexpr std::string_view kSizeLimit = "Modrinth metadata exceeds size limit";

// A steady clock, so changes to the system time neither stretch nor shorten waits and cache ages.
// Options can supply another clock.
ModrinthClock system_clock() {
  return ModrinthClock{[] { return std::chrono::steady_clock::now(); },
                       [](milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::string retry_in_text(uint64_t seconds) {
  return fmt::format("Modrinth rate limit reached; retry in {} seconds", seconds);
}

// A header value in seconds: printable ASCII or tabs, a finite number from 0 to 86400.
std::optional<double> header_number(std::optional<std::string_view> value) {
  // An absent header and an unusable one both give none, so callers treat a malformed value as if
  // it had not been sent.
  if (!value) return std::nullopt;
  for (char ch : *value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be consumed, so "5s" is refused. from_chars also reads "inf" and "nan",
  // which isfinite rejects. Negative numbers pass here and are left to the caller.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
    return std::nullopt;
  return number;
}

// Rounds up so that a wait never ends early: 1.2 becomes 2. The range check comes before the cast,
// which would be undefined for a negative or oversized value.
std::optional<uint64_t> header_seconds(std::optional<std::string_view> value) {
  auto number = header_number(value);
  if (!number || *number < 0 || *number > kMaxRateLimitSeconds) return std::nullopt;
  return static_cast<uint64_t>(std::ceil(*number));
}

// The optional detail of a refused answer: ": " and the description the service sent.
std::string error_detail(std::string_view body) {
  // A body that is not a JSON object, or has no string description, gives no detail; the caller
  // then reports the status alone.
  auto value = records::read_json_document<records::JsonValue>(body);
  if (!value || !value->as_object()) return {};
  const records::JsonValue* description = value->find("description");
  if (!description || !description->as_string()) return {};
  return ": " + quoted_text(*description->as_string());
}

// Keeps cache_bytes equal to the sum of the stored body sizes: each removal or replacement
// subtracts the old size before the body goes away.
void store_in_cache(ModrinthClient& client, const std::string& key, const std::string& body) {
  ModrinthRequestState& state = *client.state;
  state.locked([&] {
    const Instant now = client.clock.now();
    for (auto it = state.cache.begin(); it != state.cache.end();) {
      // The first comparison keeps entries whose stored time lies ahead of the clock, in line with
      // the lookup in cached_body.
      if (now >= it->second.stored_at && now - it->second.stored_at >= kCacheLifetime) {
        state.cache_bytes -= it->second.body.size();
        it = state.cache.erase(it);
      } else {
        ++it;
      }
    }
    // When the key exists already, its old body is subtracted before being overwritten, so a
    // refresh does not count twice.
    auto [it, inserted] = state.cache.try_emplace(key);
    if (!inserted) state.cache_bytes -= it->second.body.size();
    it->second = CachedResponse{body, now};
    state.cache_bytes += body.size();
    // Evicts the oldest entry until both limits hold. A body larger than the byte limit by itself
    // ends up removed too, leaving the cache empty.
    while (!state.cache.empty() &&
           (state.cache.size() > kCacheEntryLimit || state.cache_bytes > kCacheByteLimit)) {
      auto oldest = state.cache.begin();
      for (auto e = state.cache.begin(); e != state.cache.end(); ++e)
        if (e->second.stored_at < oldest->second.stored_at) oldest = e;
      state.cache_bytes -= oldest->second.body.size();
      state.cache.erase(oldest);
    }
  });
}

// Returns a copy, so the caller can parse it after the lock is released while another thread
// evicts the entry. An expired entry counts as a miss and stays until the next store removes it.
std::optional<std::string> cached_body(ModrinthClient& client, const std::string& key) {
  std::optional<std::string> body;
  ModrinthRequestState& state = *client.state;
  state.locked([&] {
    auto it = state.cache.find(key);
    if (it == state.cache.end()) return;
    const Instant now = client.clock.now();
    // A clock that went backwards cannot age an entry.
    if (now < it->second.stored_at || now - it->second.stored_at < kCacheLifetime)
      body = it->second.body;
  });
  return body;
}

}  // namespace

// Clients created without their own state all get this one, so they share request spacing,
// rate-limit blocks and cached answers across the process.
std::shared_ptr<ModrinthRequestState> shared_modrinth_request_state() {
  static const std::shared_ptr<ModrinthRequestState> state =
      std::make_shared<ModrinthRequestState>(std::chrono::steady_clock::now());
  return state;
}

// Confines redirects to https on the API host, with no explicit port and no credentials in the
// URL. The base is parsed on each call, and a failure to parse it refuses the redirect.
download::RedirectRule modrinth_redirect_rule() {
  return [](const download::Url& target, std::span<const download::Url> visited) -> Status {
    auto base = download::parse_url(kModrinthApiBase);
    if (!base || target.scheme() != "https" || target.host() != base->host() || target.port() ||
        target.has_credentials())
      return fail(ErrorChain::of_kind(ErrorKind::Http, "Refusing a non-Modrinth API redirect"));
    if (visited.size() > kMaxRedirects)
      return fail(ErrorChain::of_kind(ErrorKind::Http, "Too many Modrinth API redirects"));
    return {};
  };
}

Result<ModrinthClient> create_modrinth_client(SharedCancelFlag cancel,
                                              const ModrinthClientOptions& options) {
  // A missing flag is replaced, so the created client has one that is simply not set by the
  // caller.
  if (!cancel) cancel = make_cancel_flag();
  VANTOR_TRY(download::HttpClientBuilder builder, download::build_http_client());
  // The same total limits both the request and each attempt.
  const milliseconds total = options.total_timeout.value_or(kTotalTimeout);
  builder.user_agent(std::string(download::kModrinthUserAgent))
      .connect_timeout(options.connect_timeout.value_or(kConnectTimeout))
      .redirect_rule(modrinth_redirect_rule())
      .request_timeout(total)
      .attempt_deadline(total);
  auto http = builder.build(options.http);
  if (!http) return fail(std::move(http.error()).context("Create Modrinth client"));
  ModrinthClient client;
  client.cancel = std::move(cancel);
  // The supplied state is used as it is, which keeps its pacing and cache apart from the shared
  // one.
  client.state = options.state ? options.state : shared_modrinth_request_state();
  client.web_client = std::move(*http);
  client.clock = options.clock.value_or(system_clock());
  return client;
}

Result<download::Url> modrinth_api_url(const std::vector<std::string>& segments) {
  auto base = download::parse_url(kModrinthApiBase);
  if (!base || base->has_opaque_path()) return fail("Invalid API URL");
  std::string text = fmt::format("{}://{}", base->scheme(), base->host());
  if (base->port()) text += fmt::format(":{}", *base->port());
  std::vector<std::string> path = base->path_segments();
  // A base path ending in a slash has an empty last segment; dropping it avoids a double slash
  // before the appended segments.
  if (!path.empty() && path.back().empty()) path.pop_back();
  // Appended piece by piece: g++ 12 reports a false -Wrestrict on "/" + string.
  for (const auto& segment : path) {
    text += '/';
    text += segment;
  }
  // Only the caller's segments are encoded, so a slash inside one does not start a new path level.
  // The base segments come from a parsed URL and are copied unchanged.
  for (const auto& segment : segments) {
    text += '/';
    text += download::encode_path_segment(segment);
  }
  auto url = download::parse_url(text);
  if (!url) return fail("Invalid API URL");
  return url;
}

// Sleeps in slices of at most kSleepSlice, which bounds how long a cancellation can go unnoticed.
// The clock is read again after each slice, so oversleeping shortens the rest.
Status sleep_cancellable(ModrinthClient& client, milliseconds duration) {
  const Instant deadline = client.clock.now() + duration;
  for (Instant now = client.clock.now(); now < deadline; now = client.clock.now()) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    // Rounding up keeps a remainder below one millisecond from becoming a sleep of zero and a busy
    // loop.
    client.clock.sleep(std::min<milliseconds>(
        std::chrono::ceil<milliseconds>(deadline - now), kSleepSlice));
  }
  // Catches a flag set during the last slice, and also covers a duration of zero, where the loop
  // does not run.
  return check_cancelled(client.cancel);
}

// Returns once this caller owns a send slot. Checking and reserving happen under one lock, so two
// threads cannot take the same slot; the sleep lies outside it so that others can go on.
Status acquire_modrinth_slot(ModrinthClient& client) {
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    std::optional<std::chrono::nanoseconds> wait;
    ModrinthRequestState& state = *client.state;
    bool usable = state.locked([&] {
      const Instant now = client.clock.now();
      Instant target = state.next_slot;
      // The later of the normal spacing and a rate-limit block decides.
      if (state.blocked_until && *state.blocked_until > target) target = *state.blocked_until;
      if (now >= target)
        state.next_slot = now + kRequestSpacing;
      else
        wait = target - now;
    });
    if (!usable) return fail(std::string(kStateUnavailable));
    if (!wait) return {};
    if (*wait > kLongestWait) {
      // Reports whole seconds, rounded so that the wait is over by then: 90.2 seconds is shown as
      // 91.
      auto whole = std::chrono::floor<std::chrono::seconds>(*wait).count();
      return fail(retry_in_text(static_cast<uint64_t>(whole) + 1));
    }
    // After the sleep the loop tests again, since another client may have taken the slot or a new
    // answer may have moved the block.
    VANTOR_TRY_VOID(sleep_cancellable(client, std::chrono::ceil<milliseconds>(*wait)));
  }
}

std::optional<uint64_t> parse_rate_limit_headers(ModrinthClient& client,
                                                 const download::HttpResponse& response) {
  auto retry_after = header_seconds(response.header("retry-after"));
  auto reset = header_seconds(response.header("x-ratelimit-reset"));
  auto remaining = header_number(response.header("x-ratelimit-remaining"));
  // A missing or malformed remaining count is not treated as exhausted.
  const bool exhausted = remaining && *remaining <= 0;
  std::optional<uint64_t> wait;
  // On a 429 Retry-After takes precedence over the reset header. On other statuses only a used-up
  // quota causes a block, so even a successful answer can delay the next request.
  if (response.status() == 429)
    wait = retry_after ? retry_after : reset;
  else if (exhausted)
    wait = reset;
  if (wait) {
    ModrinthRequestState& state = *client.state;
    // Stored in the shared state, so other clients using it hold back as well, not just the one
    // that got this answer.
    state.locked([&] {
      state.blocked_until = client.clock.now() + std::chrono::seconds(*wait);
    });
  }
  return wait;
}

Result<std::string> read_limited_body(ModrinthClient& client, download::HttpResponse& response,
                                      size_t limit) {
  // Refuses early when the declared length is too large. The running total below is still needed,
  // because the length may be absent or differ from what arrives.
  if (auto length = response.content_length(); length && *length > limit)
    return fail(std::string(kSizeLimit));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  std::string body;
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    auto n = response.read(chunk);
    if (!n) {
      if (n.error().is_cancelled()) return fail_cancelled();
      return fail(std::move(n.error()).context("Read Modrinth response"));
    }
    if (*n == 0) break;
    // Checked before appending, so the buffer does not grow past the limit; a body of exactly the
    // limit is accepted.
    if (body.size() + *n > limit) return fail(std::string(kSizeLimit));
    body.append(chunk.data(), *n);
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
  }
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  return body;
}

std::string modrinth_request_key(std::string_view method, std::string_view url,
                                 const std::optional<std::string>& body) {
  // Method, URL and body together identify a cached answer. The body matters for hash lookups,
  // which all post to the same URL. An absent body and an empty one give the same key.
  return fmt::format("{} {} {}", method, url, body.value_or(""));
}

namespace detail {

// The parse callback receives the raw body and fills the caller's result, which keeps this
// function independent of the record type. Since bodies are cached as text, it also runs on a
// cache hit.
Status send_modrinth_request(ModrinthClient& client, std::string_view method,
                             const download::Url& url, const std::optional<std::string>& body,
                             const std::function<Status(std::string_view)>& parse) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  const std::string href = url.href();
  const std::string key = modrinth_request_key(method, href, body);
  // A hit takes no slot, so it is answered even while requests are blocked.
  if (auto cached = cached_body(client, key)) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    Status parsed = parse(*cached);
    if (!parsed) return fail(std::move(parsed.error()).context("Read cached Modrinth metadata"));
    return {};
  }
  // kAttempts counts the first try, so one fewer remains for retries.
  int retries_left = kAttempts - 1;
  milliseconds backoff = kBackoffStep;
  // The wait is passed by value, so raising backoff afterwards affects only the next retry: the
  // first waits one step, the second two. Cancellation during the sleep leaves before a retry is
  // counted.
  auto retry_after = [&](milliseconds wait) -> Status {
    VANTOR_TRY_VOID(sleep_cancellable(client, wait));
    --retries_left;
    backoff += kBackoffStep;
    return {};
  };
  for (;;) {
    // Each attempt, retries included, takes its own slot, so retrying cannot get round the spacing
    // or a block.
    VANTOR_TRY_VOID(acquire_modrinth_slot(client));
    auto sent = body ? client.web_client->post(href, "application/json",
                                                    records::SecretString(*body), client.cancel)
                     : client.web_client->get(href, client.cancel);
    if (!sent) {
      // Cancellation is tested first because stopping a transfer also surfaces as a send error,
      // which would otherwise be retried or reported as a connection problem.
      if ((client.cancel && client.cancel->is_cancelled()) || sent.error().is_cancelled())
        return fail_cancelled();
      // A timeout is not retried: it may already have used up the full time limit, and repeating
      // it would multiply the wait.
      if (download::is_timeout(sent.error()))
        return fail(std::move(sent.error()).context("Modrinth request timed out; try again"));
      ErrorChain error = std::move(sent.error()).context("Connect to Modrinth");
      if (retries_left == 0) return fail(std::move(error));
      VANTOR_TRY_VOID(retry_after(backoff));
      continue;
    }
    download::HttpResponse& response = *sent;
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    // Read for every status, before the body, so the block is in place even if reading or parsing
    // fails later.
    const std::optional<uint64_t> wait = parse_rate_limit_headers(client, response);
    const int status = response.status();
    if (status >= 200 && status <= 299) {
      VANTOR_TRY(std::string bytes, read_limited_body(client, response, kSuccessBodyLimit));
      // Parsing comes before storing, so a body that cannot be parsed is not kept and served
      // again.
      Status parsed = parse(bytes);
      if (!parsed) return fail(std::move(parsed.error()).context("Read Modrinth metadata"));
      VANTOR_TRY_VOID(check_cancelled(client.cancel));
      store_in_cache(client, key, bytes);
      return {};
    }
    if (status == 429) {
      // Without a usable header there is no known time to wait, so the call fails at once instead
      // of guessing.
      if (!wait) return fail("Modrinth rate limit reached; wait before retrying");
      if (*wait > static_cast<uint64_t>(kLongestWait.count())) return fail(retry_in_text(*wait));
      // With no retries left, this falls through to the general HTTP error below.
      if (retries_left > 0) {
        VANTOR_TRY_VOID(retry_after(std::chrono::seconds(*wait)));
        continue;
      }
    } else if (status >= 500 && status <= 599 && retries_left > 0) {
      VANTOR_TRY_VOID(retry_after(backoff));
      continue;
    }
    // Reached by statuses that are not retried, such as 404, and by 429 or 5xx once the retries
    // are used up.
    std::string detail;
    // The detail is optional: if the body is too large or cannot be read, the status is reported
    // without it. Only a cancellation replaces the HTTP error.
    if (auto text = read_limited_body(client, response, kErrorBodyLimit)) {
      detail = error_detail(*text);
    } else if (text.error().is_cancelled()) {
      return fail_cancelled();
    }
    return fail(fmt::format("Modrinth HTTP {}{}", download::http_status_text(status), detail));
  }
}

}  // namespace detail

}  // namespace vantor::game::modrinth
