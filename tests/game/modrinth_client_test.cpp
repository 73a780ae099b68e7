/*
 * Runs the Modrinth client against a fake API server and checks when requests go out, when they
 * are repeated and how failures read. Each test scripts answers by path, sends requests through
 * clients from the fixture, then inspects the fake's request log and the test clock. Clients built
 * by the fixture share one request state, so a cached answer, a spacing slot or a rate limit met
 * by one also affects the others. Waiting is simulated: the client's sleep callback moves the
 * clock that also stamps the log. Script answers before the request that should receive them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "game/modrinth/api.h"
#include "game/modrinth/client.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"
#include "net_test_support.h"

namespace vantor::game::modrinth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using test::FakeModrinth;
using test::ScriptedAnswer;

// Time that moves only when the client sleeps, so waits are measured without spending them.
class TestClock {
 public:
  TestClock() : base_(std::chrono::steady_clock::now()) {}
  Instant now() const { return base_ + std::chrono::nanoseconds(offset_.load()); }
  // The offset is atomic, so one thread may read now() while another moves the time.
  void advance(std::chrono::nanoseconds d) { offset_ += d.count(); }
  // Both callbacks capture this clock by pointer, so it has to outlive every client and options
  // object that received them.
  ModrinthClock clock() {
    return {[this] { return now(); },
            [this](milliseconds d) {
              // The hook runs before the time moves, so it can cancel during a slice while that
              // slice still counts as slept.
              if (on_sleep) on_sleep(d);
              advance(d);
            }};
  }
  std::function<void(milliseconds)> on_sleep;

 private:
  Instant base_;
  std::atomic<int64_t> offset_{0};
};

// Fixture with one fake server, one clock and one request state per test. googletest builds a new
// fixture for each test, so cached answers and rate limits do not carry over between tests.
class ModrinthClientTest : public ::testing::Test {
 protected:
  ModrinthClientTest() {
    // The fake stamps its log with the test clock. Without this, gaps() would measure real time
    // instead of the simulated waits.
    fake.set_clock([this] { return clock.now(); });
    fake.add_project(test::read_fixture("modrinth/project-fabric-api.json"));
  }
  // Passes the fixture's shared state to each client. Without a total the fake's own timeout stays
  // in place. A failed creation throws, which fails the test at once.
  ModrinthClient client(SharedCancelFlag cancel = make_cancel_flag(),
                        std::optional<milliseconds> total = std::nullopt) {
    auto options = fake.options(state, clock.clock());
    if (total) options.total_timeout = total;
    auto c = create_modrinth_client(std::move(cancel), options);
    if (!c) throw std::runtime_error(c.error().full_text());
    return std::move(*c);
  }
  // The gaps between the logged requests, by the test clock.
  std::vector<milliseconds> gaps() const {
    std::vector<milliseconds> out;
    auto log = fake.log();
    // Starts at the second entry, so a log of zero or one request gives an empty list.
    for (size_t i = 1; i < log.size(); ++i)
      out.push_back(std::chrono::duration_cast<milliseconds>(log[i].at - log[i - 1].at));
    return out;
  }
  static download::Url url(std::vector<std::string> segments) {
    // Dereferences without a check, so the segments must be ones that modrinth_api_url accepts.
    return *modrinth_api_url(segments);
  }
  Result<records::JsonValue> get(ModrinthClient& c, std::vector<std::string> segments) {
    return send_modrinth_request<records::JsonValue>(c, "GET", url(std::move(segments)));
  }
  // On an unexpected success it records a failure and returns an empty string, because calling
  // error() on a result that holds a value is not allowed.
  static std::string error_of(const auto& result) {
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : result.error().full_text();
  }

  // Must stay the first member: the state is built from clock.now(), and the fake holds a callback
  // into the clock, so the clock has to be destroyed last.
  TestClock clock;
  FakeModrinth fake;
  std::shared_ptr<ModrinthRequestState> state = std::make_shared<ModrinthRequestState>(clock.now());
};

TEST_F(ModrinthClientTest, UrlsAndRequestKeys) {
  // Reserved characters inside a segment are percent-encoded, so the slash in a/b becomes %2F and
  // cannot start another path segment.
  EXPECT_EQ(url({"project", "a/b?c#d%"}).href(),
            "https://api.modrinth.com/v2/project/a%2Fb%3Fc%23d%25");
  // The key is method, address and body joined by spaces. A missing body still leaves the trailing
  // space.
  EXPECT_EQ(modrinth_request_key("GET", "https://x/", std::nullopt), "GET https://x/ ");
  EXPECT_EQ(modrinth_request_key("POST", "https://x/", std::string("{}")), "POST https://x/ {}");
}

TEST_F(ModrinthClientTest, RequestsOfTwoOperationsAreSpacedAndRepeatsComeFromTheCache) {
  auto first = client();
  auto second = client();
  ASSERT_TRUE(get(first, {"project", "fabric-api"}));
  // The same project by its id instead of its slug is a different address, hence a different key,
  // so this really goes out and has to wait for its slot.
  ASSERT_TRUE(get(second, {"project", "P7dR8mSH"}));
  EXPECT_THAT(gaps(), ::testing::ElementsAre(kRequestSpacing));
  // A cached answer costs neither a request nor a slot.
  const Instant before = clock.now();
  ASSERT_TRUE(get(second, {"project", "fabric-api"}));
  EXPECT_EQ(fake.count("/v2/project/fabric-api"), 1u);
  EXPECT_EQ(clock.now(), before);
  // The first answer is now older than the lifetime by the spacing already slept, so the repeat
  // must go to the server again.
  clock.advance(kCacheLifetime);
  ASSERT_TRUE(get(first, {"project", "fabric-api"}));
  EXPECT_EQ(fake.count("/v2/project/fabric-api"), 2u);
}

TEST_F(ModrinthClientTest, AnswersThatDoNotParseAreNotCached) {
  // A numeric id is valid JSON but does not fit Project. Had the body been cached before parsing,
  // the second call would fail too instead of fetching the corrected answer.
  fake.script("/v2/project/x", {200, "{\"id\":7}"});
  auto c = client();
  EXPECT_THAT(error_of(send_modrinth_request<Project>(c, "GET", url({"project", "x"}))),
              HasSubstr("Read Modrinth metadata: "));
  fake.script("/v2/project/x", {200, "{\"id\":\"x\"}"});
  EXPECT_TRUE(send_modrinth_request<Project>(c, "GET", url({"project", "x"})));
  EXPECT_EQ(fake.count("/v2/project/x"), 2u);
}

TEST_F(ModrinthClientTest, RateLimitAnswers) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string outcome;  // "ok" after one retry, or the error
    milliseconds gap;     // before the retry
  };
  // Fractions round up, so 1.2 waits 2 seconds. A date or a negative Retry-After is passed over in
  // favour of X-Ratelimit-Reset, so -1 with a reset of 3 waits 3 seconds. With no usable value in
  // either header the request fails without a retry. 86401 is one second more than a day and is
  // not accepted.
  const Case cases[] = {
      {{{"Retry-After", "2"}}, "ok", seconds(2)},
      {{{"Retry-After", "1.2"}}, "ok", seconds(2)},
      {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"X-Ratelimit-Reset", "nope"}},
       "Modrinth rate limit reached; wait before retrying", {}},
      {{{"Retry-After", "-1"}, {"X-Ratelimit-Reset", "3"}}, "ok", seconds(3)},
      {{{"Retry-After", "86401"}, {"X-Ratelimit-Reset", "x"}},
       "Modrinth rate limit reached; wait before retrying", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.front().second);
    // Every case has its own path, so an answer left unread by a case that does not retry cannot
    // reach the next one.
    const std::string id = "p" + std::to_string(n++);
    const std::string path = "/v2/project/" + id;
    fake.script(path, {429, "{}", c.headers});
    fake.script(path, {200, "{\"id\":\"" + id + "\"}"});
    auto mc = client();
    auto result = get(mc, {"project", id});
    if (c.outcome == "ok") {
      ASSERT_TRUE(result) << result.error().full_text();
      auto log = fake.log();
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(log.back().at - log[log.size() - 2].at),
                c.gap);
    } else {
      EXPECT_EQ(error_of(result), c.outcome);
      EXPECT_EQ(fake.count(path), 1u);
    }
    // The state is shared between the cases, so the clock moves well past any wait the last one
    // left behind.
    clock.advance(seconds(100));
  }
}

TEST_F(ModrinthClientTest, LongRateLimitBlocksEveryOperationUntilItCanBeWaited) {
  fake.script("/v2/project/a", {429, "{}", {{"Retry-After", "45"}}});
  auto first = client();
  // The refused request reports the header's 45. Later ones are turned away from the shared state
  // and report the whole seconds left plus one: 45 gives 46, and 30.5 gives 31.
  EXPECT_EQ(error_of(get(first, {"project", "a"})),
            "Modrinth rate limit reached; retry in 45 seconds");
  auto other = client();
  EXPECT_EQ(error_of(get(other, {"project", "fabric-api"})),
            "Modrinth rate limit reached; retry in 46 seconds");
  clock.advance(milliseconds(14500));
  EXPECT_EQ(error_of(get(other, {"project", "fabric-api"})),
            "Modrinth rate limit reached; retry in 31 seconds");
  // Exactly 30 seconds remain now, which the client sleeps through, whereas 30.5 was still
  // refused. The final count of 1 shows that the refused calls never reached the server.
  clock.advance(milliseconds(500));
  const Instant before = clock.now();
  ASSERT_TRUE(get(other, {"project", "fabric-api"}));
  EXPECT_EQ(clock.now() - before, seconds(30));
  EXPECT_EQ(fake.count("/v2/project/fabric-api"), 1u);
}

TEST_F(ModrinthClientTest, ExhaustedQuotaDelaysTheNextRequest) {
  // A successful answer can also impose a wait: with nothing remaining, the next request is held
  // for the 20 seconds until the reset.
  fake.script("/v2/project/a",
              {200, "{\"id\":\"a\"}", {{"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "20"}}});
  auto c = client();
  ASSERT_TRUE(get(c, {"project", "a"}));
  ASSERT_TRUE(get(c, {"project", "fabric-api"}));
  EXPECT_THAT(gaps(), ::testing::ElementsAre(seconds(20)));
}

TEST_F(ModrinthClientTest, RefusedStatuses) {
  // Valid JSON, so the description is missing from the expected error because of its length and
  // not because parsing failed.
  const std::string long_body = "{\"description\":\"" + std::string(5000, 'x') + "\"}";
  struct Case {
    int status;
    std::string body;
    size_t requests;
    std::string error;
  };
  // The 5xx answers are tried three times, the 4xx ones, 408 included, once. A description is
  // quoted with its line breaks escaped, and a body without a usable one leaves just the status
  // line.
  const Case cases[] = {
      {503, "{\"description\":\"down\"}", 3, "Modrinth HTTP 503 Service Unavailable: \"down\""},
      {404, "{\"error\":\"not_found\",\"description\":\"no such\\nproject\"}", 1,
       "Modrinth HTTP 404 Not Found: \"no such\\nproject\""},
      {404, "<html>gone</html>", 1, "Modrinth HTTP 404 Not Found"},
      {404, long_body, 1, "Modrinth HTTP 404 Not Found"},
      {408, "{}", 1, "Modrinth HTTP 408 Request Timeout"},
      {299 + 300, "{}", 3, "Modrinth HTTP 599 <unknown status code>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/v2/project/s" + std::to_string(n);
    // Three answers are queued even where one request is expected, so an unwanted retry would get
    // the same status and show up in the count.
    for (int i = 0; i < 3; ++i) fake.script(path, {c.status, c.body});
    auto mc = client();
    EXPECT_EQ(error_of(get(mc, {"project", "s" + std::to_string(n++)})), c.error);
    EXPECT_EQ(fake.count(path), c.requests);
  }
}

TEST_F(ModrinthClientTest, ServerErrorsBackOffBeforeEachRetry) {
  for (int i = 0; i < 3; ++i) fake.script("/v2/project/a", {503, "{}"});
  auto c = client();
  EXPECT_FALSE(get(c, {"project", "a"}));
  // Two gaps mean three attempts, with the wait doubling from 250 to 500 ms.
  EXPECT_THAT(gaps(), ::testing::ElementsAre(milliseconds(250), milliseconds(500)));
}

TEST_F(ModrinthClientTest, TimeOutIsNotRetriedButARefusedConnectionIs) {
  download::testing::Gate stall;
  // The gate holds the answer back until it is opened, so the two-second total timeout has to end
  // the request.
  fake.script("/v2/project/slow", {200, "{}", {}, false, stall.waiter()});
  auto slow = client(make_cancel_flag(), seconds(2));
  auto timed_out = get(slow, {"project", "slow"});
  stall.open();
  EXPECT_THAT(error_of(timed_out), HasSubstr("Modrinth request timed out; try again: "));
  EXPECT_TRUE(download::is_timeout(timed_out.error()));
  // Never a second attempt (on a loaded machine the first may not even have arrived).
  EXPECT_LE(fake.count("/v2/project/slow"), 1u);

  test::FakeHttpsServer closed;
  // The server is started only to obtain an address and stopped before the request, so nothing
  // listens there and the connection is refused.
  closed.start();
  auto options = fake.options(state, clock.clock());
  options.http.connect_to = {closed.connect_to("api.modrinth.com")};
  closed.stop();
  auto c = create_modrinth_client(make_cancel_flag(), options);
  ASSERT_TRUE(c);
  // Gets past any spacing still owed to the earlier request, so the 750 ms measured below are just
  // the back-offs of 250 and 500.
  clock.advance(seconds(1));
  const Instant before = clock.now();
  EXPECT_THAT(error_of(get(*c, {"project", "a"})), HasSubstr("Connect to Modrinth: "));
  // Two back-offs: three attempts.
  EXPECT_EQ(clock.now() - before, milliseconds(750));
}

TEST_F(ModrinthClientTest, BodyLimits) {
  // The two quotes count towards the limit, so this body is exactly kSuccessBodyLimit bytes. An
  // added space keeps it valid JSON, which leaves size as the sole reason to refuse it.
  const std::string exact = "\"" + std::string(kSuccessBodyLimit - 2, 'a') + "\"";
  struct Case {
    std::string body;
    bool chunked;
    bool ok;
  };
  // The chunked cases carry no length up front, so the limit has to hold for the bytes actually
  // read.
  const Case cases[] = {{exact, false, true},
                        {exact + " ", false, false},
                        {exact, true, true},
                        {exact + " ", true, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string id = "b" + std::to_string(n++);
    fake.script("/v2/project/" + id, {200, c.body, {}, c.chunked});
    auto mc = client();
    auto result = get(mc, {"project", id});
    if (c.ok)
      EXPECT_TRUE(result);
    else
      EXPECT_EQ(error_of(result), "Modrinth metadata exceeds size limit");
  }
}

TEST_F(ModrinthClientTest, RedirectPolicy) {
  auto redirect = [](std::string to) {
    return ScriptedAnswer{302, "", {{"Location", std::move(to)}}};
  };
  // Two hops are followed, one to an absolute address and one to a bare path.
  fake.script("/v2/project/r0", redirect("https://api.modrinth.com/v2/project/r1"));
  fake.script("/v2/project/r1", redirect("/v2/project/fabric-api"));
  auto c = client();
  EXPECT_TRUE(get(c, {"project", "r0"}));

  // Three hops are too many. The failure is retried like a connection error, so each step needs
  // three answers, one per attempt.
  for (int i = 0; i < 3; ++i) {
    fake.script("/v2/project/t0", redirect("/v2/project/t1"));
    fake.script("/v2/project/t1", redirect("/v2/project/t2"));
    fake.script("/v2/project/t2", redirect("/v2/project/fabric-api"));
  }
  EXPECT_THAT(error_of(get(c, {"project", "t0"})), HasSubstr("Too many Modrinth API redirects"));
  EXPECT_EQ(fake.count("/v2/project/t0"), 3u);

  // Each target breaks one condition: another host, plain http, another port, and credentials in
  // the address.
  for (const char* target : {"https://cdn.modrinth.com/v2/project/a", "http://api.modrinth.com/v2/",
                             "https://api.modrinth.com:8443/v2/", "https://u:p@api.modrinth.com/v2/"}) {
    SCOPED_TRACE(target);
    for (int i = 0; i < 3; ++i) fake.script("/v2/project/away", redirect(target));
    EXPECT_THAT(error_of(get(c, {"project", "away"})),
                HasSubstr("Connect to Modrinth: Refusing a non-Modrinth API redirect"));
  }
}

TEST_F(ModrinthClientTest, CancellingDuringAWaitEndsItWithinOneSlice) {
  fake.script("/v2/project/a",
              {200, "{}", {{"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "20"}}});
  auto cancel = make_cancel_flag();
  auto c = client(cancel);
  ASSERT_TRUE(get(c, {"project", "a"}));
  // Installed after the first request, so it fires in the 20-second quota wait and cancels during
  // the first slice.
  clock.on_sleep = [&](milliseconds slice) {
    EXPECT_LE(slice, kSleepSlice);
    cancel->cancel();
  };
  const Instant before = clock.now();
  auto result = get(c, {"project", "fabric-api"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_LE(clock.now() - before, kSleepSlice);
}

TEST_F(ModrinthClientTest, CacheEvictsTheOldestBeyond128Answers) {
  auto c = client();
  // Sends kCacheEntryLimit + 1 different searches, one more than fits, which pushes out offset 0.
  for (uint32_t i = 0; i <= kCacheEntryLimit; ++i) {
    SearchRequest request;
    request.offset = i;
    ASSERT_TRUE(search_modrinth(c, request));
  }
  SearchRequest first, last;
  last.offset = kCacheEntryLimit;
  ASSERT_TRUE(search_modrinth(c, last));
  EXPECT_EQ(fake.count("/v2/search"), kCacheEntryLimit + 1);
  ASSERT_TRUE(search_modrinth(c, first));
  EXPECT_EQ(fake.count("/v2/search"), kCacheEntryLimit + 2);
}

TEST_F(ModrinthClientTest, StateIsUnusableForGoodOnceAHolderThrows) {
  // The exception does not leave locked(), which reports failure instead. From then on even an
  // empty callback is refused, and so is every client that shares this state.
  EXPECT_FALSE(state->locked([] { throw std::bad_alloc(); }));
  auto c = client();
  EXPECT_EQ(error_of(get(c, {"project", "fabric-api"})), "Modrinth request state unavailable");
  EXPECT_FALSE(state->locked([] {}));
}

}  // namespace
}  // namespace vantor::game::modrinth
