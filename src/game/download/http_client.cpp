#include "game/download/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/ascii.h"
#include "game/download/http_request_loop.h"
#include "platform/network.h"

namespace vantor::game::download {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting transfer looks at its cancellation flag.
constexpr std::chrono::milliseconds kCancelPollInterval{100};
// Received bytes held for the reader before the transfer is paused.
constexpr size_t kBodyHighWater = 256 * 1024;
// libcurl's receive buffer per connection.
constexpr long kReceiveBufferBytes = 64 * 1024;
// Idle connections kept per client; the download pool runs at most 16 threads.
constexpr size_t kMaxIdleConnections = 16;

constexpr std::string_view kSchemeNotAllowed = "URL scheme is not allowed";
constexpr std::string_view kTooManyRedirects = "Too many redirects";
constexpr std::string_view kTimedOut = "operation timed out";

ErrorChain http_error(std::string text) {
  return ErrorChain::of_kind(ErrorKind::Http, std::move(text));
}

// Transport failures carry the library's result code as their code, so a caller can tell a
// request that never left from one that may have reached the server.
ErrorChain transport_failure(std::string text, CURLcode code) {
  return ErrorChain(std::move(text), ErrorKind::Http, static_cast<int>(code));
}

// Our own wait loops end a request as the library's time limits would, with the same code.
ErrorChain timeout_error() {
  return transport_failure(std::string(kTimedOut), CURLE_OPERATION_TIMEDOUT);
}

// A time-out of the least rate carries a code of its own, outside the library's range, so
// callers can tell it from the other time limits.
constexpr int kBelowLeastRateCode = -static_cast<int>(CURLE_OPERATION_TIMEDOUT);

ErrorChain below_least_rate_error(uint64_t bytes_per_second) {
  return ErrorChain(
      fmt::format("{}: slower than {} bytes per second", kTimedOut, bytes_per_second),
      ErrorKind::Http, kBelowLeastRateCode);
}

constexpr std::string_view kUncheckedAddress = "Refusing a connection to an unchecked address";
constexpr std::string_view kNoNetwork = "No network connection: no network interface is up";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Status default_redirect_rule(const Url&, std::span<const Url> visited) {
  if (visited.size() >= kDefaultRedirectLimit)
    return fail(http_error(std::string(kTooManyRedirects)));
  return {};
}

// "HOST=IP:PORT" in libcurl's connect-to form "HOST::IP:PORT" (any port of HOST).
Result<std::string> connect_to_entry(std::string_view text) {
  size_t eq = text.find('=');
  size_t colon = text.rfind(':');
  if (eq == text.npos || eq == 0 || colon == text.npos || colon < eq + 2 ||
      colon + 1 == text.size())
    return fail(fmt::format("Invalid connect-to override: {}", text));
  std::string_view port = text.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail(fmt::format("Invalid connect-to override: {}", text));
  return fmt::format("{}::{}", text.substr(0, eq), text.substr(eq + 1));
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

Result<std::vector<std::unique_ptr<X509, X509Free>>> load_pem_certificates(
    const std::filesystem::path& file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
  if (!bio) return fail(format_context("Cannot read test CA {}", file));
  std::vector<std::unique_ptr<X509, X509Free>> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    certs.emplace_back(cert);
  if (certs.empty()) return fail(format_context("No certificate in test CA {}", file));
  return certs;
}

}  // namespace

struct Connection;

// What a client owns besides its configuration: the options every connection shares, the
// share handle and the idle connections.
struct HttpClient::Private {
  std::vector<std::unique_ptr<X509, X509Free>> extra_ca;
  // The certificates every connection trusts, loaded by the first connection that starts TLS
  // and shared by all connections; null when the library's default locations could not be
  // read (each connection then loads them itself). A client whose requests never get as far
  // as TLS (no network, a proxy refusing) never parses the system's certificates.
  std::once_flag trust_once;
  X509_STORE* trust = nullptr;
  std::atomic<bool> trust_failed{false};
  curl_slist* connect_to = nullptr;
  // Where connect-to overrides send connections; a resolver client lets them through.
  std::vector<IpAddress> connect_to_addresses;
  // Made with the first connection, so a client whose requests never connect (no network)
  // never opens the network library.
  std::once_flag share_once;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex idle_mutex;
  std::vector<std::unique_ptr<Connection>> idle;

  ~Private();
};

// One easy handle in a multi handle of its own: the multi handle keeps the connection cache,
// so a connection handed back to the pool keeps its TCP/TLS connection for the next request.
struct Connection {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool attached = false;
  // False for a connection of an HttpRequestLoop, whose one multi handle is the loop's.
  bool owns_multi = true;
  char error_text[CURL_ERROR_SIZE] = {};

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi && owns_multi) curl_multi_cleanup(multi);
  }
};

HttpClient::Private::~Private() {
  idle.clear();
  if (share) curl_share_cleanup(share);
  if (trust) X509_STORE_free(trust);
  if (connect_to) curl_slist_free_all(connect_to);
}

namespace {
Result<std::unique_ptr<Connection>> new_connection(const HttpClientConfig& config,
                                                   HttpClient::Private& state, CURLM* shared);
bool environment_names_https_proxy();
}  // namespace

namespace detail {

struct Transfer {
  std::shared_ptr<const HttpClient> client;
  std::unique_ptr<Connection> conn;
  // Shared, so a response that outlives its caller still reads a live flag.
  SharedCancelFlag cancel;
  Url url;

  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;

  // Present for a POST; libcurl reads it in place while the request is sent. A 307 or 308
  // redirect sends it again; any other redirect drops it and continues as a GET.
  std::optional<records::SecretString> body;
  std::string content_type;
  // Built anew for each hop, since a hop that turned into a GET sends no body headers.
  curl_slist* request_headers = nullptr;
  curl_slist* resolve_list = nullptr;
  // The addresses the resolver allowed for the current hop; a socket elsewhere is refused.
  std::vector<IpAddress> allowed;
  bool checks_addresses = false;
  bool refused_address = false;

  std::string buffer;
  size_t buffer_pos = 0;
  bool paused = false;
  // Set while read_body() hands the body over as it arrives.
  const HttpResponse::BodyConsumer* consumer = nullptr;
  std::optional<ErrorChain> consumer_error;
  bool consumed_since_wait = false;

  // Set for a request of an HttpRequestLoop: its handler, whether its final head was taken
  // (the body then goes to the handler as it arrives), the chain of its hops so far and the
  // end of its current wait for body data.
  LoopRequest* loop_request = nullptr;
  bool in_body = false;
  // What the handler made of a head it was given from inside the library's callback; the
  // loop ends the request with it after the round.
  std::optional<ErrorChain> head_error;
  std::vector<Url> visited;
  Clock::time_point read_deadline = Clock::time_point::max();
  // False where the connection belongs to a loop rather than the client's idle pool.
  bool pooled = true;

  bool finished = false;
  CURLcode result = CURLE_OK;
  // Every byte of every hop, heads included, for the least rate.
  uint64_t received = 0;
  std::optional<LeastRate> least_rate;
  // The end of this request as a whole, and of the wait for its final head.
  Clock::time_point attempt_deadline = Clock::time_point::max();
  Clock::time_point head_deadline = Clock::time_point::max();

  ~Transfer() {
    release();
    if (request_headers) curl_slist_free_all(request_headers);
    if (resolve_list) curl_slist_free_all(resolve_list);
  }

  bool cancelled() const { return cancel && cancel->is_cancelled(); }

  // Detaches from the multi handle (closing an unfinished connection) and returns the
  // connection to the client's pool.
  void release() {
    if (!conn) return;
    detach();
    if (!pooled) return;
    auto& state = *client->state_;
    std::lock_guard lock(state.idle_mutex);
    if (state.idle.size() < kMaxIdleConnections) state.idle.push_back(std::move(conn));
    conn.reset();
  }

  // Leaves the connection ready for another transfer, pointing at nothing of this one.
  void detach() {
    // The handle outlives this transfer in the pool, and removing it from the multi handle
    // can still run its callbacks: detach them from this transfer first.
    curl_easy_setopt(conn->easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(conn->easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(conn->easy, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(conn->easy, CURLOPT_OPENSOCKETDATA, nullptr);
    // A handle left paused would stay so for the next transfer on it; what it held back goes
    // to the detached callback, which drops it.
    if (paused && conn->attached) {
      paused = false;
      curl_easy_pause(conn->easy, CURLPAUSE_CONT);
    }
    if (conn->attached) {
      curl_multi_remove_handle(conn->multi, conn->easy);
      conn->attached = false;
    }
    // The pooled handle must not point at this transfer's body or header lists.
    curl_easy_setopt(conn->easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(conn->easy, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(conn->easy, CURLOPT_HTTPGET, 1L);
  }

  // Sets up one request: its deadlines run from `start`.
  void prepare(SharedCancelFlag flag, const RequestLimits& limits, Clock::time_point start);
  // A connection for this transfer: an idle one of the client's, or a new one; in `shared`
  // (a loop's multi handle) when given.
  Status connect(CURLM* shared, const Url& target);
  // Checks and starts one hop.
  Status begin_hop(const Url& target) {
    const HttpClientConfig& config = client->config_;
    const std::string& scheme = target.scheme();
    if ((config.https_only && scheme != "https") || (scheme != "https" && scheme != "http"))
      return fail(http_error(std::string(kSchemeNotAllowed)).mark_permanent());
    if (cancelled()) return fail_cancelled();
    VANTOR_TRY_VOID(pin_addresses(target));
    return start(target);
  }
  // After a head: where the client's rule lets a redirect go, or none when this response is
  // the answer. Fills `visited` from the first redirect on.
  Result<std::optional<Url>> next_hop();

  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (ascii_iequals(key, name)) return value;
    return std::nullopt;
  }

  void abort() {
    if (conn && conn->attached) {
      curl_multi_remove_handle(conn->multi, conn->easy);
      conn->attached = false;
    }
    finished = true;
  }

  ErrorChain transport_error() const {
    if (refused_address) return http_error(std::string(kUncheckedAddress));
    std::string text = result == CURLE_OPERATION_TIMEDOUT ? std::string(kTimedOut)
                                                          : curl_easy_strerror(result);
    if (conn) {
      std::string detail(trim(conn->error_text));
      if (!detail.empty() && detail != text) text += ": " + detail;
    }
    ErrorChain error = transport_failure(std::move(text), result);
    // The server's certificate (or the address itself) stays what it is on the next try.
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_UNSUPPORTED_PROTOCOL ||
        result == CURLE_URL_MALFORMAT)
      return std::move(error).mark_permanent();
    return error;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t) return n;
    std::string_view line(data, n);
    t->received += n;
    // Trailers of a chunked body arrive after the head; they are not headers of the response.
    if (t->head_done) return n;
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      size_t space = line.find(' ');
      t->status = 0;
      if (space != line.npos) {
        for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') break;
          t->status = t->status * 10 + (line[i] - '0');
        }
      }
      return n;
    }
    std::string_view trimmed = trim(line);
    if (trimmed.empty()) {
      // The blank line after an informational (1xx) head is followed by another head.
      if (t->status >= 200) t->head_done = true;
      return n;
    }
    size_t colon = trimmed.find(':');
    if (colon != trimmed.npos)
      t->headers.emplace_back(std::string(trim(trimmed.substr(0, colon))),
                              std::string(trim(trimmed.substr(colon + 1))));
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t) return n;
    if (t->consumer || (t->loop_request && t->in_body)) {
      t->consumed_since_wait = true;
      t->received += n;
      try {
        const std::span<const char> bytes(data, n);
        Status taken = t->consumer ? (*t->consumer)(bytes) : t->loop_request->on_body(bytes);
        if (taken) return n;
        t->consumer_error = std::move(taken.error());
      } catch (...) {
        t->consumer_error = http_error("Cannot process the response body");
      }
      // Anything but n ends the transfer.
      return n == 0 ? 1 : 0;
    }
    // A loop's handler is given a successful head as soon as its body starts, so the body goes
    // to it at once instead of waiting in the library for the end of the round.
    if (t->loop_request && t->waiting_for_head && t->head_done && t->status >= 200 &&
        t->status < 300 && !t->cancelled()) {
      if (!t->take_loop_head()) return n == 0 ? 1 : 0;
      return on_body(data, size, count, user);
    }
    // Body bytes that come in with a successful head wait in the library until the caller
    // reads: a body reader attached next takes them straight from there, and they are not
    // copied into a buffer that grows with the body.
    if (t->waiting_for_head && t->head_done && t->status >= 200 && t->status < 300) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const size_t unread = t->buffer.size() - t->buffer_pos;
    if (unread > 0 && unread + n > kBodyHighWater) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->buffer_pos == t->buffer.size()) {
      t->buffer.clear();
      t->buffer_pos = 0;
    }
    t->buffer.append(data, n);
    t->received += n;
    return n;
  }

  // Hands a loop's handler its final head from within the library's callback, where the
  // transfer cannot be taken out of the multi handle: false when the handler refused it, which
  // the loop reports once the round is over.
  bool take_loop_head() {
    waiting_for_head = false;
    try {
      Status taken = loop_request->on_head(HttpResponseHead(*this));
      if (!taken) {
        head_error = std::move(taken.error());
        return false;
      }
    } catch (...) {
      head_error = http_error("Cannot process the response head");
      return false;
    }
    in_body = true;
    read_deadline = std::min(attempt_deadline, Clock::now() + client->config_.request_timeout);
    return true;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t && t->cancelled() ? 1 : 0;
  }

  Status start(const Url& target) {
    url = target;
    status = 0;
    headers.clear();
    head_done = false;
    buffer.clear();
    buffer_pos = 0;
    paused = false;
    finished = false;
    result = CURLE_OK;
    conn->error_text[0] = '\0';
    const std::string href = url.href();
    CURL* easy = conn->easy;
    curl_easy_setopt(easy, CURLOPT_URL, href.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    refused_address = false;
    waiting_for_head = true;
    in_body = false;
    VANTOR_TRY_VOID(build_request_headers());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request_headers);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_list);
    if (body) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->reveal().data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body->reveal().size()));
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (curl_multi_add_handle(conn->multi, easy) != CURLM_OK)
      return fail(http_error("Cannot start the request"));
    conn->attached = true;
    return {};
  }

  // Runs the transfer once, then waits at most `wait` for activity.
  void pump(std::chrono::milliseconds wait) {
    int running = 0;
    curl_multi_perform(conn->multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(conn->multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        result = msg->data.result;
      }
    }
    if (finished || head_done_now() || buffered() > 0 || paused) return;
    curl_multi_poll(conn->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  // pump() for a waiting reader, its time charged to the least rate; false once the transfer
  // fell below it, which ends the transfer.
  bool pump_within_least_rate(std::chrono::milliseconds wait) {
    const auto before = Clock::now();
    pump(wait);
    if (finished || !least_rate || !least_rate->below(Clock::now() - before, received))
      return true;
    abort();
    result = CURLE_OPERATION_TIMEDOUT;
    return false;
  }
  ErrorChain below_least_rate() const {
    return below_least_rate_error(client->config_.low_speed_limit);
  }

  bool waiting_for_head = false;
  bool head_done_now() const { return waiting_for_head && head_done; }
  size_t buffered() const { return buffer.size() - buffer_pos; }

  std::chrono::milliseconds slice(Clock::time_point deadline) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(1), kCancelPollInterval);
  }

  Status wait_for_head() {
    const auto deadline = std::min(head_deadline, attempt_deadline);
    waiting_for_head = true;
    while (!head_done && !finished) {
      if (cancelled()) {
        abort();
        return fail_cancelled();
      }
      if (Clock::now() >= deadline) {
        abort();
        return fail(timeout_error());
      }
      if (!pump_within_least_rate(slice(deadline))) return fail(below_least_rate());
    }
    return settle_head();
  }

  // Once the head arrived or the transfer ended: the head as the response has it.
  Status settle_head() {
    waiting_for_head = false;
    if (cancelled()) {
      abort();
      return fail_cancelled();
    }
    if (!head_done) {
      // Finished before a complete head: a transport failure, or a response without headers.
      if (result != CURLE_OK) {
        if (result == CURLE_ABORTED_BY_CALLBACK && cancelled()) return fail_cancelled();
        return fail(transport_error());
      }
      long code = 0;
      curl_easy_getinfo(conn->easy, CURLINFO_RESPONSE_CODE, &code);
      status = static_cast<int>(code);
      head_done = true;
    }
    return {};
  }

  Result<size_t> read(std::span<char> out) {
    std::optional<Clock::time_point> deadline;
    while (true) {
      if (buffered() > 0) {
        size_t n = std::min(out.size(), buffered());
        std::memcpy(out.data(), buffer.data() + buffer_pos, n);
        buffer_pos += n;
        return n;
      }
      if (cancelled()) {
        abort();
        return fail_cancelled();
      }
      if (finished) {
        if (result == CURLE_OK) return size_t{0};
        if (result == CURLE_ABORTED_BY_CALLBACK && cancelled()) return fail_cancelled();
        return fail(transport_error());
      }
      if (paused) {
        paused = false;
        curl_easy_pause(conn->easy, CURLPAUSE_CONT);
        continue;
      }
      if (!deadline)
        deadline = std::min(attempt_deadline, Clock::now() + client->config_.request_timeout);
      if (Clock::now() >= *deadline) {
        abort();
        result = CURLE_OPERATION_TIMEDOUT;
        return fail(timeout_error());
      }
      if (!pump_within_least_rate(slice(*deadline))) return fail(below_least_rate());
    }
  }

  Status read_body(const HttpResponse::BodyConsumer& consume) {
    if (buffered() > 0) {
      Status taken = consume(std::span<const char>(buffer.data() + buffer_pos, buffered()));
      buffer_pos = buffer.size();
      if (!taken) {
        abort();
        return taken;
      }
    }
    consumer = &consume;
    struct Detach {
      Transfer& t;
      ~Detach() { t.consumer = nullptr; }
    } detach{*this};
    // Resuming may hand over what the library held back, already to the consumer.
    if (paused && !finished) {
      paused = false;
      curl_easy_pause(conn->easy, CURLPAUSE_CONT);
    }
    auto deadline = std::min(attempt_deadline, Clock::now() + client->config_.request_timeout);
    while (true) {
      if (consumer_error) {
        abort();
        ErrorChain error = std::move(*consumer_error);
        consumer_error.reset();
        return fail(std::move(error));
      }
      if (cancelled()) {
        abort();
        return fail_cancelled();
      }
      if (finished) {
        if (result == CURLE_OK) return {};
        if (result == CURLE_ABORTED_BY_CALLBACK && cancelled()) return fail_cancelled();
        return fail(transport_error());
      }
      const auto now = Clock::now();
      // Each wait for more data has the request time-out, as between reads.
      if (consumed_since_wait) {
        consumed_since_wait = false;
        deadline = std::min(attempt_deadline, now + client->config_.request_timeout);
      }
      if (now >= deadline) {
        abort();
        result = CURLE_OPERATION_TIMEDOUT;
        return fail(timeout_error());
      }
      if (!pump_within_least_rate(slice(deadline))) return fail(below_least_rate());
    }
  }

  std::optional<uint64_t> content_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(conn->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
      return std::nullopt;
    return static_cast<uint64_t>(length);
  }

  Status build_request_headers() {
    if (request_headers) {
      curl_slist_free_all(request_headers);
      request_headers = nullptr;
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : client->config_.default_headers)
      lines.push_back(name + ": " + value);
    if (body) {
      lines.push_back("Content-Type: " + content_type);
      // A small body goes at once; waiting for "100 Continue" would only add a round trip.
      lines.push_back("Expect:");
    }
    for (const std::string& line : lines) {
      curl_slist* next = curl_slist_append(request_headers, line.c_str());
      if (!next) return fail(http_error("Cannot start the request"));
      request_headers = next;
    }
    return {};
  }

  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (!t) return CURL_SOCKET_BAD;
    // Behind a proxy the proxy resolves the hosts; its own address is not ours to judge.
    if (!t->checks_addresses)
      return platform::open_stream_socket(address->family, address->socktype, address->protocol);
    std::optional<IpAddress> ip;
    if (auto raw = platform::socket_address_bytes(&address->addr, address->addrlen)) {
      IpAddress value;
      value.family = raw->v6 ? IpAddress::Family::V6 : IpAddress::Family::V4;
      if (raw->v6)
        value.bytes = raw->bytes;
      else
        std::copy_n(raw->bytes.begin(), 4, value.bytes.begin());
      ip = value;
    }
    auto listed = [&](const std::vector<IpAddress>& list) {
      return ip && std::find(list.begin(), list.end(), *ip) != list.end();
    };
    if (!listed(t->allowed) && !listed(t->client->state_->connect_to_addresses)) {
      t->refused_address = true;
      return CURL_SOCKET_BAD;
    }
    return platform::open_stream_socket(address->family, address->socktype, address->protocol);
  }

  // Resolves the hop's host with the client's resolver and pins the answers for it.
  Status pin_addresses(const Url& target) {
    allowed.clear();
    if (resolve_list) {
      curl_slist_free_all(resolve_list);
      resolve_list = nullptr;
    }
    if (!checks_addresses) return {};
    std::string host = target.host();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    VANTOR_TRY(allowed, client->config_.resolver(host));
    if (allowed.empty()) return fail(http_error("No address for the host"));
    std::string entry = fmt::format("{}:{}:", host, target.port_or_default().value_or(443));
    for (size_t i = 0; i < allowed.size(); ++i) {
      if (i > 0) entry += ',';
      // Appended piece by piece: g++ 12 reports a false -Wrestrict on "[" + string.
      const bool v6 = !allowed[i].is_v4();
      if (v6) entry += '[';
      entry += allowed[i].text();
      if (v6) entry += ']';
    }
    resolve_list = curl_slist_append(nullptr, entry.c_str());
    if (!resolve_list) return fail(http_error("Cannot start the request"));
    return {};
  }
};

}  // namespace detail

namespace {

// Whether the environment names a proxy for https, which the system proxy choice follows.
bool environment_names_https_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Private*>(user)->share_locks[static_cast<size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Private*>(user)->share_locks[static_cast<size_t>(data)].unlock();
}

// The library's default certificates into `store`: true when any location could be read.
bool load_default_certificates(X509_STORE* store) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  bool loaded = false;
  if (info->cainfo && X509_STORE_load_file(store, info->cainfo) == 1) loaded = true;
  if (info->capath && X509_STORE_load_path(store, info->capath) == 1) loaded = true;
  return loaded;
}

// The library's default certificates and the extra ones in one store, as the library would
// set up each connection's: an intermediate in the store is an anchor, trusted ones first.
X509_STORE* load_trust_store(const std::vector<std::unique_ptr<X509, X509Free>>& extra) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  if (!load_default_certificates(store)) {
    X509_STORE_free(store);
    ERR_clear_error();
    return nullptr;
  }
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  for (const auto& cert : extra) X509_STORE_add_cert(store, cert.get());
  // A certificate already in the store leaves an error behind that is no error for us.
  ERR_clear_error();
  return store;
}

CURLcode install_trust_store(CURL*, void* ssl_ctx, void* user) {
  auto* state = static_cast<HttpClient::Private*>(user);
  std::call_once(state->trust_once, [state] {
    state->trust = load_trust_store(state->extra_ca);
    if (!state->trust) state->trust_failed = true;
  });
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (state->trust) {
    SSL_CTX_set1_cert_store(ctx, state->trust);
    return CURLE_OK;
  }
  // This connection was set up without the library's own locations: it loads them as the
  // library would have, and later connections are set up to leave them to the library.
  X509_STORE* own = SSL_CTX_get_cert_store(ctx);
  load_default_certificates(own);
  for (const auto& cert : state->extra_ca) X509_STORE_add_cert(own, cert.get());
  ERR_clear_error();
  return CURLE_OK;
}

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  auto* state = static_cast<HttpClient::Private*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : state->extra_ca) X509_STORE_add_cert(store, cert.get());
  // A certificate already in the store leaves an error behind that is no error for us.
  ERR_clear_error();
  return CURLE_OK;
}

bool environment_names_any_proxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// With no interface up but loopback, a direct connection to another host cannot be made: the
// request fails as a refused connection would, without opening the network library and the
// TLS libraries behind it (which stay mapped once opened). A proxy, connect-to overrides and
// a client's own resolver may all lead to this machine, so they are left to try.
bool cannot_leave_the_machine(const HttpClientConfig& config, const HttpClient::Private& state,
                              const Url& url) {
  const bool direct = config.proxy == ProxyChoice::None ||
                      (config.proxy == ProxyChoice::System && !environment_names_any_proxy());
  if (!direct || state.connect_to || config.resolver) return false;
  if (url.host_kind() == HostKind::Domain) {
    const std::string& host = url.host();
    if (host == "localhost" || host.ends_with(".localhost")) return false;
  } else if (!url.host_address() || !is_public_ip_address(*url.host_address())) {
    return false;
  }
  return !platform::network_interface_up();
}

bool make_share(HttpClient::Private& state) {
  std::call_once(state.share_once, [&state] {
    state.share = curl_share_init();
    if (!state.share) return;
    curl_share_setopt(state.share, CURLSHOPT_LOCKFUNC, &share_lock);
    curl_share_setopt(state.share, CURLSHOPT_UNLOCKFUNC, &share_unlock);
    curl_share_setopt(state.share, CURLSHOPT_USERDATA, &state);
    curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  });
  return state.share != nullptr;
}

Result<std::unique_ptr<Connection>> new_connection(const HttpClientConfig& config,
                                                   HttpClient::Private& state, CURLM* shared) {
  if (!make_share(state)) return fail(http_error("Cannot create an HTTP connection"));
  auto conn = std::make_unique<Connection>();
  conn->owns_multi = shared == nullptr;
  conn->multi = shared ? shared : curl_multi_init();
  conn->easy = curl_easy_init();
  if (!conn->multi || !conn->easy) return fail(http_error("Cannot create an HTTP connection"));
  CURL* e = conn->easy;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, conn->error_text);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, config.https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, config.https_only ? "https" : "http,https");
  // Each transfer owns its connection, so HTTP/2 would add stream flow control under pause
  // and nothing else.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  // Every time limit and the least rate are enforced by our own wait loop (the attempt's
  // deadline, the head, each wait for body data), which sees the heads too and counts only
  // the time a reader spends waiting.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
  if (!config.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &detail::Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_SHARE, state.share);
  switch (config.proxy) {
    case ProxyChoice::System:
      break;
    case ProxyChoice::None:
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      break;
    case ProxyChoice::Explicit:
      curl_easy_setopt(e, CURLOPT_PROXY, config.proxy_url.c_str());
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
      if (config.proxy_credentials) {
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, config.proxy_credentials->username.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, config.proxy_credentials->password.reveal().c_str());
      }
      break;
  }
  if (!state.trust_failed) {
    // Loading the certificates for every connection would cost more than the transfer of
    // most files: each connection takes the client's one store instead.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &install_trust_store);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &state);
  } else if (!state.extra_ca.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &state);
  }
  if (state.connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, state.connect_to);
  if (config.resolver) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &detail::Transfer::on_open_socket);
    // A checked client never lets the proxy exclusions send a request around the proxy
    // to an address nobody checked.
    if (config.proxy == ProxyChoice::System && environment_names_https_proxy())
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  }
  return conn;
}

}  // namespace

HttpClientBuilder& HttpClientBuilder::system_proxy() {
  config_.proxy = ProxyChoice::System;
  config_.proxy_url.clear();
  config_.proxy_credentials.reset();
  return *this;
}
HttpClientBuilder& HttpClientBuilder::no_proxy() {
  config_.proxy = ProxyChoice::None;
  config_.proxy_url.clear();
  config_.proxy_credentials.reset();
  return *this;
}
HttpClientBuilder& HttpClientBuilder::proxy(std::string url,
                                            std::optional<ProxyCredentials> credentials) {
  config_.proxy = ProxyChoice::Explicit;
  config_.proxy_url = std::move(url);
  config_.proxy_credentials = std::move(credentials);
  return *this;
}
HttpClientBuilder& HttpClientBuilder::https_only(bool only) {
  config_.https_only = only;
  return *this;
}
HttpClientBuilder& HttpClientBuilder::redirect_rule(RedirectRule rule) {
  config_.redirect_rule = std::move(rule);
  return *this;
}
HttpClientBuilder& HttpClientBuilder::no_redirects() {
  config_.follow_redirects = false;
  return *this;
}
HttpClientBuilder& HttpClientBuilder::default_header(std::string name, std::string value) {
  config_.default_headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
HttpClientBuilder& HttpClientBuilder::user_agent(std::string agent) {
  config_.user_agent = std::move(agent);
  return *this;
}
HttpClientBuilder& HttpClientBuilder::connect_timeout(std::chrono::milliseconds limit) {
  config_.connect_timeout = limit;
  return *this;
}
HttpClientBuilder& HttpClientBuilder::request_timeout(std::chrono::milliseconds limit) {
  config_.request_timeout = limit;
  return *this;
}
HttpClientBuilder& HttpClientBuilder::attempt_deadline(std::chrono::milliseconds limit) {
  config_.attempt_deadline = limit;
  return *this;
}
HttpClientBuilder& HttpClientBuilder::low_speed_limit(uint64_t bytes_per_second,
                                                      std::chrono::milliseconds window) {
  config_.low_speed_limit = bytes_per_second;
  config_.low_speed_window = window;
  return *this;
}
HttpClientBuilder& HttpClientBuilder::resolver(HostResolver resolver) {
  config_.resolver = std::move(resolver);
  return *this;
}

Result<std::shared_ptr<const HttpClient>> HttpClientBuilder::build(
    const HttpTestOptions& test) const {
  init_curl_once();
  auto state = std::make_unique<HttpClient::Private>();
  if (test.extra_ca_file) {
    VANTOR_TRY(state->extra_ca, load_pem_certificates(*test.extra_ca_file));
  }
  for (const auto& entry : test.connect_to) {
    VANTOR_TRY(std::string curl_form, connect_to_entry(entry));
    std::string_view target = std::string_view(entry).substr(entry.find('=') + 1);
    target = target.substr(0, target.rfind(':'));
    if (target.size() >= 2 && target.front() == '[') target = target.substr(1, target.size() - 2);
    if (auto ip = parse_ip_address(target)) state->connect_to_addresses.push_back(*ip);
    curl_slist* next = curl_slist_append(state->connect_to, curl_form.c_str());
    if (!next) return fail(http_error("Cannot create an HTTP client"));
    state->connect_to = next;
  }
  if (config_.proxy == ProxyChoice::Explicit) {
    auto parsed = parse_url(config_.proxy_url);
    if (!parsed) return fail(std::move(parsed.error()).context("Invalid proxy URL"));
  }
  HttpClientConfig config = config_;
  if (test.least_rate_window && config.low_speed_limit > 0 && config.low_speed_window.count() > 0)
    config.low_speed_window = *test.least_rate_window;
  return std::make_shared<const HttpClient>(std::move(config), std::move(state));
}

HttpClient::HttpClient(HttpClientConfig config, std::unique_ptr<Private> state)
    : config_(std::move(config)), state_(std::move(state)) {}

HttpClient::~HttpClient() = default;

namespace {

// The deadline of one request: the client's limit, plus the expected body's time at the
// deadline rate; saturating, so a huge size means "no earlier than the far future".
Clock::time_point attempt_deadline_from(Clock::time_point start, const HttpClientConfig& config,
                                        const RequestLimits& limits) {
  using std::chrono::milliseconds;
  const auto far = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - start);
  milliseconds total = std::min(config.attempt_deadline, far);
  if (limits.expected_bytes) {
    const uint64_t extra_ms =
        *limits.expected_bytes / kDeadlineBytesPerSecond * 1000 +
        *limits.expected_bytes % kDeadlineBytesPerSecond * 1000 / kDeadlineBytesPerSecond;
    const auto room = static_cast<uint64_t>((far - total).count());
    total += milliseconds(static_cast<milliseconds::rep>(std::min(extra_ms, room)));
  }
  return start + total;
}

Clock::time_point saturating_add(Clock::time_point start, std::chrono::milliseconds span) {
  const auto far = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::time_point::max() - start);
  return start + std::min(span, far);
}

}  // namespace

Result<HttpResponse> HttpClient::get(std::string_view url_text, SharedCancelFlag cancel) const {
  return send(url_text, nullptr, nullptr, std::move(cancel), RequestLimits{});
}

Result<HttpResponse> HttpClient::get(std::string_view url_text, SharedCancelFlag cancel,
                                     const RequestLimits& limits) const {
  return send(url_text, nullptr, nullptr, std::move(cancel), limits);
}

Result<HttpResponse> HttpClient::post(std::string_view url_text, std::string_view content_type,
                                      const records::SecretString& body,
                                      SharedCancelFlag cancel) const {
  const std::string type(content_type);
  return send(url_text, &type, &body, std::move(cancel), RequestLimits{});
}

namespace detail {

void Transfer::prepare(SharedCancelFlag flag, const RequestLimits& limits,
                       Clock::time_point start) {
  const HttpClientConfig& config = client->config_;
  cancel = std::move(flag);
  attempt_deadline = attempt_deadline_from(start, config, limits);
  least_rate.reset();
  if (config.low_speed_limit > 0 && config.low_speed_window.count() > 0)
    least_rate.emplace(config.low_speed_limit, config.low_speed_window);
  // One wait for the head across every hop: a chain of slow redirects cannot multiply it.
  head_deadline = saturating_add(start, config.request_timeout);
  checks_addresses = config.resolver &&
                     (config.proxy == ProxyChoice::None ||
                      (config.proxy == ProxyChoice::System && !environment_names_https_proxy()));
  received = 0;
  consumer_error.reset();
  consumed_since_wait = false;
  visited.clear();
  in_body = false;
  head_error.reset();
}

Status Transfer::connect(CURLM* shared, const Url& target) {
  if (!shared) {
    std::lock_guard lock(client->state_->idle_mutex);
    if (!client->state_->idle.empty()) {
      conn = std::move(client->state_->idle.back());
      client->state_->idle.pop_back();
    }
  }
  if (!conn) {
    if (cannot_leave_the_machine(client->config_, *client->state_, target))
      return fail(transport_failure(std::string(kNoNetwork), CURLE_COULDNT_CONNECT));
    VANTOR_TRY(conn, new_connection(client->config_, *client->state_, shared));
  }
  pooled = shared == nullptr;
  return {};
}

Result<std::optional<Url>> Transfer::next_hop() {
  const HttpClientConfig& config = client->config_;
  if (!config.follow_redirects || !is_redirect_status(status)) return std::nullopt;
  std::optional<std::string_view> location = header("location");
  if (!location) return std::nullopt;
  auto target = parse_url(*location, &url);
  // A redirect that points nowhere usable is handed back as the response it is.
  if (!target) return std::nullopt;
  // Every address of the chain, the first included; filled at the first redirect, since most
  // requests have none.
  if (visited.empty()) visited.push_back(url);
  const RedirectRule& rule =
      config.redirect_rule ? config.redirect_rule : RedirectRule(default_redirect_rule);
  Status decision = rule(*target, visited);
  abort();
  // The same chain would be refused again.
  if (!decision) return fail(std::move(decision.error()).mark_permanent());
  if (status != 307 && status != 308) body.reset();
  visited.push_back(*target);
  return std::optional<Url>(std::move(*target));
}

}  // namespace detail

Result<HttpResponse> HttpClient::send(std::string_view url_text, const std::string* content_type,
                                      const records::SecretString* body, SharedCancelFlag cancel,
                                      const RequestLimits& limits) const {
  const auto start = Clock::now();
  VANTOR_TRY(Url url, parse_url(url_text));
  auto transfer = std::make_unique<detail::Transfer>();
  transfer->client = shared_from_this();
  transfer->prepare(std::move(cancel), limits, start);
  if (body) {
    transfer->body.emplace(*body);
    transfer->content_type = *content_type;
  }
  VANTOR_TRY_VOID(transfer->connect(nullptr, url));
  while (true) {
    VANTOR_TRY_VOID(transfer->begin_hop(url));
    VANTOR_TRY_VOID(transfer->wait_for_head());
    VANTOR_TRY(std::optional<Url> next, transfer->next_hop());
    if (!next) break;
    url = std::move(*next);
  }
  return HttpResponse(std::move(transfer));
}

HttpResponse::HttpResponse(std::unique_ptr<detail::Transfer> transfer)
    : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status; }
const Url& HttpResponse::url() const { return transfer_->url; }
const std::vector<std::pair<std::string, std::string>>& HttpResponse::headers() const {
  return transfer_->headers;
}
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  return transfer_->header(name);
}
const std::vector<IpAddress>& HttpResponse::resolved_addresses() const {
  return transfer_->allowed;
}
std::optional<uint64_t> HttpResponse::content_length() const { return transfer_->content_length(); }
Result<size_t> HttpResponse::read(std::span<char> out) { return transfer_->read(out); }
Status HttpResponse::read_body(const BodyConsumer& consume) {
  return transfer_->read_body(consume);
}

int HttpResponseHead::status() const { return transfer_->status; }
const Url& HttpResponseHead::url() const { return transfer_->url; }
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  return transfer_->header(name);
}
std::optional<uint64_t> HttpResponseHead::content_length() const {
  return transfer_->content_length();
}

struct HttpRequestLoop::State {
  std::shared_ptr<const HttpClient> client;
  SharedCancelFlag cancel;
  CURLM* multi = nullptr;
  // Under way, and ended ones kept with their connections for the next requests.
  std::vector<std::unique_ptr<detail::Transfer>> active;
  std::vector<std::unique_ptr<detail::Transfer>> spare;
  // Ended in this round, handed their results once every transfer was looked at.
  std::vector<std::pair<LoopRequest*, Status>> ended;

  ~State() {
    // Transfers leave the multi handle before it goes.
    active.clear();
    spare.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  // Moves one transfer on after a round; a result once it ended.
  std::optional<Status> step(detail::Transfer& t, Clock::time_point now,
                             std::chrono::nanoseconds waited) {
    if (t.cancelled()) {
      t.abort();
      return fail_cancelled();
    }
    if (t.head_error) {
      ErrorChain error = std::move(*t.head_error);
      t.head_error.reset();
      t.abort();
      return fail(std::move(error));
    }
    if (!t.in_body) {
      if (!t.head_done && !t.finished) {
        if (now >= std::min(t.head_deadline, t.attempt_deadline)) {
          t.abort();
          return fail(timeout_error());
        }
        return below_least_rate(t, waited);
      }
      Status settled = t.settle_head();
      if (!settled) return settled;
      auto next = t.next_hop();
      if (!next) return fail(std::move(next.error()));
      if (*next) {
        Status hop = t.begin_hop(**next);
        if (!hop) return hop;
        return std::nullopt;
      }
      Status head = t.loop_request->on_head(HttpResponseHead(t));
      if (!head) {
        t.abort();
        return head;
      }
      t.in_body = true;
      t.read_deadline = std::min(t.attempt_deadline, now + client->config().request_timeout);
      // What came with a head that is not paused for (one that is no success) waits here.
      if (t.buffered() > 0) {
        Status taken = t.loop_request->on_body(
            std::span<const char>(t.buffer.data() + t.buffer_pos, t.buffered()));
        t.buffer_pos = t.buffer.size();
        if (!taken) {
          t.abort();
          return taken;
        }
      }
      // Resuming may hand over what the library held back at once.
      if (t.paused && !t.finished) {
        t.paused = false;
        curl_easy_pause(t.conn->easy, CURLPAUSE_CONT);
      }
    }
    if (t.consumer_error) {
      t.abort();
      ErrorChain error = std::move(*t.consumer_error);
      t.consumer_error.reset();
      return fail(std::move(error));
    }
    if (t.finished) {
      if (t.result == CURLE_OK) return Status{};
      if (t.result == CURLE_ABORTED_BY_CALLBACK && t.cancelled()) return fail_cancelled();
      return fail(t.transport_error());
    }
    // Each wait for more data has the request time-out, as between reads.
    if (t.consumed_since_wait) {
      t.consumed_since_wait = false;
      t.read_deadline = std::min(t.attempt_deadline, now + client->config().request_timeout);
    }
    if (now >= t.read_deadline) {
      t.abort();
      t.result = CURLE_OPERATION_TIMEDOUT;
      return fail(timeout_error());
    }
    return below_least_rate(t, waited);
  }

  std::optional<Status> below_least_rate(detail::Transfer& t, std::chrono::nanoseconds waited) {
    if (!t.least_rate || !t.least_rate->below(waited, t.received)) return std::nullopt;
    t.abort();
    t.result = CURLE_OPERATION_TIMEDOUT;
    return fail(t.below_least_rate());
  }
};

HttpRequestLoop::HttpRequestLoop(std::shared_ptr<const HttpClient> client, SharedCancelFlag cancel)
    : state_(std::make_unique<State>()) {
  state_->client = std::move(client);
  state_->cancel = std::move(cancel);
  state_->multi = curl_multi_init();
  // Connections the finished requests leave stay open for the next ones.
  if (state_->multi)
    curl_multi_setopt(state_->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxIdleConnections));
}

HttpRequestLoop::~HttpRequestLoop() = default;

size_t HttpRequestLoop::running() const { return state_->active.size(); }

Status HttpRequestLoop::start(LoopRequest& request, std::string_view url_text,
                              const RequestLimits& limits) {
  const auto start = Clock::now();
  if (!state_->multi) return fail(http_error("Cannot create an HTTP connection"));
  VANTOR_TRY(Url url, parse_url(url_text));
  std::unique_ptr<detail::Transfer> transfer;
  if (!state_->spare.empty()) {
    transfer = std::move(state_->spare.back());
    state_->spare.pop_back();
  } else {
    transfer = std::make_unique<detail::Transfer>();
    transfer->client = state_->client;
  }
  transfer->prepare(state_->cancel, limits, start);
  transfer->loop_request = &request;
  if (!transfer->conn) {
    Status connected = transfer->connect(state_->multi, url);
    if (!connected) return connected;
  }
  Status begun = transfer->begin_hop(url);
  if (!begun) {
    transfer->abort();
    transfer->loop_request = nullptr;
    state_->spare.push_back(std::move(transfer));
    return begun;
  }
  state_->active.push_back(std::move(transfer));
  return {};
}

void HttpRequestLoop::run_once(std::chrono::milliseconds wait) {
  State& s = *state_;
  // Only the time spent waiting on the transfers counts toward their least rate, as for a
  // blocking reader: a handler that takes its time never makes a server look slow.
  const auto before = Clock::now();
  if (!s.active.empty()) {
    const auto capped = std::clamp(wait, std::chrono::milliseconds(0), kCancelPollInterval);
    curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(capped.count()), nullptr);
    int running = 0;
    curl_multi_perform(s.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (auto& t : s.active)
        if (t->conn && t->conn->easy == msg->easy_handle) {
          t->finished = true;
          t->result = msg->data.result;
        }
    }
  } else if (wait.count() > 0) {
    // Nothing in flight: the caller waits for a retry, and still sees its flag in time.
    std::this_thread::sleep_for(std::min(wait, kCancelPollInterval));
  }
  const auto now = Clock::now();
  const auto waited = now - before;
  for (size_t i = 0; i < s.active.size();) {
    std::optional<Status> outcome = s.step(*s.active[i], now, waited);
    if (!outcome) {
      ++i;
      continue;
    }
    detail::Transfer& t = *s.active[i];
    // Out of the multi handle (a finished connection stays in its cache) and ready for the
    // next request before any handler may start one.
    if (t.conn && t.conn->attached) t.abort();
    if (t.conn) t.detach();
    s.ended.emplace_back(t.loop_request, std::move(*outcome));
    t.loop_request = nullptr;
    s.spare.push_back(std::move(s.active[i]));
    s.active[i] = std::move(s.active.back());
    s.active.pop_back();
  }
  // Handlers may start requests of their own: only once the round is over.
  std::vector<std::pair<LoopRequest*, Status>> ended;
  ended.swap(s.ended);
  for (auto& [request, result] : ended) request->on_end(std::move(result));
  ended.clear();
  if (s.ended.empty()) s.ended.swap(ended);
}

bool failed_before_sending(const ErrorChain& error) {
  if (error.kind() != ErrorKind::Http) return false;
  switch (static_cast<CURLcode>(error.os_code())) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

bool is_timeout(const ErrorChain& error) {
  return error.kind() == ErrorKind::Http &&
         (error.os_code() == CURLE_OPERATION_TIMEDOUT || error.os_code() == kBelowLeastRateCode);
}

bool is_below_least_rate(const ErrorChain& error) {
  return error.kind() == ErrorKind::Http && error.os_code() == kBelowLeastRateCode;
}

namespace detail {

LeastRate::LeastRate(uint64_t bytes_per_second, std::chrono::milliseconds window)
    : rate_(bytes_per_second),
      window_(window),
      spacing_(std::max<std::chrono::nanoseconds>(window_ / 30, std::chrono::milliseconds(1))) {
  marks_.push_back(Mark{std::chrono::nanoseconds(0), 0});
}

bool LeastRate::below(std::chrono::nanoseconds waited, uint64_t received) {
  waited_ += std::max(waited, std::chrono::nanoseconds(0));
  if (waited_ - marks_.back().at >= spacing_) marks_.push_back(Mark{waited_, received});
  const auto window_start = waited_ - window_;
  while (marks_.size() >= 2 && marks_[1].at <= window_start) marks_.pop_front();
  if (marks_.front().at > window_start) return false;
  // The bytes since a mark at least a window back, against what a whole window asks for.
  const double wanted = static_cast<double>(rate_) * std::chrono::duration<double>(window_).count();
  return static_cast<double>(received - marks_.front().received) < wanted;
}

}  // namespace detail

std::optional<std::string_view> http_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

}  // namespace vantor::game::download
