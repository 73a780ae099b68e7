#pragma once

// The launcher's self-update as the user sees it: check, download, restart. The body of the
// Settings page until the settings page hosts it as its updates section.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/launcher.h"
#include "ui/model/launcher_updates.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantor::ui {

struct ManagedSessionHandle;

// How a managed session reaches its update service; a build without self-update answers
// every call with a refusal.
using UpdateServiceFactory =
    std::function<std::shared_ptr<LauncherUpdateService>(const ManagedSessionHandle&)>;
void set_update_service_factory(UpdateServiceFactory factory);

class UpdatePanelPage final : public PageWidget {
  Q_OBJECT
 public:
  explicit UpdatePanelPage(Launcher& view);
  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;

  LauncherUpdateController& controller();
  void start_update_check();
  void start_update_download();
  void restart_to_apply_update();
  const std::optional<std::string>& restart_error() const { return restart_error_; }

 private:
  void render();

  std::optional<LauncherUpdateController> controller_;
  std::optional<std::string> restart_error_;
  QWidget* header_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* restart_error_label_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* download_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* restart_ = nullptr;
};

// Registers the update panel as the Settings page, the start-up check and the setup view.
void install_update_pages();

}  // namespace vantor::ui
