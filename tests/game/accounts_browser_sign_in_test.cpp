/*
 * Plays the browser's part in a sign-in. The fixture runs the worker on its own thread against a
 * fake service, and the worker hands over its authorize URL and later its outcome through two
 * channels. A test has to take the URL first, because it carries the port, state and challenge
 * from which a callback is built; it then sends raw HTTP to the loopback listener and reads the
 * page that comes back. The check of the service's metadata is called directly, without a worker.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "accounts_test_support.h"
#include "core/channel.h"
#include "game/accounts/browser_sign_in.h"
#include "platform/loopback_tcp.h"

namespace vantor::game::accounts {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TestEnvironment;

TEST(BrowserSignInSecrets, RandomTokensAndTheChallenge) {
  auto a = random_url_token();
  auto b = random_url_token();
  ASSERT_TRUE(a && b);
  // The random token has the same canonical form as a refresh token, so one check serves for both.
  EXPECT_TRUE(is_canonical_refresh_token(a->reveal()));
  EXPECT_NE(a->reveal(), b->reveal());
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Holds one sign-in and the fake service it talks to. The worker uses the other members from its
// own thread, so they must outlive it.
class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override { fake_.start(); }
  // A failed assertion must not leave the sign-in waiting for a browser.
  void TearDown() override { cancel_.cancel(); }
  AccountEnvironment env() const { return test_env_.env(fake_); }

  // Runs the sign-in on its own thread; the URL and the outcome arrive on channels.
  void start() {
    // The worker blocks until a callback or a cancel arrives, so it cannot run on the test's
    // thread, which has to play the browser meanwhile.
    worker_ = std::jthread([this] {
      browser_sign_in_worker(
          env(), cancel_,
          {[this](std::string url) { urls_.send(std::move(url)); },
           [this](Result<PendingSignInSlot> outcome) { outcomes_.send(std::move(outcome)); }});
    });
  }

  // The URL's query as (name, value) pairs in order.
  static std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string query = url.substr(url.find('?') + 1);
    size_t start = 0;
    // With <= an empty last piece still counts: "a=1&" gives the pair (a, 1) and then a pair of
    // empty strings. The loop ends because start moves to one past the end after the last piece.
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      std::string piece = query.substr(start, end - start);
      // A piece without '=' comes out with its whole text as both name and value, since npos + 1
      // wraps round to 0.
      size_t eq = piece.find('=');
      out.emplace_back(httplib::detail::decode_url(piece.substr(0, eq), true),
                       httplib::detail::decode_url(piece.substr(eq + 1), true));
      start = end + 1;
    }
    return out;
  }

  // Sends raw bytes to the callback and reads the whole reply.
  static std::string exchange(uint16_t port, const std::string& bytes) {
    auto connection = platform::connect_loopback(port);
    if (!connection) return "no connection";
    // Empty input opens the connection and sends nothing, which is how the silent client in the
    // list of forged callbacks is made.
    if (!bytes.empty()) (void)connection->write_all(bytes);
    std::string reply;
    char buffer[4096];
    // Reads until the listener closes the connection or the read fails. The reply's length header
    // is not used, so a listener that kept the connection open would hold the test here.
    while (true) {
      auto n = connection->read_some(buffer);
      if (!n || *n == 0) break;
      reply.append(buffer, *n);
    }
    return reply;
  }

  test::FakeLumwing fake_;
  TestEnvironment test_env_;
  CancelFlag cancel_;
  Channel<std::string> urls_;
  Channel<Result<PendingSignInSlot>> outcomes_;
  // Declared last so that it is destroyed first: the jthread joins in its destructor while the
  // channels, the flag and the fake are still alive.
  std::jthread worker_;
};

TEST_F(BrowserSignIn, ForgedCallbacksAreRefusedUntilTheRealOneArrives) {
  start();
  auto url = urls_.receive();
  ASSERT_TRUE(url);
  ASSERT_THAT(*url, StartsWith("https://account.lumwing.net/oauth/authorize?"));
  auto query = query_of(*url);
  std::vector<std::string> names;
  for (const auto& [name, value] : query) names.push_back(name);
  // The exact order matters to the rest of the test, which picks values out of the query by index:
  // 2 is the redirect, 4 the state and 5 the challenge.
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                             "state", "code_challenge", "code_challenge_method"}));
  EXPECT_EQ(query[0].second, "code");
  EXPECT_EQ(query[1].second, "vantor");
  EXPECT_EQ(query[3].second, "minecraft");
  EXPECT_EQ(query[6].second, "S256");
  const std::string redirect = query[2].second;
  const std::string state = query[4].second;
  ASSERT_THAT(redirect, StartsWith("http://127.0.0.1:"));
  const std::string host = redirect.substr(7, redirect.find('/', 7) - 7);
  const auto port = static_cast<uint16_t>(std::stoi(host.substr(host.find(':') + 1)));

  const std::string code = test::random_canonical_token();
  // Makes the fake ready to exchange this code, tied to the challenge and redirect that the worker
  // itself put in the URL.
  fake_.authorize(code, query[5].second, redirect);
  // The code stands last on purpose: entries below shorten, lengthen or pad it by editing the end
  // of this string.
  const std::string good = "state=" + state + "&iss=https%3A%2F%2Faccount.lumwing.net&code=" + code;
  auto request = [&](const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  const std::string right_host = "Host: " + host + "\r\n";
  // Differs from the real state in its first character only, so the length and the alphabet stay
  // right and just the comparison can refuse it.
  std::string other_state = state;
  other_state[0] = state[0] == 'A' ? 'B' : 'A';
  // A head of exactly the limit that has not ended yet.
  std::string long_head = request("/oauth/callback?" + good, right_host) ;
  // Drops the blank line that ends the head, then fills one more header until the whole is 8192
  // bytes. The 2 taken off the filler leaves room for its own line end.
  long_head.resize(long_head.size() - 2);
  long_head += "X-Long: ";
  long_head += std::string(8192 - long_head.size() - 2, 'a') + "\r\n";
  // Entries depart from the acceptable request in a small detail: the Host header, a header that
  // announces a body, the spelling of the path, a repeated or contradictory parameter, the issuer,
  // the state, the length of the code, the method, the version or the spacing. The code is tried
  // with 42 and 44 characters and with '=' in its last place.
  const std::string forged[] = {
      request("/oauth/callback?" + good, "Host: localhost:" + std::to_string(port) + "\r\n"),
      request("/oauth/callback?" + good, right_host + right_host),
      request("/oauth/callback?" + good, ""),
      request("/oauth/callback?" + good, right_host + "Content-Length: 0\r\n"),
      request("/oauth/callback?" + good, right_host + "Transfer-Encoding: chunked\r\n"),
      request("/oauth/callback/?" + good, right_host),
      request("/OAuth/callback?" + good, right_host),
      request("/oauth/callback", right_host),
      request("/oauth/callback?" + good + "&state=" + state, right_host),
      request("/oauth/callback?state=" + state + "&iss=https%3A%2F%2Faccount.lumwing.net%2F&code=" + code,
              right_host),
      request("/oauth/callback?state=" + other_state + "&iss=https%3A%2F%2Faccount.lumwing.net&code=" + code,
              right_host),
      request("/oauth/callback?" + good.substr(0, good.size() - 1), right_host),
      request("/oauth/callback?" + good + "A", right_host),
      request("/oauth/callback?" + good.substr(0, good.size() - 1) + "=", right_host),
      request("/oauth/callback?" + good + "&error=access_denied", right_host),
      request("/oauth/callback?state=" + state + "&iss=https%3A%2F%2Faccount.lumwing.net&error=server_error",
              right_host),
      "POST /oauth/callback?" + good + " HTTP/1.1\r\n" + right_host + "\r\n",
      "GET /oauth/callback?" + good + " HTTP/1.0\r\n" + right_host + "\r\n",
      "GET  /oauth/callback?" + good + " HTTP/1.1\r\n" + right_host + "\r\n",
      request("/oauth/callback?" + good, right_host + "NoColonHere\r\n"),
      long_head,
      // A body after the head.
      request("/oauth/callback?" + good, right_host) + "body",
      // Sends nothing: refused once its two seconds are over.
      "",
  };
  // All of them go to the same listener in turn, so a refusal must neither end the sign-in nor use
  // up the state. They get the same page, which does not tell what was wrong.
  for (const std::string& bytes : forged) {
    std::string reply = exchange(port, bytes);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Result\r\n")) << bytes.substr(0, 200);
    EXPECT_THAT(reply, HasSubstr("<h1>Callback not accepted</h1><p>Return to the Lumwing sign-in "
                                 "tab or start again in Vantor.</p></html>"));
  }
  // No outcome may have been sent yet: the worker is still waiting after the whole list.
  EXPECT_FALSE(outcomes_.try_receive());

  // The real callback, with the parameters in another order.
  std::string reply = exchange(port, request("/oauth/callback?code=" + code + "&iss=https%3A%2F%2F"
                                             "account.lumwing.net&state=" + state,
                                             "host: " + host + "\r\nAccept: */*\r\n"));
  // This request also spells its header name "host" in lower case, which has to be accepted like
  // "Host".
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 Result\r\nContent-Type: text/html; charset=utf-8\r\n"
                                "Content-Length: "));
  EXPECT_THAT(reply, HasSubstr("\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                               "Content-Security-Policy: default-src 'none'; style-src "
                               "'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
                               "form-action 'none'\r\nX-Content-Type-Options: nosniff\r\n"
                               "Connection: close\r\n\r\n<!doctype html><html lang=en>"));
  EXPECT_THAT(reply, HasSubstr("<title>Return to Vantor · Vantor</title>"));
  auto outcome = outcomes_.receive();
  // The first check is for a message on the channel, the second for a successful Result inside it.
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error().full_text();
  // get() only looks into the slot. The take() at the end matters too: a slot dropped with its
  // sign-in still inside revokes the grant.
  const PendingSignIn* pending = (*outcome)->get();
  EXPECT_EQ(pending->profile, testing::fake_profile());
  EXPECT_EQ(pending->tokens.oauth->refresh.reveal(), fake_.current_refresh_token());
  // The fake took the code only with the verifier of the challenge and the same redirect.
  const auto exchange_request = fake_.requests().back();
  EXPECT_EQ(exchange_request.path, "/oauth/token");
  std::vector<std::string> fields;
  for (const auto& [name, value] : exchange_request.form) fields.push_back(name);
  EXPECT_EQ(fields, (std::vector<std::string>{"grant_type", "client_id", "code", "code_verifier",
                                              "redirect_uri"}));
  EXPECT_EQ(exchange_request.field("grant_type"), "authorization_code");
  (*outcome)->take();
}

// A decline is accepted only as a proper callback with the right state and issuer. It carries an
// error in place of a code; the test above shows that both together are refused.
TEST_F(BrowserSignIn, ADeclineInTheBrowserEndsTheSignIn) {
  start();
  auto url = urls_.receive();
  ASSERT_TRUE(url);
  auto query = query_of(*url);
  const std::string redirect = query[2].second;
  const std::string host = redirect.substr(7, redirect.find('/', 7) - 7);
  const auto port = static_cast<uint16_t>(std::stoi(host.substr(host.find(':') + 1)));
  std::string reply = exchange(port, "GET /oauth/callback?error=access_denied&state=" +
                                         query[4].second +
                                         "&iss=https%3A%2F%2Faccount.lumwing.net HTTP/1.1\r\nHost: " +
                                         host + "\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 Result\r\n"));
  EXPECT_THAT(reply, HasSubstr("<h1>Sign-in cancelled</h1>"));
  auto outcome = outcomes_.receive();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().full_text(),
            "Sign-in was cancelled in your browser. You can try again when ready.");
  // Discovery is the only request made, so a decline never reaches the token endpoint.
  EXPECT_EQ(fake_.paths(), std::vector<std::string>{"/.well-known/oauth-authorization-server"});
}

TEST_F(BrowserSignIn, CancellingStopsTheWait) {
  start();
  // Once the URL has arrived, discovery is over and the cancel meets a sign-in that is waiting for
  // its browser.
  ASSERT_TRUE(urls_.receive());
  cancel_.cancel();
  auto outcome = outcomes_.receive();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().full_text(), kSignInCancelled);
}

TEST_F(BrowserSignIn, TheServiceMetadataMustMatch) {
  using Metadata = test::FakeLumwing::Metadata;
  constexpr std::string_view kChanged =
      "Lumwing's sign-in configuration has changed. Contact the Lumwing team.";
  constexpr std::string_view kUnsupported =
      "Lumwing browser sign-in does not support this launcher. Contact the Lumwing team.";
  const std::pair<Metadata, std::string_view> cases[] = {
      {Metadata::WrongIssuer, kChanged},
      {Metadata::ChangedTokenEndpoint, kChanged},
      {Metadata::NoS256, kUnsupported},
      {Metadata::NoIssParameter, kUnsupported},
  };
  // The unchanged metadata must pass first; otherwise the refusals below would prove nothing about
  // the single change each one makes.
  EXPECT_TRUE(discover_oauth_server(env(), lumwing_provider()));
  for (const auto& [metadata, message] : cases) {
    fake_.set_metadata(metadata);
    EXPECT_EQ(discover_oauth_server(env(), lumwing_provider()).error().full_text(), message);
  }
  // From here on the failures are of the service and not of its content: first an error status,
  // then no server at all. Both have their own sentence.
  fake_.set_answer("/.well-known/oauth-authorization-server", test::FakeLumwing::Answer{500, "{}"});
  EXPECT_EQ(discover_oauth_server(env(), lumwing_provider()).error().full_text(),
            "Lumwing browser sign-in is unavailable. Try again later or contact the Lumwing team.");
  fake_.stop();
  EXPECT_EQ(discover_oauth_server(env(), lumwing_provider()).error().full_text(),
            "Could not reach Lumwing. Check your connection and try again.");
}

}  // namespace
}  // namespace vantor::game::accounts
