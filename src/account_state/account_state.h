#pragma once

// account_state/: account tasks and the local session server.

// The main thread's record of the Lumwing account and its tasks. Everything that takes time
// (browser sign-in, finishing it, the start-up restore, sign-out) runs on a thread of its
// own and reports through a channel; apply_account_outcome takes the reports in.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/cancel_flag.h"
#include "core/channel.h"
#include "core/ui_waker.h"
#include "game/accounts/account_service.h"
#include "game/accounts/oauth.h"
#include "game/accounts/session.h"
#include "launcher_state/store/services.h"

namespace vantor::account_state {

inline constexpr std::string_view kBrowserSignInThread = "lumwing-browser-sign-in";
inline constexpr std::string_view kAccountTaskThread = "lumwing-account";

inline constexpr std::string_view kCannotStartBrowserSignIn =
    "Could not start browser sign-in. Try again.";
inline constexpr std::string_view kCannotStartAccountTask =
    "Could not start the account task. Try again.";
inline constexpr std::string_view kAccountTaskStopped = "The account task stopped. Try again.";
inline constexpr std::string_view kConnectionNeedsRenewal =
    "Your Lumwing connection needs to be renewed. Sign in with your browser again.";

struct SignInUrl {
  std::string url;
};
struct SignInResult {
  game::accounts::PendingSignInSlot pending;
};
struct SessionReady {
  game::accounts::SavedAccount account;
  std::optional<std::string> warning;
  game::accounts::SharedAccountSession session;
};
struct SignedOut {
  std::optional<std::string> warning;
};
struct Failed {
  std::string text;
};
using AccountEvent = std::variant<SignInUrl, SignInResult, SessionReady, SignedOut, Failed>;

// TEST ONLY seam: a task thread that cannot start.
using ThreadStarter =
    std::function<Result<std::jthread>(std::string name, std::function<void()> body)>;

class LumwingAccountState final : public launcher_state::AccountState {
 public:
  // The tasks' requests carry the state's own stop flag in place of the environment's.
  explicit LumwingAccountState(game::accounts::AccountEnvironment env = {});
  // Cancels a running browser sign-in first, stops every task's requests, then lets go of
  // everything.
  ~LumwingAccountState() override;

  bool task_running() const override { return channel_ != nullptr; }
  game::accounts::SharedAccountSession session() const override { return session_; }
  void start_session_restore(game::accounts::SavedAccount saved, UiWaker waker) override;
  launcher_state::AccountOutcome apply_account_outcome(const UiWaker& waker) override;

  bool start_browser_sign_in(UiWaker waker) override;
  bool cancel_account_task() override;
  bool start_sign_out(game::accounts::SavedAccount saved, UiWaker waker) override;
  void set_remember(bool remember) override { remember_ = remember; }
  bool remember() const override { return remember_; }
  std::optional<std::string> error_text() const override { return error_; }
  std::optional<std::string> notice_text() const override { return notice_; }
  std::optional<std::string> sign_in_url() const override { return sign_in_url_; }
  std::optional<game::accounts::SavedAccount> shown_account() const override {
    return account_;
  }
  // The service's own profile and skin page.
  std::optional<std::string> profile_page_address() const override {
    return std::string(game::accounts::kLumwingServiceBase) + "web";
  }

  // start_session_restore, telling whether a task started.
  bool restore(game::accounts::SavedAccount saved, UiWaker waker);
  // TEST ONLY.
  void set_thread_starter(ThreadStarter starter) { starter_ = std::move(starter); }

 private:
  Result<std::jthread> start_thread(std::string_view name, std::function<void()> body);
  // A new channel for the next task, the last task's error and notice gone.
  void open_task_channel();
  // A task that cannot start drops its channel and leaves `failure` as the error.
  bool start_task(std::string_view thread_name, std::string_view failure,
                  std::function<void()> body);
  bool start_finishing(game::accounts::PendingSignInSlot pending, const UiWaker& waker);

  game::accounts::AccountEnvironment env_;
  SharedChannel<AccountEvent> channel_;
  SharedCancelFlag cancel_;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  std::optional<std::string> sign_in_url_;
  std::optional<game::accounts::SavedAccount> account_;
  game::accounts::SharedAccountSession session_;
  bool remember_ = true;
  ThreadStarter starter_;
  // Set on release: every task's requests carry it, so joining them waits no longer than
  // their cancellation.
  SharedCancelFlag stop_ = make_cancel_flag();
  // Task threads that were let go (a cancelled sign-in, a dropped channel); joined on release.
  std::vector<std::jthread> threads_;
};

}  // namespace vantor::account_state
