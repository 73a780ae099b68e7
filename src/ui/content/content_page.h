#pragma once

// ui/content/: the content page of an instance and its parts; the browser window in picker/.
//
// The content page of an instance: its mods, resource packs or shader packs in a table with
// enable, disable, remove and local import, and the Modrinth catalog with search, project
// details and a reviewed installation. Every action runs as a content task off the UI
// thread; the page drains its tasks on every sync and draws itself from its state.
//
// The page keeps the state and the parts that draw it, each with its own widgets and header:
// the installed table with its selection and updates (installed_table.h), catalog search and
// its results (catalog_search.h), the project detail and review (content_detail.h), operations
// and their feedback (content_operations.h) and the companion's content (companion_content.h).
// The parts see the page only as their PageHost; a content browser window's picker (picker/),
// as its PickerHost.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <utility>

#include "ui/content/content_operations.h"
#include "ui/content/content_state.h"
#include "ui/content/content_view_opener.h"
#include "ui/content/content_work.h"
#include "ui/content/page_host.h"
#include "ui/launcher.h"
#include "ui/model/file_manager.h"
#include "ui/model/view_workers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vantor::ui::content {

class CatalogSearch;
class ContentDetail;
class CompanionContent;
class InstalledTable;
class ContentPicker;

class ContentPage final : public PageWidget, public PageHost, public ContentViewOpener {
  Q_OBJECT
 public:
  // `opener` shows folders; the desktop's file manager when empty.
  explicit ContentPage(Launcher& view, FolderOpener opener = {});
  ~ContentPage() override;

  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  void leaving(const LauncherPage& next) override;
  QWidget* search_field() override;
  QWidget* focus_target() override;
  bool step_back() override;
  void cancel_work() override;
  bool intercept_close() override;

  const ContentPageState& state() const override { return state_; }
  ContentPageState& edit_state() override { return state_; }
  Launcher& view() const override { return PageWidget::view(); }
  Session& session() const override { return PageWidget::session(); }
  QWidget* host_widget() override { return this; }
  PickerParts picker_parts() const override;
  bool take_versions_tab_request() override { return std::exchange(versions_tab_pending_, false); }

  // --- Operations (also what the controls call) ---------------------------------------------
  void select_content_instance(InstanceId id);
  void switch_content_kind(game::ContentKind kind);
  void start_installed_content_scan() override;
  void start_catalog_search(uint32_t offset) override;
  void request_project_details(const std::string& project_id) override;
  void start_toggle_content(const std::filesystem::path& item, bool enable);
  void start_local_content_action(LocalAction action);
  void start_list_export();
  void start_content_update_check();
  void start_resolve_updates();
  void install_selected_project();
  void install_reviewed_content() override;
  void cancel_content_page_work() override;
  // The catalog: in place in a content browser window or a window that is bound to no
  // instance; from an instance editor, in the instance's content browser window.
  void open_download_view();
  // The same, opening `project_id` on its versions.
  void open_selected_project(const std::string& project_id);
  // The next page of the browser's last search, appended to its results.
  void load_more_results() override;
  void set_catalog_provider(bool norvale) override;
  // Why the open project's chosen version cannot be queued or installed, or none.
  std::optional<std::string> version_queue_problem() const override;
  // Whether the page is a content browser window's picker.
  bool in_browser() const { return picker_ != nullptr; }
  void show_installed_content();
  void clear_project_details();
  void select_version(const std::string& version_id) override;
  void select_rows(const std::filesystem::path& path, SelectModifier modifier);
  bool content_operation_allowed() const override;
  // Starts `work` as the page's one content operation, or refuses in the page's error.
  void begin_content_operation(const std::string& label, bool cancellable,
                               ContentWork work) override;
  void begin_content_request(const std::string& label, ContentWork work) override;
  void open_content_view(game::ContentKind kind, std::optional<std::string> project_id) override;
  std::optional<std::filesystem::path> data_dir() const override;
  std::optional<uint64_t> revision() const override;
  void render() override;
  bool idle() const override;

 private:
  void build(FolderOpener opener);
  void render_actions();
  void clear_search();
  void drain();
  void track_target();
  void apply_outcome(ContentOutcome outcome);
  bool dialog_open() const;

  ContentPageState state_;
  bool shown_ = false;
  bool versions_tab_pending_ = false;
  std::shared_ptr<game::content::FileDialogs> dialogs_;

  QLabel* empty_target_ = nullptr;
  QWidget* page_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* policy_ = nullptr;
  QLabel* ftb_ = nullptr;

  QStackedWidget* body_ = nullptr;
  // The parts.
  ContentOperations* operations_ = nullptr;
  CompanionContent* companion_ = nullptr;
  InstalledTable* installed_ = nullptr;
  CatalogSearch* catalog_ = nullptr;
  ContentPicker* picker_ = nullptr;
  ContentDetail* project_detail_ = nullptr;

  QLineEdit* search_ = nullptr;
  QWidget* actions_bar_ = nullptr;
  // Installed mode actions (all but Identify Files, which also depends on the instance).
  std::vector<QWidget*> installed_actions_;
  QPushButton* download_ = nullptr;
  QPushButton* check_updates_ = nullptr;
  QPushButton* change_version_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* enable_ = nullptr;
  QPushButton* disable_ = nullptr;
  QPushButton* homepage_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* identify_ = nullptr;
  // Catalog mode actions (besides the shader engine choice).
  std::vector<QWidget*> catalog_actions_;
  QPushButton* installed_button_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QCheckBox* compatible_ = nullptr;
  QWidget* engines_ = nullptr;
  std::vector<QPushButton*> engine_buttons_;
  QPushButton* folder_ = nullptr;
  QPushButton* configs_ = nullptr;
};

}  // namespace vantor::ui::content
