/*
 * Runs the account's slow work on threads and folds their results into the state the UI shows. A
 * start method opens a channel and launches a thread; the thread sends events through it and wakes
 * the UI, which then calls apply_account_outcome to take them in. A non-null channel_ means a task
 * is running and keeps a second one from starting. Browser sign-in takes two tasks: its result
 * starts a finishing task on a new channel. Task bodies capture copies of what they need and never
 * the object itself, so the members are touched only by the caller's thread.
 */
#include "account_state/account_state.h"

#include "game/accounts/browser_sign_in.h"
#include "game/accounts/session_restore.h"
#include "launcher_state/worker_thread.h"

namespace vantor::account_state {

namespace {

using game::accounts::AccountEnvironment;
using game::accounts::PendingSignInSlot;
using game::accounts::SavedAccount;
using launcher_state::AccountOutcome;
using launcher_state::SavedAccountChange;

constexpr std::chrono::nanoseconds kWakeNow{0};

// A task's sending end: closed when the task ends, however it ends, and the UI woken, so
// that a task that stopped without a word is noticed.
struct TaskSender {
  SharedChannel<AccountEvent> channel;
  UiWaker waker;
  TaskSender(SharedChannel<AccountEvent> c, UiWaker w)
      : channel(std::move(c)), waker(std::move(w)) {}
  TaskSender(const TaskSender&) = delete;
  TaskSender& operator=(const TaskSender&) = delete;
  ~TaskSender() {
    // Closed before the wake: a UI woken first could find the channel empty but still open, and no
    // further wake would follow.
    channel->close();
    if (waker) waker(kWakeNow);
  }
  void send(AccountEvent event) const {
    channel->send(std::move(event));
    if (waker) waker(kWakeNow);
  }
};

AccountEvent started_or_failed(Result<game::accounts::StartedSession> result) {
  if (!result) return Failed{result.error().full_text()};
  return SessionReady{std::move(result->account), std::move(result->warning),
                      std::move(result->session)};
}

bool same_record(const SavedAccount& a, const SavedAccount& b) { return a == b; }

}  // namespace

LumwingAccountState::LumwingAccountState(AccountEnvironment env) : env_(std::move(env)) {
  // stop_ already exists here, as member initializers run before the body. Each task copies env_,
  // so one cancel in the destructor reaches them all.
  env_.cancel = stop_;
}

LumwingAccountState::~LumwingAccountState() {
  stop_->cancel();
  cancel_account_task();
  // Whatever a task still sends is refused, and a pending sign-in it holds is revoked.
  if (channel_) channel_->close();
  channel_.reset();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

Result<std::jthread> LumwingAccountState::start_thread(std::string_view name,
                                                       std::function<void()> body) {
  if (starter_) return starter_(std::string(name), std::move(body));
  return launcher_state::start_worker_thread(std::string(name), std::move(body));
}

void LumwingAccountState::open_task_channel() {
  channel_ = std::make_shared<Channel<AccountEvent>>();
  error_.reset();
  notice_.reset();
}

bool LumwingAccountState::start_task(std::string_view thread_name, std::string_view failure,
                                     std::function<void()> body) {
  auto thread = start_thread(thread_name, std::move(body));
  if (!thread) {
    // The sender that would close the channel is made inside the body, which never ran. Left in
    // place, the channel would make task_running() true for good and block every later start.
    channel_.reset();
    error_ = std::string(failure);
    return false;
  }
  // Kept rather than dropped, since destroying a jthread joins it and would block the caller until
  // the task ended.
  threads_.push_back(std::move(*thread));
  return true;
}

bool LumwingAccountState::start_browser_sign_in(UiWaker waker) {
  if (channel_ || session_) return false;
  // Only browser sign-in sets this flag, so cancel_account_task returns false and does nothing
  // during a restore, a finishing task or a sign-out.
  cancel_ = make_cancel_flag();
  sign_in_url_.reset();
  open_task_channel();
  const bool started = start_task(
      kBrowserSignInThread, kCannotStartBrowserSignIn,
      [env = env_, cancel = cancel_, channel = channel_, waker] {
        // Both callbacks share one sender because std::function needs copyable captures and
        // TaskSender cannot be copied. The channel closes when the last holder lets go.
        auto sender = std::make_shared<TaskSender>(channel, waker);
        game::accounts::BrowserSignInReports reports{
            [sender](std::string url) { sender->send(SignInUrl{std::move(url)}); },
            [sender](Result<PendingSignInSlot> outcome) {
              if (outcome)
                sender->send(SignInResult{std::move(*outcome)});
              else
                sender->send(Failed{outcome.error().full_text()});
            }};
        game::accounts::browser_sign_in_worker(env, *cancel, reports);
      });
  // start_task has already dropped the channel; this also clears the cancel flag.
  if (!started) cancel_account_task();
  return started;
}

bool LumwingAccountState::cancel_account_task() {
  if (!cancel_) return false;
  // The worker holds its own references to the flag and the channel, so it still sees the cancel
  // after both are dropped here. What it sends later is never read, and a new task can start at
  // once.
  cancel_->cancel();
  channel_.reset();
  sign_in_url_.reset();
  cancel_.reset();
  return true;
}

void LumwingAccountState::start_session_restore(SavedAccount saved, UiWaker waker) {
  (void)restore(std::move(saved), std::move(waker));
}

bool LumwingAccountState::restore(SavedAccount saved, UiWaker waker) {
  if (channel_ || session_) return false;
  remember_ = saved.remember;
  // Set before the remember check, so the saved account is shown even when no session is to be
  // loaded.
  account_ = saved;
  if (!remember_) return false;
  open_task_channel();
  return start_task(
      kAccountTaskThread, kCannotStartAccountTask, [env = env_, channel = channel_, waker, saved] {
        TaskSender sender(channel, waker);
        sender.send(started_or_failed(game::accounts::load_saved_session(env, saved)));
      });
}

bool LumwingAccountState::start_sign_out(SavedAccount saved, UiWaker waker) {
  if (channel_) return false;
  open_task_channel();
  // session_ stays set while the task runs and is dropped only when SignedOut arrives, so a failed
  // sign-out leaves the session in place.
  return start_task(kAccountTaskThread, kCannotStartAccountTask,
                    [env = env_, channel = channel_, waker, saved, session = session_] {
                      TaskSender sender(channel, waker);
                      auto result = game::accounts::sign_out_account_session(env, saved, session);
                      if (result)
                        sender.send(SignedOut{std::move(*result)});
                      else
                        sender.send(Failed{result.error().full_text()});
                    });
}

// Called once the browser task's channel is gone. remember_ is read now, so a choice changed while
// the browser was open still counts.
bool LumwingAccountState::start_finishing(PendingSignInSlot pending, const UiWaker& waker) {
  open_task_channel();
  // Should the task not start, the slot is released unstored and the pending sign-in is
  // revoked in the background.
  auto slot = std::make_shared<PendingSignInSlot>(std::move(pending));
  return start_task(
      kAccountTaskThread, kCannotStartAccountTask,
      [env = env_, channel = channel_, waker, slot, remember = remember_] {
        TaskSender sender(channel, waker);
        sender.send(started_or_failed(game::accounts::finish_sign_in(env, *slot, remember)));
      });
}

AccountOutcome LumwingAccountState::apply_account_outcome(const UiWaker& waker) {
  AccountOutcome out;
  while (channel_) {
    std::optional<AccountEvent> event = channel_->try_receive();
    if (!event) {
      if (!channel_->is_closed()) break;
      // The channel may have been closed right after a last event was queued.
      event = channel_->try_receive();
      // Reached only when the task ended without a final event, so the UI gets an error instead of
      // waiting forever.
      if (!event) event = Failed{std::string(kAccountTaskStopped)};
    }
    if (auto* url = std::get_if<SignInUrl>(&*event)) {
      if (cancel_) {
        sign_in_url_ = url->url;
        // Only the service's own https address is ever handed to the browser.
        if (url->url.starts_with(game::accounts::kLumwingServiceBase))
          out.address_to_open = url->url;
      }
      out.changed = true;
      continue;
    }
    // Every event but SignInUrl is its task's last. Clearing channel_ ends the loop and lets a new
    // task start, and an address received in this same pass is not opened, as its sign-in is over.
    out.changed = true;
    channel_.reset();
    cancel_.reset();
    sign_in_url_.reset();
    out.address_to_open.reset();
    if (auto* failed = std::get_if<Failed>(&*event)) {
      error_ = std::move(failed->text);
    } else if (auto* result = std::get_if<SignInResult>(&*event)) {
      start_finishing(std::move(result->pending), waker);
      // channel_ may now be the finishing task's; its events wait for a later call.
      break;
    } else if (auto* ready = std::get_if<SessionReady>(&*event)) {
      account_ = ready->account;
      out.saved = SavedAccountChange{SavedAccountChange::Kind::Replaced, ready->account};
      session_ = std::move(ready->session);
      notice_ = std::move(ready->warning);
    } else if (auto* signed_out = std::get_if<SignedOut>(&*event)) {
      account_.reset();
      out.saved = SavedAccountChange{SavedAccountChange::Kind::Removed, std::nullopt};
      session_.reset();
      notice_ = std::move(signed_out->warning);
    }
  }

  if (session_) {
    std::optional<SavedAccount> copy;
    bool usable = false;
    // Never waits for the lock, so a holder on another thread cannot freeze the UI; a later call
    // looks again. The guard ends with this block, before session_ may be reset.
    if (auto guard = session_->try_lock()) {
      copy = (*guard)->saved_account();
      const auto& tokens = (*guard)->tokens;
      // An access token is always needed, and an OAuth session needs a refresh token as well.
      // Without OAuth data the access token alone is enough.
      usable = !tokens.access.empty() && (!tokens.oauth || !tokens.oauth->refresh.empty());
    }
    // No copy means the lock was held: usable was never worked out and must not end the session.
    if (copy) {
      // Compared first, so that a change is reported only when the session's record differs from
      // the one shown.
      if (!account_ || !same_record(*account_, *copy)) {
        account_ = *copy;
        out.saved = SavedAccountChange{SavedAccountChange::Kind::Replaced, *copy};
        out.changed = true;
      }
      if (!usable) {
        // account_ is kept, so the UI can still show whose connection ended, while an empty
        // session_ lets start_browser_sign_in run again.
        session_.reset();
        error_ = std::string(kConnectionNeedsRenewal);
        out.changed = true;
      }
    }
  }
  return out;
}

}  // namespace vantor::account_state
