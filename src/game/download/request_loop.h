#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"

namespace vantor::game::download {

// Runs many GET requests of one client from the one thread that calls run_once(): every
// transfer is in one multi handle with one connection cache, so many downloads at once cost
// one thread and one poll rather than one of each per request. Each request behaves as get()
// followed by read_body(): redirects by the client's rule, the same time limits, least rate
// and cancellation, the same errors.
class RequestLoop {
 public:
  // What a request hands its owner, always on the loop's thread. A receiver may start
  // requests from any of these.
  class Receiver {
   public:
    virtual ~Receiver() = default;
    // The final head, redirects followed, the body still to come; an error ends the request
    // with it.
    virtual Status on_head(HttpResponse& response) = 0;
    // Each piece of the body as it arrives; an error ends the request with it.
    virtual Status on_body(std::span<const char> bytes) = 0;
    // Exactly once, when the request ended: success once the whole body was taken, or why
    // not. The request's connection is free again by then.
    virtual void on_end(Status result) = 0;
  };

  explicit RequestLoop(std::shared_ptr<const HttpClient> client);
  ~RequestLoop();
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

  // Starts a GET whose events go to `receiver`, which must stay until its on_end. An error
  // here means the request never started, and on_end is not called.
  Status get(std::string_view url, SharedCancelFlag cancel, const RequestLimits& limits,
             Receiver& receiver);
  // Requests started and not ended.
  size_t active() const;
  // Moves every transfer on: what arrived goes to the receivers, what ended is ended. Waits
  // at most `wait` for activity when nothing is to be done at once.
  void run_once(std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantor::game::download
