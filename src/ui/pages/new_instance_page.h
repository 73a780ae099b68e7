#pragma once

// The form that creates an instance: a Minecraft version with a mod loader, or a signed
// Norvale companion build.

#include <string>
#include <vector>

#include "ui/launcher.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantor::ui {

enum class InstanceSource : uint8_t { Minecraft = 0, Norvale = 1 };

class NewInstancePage final : public PageWidget {
  Q_OBJECT
 public:
  explicit NewInstancePage(Launcher& view);
  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  QWidget* focus_target() override;

  // Resets the form and goes back to the library, unless an instance is being created.
  void cancel_new_instance();
  void create_instance_from_form();
  // Brings the three selects in line with the catalogues; unchanged lists are left alone.
  void refresh_version_selects();
  void request_loader_versions();

 private:
  void set_source(InstanceSource source);
  void render();
  static bool replace_select_items(QComboBox& select, std::vector<std::string>& cache,
                                   std::vector<std::string> items);

  InstanceSource source_ = InstanceSource::Minecraft;
  launcher_state::Loader loader_ = launcher_state::Loader::Vanilla;
  std::vector<std::string> version_items_;
  std::vector<std::string> loader_items_;
  std::vector<std::string> build_items_;

  QWidget* header_ = nullptr;
  QPushButton* source_minecraft_ = nullptr;
  QPushButton* source_norvale_ = nullptr;
  QPushButton* browse_packs_ = nullptr;
  QLabel* section_title_ = nullptr;
  QLineEdit* name_ = nullptr;
  QWidget* build_field_ = nullptr;
  QComboBox* build_select_ = nullptr;
  QWidget* version_field_ = nullptr;
  QComboBox* version_select_ = nullptr;
  QWidget* loader_field_ = nullptr;
  QComboBox* loader_choice_ = nullptr;
  QWidget* loader_version_field_ = nullptr;
  QComboBox* loader_version_select_ = nullptr;
  QLabel* loader_error_ = nullptr;
  QLabel* catalog_error_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* create_ = nullptr;
};

}  // namespace vantor::ui
