#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::download {

// Declared here rather than included: http_client.cpp, which runs the loop, includes this.
class HttpClient;
class Url;
struct RequestLimits;
namespace detail {
struct Transfer;
}

// The final head of a request in an HttpRequestLoop, for as long as its handler runs.
class HttpResponseHead {
 public:
  explicit HttpResponseHead(const detail::Transfer& transfer) : transfer_(&transfer) {}
  int status() const;
  const Url& url() const;
  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<uint64_t> content_length() const;

 private:
  const detail::Transfer* transfer_;
};

// What a request of an HttpRequestLoop is told, always on the loop's thread.
class LoopRequest {
 public:
  // The final head, redirects followed by the client's rule: an error ends the request with it.
  virtual Status on_head(const HttpResponseHead& head) = 0;
  // Body bytes straight from the receive buffer; an error ends the request with it.
  virtual Status on_body(std::span<const char> bytes) = 0;
  // The request ended: its whole body arrived, or the error that ended it. The last call; the
  // handler may start its next request from here.
  virtual void on_end(Status result) = 0;

 protected:
  ~LoopRequest() = default;
};

// Many GET requests of one client in flight at once, driven by one thread through one multi
// handle instead of a thread (and a multi handle) each. Each request keeps every check of
// HttpClient::get: the redirect rule and scheme of every hop, the resolver's pinned addresses,
// the wait for the head, each wait for more data, the attempt's deadline, the least rate and
// the cancellation flag. Not thread-safe: one thread makes it, runs it and drops it.
class HttpRequestLoop {
 public:
  HttpRequestLoop(std::shared_ptr<const HttpClient> client, SharedCancelFlag cancel);
  HttpRequestLoop(const HttpRequestLoop&) = delete;
  HttpRequestLoop& operator=(const HttpRequestLoop&) = delete;
  // Ends whatever is still under way without telling its handlers.
  ~HttpRequestLoop();

  // Starts a GET of `url` for `request`, which must outlive it. An error means nothing started
  // and no handler will be called; otherwise on_end comes from a later run_once.
  Status start(LoopRequest& request, std::string_view url, const RequestLimits& limits);
  // Waits at most `wait` (and never more than 100 ms, so the flag is seen) for any request to
  // make progress, then moves every request on, calling their handlers.
  void run_once(std::chrono::milliseconds wait);
  size_t running() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vantor::game::download
