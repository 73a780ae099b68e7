/*
 * Follows the service's tokens from the answer that delivers them through renewal, saving,
 * restoring and revocation. The tests use a fake service, a clock they can set and a keychain in
 * memory, and read results from the returned value or message, the tokens left in the session, and
 * the keychain item. Renewal spends the old refresh token, so the failure tests care most about
 * what may be kept afterwards. The last tests cover the lock around a shared session and the name
 * of its keychain item.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "game/accounts/oauth.h"
#include "game/accounts/session_restore.h"

namespace vantor::game::accounts {
namespace {

using testing::kStartTime;
using testing::TestEnvironment;

constexpr std::string_view kIncomplete =
    "Lumwing returned an incomplete browser session. Start sign-in again.";

class OAuth : public ::testing::Test {
 protected:
  void SetUp() override { fake_.start(); }
  AccountEnvironment env() const { return test_env_.env(fake_); }
  // Counts grants only, so discovery or revocation requests do not disturb the numbers. The
  // comparison adds 1 for a match and 0 otherwise.
  size_t token_requests() const {
    size_t n = 0;
    for (const auto& path : fake_.paths()) n += path == "/oauth/token";
    return n;
  }
  test::FakeLumwing fake_;
  TestEnvironment test_env_;
};

// One token answer with one member replaced (or removed, with an empty value).
std::string answer_with(std::string_view member, std::string_view json_value) {
  std::string access = "acc";
  // A complete answer that is accepted as it stands. Both lifetimes are the largest allowed: 900
  // and 604800 pass, while the cases below show 901 and 604801 refused.
  std::vector<std::pair<std::string, std::string>> members = {
      {"token_type", "\"Bearer\""},
      {"scope", "\"minecraft\""},
      {"expires_in", "900"},
      {"refresh_expires_in", "604800"},
      {"access_token", "\"" + access + "\""},
      {"refresh_token", "\"" + test::random_canonical_token() + "\""},
      {"client_token", std::string("\"") + test::kFakeClientToken + "\""},
      {"profile", R"({"id":"0123456789abcdef0123456789abcdef","name":"Alex_01"})"},
  };
  std::string out = "{";
  // The replacement is inserted as raw JSON, so a string needs its own quotes and a number can be
  // written in a wrong form such as 300.0. The comma depends on what has been written so far,
  // which keeps the JSON valid when the first member is left out.
  for (auto& [name, value] : members) {
    if (name == member) {
      if (json_value.empty()) continue;
      value = std::string(json_value);
    }
    if (out.size() > 1) out += ',';
    out += "\"" + name + "\":" + value;
  }
  return out + "}";
}

TEST_F(OAuth, TokenAnswersAreReadStrictly) {
  // Exactly the longest access token accepted; the case with one more character is refused.
  const std::string long_access(4096, 'a');
  struct Case {
    std::string_view member;
    std::string value;
    bool accepted;
  };
  // The token type is compared without regard to case but with no spaces allowed, and the scope
  // must match exactly. Lifetimes must be whole JSON numbers from 1 up to the limit. The client
  // token may contain spaces and is still accepted at 127 characters, but not at 129.
  const Case cases[] = {
      {"token_type", "\"bEaReR\"", true},
      {"token_type", "\"Bearer \"", false},
      {"scope", "\"minecraft profile\"", false},
      {"scope", "\"Minecraft\"", false},
      {"expires_in", "1", true},
      {"expires_in", "901", false},
      {"expires_in", "0", false},
      {"expires_in", "300.0", false},
      {"expires_in", "-5", false},
      {"expires_in", "\"300\"", false},
      {"refresh_expires_in", "604801", false},
      {"refresh_expires_in", "", false},
      {"access_token", "\"" + long_access + "\"", true},
      {"access_token", "\"" + long_access + "a\"", false},
      {"access_token", "\"a\\u00a0b\"", false},
      {"access_token", "\"a\\nb\"", false},
      {"access_token", "\"\"", false},
      {"refresh_token", "\"" + test::random_canonical_token() + "=\"", false},
      {"refresh_token", "\"" + test::random_canonical_token().substr(1) + "\"", false},
      {"client_token", "\"" + std::string(120, 'c') + " spaces\"", true},
      {"client_token", "\"" + std::string(129, 'c') + "\"", false},
      {"client_token", "\"c\\u0085\"", false},
  };
  for (const Case& c : cases) {
    fake_.set_answer("/oauth/token", test::FakeLumwing::Answer{200, answer_with(c.member, c.value)});
    // The form request checks only the status, so a 200 with a bad body passes here and is refused
    // by the parser in the next step.
    auto response = post_oauth_form(env(), lumwing_provider(), "oauth/token", {});
    ASSERT_TRUE(response) << response.error().full_text();
    auto answer = parse_token_response(env(), *response);
    EXPECT_EQ(answer.has_value(), c.accepted) << c.member << " = " << c.value;
    if (!c.accepted && !answer) {
      EXPECT_EQ(answer.error().full_text(), kIncomplete);
    }
    if (answer) {
      // The expiry is the test's clock plus the lifetime in seconds. Among the accepted cases only
      // the one with the value "1" changes the lifetime; the others keep 900.
      EXPECT_EQ(answer->tokens.oauth->expires_at, kStartTime + (c.value == "1" ? 1 : 900));
    }
  }
  // A bad profile has a message of its own, which is why it is not in the table above, where the
  // refusals share one sentence.
  fake_.set_answer("/oauth/token", test::FakeLumwing::Answer{
                                       200, answer_with("profile", R"({"id":"x","name":"Alex"})")});
  auto response = post_oauth_form(env(), lumwing_provider(), "oauth/token", {});
  ASSERT_TRUE(response);
  auto bad_profile = parse_token_response(env(), *response);
  ASSERT_FALSE(bad_profile);
  EXPECT_EQ(bad_profile.error().full_text(), kInvalidPlayerProfile);
}

TEST_F(OAuth, FormStatusesHaveTheirSentences) {
  struct Case {
    int status;
    std::string_view message;
  };
  // Even 201 is a failure, so success does not cover the whole 2xx range. A redirect is reported
  // as a changed address.
  const Case cases[] = {
      {201, "Lumwing could not complete the request. Try browser sign-in again later."},
      {302, "Lumwing's sign-in address has changed. Contact the Lumwing team."},
      {400, "The Lumwing connection was refused or has expired. Start browser sign-in again."},
      {403, "The Lumwing connection was refused or has expired. Start browser sign-in again."},
      {404, "Lumwing browser sign-in is unavailable. Contact the Lumwing team."},
      {429, "Too many sign-in attempts. Wait a minute, then start browser sign-in again."},
      {500, "Lumwing could not complete the request. Try browser sign-in again later."},
  };
  for (const Case& c : cases) {
    fake_.set_answer("/oauth/token", test::FakeLumwing::Answer{c.status, "{}"});
    auto response = post_oauth_form(env(), lumwing_provider(), "oauth/token", {});
    ASSERT_FALSE(response) << c.status;
    EXPECT_EQ(response.error().full_text(), c.message);
  }
  const FormField fields[] = {{"a b", "x&y=z"}, {"token", "~é"}};
  // Clears the fixed answer so that the fake handles the request itself. Only the recorded body
  // matters here.
  fake_.set_answer("/oauth/token", std::nullopt);
  (void)post_oauth_form(env(), lumwing_provider(), "oauth/token", fields);
  // Form encoding turns a space into '+', and '~' is escaped too. The é becomes %C3%A9 because its
  // two UTF-8 bytes are escaped one by one.
  EXPECT_EQ(fake_.requests().back().body, "a+b=x%26y%3Dz&token=%7E%C3%A9");
  fake_.stop();
  auto unreachable = post_oauth_form(env(), lumwing_provider(), "oauth/token", fields);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().full_text(), kOAuthNotConfirmed);
}

// 32 bytes are 256 bits, but 43 characters of 6 bits hold 258. The last two bits therefore carry
// nothing and must be zero, or several spellings would stand for the same bytes.
TEST(CanonicalToken, ExactlyThirtyTwoBytesInTheirOneSpelling) {
  const std::string token = test::random_canonical_token();
  EXPECT_TRUE(is_canonical_refresh_token(token));
  std::string last_bits = token;
  last_bits.back() = 'B';  // value 1: a left-over bit set
  const std::string longer = token + "A";
  const std::string padded = std::string(42, 'A') + "=";
  for (const std::string& bad : {last_bits, token.substr(0, 42), longer, padded})
    EXPECT_FALSE(is_canonical_refresh_token(bad)) << bad;
  // 'E' has the value 4, binary 000100, so its two low bits are zero and it may stand last. 'B'
  // above is 000001 and may not.
  EXPECT_TRUE(is_canonical_refresh_token(std::string(42, 'A') + "E"));
}

TEST_F(OAuth, UnforcedRenewalWaitsForTheMargin) {
  // The token has 61 seconds left, one more than the margin, so an unforced renewal succeeds
  // without sending anything.
  AccountSession session = testing::remembered_session(fake_, env(), kStartTime + 61);
  auto early = renew_oauth_session(env(), session, false);
  ASSERT_TRUE(early);
  EXPECT_EQ(token_requests(), 0u);

  test_env_.now->store(kStartTime + 1);  // 60 seconds before expiry
  // Copied now because the renewal overwrites the token in the session. The request must have
  // carried this old one.
  const std::string spent = session.tokens.oauth->refresh.reveal();
  auto renewed = renew_oauth_session(env(), session, false);
  ASSERT_TRUE(renewed) << renewed.error().full_text();
  // An empty optional inside a successful Result means that there is no warning to show.
  EXPECT_FALSE(*renewed);
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(fake_.requests().back().field("refresh_token"), spent);
  EXPECT_EQ(session.tokens.access.reveal(), fake_.last_access_token());
  EXPECT_EQ(session.tokens.oauth->refresh.reveal(), fake_.current_refresh_token());
  // The new lifetime counts from the moved clock, not from the time at which the test began.
  EXPECT_EQ(session.tokens.oauth->expires_at, kStartTime + 1 + 900);
  // The keychain holds the renewed tokens.
  EXPECT_EQ(testing::keychain_tokens(env()), session.tokens);
}

TEST_F(OAuth, RenewalFailuresEmptyTheSession) {
  struct Case {
    const char* what;
    std::optional<test::FakeLumwing::Answer> answer;
    std::string_view message;
  };
  // answer_with makes this answer valid apart from the client token, so the refusal can only come
  // from the changed identity.
  const std::string other_client = answer_with("client_token", "\"someone else\"");
  const Case cases[] = {
      {"another client token", test::FakeLumwing::Answer{200, other_client}, kIdentityChanged},
      {"another player",
       test::FakeLumwing::Answer{
           200, answer_with("profile", R"({"id":"ffffffffffffffffffffffffffffffff","name":"Alex"})")},
       kIdentityChanged},
      {"refused", test::FakeLumwing::Answer{400, "{}"},
       "The Lumwing connection was refused or has expired. Start browser sign-in again."},
      {"dropped", test::FakeLumwing::Answer{200, "", true},
       "The account server's response could not be read. Try again."},
  };
  // A new session is made for each case, with its own refresh token and keychain item, because the
  // failure before it emptied both. The forced flag makes the renewal independent of the clock.
  for (const Case& c : cases) {
    fake_.set_answer("/oauth/token", c.answer);
    AccountSession session = testing::remembered_session(fake_, env(), kStartTime);
    auto renewed = renew_oauth_session(env(), session, true);
    ASSERT_FALSE(renewed) << c.what;
    EXPECT_EQ(renewed.error().full_text(), c.message) << c.what;
    EXPECT_TRUE(session.tokens.access.empty()) << c.what;
    EXPECT_TRUE(session.tokens.oauth->refresh.empty()) << c.what;
    // The request may have reached the service: the spent token is not put back.
    EXPECT_FALSE(testing::keychain_tokens(env())) << c.what;
    // With the refresh token gone there is nothing left to send, so the second attempt fails with
    // a different message.
    auto again = renew_oauth_session(env(), session, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full_text(), kRenewalImpossible);
  }
}

TEST_F(OAuth, RenewalThatNeverLeftKeepsTheKeychainItem) {
  AccountSession session = testing::remembered_session(fake_, env(), kStartTime);
  // Taken before the attempt, to compare the item as a whole afterwards.
  const auto before = testing::keychain_tokens(env());
  fake_.stop();
  auto renewed = renew_oauth_session(env(), session, true);
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error().full_text(), kOAuthNotConfirmed);
  // The session in memory is emptied here as well; only the keychain item survives. A later
  // restore can still use that item, because the service never saw its token.
  EXPECT_TRUE(session.tokens.access.empty());
  EXPECT_EQ(testing::keychain_tokens(env()), before);
}

TEST_F(OAuth, RenewedTokensThatCannotBeSavedLeaveAWarning) {
  AccountSession session = testing::remembered_session(fake_, env(), kStartTime);
  AccountEnvironment e = env();
  // A keychain that removes the item before the request but cannot store the renewal.
  struct RemoveThenFail final : platform::CredentialStore {
    // The store made by the fixture, so the item saved by remembered_session is found and can
    // really be removed.
    std::shared_ptr<platform::MemoryCredentialStore> inner;
    Result<std::optional<std::string>> read(const platform::CredentialKey& k) override {
      return inner->read(k);
    }
    // Fails in every case, so the trouble begins only after the service has already handed out new
    // tokens.
    Status write(const platform::CredentialKey&, std::string_view) override {
      return fail("locked");
    }
    Result<bool> remove(const platform::CredentialKey& k) override { return inner->remove(k); }
  };
  auto store = std::make_shared<RemoveThenFail>();
  store->inner = test_env_.keychain;
  // Only this copy of the environment gets the failing store. Calls to env() further down still
  // use the ordinary one.
  e.keychain = store;
  auto renewed = renew_oauth_session(e, session, true);
  ASSERT_TRUE(renewed) << renewed.error().full_text();
  // The renewal counts as a success that carries a warning: the new tokens work, and throwing them
  // away would lose the connection, since the old refresh token is spent.
  EXPECT_EQ(*renewed,
            "Signed in for this launcher session. The renewed connection could not be saved to "
            "your system keychain. Sign in again next time.");
  // The session stops being remembered, because no saved item matches its tokens any more.
  EXPECT_FALSE(session.remember);
  EXPECT_FALSE(session.tokens.access.empty());

  test_env_.keychain->set_available(false);
  // Switched on again, since the renewal above turned it off and the keychain concerns a
  // remembered session.
  session.remember = true;
  auto locked = renew_oauth_session(env(), session, true);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().full_text(),
            "Unlock your system keychain before renewing your Lumwing connection.");
  // Unlike a failure during the request, a locked keychain costs nothing: the tokens stay, so the
  // user can unlock it and try again.
  EXPECT_FALSE(session.tokens.access.empty());
}

TEST_F(OAuth, SignOutRevokesThenForgets) {
  AccountEnvironment e = env();
  AccountSession session = testing::remembered_session(fake_, e, kStartTime + 900);
  // The token and the saved account are both copied out here, because the session is moved into
  // the shared handle just below.
  const std::string refresh = session.tokens.oauth->refresh.reveal();
  const SavedAccount saved = session.saved_account();
  auto shared = make_shared_session(std::move(session));

  // If the service does not confirm the revocation, the sign-out fails and the keychain item
  // stays. Forgetting it first would leave a live grant that the launcher could no longer revoke.
  fake_.set_answer("/oauth/revoke", test::FakeLumwing::Answer{503, ""});
  auto refused = sign_out_account_session(e, saved, shared);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), kDisconnectFailed);
  EXPECT_TRUE(testing::keychain_tokens(e));

  fake_.set_answer("/oauth/revoke", std::nullopt);
  auto signed_out = sign_out_account_session(e, saved, shared);
  ASSERT_TRUE(signed_out) << signed_out.error().full_text();
  EXPECT_FALSE(*signed_out);
  EXPECT_FALSE(testing::keychain_tokens(e));
  const auto revoke = fake_.requests().back();
  EXPECT_EQ(revoke.path, "/oauth/revoke");
  // The revocation names the client and the refresh token and nothing else; the access token is
  // not sent.
  EXPECT_EQ(revoke.form, (std::vector<std::pair<std::string, std::string>>{
                             {"client_id", "vantor"}, {"token", refresh}}));
}

TEST_F(OAuth, LegacySignOutSucceedsOfflineWithAWarning) {
  // Without OAuth credentials the sign-out takes the older route, which sends the access and
  // client tokens as JSON.
  AccountSession legacy{lumwing_provider(), testing::fake_profile(), false,
                        Tokens{records::SecretString(std::string("legacy-access")),
                               records::SecretString(std::string("legacy-client")), std::nullopt}};
  const SavedAccount saved = legacy.saved_account();
  auto shared = make_shared_session(std::move(legacy));
  auto online = sign_out_account_session(env(), saved, shared);
  ASSERT_TRUE(online);
  EXPECT_FALSE(*online);
  EXPECT_EQ(fake_.requests().back().body,
            R"({"accessToken":"legacy-access","clientToken":"legacy-client"})");
  fake_.stop();
  // The same handle is signed out again with the server gone. It still succeeds, but with a
  // warning, whereas the OAuth sign-out above fails when its revocation is not confirmed.
  auto offline = sign_out_account_session(env(), saved, shared);
  ASSERT_TRUE(offline);
  EXPECT_EQ(*offline,
            "Signed out on this device. The server could not revoke the session; revoke it on "
            "your account website if needed.");
}

TEST_F(OAuth, AnAbandonedSignInIsRevokedAndAnEmptyGrantIsNot) {
  // Credentials are present but the refresh token is empty, as after a failed renewal. There is
  // nothing to revoke, so the call succeeds without a request.
  Tokens emptied{records::SecretString(), records::SecretString(std::string("c")),
                 Credentials{records::SecretString(), 0}};
  EXPECT_TRUE(revoke_oauth_grant(env(), lumwing_provider(), emptied));
  EXPECT_TRUE(fake_.requests().empty());

  const std::string refresh = test::random_canonical_token();
  {
    // Never taken, so the end of this block destroys the slot with a live grant inside and that
    // starts the revocation.
    PendingSignInSlot slot(env(), PendingSignIn{lumwing_provider(), testing::fake_profile(),
                                                Tokens{records::SecretString(std::string("a")),
                                                       records::SecretString(std::string("c")),
                                                       Credentials{records::SecretString(refresh),
                                                                   kStartTime}}});
    // This one is taken before the block ends and must not add a request of its own.
    PendingSignInSlot taken(env(), PendingSignIn{});
    ASSERT_TRUE(taken.take());
  }
  // The revocation runs on a background thread. Without this wait the check below could run before
  // the request has arrived.
  wait_for_background_revocations();
  ASSERT_EQ(fake_.paths(), std::vector<std::string>{"/oauth/revoke"});
  EXPECT_EQ(fake_.requests().back().field("token"), refresh);
}

TEST_F(OAuth, WithoutAThreadARevocationRunsHereUnlessTheLauncherIsClosing) {
  // While this object lives, no revocation thread can be started, so the slot's destructor has to
  // choose between doing the work itself and skipping it.
  detail::ScopedNoRevocationThread no_threads;
  // Builds a sign-in with a new refresh token on every call, so the two slots do not share a
  // grant.
  auto pending = [] {
    return PendingSignIn{lumwing_provider(), testing::fake_profile(),
                         Tokens{records::SecretString(std::string("a")),
                                records::SecretString(std::string("c")),
                                Credentials{records::SecretString(test::random_canonical_token()),
                                            kStartTime}}};
  };
  { PendingSignInSlot slot(env(), pending()); }
  // No wait is needed this time: the request was made inside the destructor, which has returned.
  EXPECT_EQ(fake_.paths(), std::vector<std::string>{"/oauth/revoke"});
  // The launcher is closing: nothing holds the caller.
  AccountEnvironment closing = env();
  // The copy gets a flag of its own, so cancelling it does not touch the environment used by the
  // fixture.
  closing.cancel = make_cancel_flag();
  closing.cancel->cancel();
  { PendingSignInSlot slot(closing, pending()); }
  // The list still has the one entry from before, so the second slot sent nothing.
  EXPECT_EQ(fake_.paths(), std::vector<std::string>{"/oauth/revoke"});
}

TEST_F(OAuth, RestoreRenewsAndFinishingStores) {
  AccountEnvironment e = env();
  // The token expires at the current time, which is inside the margin, so the restore has to renew
  // it. That is also how the new player name arrives.
  AccountSession session = testing::remembered_session(fake_, e, kStartTime);
  fake_.set_player_name("Renamed");
  auto restored = load_saved_session(e, session.saved_account());
  ASSERT_TRUE(restored) << restored.error().full_text();
  EXPECT_EQ(restored->account.profile.name, "Renamed");
  EXPECT_TRUE(restored->account.remember);
  EXPECT_EQ(testing::keychain_tokens(e)->access.reveal(), fake_.last_access_token());

  // The keychain item is still there. The restore is refused because of the account's own setting.
  SavedAccount forgotten = session.saved_account();
  forgotten.remember = false;
  EXPECT_EQ(load_saved_session(e, forgotten).error().full_text(), kRestoreNotRemembered);

  struct Stored {
    std::string text;
    std::string_view message;
  };
  // The first text lacks its closing brace and cannot be parsed. The second is good JSON with an
  // empty access token, and gets a different message.
  const Stored stored[] = {
      {"{\"access\":\"a\"", kSavedSessionUnreadable},
      {R"({"access":"","client":"c"})", kSavedSessionIncomplete},
  };
  // Gives the test direct access to the item that load_saved_session reads, so it can plant any
  // text there.
  auto entry = session_keychain_entry(e, lumwing_provider(), testing::fake_profile());
  for (const Stored& s : stored) {
    ASSERT_TRUE(entry->set(records::SecretString(s.text)));
    EXPECT_EQ(load_saved_session(e, session.saved_account()).error().full_text(), s.message);
  }
  ASSERT_TRUE(entry->remove());
  EXPECT_EQ(load_saved_session(e, session.saved_account()).error().full_text(), kKeychainCannotRead);

  // A legacy session restores without any request; saving it again writes no "oauth".
  ASSERT_TRUE(entry->set(records::SecretString(std::string(R"({"access":"a","client":"c","oauth":null})"))));
  // The restore below must leave this count unchanged, since without OAuth credentials there is
  // nothing to renew.
  const size_t before = fake_.requests().size();
  auto legacy = load_saved_session(e, session.saved_account());
  ASSERT_TRUE(legacy) << legacy.error().full_text();
  EXPECT_EQ(fake_.requests().size(), before);
  // One star opens the Result for the guard and the other reaches the session behind it. The guard
  // is a temporary that lasts until the call has finished.
  ASSERT_TRUE(save_session_tokens(e, **(*legacy).session->lock()));
  EXPECT_EQ(entry->read().value()->reveal(), R"({"access":"a","client":"c"})");

  PendingSignInSlot slot(e, PendingSignIn{lumwing_provider(), testing::fake_profile(),
                                          Tokens{records::SecretString(std::string("x")),
                                                 records::SecretString(std::string("c")),
                                                 Credentials{records::SecretString(
                                                                 test::random_canonical_token()),
                                                             kStartTime + 900}}});
  // Locked only after the slot is filled, so it is the saving in finish_sign_in that fails. The
  // sign-in itself still goes through, with a warning and with remember switched off.
  test_env_.keychain->set_available(false);
  auto finished = finish_sign_in(e, slot, true);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->warning, kSignedInWithoutKeychain);
  EXPECT_FALSE(finished->account.remember);
  // The first call took the sign-in out of the slot, so it can be finished only once.
  EXPECT_EQ(finish_sign_in(e, slot, true).error().full_text(), kSignInAlreadyTaken);
}

TEST(SessionLock, PoisonedForGoodAfterAFailedHolder) {
  auto shared = make_shared_session(AccountSession{});
  {
    // The guard is held across the next checks. try_lock must then report Busy instead of waiting,
    // as the holder is this same thread.
    auto guard = shared->lock();
    ASSERT_TRUE(guard);
    AccountSessionHandle::TryLock why{};
    EXPECT_FALSE(shared->try_lock(&why));
    EXPECT_EQ(why, AccountSessionHandle::TryLock::Busy);
    guard->poison();
  }
  // The guard is gone, so it is the poison that refuses the lock. It stays after release, and
  // try_lock names it as the reason instead of Busy.
  EXPECT_FALSE(shared->lock());
  AccountSessionHandle::TryLock why{};
  EXPECT_FALSE(shared->try_lock(&why));
  EXPECT_EQ(why, AccountSessionHandle::TryLock::Poisoned);

  auto thrown = make_shared_session(AccountSession{});
  // The exception leaves the block while the guard is held. Its destructor runs during the
  // unwinding and poisons the session without any call to poison(), since the holder may have
  // stopped halfway through a change.
  try {
    auto guard = thrown->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(thrown->poisoned());
  // An empty environment is enough, because the poisoned session is refused with its own message.
  EXPECT_EQ(sign_out_account_session({}, SavedAccount{}, thrown).error().full_text(),
            kSessionUnavailable);
}

TEST(SessionKeychain, UserNameIsTheDigestOfUrlAndIdAlone) {
  // SHA-256 of "https://account.lumwing.net/\n0123456789abcdef0123456789abcdef".
  const std::string user = session_keychain_user(kLumwingServiceBase, test::kFakePlayerId);
  EXPECT_EQ(user, "99659f13f7ed1992e42134bfb8f23daa4b4fe424318b9718a846c820589ace94");
  // The player name plays no part: a renamed player keeps the item.
  AccountEnvironment env;
  env.keychain = std::make_shared<platform::MemoryCredentialStore>();
  // Built with a different player name, yet it must lead to the same user name as above.
  auto entry = session_keychain_entry(env, lumwing_provider(), {test::kFakePlayerId, "Renamed"});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->key().user, user);
  EXPECT_EQ(entry->key().service, "dev.morrowfen.launcher.yggdrasil");
}

}  // namespace
}  // namespace vantor::game::accounts
