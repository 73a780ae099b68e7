#pragma once

// The launcher's self-update as the user sees it: check, download, restart. The settings
// page shows it as its Updates section.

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

class UpdatePanel final : public QWidget {
  Q_OBJECT
 public:
  UpdatePanel(Launcher& view, QWidget* parent);
  // Collects the workers' results and keeps the view's update badge current; the page that
  // holds the panel renders it afterwards.
  void sync();
  void render();
  // Whether the view's settings form differs from the saved settings; a restart waits for it.
  void set_unsaved_settings_check(std::function<bool()> unsaved) { unsaved_ = std::move(unsaved); }

  LauncherUpdateController& controller();
  void start_update_check();
  void start_update_download();
  void restart_to_apply_update();
  const std::optional<std::string>& restart_error() const { return restart_error_; }

 private:
  Session& session() const;

  Launcher& view_;
  std::function<bool()> unsaved_;
  std::optional<LauncherUpdateController> controller_;
  std::optional<std::string> restart_error_;
  QLabel* status_ = nullptr;
  QLabel* restart_error_label_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* download_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* restart_ = nullptr;
};

// Registers the setup view.
void install_update_pages();

}  // namespace vantor::ui
