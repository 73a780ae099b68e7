#pragma once

// ui/updates/: the setup window and the update panel.

// The setup window's content: install the launcher for this account, then open it.

#include <QWidget>
#include <memory>
#include <optional>

#include "ui/model/launcher_updates.h"

class QLabel;
class QPushButton;

namespace vantor::ui {

// The per-user installation the setup window runs; the build's own when not replaced.
void set_setup_service(std::shared_ptr<LauncherSetupService> service);

class SetupView final : public QWidget {
  Q_OBJECT
 public:
  // `window` is the setup window; its close request is refused while installing.
  explicit SetupView(QWidget* window);
  SetupController& controller() { return *controller_; }
  void start_setup_install();
  void open_installed_launcher();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void take_result();
  void render();

  QWidget* window_;
  std::optional<SetupController> controller_;
  QLabel* heading_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* unavailable_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* open_ = nullptr;
};

}  // namespace vantor::ui
