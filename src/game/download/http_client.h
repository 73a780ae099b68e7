#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/url.h"
#include "records/secret_string.h"

namespace vantor::game::download {

// TEST ONLY. Nothing in the launcher (no setting, variable or flag) reaches these: only tests
// and vantor-probe set them, so that real URLs, Host headers and certificate names stay
// exact while the bytes come from a loopback fake.
struct HttpTestOptions {
  // A PEM file of certificates trusted in addition to the system's.
  std::optional<std::filesystem::path> extra_ca_file;
  // "HOST=IP:PORT": connections for HOST (any port) go to IP:PORT instead.
  std::vector<std::string> connect_to;
  // "HOST=ADDR,ADDR...": what a client's own name resolution answers for HOST instead of
  // the system resolver (the image fetcher's resolver reads it).
  std::vector<std::string> resolve;
  // Replaces the least-rate window of a client whose check is on, so a test sees the guard end
  // a trickling transfer without waiting out the real window; the rate stays the client's.
  std::optional<std::chrono::milliseconds> least_rate_window;
};

enum class ProxyChoice : uint8_t {
  System,    // the proxy environment variables (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY)
  None,      // no proxy, the environment ignored
  Explicit,  // one proxy for every scheme; the environment ignored
};

struct ProxyCredentials {
  std::string username;
  // Wiped when the client that holds it goes away.
  records::SecretString password;
};

// Decides one redirect: `target` is where the response points, `visited` every address of
// the chain so far, the first request's included. An error ends the request with it.
using RedirectRule = std::function<Status(const Url& target, std::span<const Url> visited)>;

// Resolves a host name for a client that checks where it connects: the addresses it may
// connect to, in preference order. An error ends the request with it.
using HostResolver = std::function<Result<std::vector<IpAddress>>(std::string_view host)>;

// Hops a client follows when its builder sets no rule of its own.
inline constexpr size_t kDefaultRedirectLimit = 10;
// The library's time limits when a builder sets none.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout = std::chrono::seconds(30);
// The whole of one request, from sending it to its last byte (redirects included), when its
// body's size is not known in advance and the builder sets no limit of its own.
inline constexpr std::chrono::milliseconds kDefaultAttemptDeadline = std::chrono::minutes(10);
// What an expected body size adds to the deadline: the time it takes at this rate, so large
// files on slow lines still have ample time.
inline constexpr uint64_t kDeadlineBytesPerSecond = 16 * 1024;
// The least average rate of a transfer over the window before it counts as timed out. A slow
// but working line stays far above it; a server that keeps a request alive by trickling bytes
// is cut off after one window, long before any deadline.
inline constexpr uint64_t kDefaultLowSpeedBytesPerSecond = 100;
inline constexpr std::chrono::milliseconds kDefaultLowSpeedWindow = std::chrono::seconds(30);

struct HttpClientConfig {
  ProxyChoice proxy = ProxyChoice::System;
  std::string proxy_url;  // Explicit only
  std::optional<ProxyCredentials> proxy_credentials;
  bool https_only = false;
  RedirectRule redirect_rule;  // empty: follow up to kDefaultRedirectLimit hops
  // False: a redirect answer is handed back as it is, its target never visited.
  bool follow_redirects = true;
  // Sent with every request, in this order.
  std::vector<std::pair<std::string, std::string>> default_headers;
  std::string user_agent;      // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  // Bounds the wait for the response head (over all redirect hops) and each wait for more
  // body data.
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
  // Bounds one request as a whole; lengthened by the expected size (RequestLimits).
  std::chrono::milliseconds attempt_deadline = kDefaultAttemptDeadline;
  // Average bytes per second (head and body) a transfer must keep up over the last
  // low_speed_window of the time spent waiting for it; 0 for either turns the check off.
  uint64_t low_speed_limit = kDefaultLowSpeedBytesPerSecond;
  std::chrono::milliseconds low_speed_window = kDefaultLowSpeedWindow;
  // When set and no proxy is in the way, every hop's host is resolved by it, the answers are
  // pinned, and a connection to any other address is refused.
  HostResolver resolver;
};

// What one request knows in advance about its body.
struct RequestLimits {
  // The body's expected size: the attempt's deadline grows by its time at
  // kDeadlineBytesPerSecond.
  std::optional<uint64_t> expected_bytes;
};

class HttpClient;
class HttpResponse;

namespace detail {
struct Transfer;
}

class HttpClientBuilder {
 public:
  HttpClientBuilder& system_proxy();
  HttpClientBuilder& no_proxy();
  HttpClientBuilder& proxy(std::string url, std::optional<ProxyCredentials> credentials);
  HttpClientBuilder& https_only(bool only);
  HttpClientBuilder& redirect_rule(RedirectRule rule);
  HttpClientBuilder& no_redirects();
  HttpClientBuilder& default_header(std::string name, std::string value);
  HttpClientBuilder& user_agent(std::string agent);
  HttpClientBuilder& connect_timeout(std::chrono::milliseconds limit);
  HttpClientBuilder& request_timeout(std::chrono::milliseconds limit);
  HttpClientBuilder& attempt_deadline(std::chrono::milliseconds limit);
  // Bytes per second averaged over the window; 0 for either: no check.
  HttpClientBuilder& low_speed_limit(uint64_t bytes_per_second,
                                     std::chrono::milliseconds window = kDefaultLowSpeedWindow);
  HttpClientBuilder& resolver(HostResolver resolver);
  const HttpClientConfig& config() const { return config_; }

  Result<std::shared_ptr<const HttpClient>> build(const HttpTestOptions& test = {}) const;

 private:
  HttpClientConfig config_;
};

// A blocking HTTP(S) client. Copies of the shared handle use one pool of connections; any
// number of threads may send requests at once, each request using one connection of its own.
class HttpClient : public std::enable_shared_from_this<HttpClient> {
  Result<HttpResponse> send(std::string_view url, const std::string* content_type,
                            const records::SecretString* body, SharedCancelFlag cancel,
                            const RequestLimits& limits) const;

 public:
  struct Private;
  HttpClient(HttpClientConfig config, std::unique_ptr<Private> state);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientConfig& config() const { return config_; }

  // A GET request; returns once the final response head has arrived (redirects followed by
  // the client's rule), the body still unread. A set flag ends the wait, also while the body
  // is read later, within 100 ms with "Operation cancelled"; the response keeps the flag.
  // A request that ends past its deadline, or that falls below the least rate, fails as
  // timed out. Refusals that cannot change on a retry (scheme, redirect rule, certificate)
  // come back marked permanent.
  Result<HttpResponse> get(std::string_view url, SharedCancelFlag cancel = nullptr) const;
  Result<HttpResponse> get(std::string_view url, SharedCancelFlag cancel,
                           const RequestLimits& limits) const;
  // A POST of `body` with the given content type; otherwise as get(). The request keeps its
  // own copy of the body, wiped when the response is released: bodies may carry secrets.
  // A 307 or 308 redirect repeats the POST; any other redirect continues as a GET without
  // the body, as browsers do.
  Result<HttpResponse> post(std::string_view url, std::string_view content_type,
                            const records::SecretString& body,
                            SharedCancelFlag cancel = nullptr) const;

 private:
  friend struct detail::Transfer;
  HttpClientConfig config_;
  std::unique_ptr<Private> state_;
};

class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<detail::Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // The address that answered (after redirects).
  const Url& url() const;
  // The first value of a header, its name compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  // The declared body length when the body's length is known exactly.
  std::optional<uint64_t> content_length() const;
  // Reads up to out.size() bytes of the body; 0 at its end.
  Result<size_t> read(std::span<char> out);
  // Hands the rest of the body to `consume` piece by piece as it arrives, straight from the
  // receive buffer, and returns at its end. A failed `consume` ends the transfer with its
  // error. Time limits and cancellation as for read(); a body once consumed is not read again.
  using BodyConsumer = std::function<Status(std::span<const char> bytes)>;
  Status read_body(const BodyConsumer& consume);
  // The addresses the client's resolver allowed for the answering host; empty without one.
  const std::vector<IpAddress>& resolved_addresses() const;

 private:
  std::unique_ptr<detail::Transfer> transfer_;
};

// True when a request failed before any of it left this computer: the name could not be
// resolved, no connection was made or the TLS handshake failed. The server cannot have seen
// such a request; any other failure may have reached it.
bool failed_before_sending(const ErrorChain& error);

// True when a request failed because a time limit ran out: a deadline, a wait for the head or
// for more data, or the least rate. Callers that must not repeat a slow request tell it apart
// from other failures by this, not by the text.
bool is_timeout(const ErrorChain& error);
// True when the time limit that ran out was the least rate: the server sent too little too
// slowly, which asking it again at once would only repeat.
bool is_below_least_rate(const ErrorChain& error);

namespace detail {

// Tells when a transfer has fallen below its least rate: fewer bytes than `bytes_per_second`
// a second on average over the last `window` of the time spent waiting for it. Only waiting
// counts, so a reader that takes its time between reads never makes the server look slow.
class LeastRate {
 public:
  LeastRate(uint64_t bytes_per_second, std::chrono::milliseconds window);
  // Charges `waited` more waiting, after which `received` bytes had arrived in all; true once
  // a whole window lies behind and it brought too few bytes.
  bool below(std::chrono::nanoseconds waited, uint64_t received);

 private:
  struct Mark {
    std::chrono::nanoseconds at;
    uint64_t received;
  };
  uint64_t rate_;
  std::chrono::nanoseconds window_;
  // Marks are kept about this far apart, so a window needs a few dozen of them.
  std::chrono::nanoseconds spacing_;
  std::chrono::nanoseconds waited_{0};
  // Oldest first; the first is the newest one at least a window back, once there is one.
  std::deque<Mark> marks_;
};

}  // namespace detail

// The standard reason phrase of a status code ("Not Found"), or none for a code that the
// HTTP status code registry does not name.
std::optional<std::string_view> http_reason_phrase(int status);

}  // namespace vantor::game::download
