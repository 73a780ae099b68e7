#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/download/request.h"
#include "game/transfers.h"
#include "support/fake_https_server.h"

namespace vantor::game::download::testing {

// The service hosts the network tests point at a loopback fake.
inline const std::vector<std::string> kFakeHosts = {
    "piston-meta.mojang.com", "piston-data.mojang.com", "libraries.minecraft.net",
    "resources.download.minecraft.net"};

// Trust the test CA and send every fake host to the server.
inline HttpTestOptions options_for(const test::FakeHttpsServer& server) {
  HttpTestOptions options;
  options.extra_ca_file = test::test_ca_file();
  for (const auto& host : kFakeHosts) options.connect_to.push_back(server.connect_to(host));
  return options;
}

// The shared download client of the current settings, pointed at the server.
inline DownloadClient client_for(const test::FakeHttpsServer& server, uint32_t attempts = 1,
                                 SharedCancelFlag cancel = make_cancel_flag()) {
  auto client = shared_http_client(std::move(cancel), options_for(server));
  if (!client) throw std::runtime_error(client.error().full_text());
  client->attempts = attempts;
  return *client;
}

// A one-shot event shared with server handlers, so a handler never outlives what it waits on.
// Dropping the owner opens it, so a blocked handler never holds the server up.
class Gate {
 public:
  Gate() : state_(std::make_shared<State>()) {}
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void open() const {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->cv.notify_all();
  }
  // For handlers: waits until opened.
  std::function<void()> waiter() const {
    return [state = state_] {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->open; });
    };
  }
  void wait() const { waiter()(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_;
};

// Records every event given to its sink.
class EventLog {
 public:
  ProgressSink sink() {
    return [this](ProgressEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    };
  }
  std::vector<ProgressEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // "kind label" per event, with the byte events of a stream folded into one line each.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      std::string line = fmt::format("{} {}", e.kind, e.label);
      if (e.kind == kProgressTransfer) line += fmt::format(" {}/{}", e.done, e.total);
      bool streaming = e.label.starts_with("Downloading ") && e.done > 0;
      if (streaming && !out.empty() && out.back().starts_with("2 Downloading ")) {
        out.back() = line;
        continue;
      }
      out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressEvent> events_;
};

// Replaces the waits between attempts for the test's duration and records their lengths.
class RecordedWaits {
 public:
  RecordedWaits()
      : scope_([this](const DownloadClient& client, uint64_t seconds) -> Status {
          std::lock_guard lock(mutex_);
          seconds_.push_back(seconds);
          return check_cancelled(client.cancel);
        }) {}
  std::vector<uint64_t> seconds() const {
    std::lock_guard lock(mutex_);
    return seconds_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint64_t> seconds_;
  detail::ScopedRetryWait scope_;
};

}  // namespace vantor::game::download::testing
