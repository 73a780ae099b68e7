#pragma once

// The launcher-wide settings: eight sections beside a navigation list, a footer with the save
// status, Cancel and Save. The form (its snapshot of checkboxes and selects, its text fields,
// the section errors) belongs to this view; Save hands what parsed to the launcher state.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/launcher.h"
#include "ui/settings/settings_form.h"
#include "ui/settings/settings_work.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vantor::ui {

class UpdatePanel;

class SettingsPage final : public PageWidget {
  Q_OBJECT
 public:
  explicit SettingsPage(Launcher& view);
  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  void leaving(const LauncherPage& next) override;
  void cancel_work() override;

  UpdatePanel& updates() const { return *updates_; }
  // TEST ONLY: the Java subsystem and the dialogs the page's threads use.
  void set_java_runtimes(std::shared_ptr<JavaRuntimes> runtimes) { runtimes_ = std::move(runtimes); }
  void set_dialogs(std::shared_ptr<SettingsDialogs> dialogs) { dialogs_ = std::move(dialogs); }

  // The page's actions.
  void show_section(SettingsSection section);
  void save_settings();
  void cancel_settings();
  void start_java_probe(JavaProbeMode mode);
  void cancel_java_probe();
  void open_settings_file_dialog(const std::string& field);

  // What the form holds.
  const SettingsSnapshot& form_snapshot() const { return snapshot_; }
  std::string form_field_text(std::string_view id) const;
  SettingsTexts form_texts() const;
  const std::array<std::optional<std::string>, kSettingsSectionCount>& section_errors() const {
    return errors_;
  }
  bool saved() const { return saved_; }
  bool probe_running() const { return probe_ != nullptr; }
  // The form differs from the saved settings and was not saved since.
  bool settings_unsaved() const;

 private:
  QWidget* build_java(QWidget* parent);
  QWidget* build_general(QWidget* parent);
  QWidget* build_minecraft(QWidget* parent);
  QWidget* build_console(QWidget* parent);
  QWidget* build_commands(QWidget* parent);
  QWidget* build_network(QWidget* parent);
  QWidget* build_folders(QWidget* parent);
  QLineEdit* keyed_field(QWidget* parent, const char* id, const QString& name);
  QWidget* labelled_form_input(QWidget* parent, const char* id, const QString& label,
                               const QString& unit = {});
  QCheckBox* toggle(QWidget* parent, const char* id, const QString& text,
                    std::function<bool&(SettingsSnapshot&)> value);
  void fill_form();
  void take_stored_password();
  void apply_event(SettingsEvent event);
  void rebuild_runtime_rows();
  void edited();
  void text_edited();
  void render();

  SettingsSnapshot snapshot_;
  std::array<std::optional<std::string>, kSettingsSectionCount> errors_{};
  bool saved_ = false;
  bool awaiting_stored_password_ = false;
  SettingsChannel channel_;
  SharedCancelFlag probe_;
  std::optional<std::string> probe_message_;
  std::vector<DetectedJava> detected_;
  std::shared_ptr<JavaRuntimes> runtimes_;
  std::shared_ptr<SettingsDialogs> dialogs_;
  SharedChannel<std::string> folder_failures_;

  QWidget* header_ = nullptr;
  std::array<QPushButton*, kSettingsSectionCount> nav_{};
  std::array<QWidget*, kSettingsSectionCount> sections_{};
  QLabel* section_error_ = nullptr;
  QWidget* footer_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
  std::map<std::string, QLineEdit*, std::less<>> fields_;
  QLineEdit* max_memory_ = nullptr;
  QLineEdit* java_path_ = nullptr;
  QLineEdit* jvm_args_ = nullptr;
  QPlainTextEdit* environment_ = nullptr;
  std::vector<std::pair<QCheckBox*, std::function<bool&(SettingsSnapshot&)>>> toggles_;
  QComboBox* sort_ = nullptr;
  QComboBox* proxy_mode_ = nullptr;
  std::vector<QWidget*> proxy_rows_;
  QPushButton* detect_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* cancel_probe_ = nullptr;
  QLabel* probe_label_ = nullptr;
  QVBoxLayout* runtime_rows_ = nullptr;
  QPushButton* browse_data_ = nullptr;
  QLabel* data_hint_ = nullptr;
  QWidget* open_group_ = nullptr;
  std::vector<QLabel*> folder_paths_;
  UpdatePanel* updates_ = nullptr;
};

// Registers the settings page and the start-up update check that its Updates section runs.
void install_settings_page();

}  // namespace vantor::ui
