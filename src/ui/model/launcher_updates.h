#pragma once

// The launcher's own update and installation as the update panel and the setup window use
// them. The services sit behind two small interfaces so the panels can be driven without a
// release feed or a real installation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "core/ui_waker.h"
#include "ui/model/view_workers.h"

namespace vantor::ui {

// A newer signed release of the launcher.
struct AvailableUpdate {
  std::string version;
  std::string sha256;
  uint64_t size = 0;
  std::string url;
};

using UpdateProgress = std::function<void(uint64_t done, uint64_t total)>;

// The self-update of a managed session. Both calls block and run on view workers.
class LauncherUpdateService {
 public:
  virtual ~LauncherUpdateService() = default;
  // None when the feed offers nothing newer than the running version.
  virtual Result<std::optional<AvailableUpdate>> fetch_launcher_update(
      const CancelFlag& cancel) = 0;
  // Stores and verifies the payload and records it as the pending release.
  virtual Status download_launcher_update(const AvailableUpdate& update, const CancelFlag& cancel,
                                          const UpdateProgress& progress) = 0;
  // Asks the supervising launcher to start the pending release once this process ends.
  virtual Status request_launcher_restart() = 0;
  // Why no check can ever succeed here (a build without self-update); none when it can.
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
};

struct InstallationLayout {
  std::filesystem::path directory;
  std::filesystem::path executable;
};

// The per-user installation of the setup window.
class LauncherSetupService {
 public:
  virtual ~LauncherSetupService() = default;
  virtual Result<InstallationLayout> locate_launcher_installation() = 0;
  // Blocking: copies the running launcher into place.
  virtual Status install_launcher_per_user(const InstallationLayout& layout) = 0;
  // Starts the installed launcher without waiting for it.
  virtual Status open_launcher_executable(const InstallationLayout& layout) = 0;
  // Why no installation can ever succeed here (a build without one); none when it can.
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
};

// Services for a build that cannot update or install itself: every call fails with `reason`.
std::shared_ptr<LauncherUpdateService> unavailable_update_service(std::string reason);
std::shared_ptr<LauncherSetupService> unavailable_setup_service(std::string reason);

namespace update_state {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
  AvailableUpdate update;
};
struct Downloading {
  uint64_t done = 0;
  uint64_t total = 0;
};
struct Ready {};
struct Failed {
  std::string message;
};
}  // namespace update_state

using LauncherUpdateState =
    std::variant<update_state::Idle, update_state::Checking, update_state::UpToDate,
                 update_state::Available, update_state::Downloading, update_state::Ready,
                 update_state::Failed>;

// The update state of one view and its two workers. Without a service (a portable run)
// nothing ever starts.
class LauncherUpdateController {
 public:
  LauncherUpdateController(std::shared_ptr<LauncherUpdateService> service, UiWaker waker)
      : service_(std::move(service)), waker_(std::move(waker)) {}

  bool managed() const { return service_ != nullptr; }
  const LauncherUpdateState& state() const { return state_; }
  LauncherUpdateService* service() const { return service_.get(); }

  // Both return whether the state changed.
  bool start_update_check();
  bool start_update_download();
  // Takes the workers' results; true when the state changed. Never blocks.
  bool poll();

 private:
  struct DownloadEvent {
    bool finished = false;
    uint64_t done = 0;
    uint64_t total = 0;
    Status outcome;
  };

  std::shared_ptr<LauncherUpdateService> service_;
  UiWaker waker_;
  LauncherUpdateState state_;
  std::optional<OneShot<Result<std::optional<AvailableUpdate>>>> check_;
  SharedChannel<DownloadEvent> download_;
};

// The setup window's state and its install worker.
class SetupController {
 public:
  SetupController(std::shared_ptr<LauncherSetupService> service, UiWaker waker)
      : service_(std::move(service)), waker_(std::move(waker)) {}

  const std::optional<InstallationLayout>& installed() const { return installed_; }
  const std::optional<std::string>& error() const { return error_; }
  bool installing() const { return installing_; }
  std::optional<std::string> unavailable_reason() const {
    return service_ ? service_->unavailable_reason() : std::nullopt;
  }
  // The window may close unless an installation runs.
  bool close_allowed() const { return !installing_; }

  bool start_setup_install();
  // On success the caller closes the window; a failure is kept as the error.
  bool open_installed_launcher();
  bool poll();

 private:
  std::shared_ptr<LauncherSetupService> service_;
  UiWaker waker_;
  std::optional<InstallationLayout> installed_;
  std::optional<std::string> error_;
  bool installing_ = false;
  std::optional<OneShot<Result<InstallationLayout>>> install_;
};

}  // namespace vantor::ui
