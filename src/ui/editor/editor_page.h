#pragma once

// ui/editor/: the instance editor and its operation panel.

// The instance editor: name and group, the game version or Norvale build, memory and Java
// overrides, notes, and copying, exporting and removing the instance. Edits go through the
// launcher state's instance workflows; copy, export and removal run on the instance-operation
// worker and show in the operation panel.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "ui/editor/editor_state.h"
#include "ui/editor/export_picker.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;

namespace vantor::ui {

class OperationPanel;

class InstanceEditorPage final : public PageWidget {
  Q_OBJECT
 public:
  explicit InstanceEditorPage(Launcher& view);
  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  void cancel_work() override;

  const std::optional<InstanceEditorState>& state() const { return state_; }

  // Loads the instance (keeping unsaved edits when it is already the one edited), then
  // chooses the tab of the section.
  void open_instance_editor(InstanceId id, EditorSection section);
  void save_instance_editor();
  void apply_instance_runtime();
  void refresh_instance_runtime();
  void create_instance_copy();
  void request_instance_removal(bool delete_files);
  void choose_export_destination();
  void cancel_instance_editor();

 private:
  void load_instance_editor(InstanceId id);
  void choose_tab(EditorTab tab);
  void request_loader_builds();
  void refresh_selects();
  void poll_export_picker();
  void close_picker();
  // Shows the outcome of a workflow; `mark` also sets or clears the saved mark.
  void take_outcome(const Status& outcome, bool mark);
  bool locked() const;
  bool runtime_busy(const launcher_state::Instance& instance) const;
  void render();
  void render_version(const launcher_state::Instance& instance, bool locked);

  std::optional<InstanceEditorState> state_;
  std::optional<OneShot<std::optional<std::string>>> picker_;
  // The name of a copy this page started, until its operation ends; then what the footer says
  // about it, so the result shows here and not only in the library behind the editor.
  std::optional<std::string> copy_started_;
  QString copy_report_;
  QLabel* copy_result_ = nullptr;
  bool rendering_ = false;

  QLabel* empty_ = nullptr;
  QWidget* editor_ = nullptr;
  QLabel* title_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QLabel* error_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* details_ = nullptr;
  QWidget* version_ = nullptr;
  QWidget* memory_ = nullptr;
  QWidget* copy_ = nullptr;

  QLineEdit* name_ = nullptr;
  QLineEdit* group_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* delete_ = nullptr;

  QWidget* norvale_field_ = nullptr;
  QComboBox* norvale_select_ = nullptr;
  QWidget* version_field_ = nullptr;
  QComboBox* version_select_ = nullptr;
  QWidget* loader_field_ = nullptr;
  QComboBox* loader_choice_ = nullptr;
  QWidget* loader_build_field_ = nullptr;
  QComboBox* loader_build_select_ = nullptr;
  QLabel* catalog_error_ = nullptr;
  QPushButton* refresh_ = nullptr;

  QCheckBox* inherit_memory_ = nullptr;
  QWidget* memory_field_ = nullptr;
  QLineEdit* memory_input_ = nullptr;
  QCheckBox* inherit_java_ = nullptr;
  QLabel* java_inherited_ = nullptr;
  QWidget* java_field_ = nullptr;
  QLineEdit* java_input_ = nullptr;

  QLineEdit* copy_name_ = nullptr;
  QLineEdit* copy_group_ = nullptr;
  QCheckBox* copy_worlds_ = nullptr;
  QPushButton* copy_button_ = nullptr;
  QPushButton* variant_full_ = nullptr;
  QPushButton* variant_metadata_ = nullptr;
  QLabel* variant_text_ = nullptr;
  QPushButton* export_ = nullptr;

  OperationPanel* operation_ = nullptr;
  QLabel* save_state_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace vantor::ui
