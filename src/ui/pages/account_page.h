#pragma once

// ui/pages/: the account and new-instance pages and the parts the pages share.

// The account page: whether the player is signed in, and the browser sign-in, its
// cancellation, the profile page and sign-out.

#include "ui/launcher.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace vantor::ui {

class AccountPage final : public PageWidget {
  Q_OBJECT
 public:
  explicit AccountPage(Launcher& view);
  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;

 private:
  void render();

  QWidget* header_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* description_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* notice_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QPushButton* sign_in_ = nullptr;
  QPushButton* reopen_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* manage_ = nullptr;
  QPushButton* sign_out_ = nullptr;
};

}  // namespace vantor::ui
