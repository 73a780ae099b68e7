/*
 * Renews account sessions the way a launch does and checks what the launch is given. The tests
 * call refresh_account_session against a fake service, with either an OAuth session or an older
 * one without OAuth credentials. They then compare the returned LaunchSession, the shared session
 * that the renewal updates in place, and the requests the fake recorded. A successful launch gets
 * a loopback server and a local token of its own, and the payload for the game carries that token
 * instead of the service's access token.
 */
#include "game/accounts/launch_session.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "platform/loopback_tcp.h"
#include "support/fake_lumwing.h"

namespace vantor::test {
namespace {

using game::accounts::AccountSession;
using game::accounts::LaunchSession;

// Seconds since 1970, in the year 2096, so no renewal here can be explained by a token that is
// about to expire.
constexpr uint64_t kFarFuture = 4'000'000'000;
const std::string kPlayerId = "0123456789abcdef0123456789abcdef";

class LaunchSessionTest : public ::testing::Test {
 protected:
  // The fake must be running before connect_to() is read, because the environment uses that to
  // send its requests to the fake.
  void SetUp() override {
    fake_.start();
    env_.http_test.extra_ca_file = test_ca_file();
    env_.http_test.connect_to = {fake_.connect_to()};
  }

  // The refresh token is issued by the fake itself, so the fake will accept it. The access token
  // is a made-up value that a renewal has to replace.
  game::accounts::SharedAccountSession oauth_session() {
    AccountSession session;
    session.provider = game::accounts::lumwing_provider();
    session.profile = {kPlayerId, kFakePlayerName};
    session.tokens.access = records::SecretString(std::string("first-access"));
    session.tokens.client = records::SecretString(std::string(kFakeClientToken));
    session.tokens.oauth =
        game::accounts::Credentials{records::SecretString(fake_.issue_refresh_token()), kFarFuture};
    return game::accounts::make_shared_session(std::move(session));
  }

  // Leaves tokens.oauth unset, and that alone sends the renewal down the older route.
  game::accounts::SharedAccountSession legacy_session() {
    AccountSession session;
    session.provider = game::accounts::lumwing_provider();
    session.profile = {kPlayerId, kFakePlayerName};
    session.tokens.access = records::SecretString(std::string("legacy-access"));
    session.tokens.client = records::SecretString(std::string("legacy-client"));
    return game::accounts::make_shared_session(std::move(session));
  }

  FakeLumwing fake_;
  game::accounts::AccountEnvironment env_;
};

TEST_F(LaunchSessionTest, EveryLaunchRenewsAndGetsItsOwnLocalToken) {
  auto session = oauth_session();
  auto first = game::accounts::refresh_account_session(env_, session);
  ASSERT_TRUE(first) << first.error().full_text();
  auto second = game::accounts::refresh_account_session(env_, session);
  ASSERT_TRUE(second) << second.error().full_text();

  // A refresh-token grant for each launch, even with the access token far from expiry.
  auto paths = fake_.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/oauth/token"), 2);
  // The shared session ends up with the access token of the second renewal, since both launches
  // updated the same object.
  EXPECT_EQ(session->lock().value()->tokens.access.reveal(), fake_.last_access_token());

  for (const LaunchSession* launch : {&*first, &*second}) {
    // The random part is 48 hexadecimal digits, which is 24 bytes.
    EXPECT_TRUE(RE2::FullMatch(launch->local_token.reveal(), "vantor_local_[0-9a-f]{48}"));
    EXPECT_NE(launch->local_token.reveal(), fake_.last_access_token());
    EXPECT_EQ(launch->session_payload.reveal(),
              fmt::format(R"({{"name":"{}","uuid":"{}","access_token":"{}"}})", kFakePlayerName,
                          kPlayerId, launch->local_token.reveal()));
    EXPECT_EQ(launch->player_name, kFakePlayerName);
    EXPECT_EQ(launch->player_id, kPlayerId);
    EXPECT_TRUE(launch->api_root.starts_with("http://127.0.0.1:"));
    // api_root ends in a slash. It is cut off before "/discovery" is added, so the expected
    // address does not contain two.
    EXPECT_EQ(launch->discovery_url,
              launch->api_root.substr(0, launch->api_root.size() - 1) + "/discovery");
    EXPECT_EQ(launch->identity().player_uuid, kPlayerId);
    EXPECT_EQ(launch->identity().api_root, launch->api_root);
    EXPECT_FALSE(launch->warning);
  }
  EXPECT_NE(first->local_token.reveal(), second->local_token.reveal());
  EXPECT_NE(first->api_root, second->api_root);

  // Releasing the launch session stops its server.
  std::string_view rest = std::string_view(first->api_root).substr(17);
  uint16_t port = static_cast<uint16_t>(std::stoi(std::string(rest.substr(0, rest.find('/')))));
  // Assigning an error destroys the LaunchSession held in the Result, and its server goes with it.
  // The port was read beforehand because api_root is gone after this.
  first = std::unexpected(ErrorChain(std::string("released")));
  EXPECT_FALSE(platform::connect_loopback(port));
}

TEST_F(LaunchSessionTest, FailuresBeforeTheServerStarts) {
  auto refused = oauth_session();
  fake_.set_answer("/oauth/token", FakeLumwing::Answer{400, R"({"error":"invalid_grant"})"});
  auto renewal = game::accounts::refresh_account_session(env_, refused);
  ASSERT_FALSE(renewal);
  EXPECT_EQ(renewal.error().full_text(),
            "The Lumwing connection was refused or has expired. Start browser sign-in again.");

  auto poisoned = oauth_session();
  // The guard lives only for this statement, so the lock is free again and the next call fails
  // because of the poison, not because it has to wait.
  poisoned->lock()->poison();
  auto unavailable = game::accounts::refresh_account_session(env_, poisoned);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().full_text(), "The account session is unavailable. Sign in again.");
}

TEST_F(LaunchSessionTest, LegacySessionsRenewThroughTheOlderRoute) {
  // The id is kPlayerId written with dashes and some capitals, so it has to count as the same
  // player. Only the name is new, and a new name is allowed.
  const std::string profile =
      R"("selectedProfile":{"id":"01234567-89AB-cdef-0123-456789abcdef","name":"Renamed"})";
  struct Case {
    std::string answer;
    std::string error;  // empty: success
  };
  // An access token may have 65536 characters but not 65537, and no control characters, whether a
  // tab or U+0085. The client token must come back unchanged. A profile has to be present and must
  // name the same player.
  const Case cases[] = {
      {R"({"accessToken":"new-access","clientToken":"legacy-client",)" + profile + "}", ""},
      {R"({"accessToken":")" + std::string(65536, 'a') + R"(","clientToken":"legacy-client",)" +
           profile + "}",
       ""},
      {R"({"accessToken":")" + std::string(65537, 'a') + R"(","clientToken":"legacy-client",)" +
           profile + "}",
       "The account server returned an invalid session. Try signing in again."},
      {R"({"accessToken":"a\tb","clientToken":"legacy-client",)" + profile + "}",
       "The account server returned an invalid session. Try signing in again."},
      {R"({"accessToken":"a\u0085b","clientToken":"legacy-client",)" + profile + "}",
       "The account server returned an invalid session. Try signing in again."},
      {R"({"accessToken":"new-access","clientToken":"other",)" + profile + "}",
       "The account server returned an invalid session. Try signing in again."},
      {R"({"accessToken":"new-access","clientToken":"legacy-client"})",
       "The account server returned an invalid player profile."},
      {R"({"accessToken":"new-access","clientToken":"legacy-client",)"
       R"("selectedProfile":{"id":"fedcba9876543210fedcba9876543210","name":"Other"}})",
       "The account server changed the selected identity. Sign in again before launching."},
  };
  for (const auto& c : cases) {
    auto session = legacy_session();
    fake_.set_answer("/authserver/refresh", FakeLumwing::Answer{200, c.answer});
    auto launch = game::accounts::refresh_account_session(env_, session);
    if (c.error.empty()) {
      ASSERT_TRUE(launch) << launch.error().full_text();
      EXPECT_EQ(launch->player_name, "Renamed");
      // The guard is kept in a variable so that both reads happen under one lock. It is released
      // at the end of this branch.
      auto guard = session->lock();
      EXPECT_EQ((*guard)->profile.name, "Renamed");
      EXPECT_NE((*guard)->tokens.access.reveal(), "legacy-access");
    } else {
      ASSERT_FALSE(launch);
      EXPECT_EQ(launch.error().full_text(), c.error);
      // A failed renewal leaves the old access token in place on this route, so the session is not
      // emptied.
      EXPECT_EQ(session->lock().value()->tokens.access.reveal(), "legacy-access");
    }
  }
  auto requests = fake_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/authserver/refresh");
  // The first request shows the exact body, including the order of its members.
  EXPECT_EQ(requests.front().body,
            R"({"accessToken":"legacy-access","clientToken":"legacy-client","requestUser":false})");
}

}  // namespace
}  // namespace vantor::test
