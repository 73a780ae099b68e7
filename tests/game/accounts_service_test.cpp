/*
 * Checks the account service layer from the outside in: which server addresses are accepted, how a
 * player profile is read, and how a reply turns into a value or a message for the player. The
 * address, profile and secret tests call plain functions with tables or literals. The request
 * tests send a real POST to a fake service and pass the response on to the reader, so an error
 * from either stage reaches the same check. Each of them sets the fake's answer before posting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "game/accounts/account_service.h"

namespace vantor::game::accounts {
namespace {

using testing::TestEnvironment;

constexpr std::string_view kHttpsOnly =
    "Use HTTPS for your account server. HTTP is allowed only on this computer for development.";
constexpr std::string_view kApiAddress =
    "Use the server's API address without a username, password, query or fragment.";

TEST(AccountServerAddress, NormalisesAndRefuses) {
  struct Case {
    std::string_view text;
    std::string_view result;  // the normalised address, or the message
  };
  const Case cases[] = {
      {"  https://account.lumwing.net/  ", "https://account.lumwing.net/"},
      {"https://account.lumwing.net", "https://account.lumwing.net/"},
      {"https://account.lumwing.net/api", "https://account.lumwing.net/api/"},
      {"http://localhost:8080/dev", "http://localhost:8080/dev/"},
      {"http://127.0.0.2/", "http://127.0.0.2/"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"http://192.168.1.2/", kHttpsOnly},
      {"ftp://account.lumwing.net/", kHttpsOnly},
      {"https://user@account.lumwing.net/", kApiAddress},
      {"https://account.lumwing.net/?q=1", kApiAddress},
      {"https://account.lumwing.net/#top", kApiAddress},
      {"account.lumwing.net", "Enter the full server address, starting with https://."},
  };
  for (const Case& c : cases) {
    auto url = validate_account_server_url(c.text);
    // One column serves both outcomes: an address wrongly accepted or refused shows up as the
    // wrong text.
    EXPECT_EQ(url ? url->href() : url.error().full_text(), c.result) << c.text;
  }
}

TEST(AccountServerAddress, OnlyTheLumwingServicePasses) {
  // The missing trailing slash does not matter here, while below another path on the same host is
  // enough to be refused.
  EXPECT_TRUE(require_lumwing_provider({"https://account.lumwing.net", "Lumwing"}));
  for (std::string_view other : {"https://account.lumwing.net/v2/", "http://localhost/",
                                 "https://example.org/"}) {
    auto refused = require_lumwing_provider({std::string(other), "Lumwing"});
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().full_text(),
              "This launcher uses Lumwing accounts at account.lumwing.net. Sign in to Lumwing "
              "again.");
  }
  auto url = account_endpoint_url(lumwing_provider(), "oauth/token");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://account.lumwing.net/oauth/token");
}

// The id must be 32 hexadecimal digits once hyphens are removed, and is stored in lower case:
// "89AB-cdef" becomes "89abcdef". The refused rows have 31 digits, a "g", a name of 17 characters,
// an empty name, a space, a hyphen, a number as name, and an array in place of the object.
TEST(PlayerProfile, ReadsTheIdWithoutHyphensAndChecksTheName) {
  struct Case {
    std::string_view json;
    std::optional<Profile> profile;
  };
  const Case cases[] = {
      {R"({"id":"01234567-89AB-cdef-0123-456789abcdef","name":"Alex_01"})",
       Profile{"0123456789abcdef0123456789abcdef", "Alex_01"}},
      {R"({"id":"0123456789abcdef0123456789abcde","name":"Alex"})", std::nullopt},
      {R"({"id":"0123456789abcdef0123456789abcdeg","name":"Alex"})", std::nullopt},
      {R"({"id":"0123456789abcdef0123456789abcdef","name":"Seventeen_chars__"})", std::nullopt},
      {R"({"id":"0123456789abcdef0123456789abcdef","name":""})", std::nullopt},
      {R"({"id":"0123456789abcdef0123456789abcdef","name":"Al ex"})", std::nullopt},
      {R"({"id":"0123456789abcdef0123456789abcdef","name":"Al-ex"})", std::nullopt},
      {R"({"id":"0123456789abcdef0123456789abcdef","name":5})", std::nullopt},
      {R"(["0123456789abcdef0123456789abcdef","Alex"])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = records::read_json_value(c.json);
    // Each row must be valid JSON, so that a refusal below comes from the profile rules and not
    // from the parser.
    ASSERT_TRUE(value) << c.json;
    auto profile = parse_player_profile(*value);
    if (c.profile) {
      ASSERT_TRUE(profile) << c.json;
      EXPECT_EQ(*profile, *c.profile);
    } else {
      ASSERT_FALSE(profile) << c.json;
      // Every refusal gives the same message, whichever field was wrong.
      EXPECT_EQ(profile.error().full_text(), kInvalidPlayerProfile);
    }
  }
}

class AccountRequests : public ::testing::Test {
 protected:
  void SetUp() override { fake_.start(); }
  Result<AccountReply> post_and_read() {
    // A failure to send returns from here at once with its own error; otherwise the reader
    // decides, so callers see one Result for both stages.
    VANTOR_TRY(auto response, post_account_json(env(), lumwing_provider(), "authserver/refresh",
                                                records::SecretString(std::string("{}"))));
    return read_account_response(response);
  }
  AccountEnvironment env() const { return test_env_.env(fake_); }
  test::FakeLumwing fake_;
  TestEnvironment test_env_;
};

TEST_F(AccountRequests, EveryStatusHasItsSentenceAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    std::string_view message;
  };
  const Case cases[] = {
      {302, kAccountAddressChanged},
      {401, kAccountSessionExpired},
      {403, kAccountSessionExpired},
      {429, kAccountTooManyAttempts},
      {404, "The account server could not complete the request (HTTP 404). Try again later."},
      {500, "The account server could not complete the request (HTTP 500). Try again later."},
  };
  for (const Case& c : cases) {
    // The body is valid JSON in every row, so the status alone must cause the error.
    fake_.set_answer("/authserver/refresh",
                     test::FakeLumwing::Answer{c.status, R"({"elsewhere":true})"});
    auto reply = post_and_read();
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error().full_text(), c.message);
  }
  // The redirect's target was never asked for.
  for (const auto& path : fake_.paths()) EXPECT_EQ(path, "/authserver/refresh");

  // A success status is not enough: this answer must be reported as unreadable. Once the server is
  // stopped below, the message is about not reaching it instead.
  fake_.set_answer("/authserver/refresh", test::FakeLumwing::Answer{200, "", true});
  auto dropped = post_and_read();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().full_text(), kUnreadableAccountResponse);

  // Comes last because every earlier case needs the fake to be running.
  fake_.stop();
  auto unreachable = post_and_read();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().full_text(), kUnreachableAccountServer);
}

TEST_F(AccountRequests, SendsCompactJsonAndBoundsTheAnswer) {
  // A JSON string that makes the body exactly the limit, then one byte more.
  const std::string exact = "\"" + std::string(kAccountResponseLimit - 2, 'a') + "\"";
  // The two quotes count towards the limit, hence the 2 taken off the filler. A body of exactly
  // the limit is still accepted.
  fake_.set_answer("/authserver/refresh", test::FakeLumwing::Answer{200, exact});
  auto reply = post_and_read();
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->value().as_string()->size(), kAccountResponseLimit - 2);

  // A trailing space is legal in JSON, so only the size can make this answer fail.
  fake_.set_answer("/authserver/refresh", test::FakeLumwing::Answer{200, exact + " "});
  auto too_long = post_and_read();
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().full_text(), kAccountResponseTooLarge);

  // A complete object followed by other text is refused as a whole; the leading object is not
  // returned.
  fake_.set_answer("/authserver/refresh", test::FakeLumwing::Answer{200, "{\"a\":1} x"});
  auto invalid = post_and_read();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().full_text(), kInvalidAccountResponse);
  // The request body arrives byte for byte as it was given to post_account_json.
  EXPECT_EQ(fake_.requests().back().body, "{}");
}

TEST(AccountSecrets, JsonStringsAndComparison) {
  records::SecretString out;
  append_json_string(out, "a\"b\\c\x01");
  EXPECT_EQ(out.reveal(), R"("a\"b\\c\u0001")");
  EXPECT_TRUE(secrets_equal("same", "same"));
  EXPECT_FALSE(secrets_equal("same", "sane"));
  // A shared beginning is not enough; strings of different length are unequal.
  EXPECT_FALSE(secrets_equal("same", "same!"));
}

}  // namespace
}  // namespace vantor::game::accounts
