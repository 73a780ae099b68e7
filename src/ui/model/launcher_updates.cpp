/*
 * Runs the update check, the update download and the setup installation on workers, and turns
 * their results into state that a view can read. A start method sets the state and spawns a worker
 * with its own share of the service; the result then waits in a one-shot or a channel until poll
 * takes it over. The workers do not touch the controllers' state, and the controllers take no
 * lock, so their methods belong on one thread. The unavailable services answer each operation with
 * one stored reason.
 */
#include "ui/model/launcher_updates.h"

#include <fmt/format.h>

namespace vantor::ui {

namespace {

class UnavailableUpdates final : public LauncherUpdateService {
 public:
  explicit UnavailableUpdates(std::string reason) : reason_(std::move(reason)) {}
  Result<std::optional<AvailableUpdate>> fetch_launcher_update(const CancelFlag&) override {
    return fail(reason_);
  }
  Status download_launcher_update(const AvailableUpdate&, const CancelFlag&,
                                  const UpdateProgress&) override {
    return fail(reason_);
  }
  Status request_launcher_restart() override { return fail(reason_); }
  // Without this override the base class would answer none, which means that a check can succeed.
  std::optional<std::string> unavailable_reason() const override { return reason_; }

 private:
  std::string reason_;
};

class UnavailableSetup final : public LauncherSetupService {
 public:
  explicit UnavailableSetup(std::string reason) : reason_(std::move(reason)) {}
  Result<InstallationLayout> locate_launcher_installation() override { return fail(reason_); }
  Status install_launcher_per_user(const InstallationLayout&) override { return fail(reason_); }
  Status open_launcher_executable(const InstallationLayout&) override { return fail(reason_); }
  std::optional<std::string> unavailable_reason() const override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

std::shared_ptr<LauncherUpdateService> unavailable_update_service(std::string reason) {
  return std::make_shared<UnavailableUpdates>(std::move(reason));
}
std::shared_ptr<LauncherSetupService> unavailable_setup_service(std::string reason) {
  return std::make_shared<UnavailableSetup>(std::move(reason));
}

bool LauncherUpdateController::start_update_check() {
  using namespace update_state;
  if (!service_) return false;
  // Idle, UpToDate, Available and Failed may all start a check, so a failure can be retried. Ready
  // refuses, because a new result would overwrite the fact that a release awaits the restart.
  if (std::holds_alternative<Checking>(state_) || std::holds_alternative<Downloading>(state_) ||
      std::holds_alternative<Ready>(state_))
    return false;
  state_ = Checking{};
  check_.emplace();
  // Nothing ever cancels a check; the flag is the run's, set only when the run ends.
  auto cancel = make_cancel_flag();
  spawn_one_shot<Result<std::optional<AvailableUpdate>>>(
      *check_, cancel, waker_,
      [service = service_, cancel] { return service->fetch_launcher_update(*cancel); });
  return true;
}

bool LauncherUpdateController::start_update_download() {
  using namespace update_state;
  // A failed download leaves Failed, not Available, so another check must find the update before
  // it can be downloaded again.
  auto* available = std::get_if<Available>(&state_);
  if (!service_ || !available) return false;
  // Copied before the state changes: assigning Downloading destroys the Available that the pointer
  // refers to.
  AvailableUpdate update = available->update;
  state_ = Downloading{0, 0};
  // The worker shares ownership of the channel, so it can still send after the controller has let
  // go of it.
  download_ = std::make_shared<Channel<DownloadEvent>>();
  auto cancel = make_cancel_flag();
  spawn_view_worker(cancel, [service = service_, update = std::move(update), cancel,
                             channel = download_, waker = waker_] {
    auto wake = [&] {
      if (waker) waker(std::chrono::nanoseconds(0));
    };
    try {
      Status outcome =
          service->download_launcher_update(update, *cancel, [&](uint64_t done, uint64_t total) {
            channel->send(DownloadEvent{false, done, total, {}});
            wake();
          });
      // Sent before the close, so that poll meets the outcome before it finds the channel
      // finished.
      channel->send(DownloadEvent{true, 0, 0, std::move(outcome)});
    } catch (...) {
    }
    // Also reached after an exception. poll then finds a closed channel without a finished event
    // and reports an interruption.
    channel->close();
    wake();
  });
  return true;
}

bool LauncherUpdateController::poll() {
  using namespace update_state;
  bool changed = false;
  if (check_) {
    std::optional<Result<std::optional<AvailableUpdate>>> result;
    switch (check_->poll(result)) {
      case OneShot<Result<std::optional<AvailableUpdate>>>::State::Waiting:
        break;
      case OneShot<Result<std::optional<AvailableUpdate>>>::State::Ready:
        // Three layers: `*result` is the Result, `**result` the optional update inside it, and
        // `***result` the update itself.
        if (!*result)
          state_ =
              Failed{fmt::format("Could not check for updates. {}", result->error().full_text())};
        else if (**result)
          state_ = Available{***result};
        else
          state_ = UpToDate{};
        check_.reset();
        changed = true;
        break;
      case OneShot<Result<std::optional<AvailableUpdate>>>::State::Lost:
        state_ = Failed{"Could not check for updates."};
        check_.reset();
        changed = true;
        break;
    }
  }
  if (download_) {
    // Drains the queue, each event replacing the state before it: 10 of 100, 40 of 100 and a
    // successful finish end as Ready in one call.
    while (auto event = download_->try_receive()) {
      changed = true;
      if (!event->finished) {
        state_ = Downloading{event->done, event->total};
      } else if (event->outcome) {
        state_ = Ready{};
      } else {
        state_ = Failed{
            fmt::format("Could not download the update. {}", event->outcome.error().full_text())};
      }
    }
    // Closed is tested before empty, since nothing follows the close. If the last event arrives
    // just after the loop, the size is not zero and the channel stays for the next poll.
    if (download_->is_closed() && download_->size() == 0) {
      // Still Downloading means that no finished event came; Ready or Failed from the loop is
      // kept.
      if (std::holds_alternative<Downloading>(state_)) {
        state_ = Failed{"The update download was interrupted."};
        changed = true;
      }
      download_.reset();
    }
  }
  return changed;
}

bool SetupController::start_setup_install() {
  if (installing_ || unavailable_reason()) return false;
  installing_ = true;
  // Clears the failure of an earlier attempt, so it is not shown while the new one runs.
  error_.reset();
  install_.emplace();
  spawn_one_shot<Result<InstallationLayout>>(
      *install_, nullptr, waker_, [service = service_]() -> Result<InstallationLayout> {
        auto layout = service->locate_launcher_installation();
        if (!layout) return layout;
        // The layout is returned only after the installation succeeded, so poll never stores one
        // that was merely located.
        if (auto done = service->install_launcher_per_user(*layout); !done)
          return std::unexpected(done.error());
        return layout;
      });
  return true;
}

bool SetupController::open_installed_launcher() {
  // Needs a finished installation that poll has taken over. A failed opening keeps the layout, so
  // the call can be repeated.
  if (!installed_) return false;
  if (auto opened = service_->open_launcher_executable(*installed_); !opened) {
    error_ = fmt::format("Could not open the launcher. {}", opened.error().full_text());
    return false;
  }
  return true;
}

bool SetupController::poll() {
  if (!install_) return false;
  std::optional<Result<InstallationLayout>> result;
  switch (install_->poll(result)) {
    case OneShot<Result<InstallationLayout>>::State::Waiting:
      return false;
    case OneShot<Result<InstallationLayout>>::State::Ready:
      if (*result)
        installed_ = **result;
      else
        error_ = fmt::format("Installation could not finish. {}", result->error().full_text());
      break;
    case OneShot<Result<InstallationLayout>>::State::Lost:
      error_ = "Installation was interrupted.";
      break;
  }
  // Success, failure and interruption all end here, which lets the window close and a new attempt
  // start.
  installing_ = false;
  install_.reset();
  return true;
}

}  // namespace vantor::ui
