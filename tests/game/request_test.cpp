#include "game/download/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net_test_support.h"
#include "records/json.h"
#include "support/fake_https_server.h"

namespace vantor::game::download {
namespace {
struct Entry {
  std::string id;
  uint64_t size = 0;
};
}  // namespace
}  // namespace vantor::game::download

template <>
struct vantor::records::JsonRecord<vantor::game::download::Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::tuple{required("id", &vantor::game::download::Entry::id),
                                            required("size", &vantor::game::download::Entry::size)};
};

namespace vantor::game::download {
namespace {

using testing::client_for;
using testing::Gate;
using testing::RecordedWaits;

constexpr const char* kMeta = "https://piston-meta.mojang.com";

TEST(RetryAfter, ReadsPlainSecondsOnly) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"120", 120},
      {"+5", 5},
      {"0", 0},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"5\t", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_retry_after(text), seconds) << text;
}

TEST(HttpStatusText, UsesTheRegisteredReasonPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

// Serves /status/N?after=V (status N with retry-after V) and counts the requests.
class Retries : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.server().Get(R"(/status/(\d+))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         ++requests_;
                         res.status = std::stoi(req.matches[1]);
                         if (req.has_param("after"))
                           res.set_header("Retry-After", req.get_param_value("after"));
                         res.set_content("body", "text/plain");
                       });
    fake_.server().Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
      res.status = ++requests_ < 3 ? 503 : 200;
      res.set_content("finally", "text/plain");
    });
    fake_.server().Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 302;
      res.set_header("Location", "http://piston-meta.mojang.com/x");
    });
    fake_.start();
  }
  std::string url(std::string_view path) const { return std::string(kMeta) + std::string(path); }

  test::FakeHttpsServer fake_;
  std::atomic<int> requests_{0};
  RecordedWaits waits_;
};

TEST_F(Retries, ConnectionFailuresDoubleTheWaitAndKeepTheLastError) {
  // A port nothing listens on: the listener of a stopped fake.
  test::FakeHttpsServer closed;
  closed.start();
  auto client = client_for(closed, 3);
  closed.stop();
  auto response = send_with_retry(client, url("/doc"));
  ASSERT_FALSE(response);
  EXPECT_EQ(waits_.seconds(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(response.error().short_text(), "Download https://piston-meta.mojang.com/doc");
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
}

TEST_F(Retries, StatusAnswersFollowThePolicy) {
  struct Case {
    const char* path;
    uint32_t attempts;
    int requests;
    std::vector<uint64_t> waits;
    const char* error;
  };
  const Case cases[] = {
      {"/status/404", 3, 1, {}, "HTTP 404 Not Found: {}"},
      {"/status/503?after=120", 2, 2, {30}, "HTTP 503 Service Unavailable: {}"},
      {"/status/429?after=%2B5", 2, 2, {5}, "HTTP 429 Too Many Requests: {}"},
      {"/status/429?after=Wed,%2021%20Oct%202015%2007:28:00%20GMT",
       3,
       3,
       {1, 2},
       "HTTP 429 Too Many Requests: {}"},
      {"/status/408?after=", 2, 2, {1}, "HTTP 408 Request Timeout: {}"},
      {"/status/599", 2, 2, {1}, "HTTP 599 <unknown status code>: {}"},
      {"/status/500", 1, 1, {}, "HTTP 500 Internal Server Error: {}"},
      {"/status/400", 3, 1, {}, "HTTP 400 Bad Request: {}"},
  };
  for (const auto& c : cases) {
    requests_ = 0;
    RecordedWaits waits;
    auto response = send_with_retry(client_for(fake_, c.attempts), url(c.path));
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error().full_text(), fmt::format(fmt::runtime(c.error), url(c.path)));
    EXPECT_EQ(requests_, c.requests) << c.path;
    EXPECT_EQ(waits.seconds(), c.waits) << c.path;
  }
}

TEST_F(Retries, ARetriedStatusCanSucceed) {
  auto response = send_with_retry(client_for(fake_, 3), url("/flaky"));
  ASSERT_TRUE(response) << response.error().full_text();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(waits_.seconds(), (std::vector<uint64_t>{1, 2}));
}

TEST_F(Retries, ARefusalThatCannotChangeIsNotAskedAgain) {
  auto refused = send_with_retry(client_for(fake_, 3), url("/to-http"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(refused.error().full_text(),
            "Download https://piston-meta.mojang.com/to-http: Refusing a non-HTTPS redirect");

  requests_ = 0;
  HttpTestOptions no_ca;
  no_ca.connect_to = {fake_.connect_to("piston-meta.mojang.com")};
  auto untrusting = HttpClientBuilder().no_proxy().build(no_ca);
  ASSERT_TRUE(untrusting);
  auto certificate =
      send_with_retry(DownloadClient{make_cancel_flag(), *untrusting, 3}, url("/status/200"));
  ASSERT_FALSE(certificate);
  EXPECT_TRUE(certificate.error().is_permanent());
  EXPECT_EQ(waits_.seconds(), std::vector<uint64_t>{});
}

TEST(SendWithRetry, AServerBelowTheLeastRateIsNotAskedAgain) {
  test::FakeHttpsServer fake;
  std::atomic<int> requests{0};
  Gate release;
  fake.server().Get("/stall", [&requests, wait = release.waiter()](const httplib::Request&,
                                                                  httplib::Response& res) {
    ++requests;
    wait();
    res.set_content("late", "text/plain");
  });
  fake.start();
  RecordedWaits waits;
  HttpTestOptions test = testing::options_for(fake);
  test.least_rate_window = std::chrono::seconds(1);
  auto client = shared_http_client(make_cancel_flag(), test);
  ASSERT_TRUE(client);
  client->attempts = 3;
  const std::string url = std::string(kMeta) + "/stall";
  auto stalled = send_with_retry(*client, url);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(is_below_least_rate(stalled.error())) << stalled.error().full_text();
  EXPECT_EQ(stalled.error().short_text(), "Download " + url);
  // A loaded machine may give up before the fake even saw the request; never twice.
  EXPECT_LE(requests, 1);
  EXPECT_EQ(waits.seconds(), std::vector<uint64_t>{});
}

TEST_F(Retries, UserInformationNeverReachesTheMessage) {
  const std::string secret = "https://user:hunter2@piston-meta.mojang.com/status/404";
  auto status = send_with_retry(client_for(fake_, 1), secret);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full_text(), "HTTP 404 Not Found: " + url("/status/404"));

  test::FakeHttpsServer closed;
  closed.start();
  auto client = client_for(closed, 1);
  closed.stop();
  auto transport = send_with_retry(client, secret);
  ASSERT_FALSE(transport);
  EXPECT_EQ(transport.error().short_text(), "Download " + url("/status/404"));
  EXPECT_EQ(transport.error().full_text().find("hunter2"), std::string::npos);
}

TEST_F(Retries, NoAttemptsMeansNoRequest) {
  auto response = send_with_retry(client_for(fake_, 0), url("/status/200"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().full_text(), "Request failed: " + url("/status/200"));
  EXPECT_EQ(requests_, 0);
}

TEST(CancellableSleep, EndsWhenTheFlagIsSet) {
  test::FakeHttpsServer unused;
  auto client = client_for(unused);
  EXPECT_TRUE(cancellable_sleep(client, 0));
  std::jthread canceller([&] { client.cancel->cancel(); });
  auto slept = cancellable_sleep(client, 30);
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().full_text(), "Operation cancelled");
  // A request for no time at all does not look at the flag.
  EXPECT_TRUE(cancellable_sleep(client, 0));
}

TEST(SendWithRetry, CancellationDuringTheWaitDropsTheAttemptsError) {
  test::FakeHttpsServer fake;
  auto cancel = make_cancel_flag();
  fake.server().Get("/busy", [cancel](const httplib::Request&, httplib::Response& res) {
    cancel->cancel();
    res.status = 503;
    res.set_header("Retry-After", "30");
  });
  fake.start();
  auto response = send_with_retry(client_for(fake, 3, cancel), std::string(kMeta) + "/busy");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().full_text(), "Operation cancelled");
}

class BoundedFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // /exact/N: N bytes with Content-Length; /chunked/N: N bytes without it.
    fake_.server().Get(R"(/exact/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoull(req.matches[1]), 'm'), "application/json");
    });
    fake_.server().Get(R"(/chunked/(\d+))",
                       [](const httplib::Request& req, httplib::Response& res) {
                         const size_t size = std::stoull(req.matches[1]);
                         res.set_chunked_content_provider(
                             "application/json", [size](size_t offset, httplib::DataSink& sink) {
                               if (offset >= size) {
                                 sink.done();
                                 return true;
                               }
                               std::string part(std::min<size_t>(size - offset, 1 << 20), 'c');
                               return sink.write(part.data(), part.size());
                             });
                       });
    fake_.start();
  }
  test::FakeHttpsServer fake_;
};

TEST_F(BoundedFetch, CapsTheBodyAt32MiBWhateverTheHeadersSay) {
  auto client = client_for(fake_);
  for (const char* kind : {"exact", "chunked"}) {
    auto fitting =
        fetch_bytes_limited(client, fmt::format("{}/{}/{}", kMeta, kind, kMetadataLimit));
    ASSERT_TRUE(fitting) << kind << ": " << fitting.error().full_text();
    EXPECT_EQ(fitting->size(), kMetadataLimit);

    const std::string url = fmt::format("{}/{}/{}", kMeta, kind, kMetadataLimit + 1);
    auto over = fetch_bytes_limited(client, url);
    ASSERT_FALSE(over) << kind;
    EXPECT_EQ(over.error().full_text(), "Metadata exceeds 32 MiB: " + url);
  }
}

TEST_F(BoundedFetch, AnErrorStatusPassesThrough) {
  auto client = client_for(fake_);
  auto body = fetch_bytes_limited(client, std::string(kMeta) + "/missing");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().full_text(), std::string("HTTP 404 Not Found: ") + kMeta + "/missing");
}

TEST(FetchJson, ReadsRecordsAndGenericValues) {
  test::FakeHttpsServer fake;
  const std::pair<const char*, const char*> docs[] = {
      {"/entry", R"({"id": "1.21", "size": 12, "extra": true})"},
      {"/list", R"([{"id": "a", "size": 1}, {"id": "b", "size": 2}])"},
      {"/trailing", R"({"id": "x", "size": 1} x)"},
      {"/wrong", R"({"id": "x"})"},
  };
  for (const auto& [path, body] : docs)
    fake.server().Get(path,
                      [body = std::string(body)](const httplib::Request&, httplib::Response& res) {
                        res.set_content(body, "application/json");
                      });
  fake.start();
  auto client = client_for(fake);
  auto entry = fetch_json<Entry>(client, std::string(kMeta) + "/entry");
  ASSERT_TRUE(entry) << entry.error().full_text();
  EXPECT_EQ(entry->id, "1.21");
  EXPECT_EQ(entry->size, 12u);
  auto list = fetch_json<std::vector<Entry>>(client, std::string(kMeta) + "/list");
  ASSERT_TRUE(list) << list.error().full_text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, "b");
  auto value = fetch_json<records::JsonValue>(client, std::string(kMeta) + "/entry");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("extra")->as_bool(), true);

  for (const char* path : {"/trailing", "/wrong"}) {
    const std::string url = std::string(kMeta) + path;
    auto bad = fetch_json<Entry>(client, url);
    ASSERT_FALSE(bad) << path;
    EXPECT_EQ(bad.error().short_text(), "Parse JSON from " + url);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Json);
    EXPECT_NE(bad.error().full_text().find(" at line 1 column "), std::string::npos)
        << bad.error().full_text();
  }
  auto missing = fetch_json<Entry>(client, std::string(kMeta) + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().short_text(), std::string("HTTP 404 Not Found: ") + kMeta + "/none");
}

TEST(BoundedFetchCancel, IsSeenBetweenChunks) {
  test::FakeHttpsServer fake;
  Gate release;
  auto cancel = make_cancel_flag();
  fake.server().Get(
      "/doc", [&, wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(200000, "application/json",
                                 [cancel, wait](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     std::string part(100000, 'x');
                                     sink.write(part.data(), part.size());
                                     // The client holds part of the body when the flag is set.
                                     cancel->cancel();
                                     return true;
                                   }
                                   wait();
                                   return false;
                                 });
      });
  fake.start();
  auto body = fetch_bytes_limited(client_for(fake, 1, cancel), std::string(kMeta) + "/doc");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().full_text(), "Operation cancelled");
}

TEST(BoundedFetchDeadline, ADocumentOfUnknownSizeEndsAtTheRequestsOwnLimit) {
  // 2,000 bytes a second, well above the least rate, for longer than the limit: the cap of a
  // document is no expected size and buys it no time.
  test::FakeHttpsServer fake;
  fake.server().Get("/steady", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(8000, "application/json",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               return sink.write(std::string(200, ' ').data(), 200);
                             });
  });
  fake.start();
  auto http = HttpClientBuilder()
                  .no_proxy()
                  .https_only(true)
                  .attempt_deadline(std::chrono::seconds(1))
                  .build(testing::options_for(fake));
  ASSERT_TRUE(http);
  auto body = fetch_bytes_limited(DownloadClient{make_cancel_flag(), *http, 1},
                                  std::string(kMeta) + "/steady");
  ASSERT_FALSE(body);
  EXPECT_TRUE(is_timeout(body.error())) << body.error().full_text();
  EXPECT_FALSE(is_below_least_rate(body.error()));
}

TEST(BoundedFetchRead, AFailedBodyReadNamesTheUrl) {
  test::FakeHttpsServer fake;
  fake.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(5000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("partial", 7);
      return false;  // drops the connection before the declared length
    });
  });
  fake.start();
  const std::string url = std::string(kMeta) + "/short";
  auto body = fetch_bytes_limited(client_for(fake), url);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().short_text(), "Read " + url);
  EXPECT_GE(body.error().messages().size(), 2u);
}

}  // namespace
}  // namespace vantor::game::download
