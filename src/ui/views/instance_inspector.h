#pragma once

// ui/views/: the instance library and its side panel.

// The side panel of the library for the selected instance: what it is, whether it is
// installed, and its actions.

#include <QWidget>
#include <optional>
#include <string>

#include "ui/launcher.h"
#include "ui/model/view_workers.h"

class QLabel;
class QPushButton;

namespace vantor::ui {

// Opens the instance editor of an instance, or says that it is gone.
void load_instance_editor(Launcher& view, InstanceId id);
// Opens the instance's game folder (its instance folder while that is missing) on a worker;
// a failure comes back as the view's notice.
void open_instance_game_folder(Launcher& view, OneShot<std::optional<std::string>>& pending);

class InstanceInspector final : public QWidget {
  Q_OBJECT
 public:
  InstanceInspector(Launcher& view, QWidget* parent);
  // Brings the panel in line with the selected instance; asks for its readiness each time.
  void sync(InstanceId selected);
  // Applies the folder opener's outcome.
  void take_results();

 private:
  Launcher& view_;
  InstanceId id_ = 0;
  QLabel* icon_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* loader_ = nullptr;
  QLabel* install_state_ = nullptr;
  QWidget* group_row_ = nullptr;
  QLabel* group_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* manage_ = nullptr;
  QPushButton* update_modpack_ = nullptr;
  QPushButton* content_ = nullptr;
  QPushButton* console_ = nullptr;
  QPushButton* folder_ = nullptr;
  QPushButton* install_ = nullptr;
  QLabel* sign_in_note_ = nullptr;
  std::string icon_name_;
  int icon_px_ = 0;
  QLabel* update_note_ = nullptr;
  std::optional<OneShot<std::optional<std::string>>> folder_opener_;
  // Whether the instance's modpack receipt names the release it came from, read off the UI
  // thread: none while unknown, else the reason an update cannot work (empty when it can).
  struct LinkCheck {
    InstanceId instance = 0;
    std::optional<OneShot<std::optional<std::string>>> pending;
    std::optional<std::string> refusal;
    bool known = false;
  };
  LinkCheck link_;
  void check_update_link(InstanceId instance);
};

}  // namespace vantor::ui
