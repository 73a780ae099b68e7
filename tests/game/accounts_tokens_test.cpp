/*
 * Checks the JSON forms in which tokens and the saved account are stored. Tokens are written,
 * compared with the exact text and read back, then read from incomplete and malformed documents.
 * One test makes sure that reading errors do not repeat token text. The saved account is read with
 * its keys shuffled and must be written back in a fixed order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/accounts/records.h"
#include "game/accounts/tokens.h"

namespace vantor::game::accounts {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Both values contain "secret" and this one also starts with "eyJ", the two marks the error test
// searches for.
constexpr std::string_view kAccess = "eyJhbGciOiJIUzI1NiJ9.access-secret";
constexpr std::string_view kRefresh = "refresh-secret-0xC0FFEE";

TEST(Tokens, CompactFormReadsBack) {
  Tokens tokens{records::SecretString(kAccess), records::SecretString(std::string("client-1")),
                Credentials{records::SecretString(kRefresh), 1767225600}};
  records::SecretString text = serialize_tokens(tokens);
  EXPECT_EQ(text.reveal(),
            R"({"access":"eyJhbGciOiJIUzI1NiJ9.access-secret","client":"client-1",)"
            R"("oauth":{"refresh":"refresh-secret-0xC0FFEE","expires_at":1767225600}})");
  // The writer that returns a SecretString must give the same text as the general JSON writer.
  EXPECT_EQ(text.reveal(), records::write_json_compact(tokens));
  auto back = deserialize_tokens(text.reveal());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, tokens);

  // Without credentials the "oauth" key is left out altogether, not written as null.
  tokens.oauth.reset();
  tokens.client = records::SecretString(std::string("c\"\x01"));
  EXPECT_EQ(serialize_tokens(tokens).reveal(), R"({"access":"eyJhbGciOiJIUzI1NiJ9.access-secret",)"
                                                R"("client":"c\"\u0001"})");
}

TEST(Tokens, OptionalCredentialsAndRequiredKeys) {
  // A missing "oauth" and a null one read alike, and an unknown key is ignored.
  for (std::string_view doc : {R"({"access":"a","client":"c"})",
                               R"({"access":"a","client":"c","oauth":null,"other":[1]})"}) {
    auto tokens = deserialize_tokens(doc);
    ASSERT_TRUE(tokens.has_value()) << doc;
    EXPECT_FALSE(tokens->oauth.has_value());
  }
  auto missing = deserialize_tokens(R"({"access":"a"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().full_text(), HasSubstr("missing field `client`"));
}

TEST(Tokens, ReadingErrorsNeverQuoteTheTokens) {
  const std::string access(kAccess);
  const std::string refresh(kRefresh);
  // Each document goes wrong at a different point: a bare string, a number as client, a string as
  // oauth, a string as expiry, text after the object, and an array as access token.
  const std::string docs[] = {
      "\"" + access + "\"",
      R"({"access":")" + access + R"(","client":5})",
      R"({"access":")" + access + R"(","client":"c","oauth":")" + refresh + R"("})",
      R"({"access":"a","client":"c","oauth":{"refresh":")" + refresh + R"(","expires_at":")" +
          refresh + R"("}})",
      R"({"access":")" + access + R"(","client":"c"} ")" + access + "\"",
      R"({"access":[")" + access + R"("]})",
  };
  for (const std::string& doc : docs) {
    auto tokens = deserialize_tokens(doc);
    ASSERT_FALSE(tokens.has_value()) << doc;
    std::string text = tokens.error().full_text();
    EXPECT_THAT(text, Not(HasSubstr("secret"))) << text;
    EXPECT_THAT(text, Not(HasSubstr("eyJ"))) << text;
  }
}

TEST(SavedAccount, WrittenInItsOwnOrder) {
  // Keys may come in another order, and the unknown "extra" is dropped on writing.
  auto account = records::read_json_document<SavedAccount>(
      R"({"remember":true,"extra":1,"profile":{"name":"Steve","id":"u1"},)"
      R"("provider":{"name":"Lumwing","url":"https://auth.example"}})");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(records::write_json_compact(*account),
            R"({"provider":{"url":"https://auth.example","name":"Lumwing"},)"
            R"("profile":{"id":"u1","name":"Steve"},"remember":true})");
  // "remember" has no default, so leaving it out is an error.
  auto no_remember = records::read_json_document<SavedAccount>(
      R"({"provider":{"url":"u","name":"n"},"profile":{"id":"i","name":"n"}})");
  ASSERT_FALSE(no_remember.has_value());
  EXPECT_THAT(no_remember.error().full_text(), HasSubstr("missing field `remember`"));
}

}  // namespace
}  // namespace vantor::game::accounts
