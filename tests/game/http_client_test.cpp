#include "game/download/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "game/download/network_settings.h"
#include "game/download/pool.h"
#include "game/download/verified_download.h"
#include "game/image_http/fetcher.h"
#include "game/modrinth/client.h"
#include "net_test_support.h"
#include "platform/curl_library.h"
#include "platform/faults.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"

namespace vantor::game::download {
namespace {

using testing::client_for;
using testing::Gate;
using testing::options_for;

std::string read_all(HttpResponse& response) {
  std::string body;
  char buffer[4096];
  while (true) {
    auto n = response.read(buffer);
    if (!n) throw std::runtime_error(n.error().full_text());
    if (*n == 0) return body;
    body.append(buffer, *n);
  }
}

TEST(HttpClient, TalksTlsToTheFakeUnderTheRealHostNameAndReusesConnections) {
  test::FakeHttpsServer fake;
  std::mutex mutex;
  std::vector<std::string> hosts, agents;
  std::vector<int> ports;
  fake.server().Get("/doc", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    hosts.push_back(req.get_header_value("Host"));
    agents.push_back(req.get_header_value("User-Agent"));
    ports.push_back(req.remote_port);
    res.set_content("hello", "text/plain");
  });
  fake.start();
  auto client = client_for(fake);
  for (int i = 0; i < 2; ++i) {
    auto response = client.http->get("https://piston-meta.mojang.com/doc");
    ASSERT_TRUE(response) << response.error().full_text();
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->content_length(), 5u);
    EXPECT_EQ(response->header("content-type"), "text/plain");
    EXPECT_EQ(read_all(*response), "hello");
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"piston-meta.mojang.com", "piston-meta.mojang.com"}));
  EXPECT_EQ(agents[0], "Vantor/0.1.0 (Minecraft launcher)");
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]) << "the second request should reuse the first connection";
}

TEST(HttpClient, RefusesAServerItsTrustDoesNotCover) {
  test::FakeHttpsServer fake;
  std::atomic<int> hits{0};
  fake.server().Get("/doc", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  fake.start();
  HttpTestOptions no_ca;
  no_ca.connect_to = {fake.connect_to("piston-meta.mojang.com")};
  auto http = HttpClientBuilder().no_proxy().build(no_ca);
  ASSERT_TRUE(http);
  auto response = (*http)->get("https://piston-meta.mojang.com/doc");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_NE(response.error().full_text().find("certificate"), std::string::npos)
      << response.error().full_text();
  EXPECT_FALSE(is_timeout(response.error()));
  EXPECT_EQ(hits, 0);
}

// With no interface up but loopback a direct request gives up before the network library is
// opened; a request that may end on this machine still goes out.
TEST(HttpClient, WithoutANetworkADirectRequestFailsBeforeOpeningTheLibrary) {
  platform::faults::Scope faults;
  platform::faults::inject(platform::FaultPoint::NetworkInterfaces, 1, 100);
  auto http = HttpClientBuilder().no_proxy().build();
  ASSERT_TRUE(http);
  for (const char* url : {"https://piston-meta.mojang.com/doc", "https://8.8.8.8/doc"}) {
    auto response = (*http)->get(url);
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().full_text(), "No network connection: no network interface is up");
    EXPECT_TRUE(failed_before_sending(response.error()));
  }
  EXPECT_FALSE(platform::curl_library_loaded());

  auto local = (*http)->get("https://127.0.0.1:9/doc");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().full_text().find("No network"), std::string::npos)
      << local.error().full_text();

  test::FakeHttpsServer fake;
  fake.server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("here", "text/plain");
  });
  fake.start();
  auto client = client_for(fake);
  auto response = client.http->get("https://piston-meta.mojang.com/doc");
  ASSERT_TRUE(response) << response.error().full_text();
  EXPECT_EQ(read_all(*response), "here");
}

TEST(HttpClient, SharedClientSendsNothingForPlainHttp) {
  test::FakeHttpsServer fake;
  fake.start();
  auto client = client_for(fake);
  auto response = client.http->get("http://piston-meta.mojang.com/doc");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().full_text(), "URL scheme is not allowed");
}

class Redirects : public ::testing::Test {
 protected:
  void SetUp() override {
    // /hop/N answers with a redirect to /hop/N-1; /hop/0 is the document.
    fake_.server().Get(R"(/hop/(\d+))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         int n = std::stoi(req.matches[1]);
                         ++requests_;
                         if (n == 0) {
                           res.set_content("arrived", "text/plain");
                           return;
                         }
                         res.status = 302;
                         res.set_header("Location", "/hop/" + std::to_string(n - 1));
                       });
    fake_.server().Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "http://piston-meta.mojang.com/hop/0");
    });
    fake_.server().Get("/to-other-host", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "https://piston-data.mojang.com/final");
    });
    fake_.server().Get("/final", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Host"), "text/plain");
    });
    fake_.start();
    client_ = client_for(fake_);
  }
  test::FakeHttpsServer fake_;
  std::atomic<int> requests_{0};
  DownloadClient client_;
};

TEST_F(Redirects, NineAreFollowedAndTheTenthIsRefused) {
  auto nine = client_.http->get("https://piston-meta.mojang.com/hop/9");
  ASSERT_TRUE(nine) << nine.error().full_text();
  EXPECT_EQ(nine->url().href(), "https://piston-meta.mojang.com/hop/0");
  EXPECT_EQ(read_all(*nine), "arrived");

  requests_ = 0;
  auto ten = client_.http->get("https://piston-meta.mojang.com/hop/10");
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().full_text(), "Too many redirects");
  EXPECT_EQ(requests_, 10);
}

TEST_F(Redirects, EveryHopIsCheckedForHttps) {
  auto response = client_.http->get("https://piston-meta.mojang.com/to-http");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().full_text(), "Refusing a non-HTTPS redirect");
}

TEST_F(Redirects, AnotherHttpsHostIsFollowedUnderItsOwnName) {
  auto response = client_.http->get("https://piston-meta.mojang.com/to-other-host");
  ASSERT_TRUE(response) << response.error().full_text();
  EXPECT_EQ(read_all(*response), "piston-data.mojang.com");
}

TEST(HttpClient, CancellationEndsAWaitForTheHead) {
  test::FakeHttpsServer fake;
  Gate entered, release;
  fake.server().Get("/slow",
                    [&, wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
                      entered.open();
                      wait();
                      res.set_content("late", "text/plain");
                    });
  fake.start();
  auto client = client_for(fake);
  std::jthread canceller([&](std::stop_token stop) {
    if (entered.wait(stop)) client.cancel->cancel();
  });
  auto response = client.http->get("https://piston-meta.mojang.com/slow", client.cancel);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_cancelled());
  EXPECT_EQ(response.error().full_text(), "Operation cancelled");
}

TEST(HttpClient, CancellationIsSeenWhileTheBodyStalls) {
  test::FakeHttpsServer fake;
  Gate first_part_sent, release;
  fake.server().Get(
      "/stall", [&, wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(2000, "application/octet-stream",
                                 [&, wait](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     sink.write(std::string(1000, 'a').data(), 1000);
                                     first_part_sent.open();
                                     return true;
                                   }
                                   wait();
                                   sink.write(std::string(1000, 'b').data(), 1000);
                                   return true;
                                 });
      });
  fake.start();
  auto client = client_for(fake);
  auto response = client.http->get("https://piston-meta.mojang.com/stall", client.cancel);
  ASSERT_TRUE(response) << response.error().full_text();
  size_t received = 0;
  char buffer[4096];
  while (received < 1000) {
    auto n = response->read(buffer);
    ASSERT_TRUE(n && *n > 0);
    received += *n;
  }
  std::jthread canceller([&](std::stop_token stop) {
    if (first_part_sent.wait(stop)) client.cancel->cancel();
  });
  // The server holds back the rest until the test ends, so only the flag can end this read.
  auto n = response->read(buffer);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is_cancelled());
}

TEST(HttpClient, TheRequestLimitBoundsTheWaitForTheHead) {
  test::FakeHttpsServer fake;
  Gate release;
  fake.server().Get("/slow",
                    [wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
                      wait();
                      res.set_content("late", "text/plain");
                    });
  fake.start();
  auto http = HttpClientBuilder()
                  .no_proxy()
                  .request_timeout(std::chrono::milliseconds(200))
                  .build(options_for(fake));
  ASSERT_TRUE(http);
  auto response = (*http)->get("https://piston-meta.mojang.com/slow");
  ASSERT_FALSE(response);
  // The head never comes, so the limit ends the request; on a busy machine it may do so while
  // the handshake still runs, which the message then names.
  EXPECT_THAT(response.error().full_text(), ::testing::StartsWith("operation timed out"));
  EXPECT_TRUE(is_timeout(response.error()));
}

TEST(HttpClient, PostSendsItsBodyAndA303ContinuesAsGet) {
  test::FakeHttpsServer fake;
  std::mutex mutex;
  std::vector<std::string> seen;
  fake.server().Post("/lookup", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.push_back("POST " + req.get_header_value("Content-Type") + " " + req.body);
    res.set_content("found", "text/plain");
  });
  fake.server().Post("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/lookup");
  });
  fake.server().Post("/other", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/result");
  });
  fake.server().Get("/result", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // The hop that turned into a GET carries neither the body nor its headers.
    seen.push_back("GET " + req.get_header_value("Content-Type") + req.body);
    res.set_content("result", "text/plain");
  });
  fake.start();
  auto client = client_for(fake);
  const records::SecretString body(std::string_view("{\"a\":1}"));
  for (const char* path : {"/lookup", "/moved", "/other"}) {
    auto response = client.http->post(std::string("https://piston-meta.mojang.com") + path,
                                      "application/json", body);
    ASSERT_TRUE(response) << response.error().full_text();
    read_all(*response);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("POST application/json {\"a\":1}",
                                           "POST application/json {\"a\":1}", "GET "));
}

TEST(HttpClient, ChunkedBodyHasNoDeclaredLength) {
  test::FakeHttpsServer fake;
  fake.server().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset < 30000) {
        std::string part(10000, 'z');
        sink.write(part.data(), part.size());
      } else {
        sink.done();
      }
      return true;
    });
  });
  fake.start();
  auto client = client_for(fake);
  auto response = client.http->get("https://piston-meta.mojang.com/chunked");
  ASSERT_TRUE(response) << response.error().full_text();
  EXPECT_EQ(response->content_length(), std::nullopt);
  EXPECT_EQ(read_all(*response), std::string(30000, 'z'));
}

TEST(HttpClient, ConsumingTakesWhatWasReadFirstAndStopsWhenTheConsumerFails) {
  test::FakeHttpsServer fake;
  std::string served;
  for (int i = 0; i < 300000; ++i) served += static_cast<char>('a' + i % 26);
  fake.server().Get("/doc", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(served, "application/octet-stream");
  });
  fake.start();
  auto client = client_for(fake);

  auto whole = client.http->get("https://piston-meta.mojang.com/doc");
  ASSERT_TRUE(whole) << whole.error().full_text();
  char first[100];
  auto n = whole->read(first);
  ASSERT_TRUE(n);
  std::string body(first, *n);
  Status rest = whole->read_body([&](std::span<const char> bytes) -> Status {
    body.append(bytes.data(), bytes.size());
    return {};
  });
  ASSERT_TRUE(rest) << rest.error().full_text();
  EXPECT_TRUE(body == served) << body.size();

  auto refused = client.http->get("https://piston-meta.mojang.com/doc");
  ASSERT_TRUE(refused) << refused.error().full_text();
  int pieces = 0;
  Status stopped = refused->read_body([&](std::span<const char>) -> Status {
    ++pieces;
    return fail("Disk full here");
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().full_text(), "Disk full here");
  EXPECT_EQ(pieces, 1);
  // The client stays usable after a transfer its consumer ended.
  auto again = client.http->get("https://piston-meta.mojang.com/doc");
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_TRUE(read_all(*again) == served);
}

TEST(HttpClient, OneClientServesManyThreads) {
  test::FakeHttpsServer fake;
  fake.server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(static_cast<size_t>(std::stoi(req.matches[1])), 'q'), "text/plain");
  });
  fake.start();
  auto client = client_for(fake);
  std::mutex mutex;
  std::vector<std::string> errors;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          size_t size = static_cast<size_t>(1000 * t + 300 * i + 1);
          auto response =
              client.http->get(fmt::format("https://piston-meta.mojang.com/n/{}", size));
          std::string problem;
          if (!response) {
            problem = response.error().full_text();
          } else {
            try {
              if (read_all(*response) != std::string(size, 'q')) problem = "wrong body";
            } catch (const std::exception& e) {
              problem = e.what();
            }
          }
          std::lock_guard lock(mutex);
          if (!problem.empty()) errors.push_back(problem);
        }
      });
  }
  EXPECT_THAT(errors, ::testing::IsEmpty());
}

// Paces a fake server: waits between its steps end early, for good, once the test drops it,
// so a handler never holds the server up after the client gave up.
class Pacer {
 public:
  Pacer() : state_(std::make_shared<State>()) {}
  ~Pacer() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->cv.notify_all();
  }
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;
  // For handlers: false once stopped.
  std::function<bool(std::chrono::milliseconds)> pause() const {
    return [state = state_](std::chrono::milliseconds gap) {
      std::unique_lock lock(state->mutex);
      return !state->cv.wait_for(lock, gap, [&] { return state->stopped; });
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
  };
  std::shared_ptr<State> state_;
};

// Long against a loaded machine's TLS handshake, short against a trickle of 1,000 bytes at one
// byte per 2 s, so only the deadline can end such a body.
constexpr std::chrono::seconds kTrickleDeadline{12};

// A body of `length` bytes sent one byte per `gap`.
void serve_trickle(test::FakeHttpsServer& fake, const Pacer& pacer, std::chrono::milliseconds gap,
                   size_t length = 1000) {
  fake.server().Get("/trickle", [pause = pacer.pause(), gap, length](const httplib::Request&,
                                                                     httplib::Response& res) {
    res.set_content_provider(length, "application/octet-stream",
                             [pause, gap](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0 && !pause(gap)) return false;
                               return sink.write("x", 1);
                             });
  });
}

Result<size_t> drain(HttpResponse& response) {
  size_t total = 0;
  char buffer[4096];
  while (true) {
    VANTOR_TRY(size_t n, response.read(buffer));
    if (n == 0) return total;
    total += n;
  }
}

TEST(HttpClient, ATricklingBodyMeetsTheDeadlineOfTheWholeRequest) {
  test::FakeHttpsServer fake;
  Pacer pacer;
  serve_trickle(fake, pacer, std::chrono::seconds(2));
  fake.start();
  // Each byte arrives well within the per-wait limit; only the whole request's limit ends it.
  // The body never completes, so the deadline alone ends it; it is long enough that a busy
  // machine's handshake never reaches it first.
  auto http = HttpClientBuilder()
                  .no_proxy()
                  .request_timeout(std::chrono::seconds(30))
                  .attempt_deadline(kTrickleDeadline)
                  .low_speed_limit(0)
                  .build(options_for(fake));
  ASSERT_TRUE(http);
  auto response = (*http)->get("https://piston-meta.mojang.com/trickle");
  ASSERT_TRUE(response) << response.error().full_text();
  auto body = drain(*response);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().full_text(), "operation timed out");
  EXPECT_TRUE(is_timeout(body.error()));
}

TEST(HttpClient, AConsumedBodyMeetsTheSameDeadline) {
  test::FakeHttpsServer fake;
  Pacer pacer;
  serve_trickle(fake, pacer, std::chrono::seconds(2));
  fake.start();
  auto http = HttpClientBuilder()
                  .no_proxy()
                  .request_timeout(std::chrono::seconds(30))
                  .attempt_deadline(kTrickleDeadline)
                  .low_speed_limit(0)
                  .build(options_for(fake));
  ASSERT_TRUE(http);
  auto response = (*http)->get("https://piston-meta.mojang.com/trickle");
  ASSERT_TRUE(response) << response.error().full_text();
  size_t total = 0;
  Status body = response->read_body([&](std::span<const char> bytes) -> Status {
    total += bytes.size();
    return {};
  });
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().full_text(), "operation timed out");
  EXPECT_TRUE(is_timeout(body.error()));
  EXPECT_GE(total, 1u);
}

TEST(HttpClient, ABodyBelowTheLeastRateTimesOut) {
  test::FakeHttpsServer fake;
  Pacer pacer;
  serve_trickle(fake, pacer, std::chrono::milliseconds(500));
  fake.start();
  auto http = HttpClientBuilder()
                  .no_proxy()
                  .request_timeout(std::chrono::seconds(30))
                  .low_speed_limit(100, std::chrono::seconds(2))
                  .build(options_for(fake));
  ASSERT_TRUE(http);
  auto response = (*http)->get("https://piston-meta.mojang.com/trickle");
  ASSERT_TRUE(response) << response.error().full_text();
  auto body = drain(*response);
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().full_text(), ::testing::StartsWith("operation timed out"));
  EXPECT_TRUE(is_timeout(body.error()));
}

TEST(HttpClient, AnExpectedSizeLengthensTheDeadline) {
  test::FakeHttpsServer fake;
  Pacer pacer;
  serve_trickle(fake, pacer, std::chrono::milliseconds(100), 20);
  fake.start();
  // 2 s of body against a deadline of 1 s, which the expected size lengthens by 30 s: without
  // the lengthening the body cannot finish, with it a busy machine has room to spare.
  auto http = HttpClientBuilder()
                  .no_proxy()
                  .attempt_deadline(std::chrono::seconds(1))
                  .low_speed_limit(0)
                  .build(options_for(fake));
  ASSERT_TRUE(http);
  auto response = (*http)->get("https://piston-meta.mojang.com/trickle", nullptr,
                               RequestLimits{.expected_bytes = 30 * kDeadlineBytesPerSecond});
  ASSERT_TRUE(response) << response.error().full_text();
  auto body = drain(*response);
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, 20u);
}

// Runs a LeastRate over `span` of waiting in 100 ms slices, the bytes in all after each slice
// given by `received`; the waiting after which it first reported the transfer too slow.
std::optional<std::chrono::milliseconds> first_below(
    detail::LeastRate rate, std::chrono::milliseconds span,
    const std::function<uint64_t(std::chrono::milliseconds)>& received) {
  using std::chrono::milliseconds;
  for (milliseconds waited{100}; waited <= span; waited += milliseconds(100))
    if (rate.below(milliseconds(100), received(waited))) return waited;
  return std::nullopt;
}

TEST(LeastRate, ATrickleFailsAfterOneWindowWhileAWorkingLineNeverDoes) {
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  const detail::LeastRate defaults(kDefaultLowSpeedBytesPerSecond, kDefaultLowSpeedWindow);
  auto every = [](milliseconds gap, uint64_t bytes) {
    return [gap, bytes](milliseconds waited) { return (waited / gap + 1) * bytes; };
  };
  const auto burst_then_trickle = [](milliseconds waited) -> uint64_t {
    return 1'000'000 + static_cast<uint64_t>(waited / seconds(2));
  };
  // A byte every 2 s fails once a whole window lies behind, not before.
  auto trickle = first_below(defaults, minutes(10), every(seconds(2), 1));
  ASSERT_TRUE(trickle);
  EXPECT_GE(*trickle, seconds(30));
  EXPECT_LE(*trickle, seconds(31));
  // Nothing at all, as a server that never sends its head.
  EXPECT_EQ(first_below(defaults, minutes(10), [](milliseconds) { return uint64_t{0}; }), trickle);
  // What came before the window does not carry a trickle after it.
  auto after_burst = first_below(defaults, minutes(10), burst_then_trickle);
  ASSERT_TRUE(after_burst);
  EXPECT_LE(*after_burst, seconds(31));
  // A slow but working line (1,500 bytes a second), and one that sends its 3,000 bytes a
  // window all at once, are never cut off.
  EXPECT_EQ(first_below(defaults, minutes(10), every(seconds(1), 1500)), std::nullopt);
  EXPECT_EQ(first_below(defaults, minutes(10), every(seconds(30), 3000)), std::nullopt);
  // Other rates and windows alike.
  EXPECT_EQ(first_below(detail::LeastRate(100, seconds(2)), seconds(10), every(seconds(1), 150)),
            std::nullopt);
  EXPECT_TRUE(first_below(detail::LeastRate(100, seconds(2)), seconds(10), every(seconds(1), 50)));
}

TEST(HttpClient, ALeastRateTimeOutIsToldApartFromTheOtherLimits) {
  test::FakeHttpsServer fake;
  Gate release;
  fake.server().Get("/slow",
                    [wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
                      wait();
                      res.set_content("late", "text/plain");
                    });
  fake.start();
  HttpTestOptions test = options_for(fake);
  test.least_rate_window = std::chrono::milliseconds(300);
  auto http = HttpClientBuilder().no_proxy().build(test);
  ASSERT_TRUE(http);
  // A head that never comes falls below the least rate long before the request time-out.
  auto response = (*http)->get("https://piston-meta.mojang.com/slow");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().full_text(), "operation timed out: slower than 100 bytes per second");
  EXPECT_TRUE(is_timeout(response.error()));
  EXPECT_TRUE(is_below_least_rate(response.error()));
  EXPECT_FALSE(failed_before_sending(response.error()));

  auto strict = HttpClientBuilder()
                    .no_proxy()
                    .request_timeout(std::chrono::milliseconds(200))
                    .build(options_for(fake));
  ASSERT_TRUE(strict);
  auto deadline = (*strict)->get("https://piston-meta.mojang.com/slow");
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(is_timeout(deadline.error()));
  EXPECT_FALSE(is_below_least_rate(deadline.error()));
}

// A server that holds every request it gets: /trickle (also under /v2/) answers at once and
// sends its 1,000-byte body a byte every 2 s; /stall never sends its head. The least-rate
// window is shortened through the test options, all else is the default settings: each
// request then ends after at most a window of waiting, so a road takes at most its requests'
// windows and its waits between them.
class TricklingServer : public ::testing::Test {
 protected:
  // Long enough that a loaded machine still hands each request to the fake in time.
  static constexpr std::chrono::milliseconds kShortWindow{1000};

  void SetUp() override {
    ASSERT_TRUE(apply_network_settings(NetworkSettings{}));
    // Stalled requests keep their server threads until the test ends.
    fake_.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    fake_.server().Get(R"(/(v2/)?trickle)", [this, pause = pacer_.pause()](const httplib::Request&,
                                                                           httplib::Response& res) {
      ++requests_;
      res.set_content_provider(1000, "application/octet-stream",
                               [pause](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0 && !pause(std::chrono::seconds(2))) return false;
                                 return sink.write("x", 1);
                               });
    });
    fake_.server().Get(R"(/(v2/)?stall)", [this, wait = release_.waiter()](const httplib::Request&,
                                                                           httplib::Response& res) {
      ++requests_;
      wait();
      res.set_content("late", "text/plain");
    });
    fake_.start();
    test_ = options_for(fake_);
    for (const char* host : {"cdn.modrinth.com", "api.modrinth.com"})
      test_.connect_to.push_back(fake_.connect_to(host));
    test_.resolve = {"cdn.modrinth.com=93.184.216.34"};
    test_.least_rate_window = kShortWindow;
  }

  DownloadClient shared_client() const {
    auto client = shared_http_client(make_cancel_flag(), test_);
    if (!client) throw std::runtime_error(client.error().full_text());
    return *client;
  }

  // One fetch along each road the launcher takes, with `route` as the last path segment; the
  // number of parallel items a road runs (the pool's files) comes back beside its result.
  std::pair<Status, int> road(std::string_view name, const std::string& route) {
    const std::string sha1(40, '0');
    if (name == "documents") {
      auto body = fetch_bytes_limited(shared_client(), "https://piston-meta.mojang.com/" + route);
      return {body ? Status() : fail(std::move(body.error())), 1};
    }
    if (name == "files")
      return {download_verified_file(shared_client(), "https://piston-data.mojang.com/" + route,
                                     dir_ / "file.bin", ExpectedChecksum{DigestKind::Sha1, sha1},
                                     1000, {}),
              1};
    if (name == "pool") {
      std::vector<RuntimeFile> files;
      for (int i = 0; i < 3; ++i)
        files.push_back(RuntimeFile{fmt::format("f{}", i), dir_ / fmt::format("f{}", i),
                                    "https://piston-data.mojang.com/" + route, sha1, 1000});
      auto group =
          begin_transfer_group("Runtime", runtime_file_entries(files), [](ProgressEvent) {});
      return {download_runtime_files(files, files.size(), group, shared_client()), 3};
    }
    if (name == "images") {
      auto response = image_http::fetch_preview_image("https://cdn.modrinth.com/" + route,
                                                      image_http::kPreviewConnectTimeout,
                                                      image_http::kPreviewTotalTimeout, test_);
      if (!response) return {fail(std::move(response.error())), 1};
      auto body = drain(*response);
      return {body ? Status() : fail(std::move(body.error())), 1};
    }
    modrinth::ModrinthClientOptions options;
    options.http = test_;
    options.state =
        std::make_shared<modrinth::ModrinthRequestState>(std::chrono::steady_clock::now());
    auto client = modrinth::create_modrinth_client(make_cancel_flag(), options);
    if (!client) return {fail(std::move(client.error())), 1};
    auto url = parse_url("https://api.modrinth.com/v2/" + route);
    auto answer = modrinth::send_modrinth_request<records::JsonValue>(*client, "GET", *url);
    return {answer ? Status() : fail(std::move(answer.error())), 1};
  }

  std::atomic<int> requests_{0};
  test::FakeHttpsServer fake_;
  Pacer pacer_;
  Gate release_;
  HttpTestOptions test_;
  test::TempDir dir_;
  testing::RecordedWaits waits_;
};

TEST_F(TricklingServer, EveryRoadEndsWithinTwoMinutesWithTheDefaultSettings) {
  for (const char* name : {"documents", "files", "pool", "images", "Modrinth"}) {
    for (const char* route : {"trickle", "stall"}) {
      const size_t waits_before = waits_.seconds().size();
      requests_ = 0;
      auto [result, items] = road(name, route);
      const std::string what = fmt::format("{} from /{}", name, route);
      ASSERT_FALSE(result) << what;
      EXPECT_TRUE(is_timeout(result.error())) << what << ": " << result.error().full_text();
      // With the real window: each request of one item waits at most that long, then the
      // item waits between its attempts.
      const auto waits = waits_.seconds();
      uint64_t waited = 0;
      for (size_t i = waits_before; i < waits.size(); ++i) waited += waits[i];
      const auto bound = requests_.load() / items * kDefaultLowSpeedWindow +
                         std::chrono::seconds(waited / static_cast<uint64_t>(items));
      EXPECT_LE(bound, std::chrono::minutes(2))
          << what << ": " << requests_.load() << " requests, " << waited << " s of waits";
    }
  }
}

TEST(HttpClient, SlowRedirectHopsShareOneWaitForTheHead) {
  test::FakeHttpsServer fake;
  Pacer pacer;
  fake.server().Get(R"(/slow-hop/(\d+))",
                    [pause = pacer.pause()](const httplib::Request& req, httplib::Response& res) {
                      const int n = std::stoi(req.matches[1]);
                      if (!pause(std::chrono::seconds(1))) return;
                      if (n == 0) {
                        res.set_content("arrived", "text/plain");
                        return;
                      }
                      res.status = 302;
                      res.set_header("Location", "/slow-hop/" + std::to_string(n - 1));
                    });
  fake.start();
  // Every hop answers within the limit, the chain as a whole does not.
  auto http = HttpClientBuilder()
                  .no_proxy()
                  .request_timeout(std::chrono::seconds(2))
                  .build(options_for(fake));
  ASSERT_TRUE(http);
  auto response = (*http)->get("https://piston-meta.mojang.com/slow-hop/3");
  ASSERT_FALSE(response);
  // Where in the chain the limit strikes depends on the machine's load, not that it does.
  EXPECT_THAT(response.error().full_text(), ::testing::StartsWith("operation timed out"));
}

TEST(HttpClient, RefusalsThatCannotChangeAreMarkedPermanent) {
  test::FakeHttpsServer fake;
  fake.server().Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "http://piston-meta.mojang.com/x");
  });
  fake.start();
  HttpTestOptions no_ca;
  no_ca.connect_to = {fake.connect_to("piston-meta.mojang.com")};
  auto untrusting = HttpClientBuilder().no_proxy().build(no_ca);
  ASSERT_TRUE(untrusting);
  auto shared = client_for(fake);
  struct Case {
    const char* what;
    Result<HttpResponse> response;
  };
  Case cases[] = {
      {"certificate", (*untrusting)->get("https://piston-meta.mojang.com/to-http")},
      {"non-HTTPS redirect", shared.http->get("https://piston-meta.mojang.com/to-http")},
      {"plain HTTP", shared.http->get("http://piston-meta.mojang.com/to-http")},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.response) << c.what;
    EXPECT_TRUE(c.response.error().is_permanent()) << c.what;
  }
}

TEST(UrlForDisplay, LeavesOutUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@piston-meta.mojang.com/a?b#c", "https://piston-meta.mojang.com/a?b#c"},
      {"https://token@piston-meta.mojang.com/", "https://piston-meta.mojang.com/"},
      {"https://piston-meta.mojang.com/a@b", "https://piston-meta.mojang.com/a@b"},
      // Does not parse (bad port), yet its password stays out.
      {"https://u:pw@host:99999/x", "https://host:99999/x"},
      {"not a url", "not a url"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(url_for_display(text), shown) << text;
}

TEST(ProxyUrlForDisplay, NoShapeKeepsThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:s3cret@proxy.example:8080", "http://proxy.example:8080/"},
      {"http://proxy.example:8080", "http://proxy.example:8080"},
      // Parses, but as a host "alice", port 12 and a path.
      {"http://alice:12/s3cret@proxy.example", "http://proxy.example"},
      // Does not parse: a '/', '?' or '#' in the password, a bad port, brackets.
      {"http://alice:s3/cret@proxy.example:99999", "http://proxy.example:99999"},
      {"http://alice:s3?cret@proxy.example", "http://proxy.example"},
      {"http://alice:s3#cret@[proxy", "http://[proxy"},
      // No scheme, or a "://" inside the password.
      {"alice:s3cret@proxy.example:8080", "proxy.example:8080"},
      {"alice:s3://cret@proxy.example", "proxy.example"},
      {"not a url", "not a url"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(proxy_url_for_display(text), shown) << text;
    EXPECT_EQ(proxy_url_for_display(text).find("s3"), std::string::npos) << text;
  }
}

TEST(HttpReasonPhrase, NamesRegisteredCodesOnly) {
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http_reason_phrase(599), std::nullopt);
}

}  // namespace
}  // namespace vantor::game::download
