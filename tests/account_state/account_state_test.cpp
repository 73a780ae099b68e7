/*
 * Drives LumwingAccountState through sign-in, cancelling, restore, sign-out and destruction
 * against a fake service and a test keychain. Account tasks run in the background and report
 * through the wake source. The pump helper waits for those wake-ups, applies the outcomes on the
 * test's own thread and collects them in seen_. What a task achieved is therefore checked after a
 * pump, while a refused start shows in the return value and error text at once.
 */
#include "account_state/account_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "../game/accounts_test_support.h"
#include "../game/net_test_support.h"
#include "game/accounts/session_restore.h"
#include "platform/loopback_tcp.h"

namespace vantor::account_state {
namespace {

using game::accounts::SavedAccount;
using game::accounts::testing::TestEnvironment;
using launcher_state::AccountOutcome;
using launcher_state::SavedAccountChange;
using ::testing::StartsWith;

// Every test waits on wake-ups; this only turns a hang into a failure.
constexpr auto kGiveUp = std::chrono::seconds(60);

// Each test gets its own service, keychain and wake source. The states are locals of the test
// bodies, so they are destroyed before TearDown closes the wake source.
class AccountStateTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.start(); }
  void TearDown() override { wake_->close(); }

  // Each call draws on the same test_env_, so a test can read back through a new environment what
  // a state stored through an earlier one.
  game::accounts::AccountEnvironment env() const { return test_env_.env(fake_); }

  // Applies outcomes on every wake until `done` holds for the state; the outcomes seen are
  // kept in order.
  template <class F>
  bool pump(LumwingAccountState& state, F done) {
    // Set once for the whole call, so further wake-ups do not restart the time.
    const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    // Checked before the first wait: if the condition already holds, no token is used and seen_
    // does not grow. Otherwise seen_.back() is afterwards the outcome that made it true.
    while (!done()) {
      if (!wake_->wait_for_token_until(deadline)) return false;
      seen_.push_back(state.apply_account_outcome(wake_->waker()));
    }
    return true;
  }

  // The browser: follows the sign-in address the way the service would send it back.
  void come_back_from_browser(const std::string& url) {
    auto reply = fake_.come_back_from_browser(url);
    // A failed assertion leaves only this helper; the calling test goes on and fails at its next
    // pump.
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_THAT(*reply, StartsWith("HTTP/1.1 200 Result"));
  }

  test::FakeLumwing fake_;
  TestEnvironment test_env_;
  std::shared_ptr<UiWakeSource> wake_ = UiWakeSource::create();
  std::vector<AccountOutcome> seen_;
};

TEST_F(AccountStateTest, SignInWithTheBrowserThenSignOut) {
  LumwingAccountState state(env());
  ASSERT_TRUE(state.start_browser_sign_in(wake_->waker()));
  // One task at a time: while the sign-in runs, both a second sign-in and a restore are refused.
  EXPECT_FALSE(state.start_browser_sign_in(wake_->waker()));
  EXPECT_FALSE(state.restore(SavedAccount{}, wake_->waker()));
  ASSERT_TRUE(pump(state, [&] { return state.sign_in_url().has_value(); }));
  // The outcome that makes the address visible in the state is also the one that hands it out for
  // opening.
  ASSERT_TRUE(seen_.back().address_to_open);
  const std::string url = *seen_.back().address_to_open;
  EXPECT_EQ(state.sign_in_url(), url);
  come_back_from_browser(url);
  ASSERT_TRUE(pump(state, [&] { return state.session() != nullptr; }));
  EXPECT_FALSE(state.task_running());
  EXPECT_FALSE(state.sign_in_url());
  // The text is streamed only when the check fails, which is when the optional has a value.
  EXPECT_FALSE(state.error_text()) << *state.error_text();
  ASSERT_TRUE(state.shown_account());
  EXPECT_EQ(state.shown_account()->profile, game::accounts::testing::fake_profile());
  EXPECT_TRUE(state.shown_account()->remember);
  EXPECT_EQ(seen_.back().saved.kind, SavedAccountChange::Kind::Replaced);
  EXPECT_EQ(seen_.back().saved.account, state.shown_account());
  // The URL was handed out once only.
  int opened = 0;
  for (const auto& outcome : seen_) opened += outcome.address_to_open.has_value();
  EXPECT_EQ(opened, 1);
  auto stored = game::accounts::testing::keychain_tokens(env());
  ASSERT_TRUE(stored);
  // The keychain must hold the refresh token the service currently accepts, not just some token.
  EXPECT_EQ(stored->oauth->refresh.reveal(), fake_.current_refresh_token());

  // A sign-out whose revocation fails keeps everything.
  fake_.set_answer("/oauth/revoke", test::FakeLumwing::Answer{500, ""});
  ASSERT_TRUE(state.start_sign_out(*state.shown_account(), wake_->waker()));
  // Unlike a sign-in, a sign-out that has started cannot be cancelled.
  EXPECT_FALSE(state.cancel_account_task());
  ASSERT_TRUE(pump(state, [&] { return !state.task_running(); }));
  EXPECT_EQ(state.error_text(), game::accounts::kDisconnectFailed);
  EXPECT_TRUE(state.session());
  EXPECT_TRUE(state.shown_account());

  // Removes the forced answer, so the fake handles the revocation itself and the same sign-out now
  // succeeds.
  fake_.set_answer("/oauth/revoke", std::nullopt);
  ASSERT_TRUE(state.start_sign_out(*state.shown_account(), wake_->waker()));
  ASSERT_TRUE(pump(state, [&] { return !state.task_running(); }));
  EXPECT_FALSE(state.error_text());
  EXPECT_FALSE(state.session());
  EXPECT_FALSE(state.shown_account());
  EXPECT_EQ(seen_.back().saved.kind, SavedAccountChange::Kind::Removed);
  EXPECT_FALSE(game::accounts::testing::keychain_tokens(env()));
}

TEST_F(AccountStateTest, CancellingASignInForgetsItsAddress) {
  LumwingAccountState state(env());
  ASSERT_TRUE(state.start_browser_sign_in(wake_->waker()));
  ASSERT_TRUE(pump(state, [&] { return state.sign_in_url().has_value(); }));
  EXPECT_TRUE(state.cancel_account_task());
  // The first call already ended the task, so there is nothing left to cancel.
  EXPECT_FALSE(state.cancel_account_task());
  EXPECT_FALSE(state.sign_in_url());
  EXPECT_FALSE(state.task_running());
  // A new sign-in may start at once.
  ASSERT_TRUE(state.start_browser_sign_in(wake_->waker()));
}

TEST_F(AccountStateTest, RestoreOnlyWhatWasRemembered) {
  // The last field is the remember flag. With false, restore starts no task and sends no request,
  // yet the account is still shown.
  const SavedAccount forgotten{game::accounts::lumwing_provider(),
                               game::accounts::testing::fake_profile(), false};
  LumwingAccountState state(env());
  EXPECT_FALSE(state.restore(forgotten, wake_->waker()));
  EXPECT_EQ(state.shown_account(), forgotten);
  EXPECT_FALSE(state.remember());
  EXPECT_FALSE(state.task_running());
  EXPECT_TRUE(fake_.requests().empty());

  auto session = game::accounts::testing::remembered_session(fake_, env(), 0);
  LumwingAccountState restoring(env());
  ASSERT_TRUE(restoring.restore(session.saved_account(), wake_->waker()));
  ASSERT_TRUE(pump(restoring, [&] { return !restoring.task_running(); }));
  ASSERT_TRUE(restoring.session()) << restoring.error_text().value_or("");
  // The whole restore took a single request, the token renewal.
  EXPECT_EQ(fake_.paths(), std::vector<std::string>{"/oauth/token"});

  // The held session loses its tokens (a renewal failed elsewhere): dropped at the next wake,
  // the account stays shown; a renamed player is shown renamed.
  {
    // The inner block gives the lock back before the pump, in which the state has to look into
    // this same session.
    auto guard = restoring.session()->lock();
    (*guard)->tokens.access.wipe();
    (*guard)->profile.name = "Renamed";
  }
  // No account task is running that could wake the state, so the test does it.
  wake_->wake(std::chrono::nanoseconds(0));
  ASSERT_TRUE(pump(restoring, [&] { return !restoring.session(); }));
  EXPECT_EQ(restoring.error_text(), kConnectionNeedsRenewal);
  EXPECT_EQ(restoring.shown_account()->profile.name, "Renamed");
  // The rename has to reach the saved account too, so this outcome asks for it to be replaced.
  EXPECT_EQ(seen_.back().saved.kind, SavedAccountChange::Kind::Replaced);
}

TEST_F(AccountStateTest, ReleasingTheStateEndsATaskInsideItsRequest) {
  // A restore renews the expired session; the service holds that request.
  auto session = game::accounts::testing::remembered_session(fake_, env(), 0);
  // The service opens the first gate when the request arrives; the second keeps the answer back
  // until the test opens it.
  game::download::testing::Gate entered, release;
  test::FakeLumwing::Answer held{500, ""};
  held.hold = [&entered, wait = release.waiter()] {
    entered.open();
    wait();
  };
  fake_.set_answer("/oauth/token", held);
  // Held in an optional so that the test can destroy the state at a chosen moment.
  std::optional<LumwingAccountState> state(std::in_place, env());
  ASSERT_TRUE(state->restore(session.saved_account(), wake_->waker()));
  entered.wait();
  // The release joins the task; the held request would keep it for the request time-out of
  // the settings, ten minutes.
  std::future<void> released = std::async(std::launch::async, [&state] { state.reset(); });
  EXPECT_EQ(released.wait_for(kGiveUp), std::future_status::ready);
  // Opened only after the check, so a ready future proves that the state ended without an answer.
  // After a failure it also lets the request finish, which the future's destructor would otherwise
  // wait for.
  release.open();
}

TEST_F(AccountStateTest, TasksThatCannotStartOrStopSilently) {
  LumwingAccountState state(env());
  // Makes each attempt to start a thread fail. Such a failure is known at once, so the checks
  // below need no pump.
  state.set_thread_starter([](std::string, std::function<void()>) -> Result<std::jthread> {
    return fail("no threads");
  });
  EXPECT_FALSE(state.start_browser_sign_in(wake_->waker()));
  EXPECT_EQ(state.error_text(), kCannotStartBrowserSignIn);
  EXPECT_FALSE(state.task_running());
  auto saved = SavedAccount{game::accounts::lumwing_provider(),
                            game::accounts::testing::fake_profile(), true};
  // The same state is used again: the failed sign-in does not block this attempt, and its error
  // text is replaced.
  EXPECT_FALSE(state.restore(saved, wake_->waker()));
  EXPECT_EQ(state.error_text(), kCannotStartAccountTask);

  // A keychain that fails by throwing: the task ends without a word.
  struct Throwing final : platform::CredentialStore {
    Result<std::optional<std::string>> read(const platform::CredentialKey&) override {
      // Thrown on the task's thread, where an exception that escaped would terminate the process.
      // The state has to turn it into an ended task with an error text.
      throw std::runtime_error("broken keychain");
    }
    Status write(const platform::CredentialKey&, std::string_view) override { return {}; }
    Result<bool> remove(const platform::CredentialKey&) override { return false; }
  };
  auto e = env();
  e.keychain = std::make_shared<Throwing>();
  LumwingAccountState stopping(e);
  // The start itself succeeds; the keychain fails only once the task reads it, so the error
  // arrives through the pump.
  ASSERT_TRUE(stopping.restore(saved, wake_->waker()));
  ASSERT_TRUE(pump(stopping, [&] { return !stopping.task_running(); }));
  EXPECT_EQ(stopping.error_text(), kAccountTaskStopped);
  EXPECT_FALSE(stopping.session());
}

}  // namespace
}  // namespace vantor::account_state
