#pragma once

// The Modpacks page: search a catalog, look at one pack with its description, gallery and
// releases, review a release or a pack file from disk, and install it as a new instance; or,
// in update mode, pick another release of an installed pack and update it in place.
// Every long step runs as an instance operation whose progress shows in the operation panel
// at the bottom; the page draws itself from its own state and the Session's pack data.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/modpack/update/update_review.h"
#include "ui/launcher.h"
#include "ui/modpacks/archive_picker.h"
#include "ui/modpacks/pack_list.h"
#include "ui/modpacks/pack_results.h"
#include "ui/modpacks/pack_state.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QTableWidget;
class QTextBrowser;
class QTreeWidget;
class QVBoxLayout;

namespace vantor::ui {
class OperationPanel;
}

namespace vantor::ui::modpacks {

// The tab of the Modpacks `LauncherPage` that keeps the page in update mode; any other entry
// leaves update mode for a fresh import page.
inline constexpr uint8_t kUpdateModeEntry = 1;
// The removed paths an update review lists before it only counts the rest.
inline constexpr size_t kListedRemovedPaths = 20;

// "Update modpack…": checks the instance's linked pack and, once the check started, opens the
// page in update mode on its releases. A refusal becomes the view's notice.
void review_modpack_update(Launcher& view, InstanceId id);

using game::modpack::pack_update_changes;
using game::modpack::PackChanges;

// The calendar date of an ISO-8601 timestamp: the text before its first "T".
std::string published_date(const std::string& timestamp);

class ModpacksPage final : public PageWidget, private PackPageHost {
  Q_OBJECT
 public:
  explicit ModpacksPage(Launcher& view);
  ~ModpacksPage() override;

  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  QWidget* search_field() override;
  QWidget* focus_target() override;
  bool step_back() override;

  const ModpacksPageState& state() const { return state_; }
  bool update_mode() const { return state_.update_instance.has_value(); }
  // A fresh page state in update mode for the instance, at its releases.
  void enter_update_mode(InstanceId id);

  // --- Actions (also what the controls call) ------------------------------------------------
  void submit_pack_search(uint32_t offset);
  void choose_pack_provider(PackProvider provider);
  void open_pack_detail(const launcher_state::PackHit& hit) override;
  void choose_detail_tab(DetailTab tab);
  void choose_version(size_t index);
  void review_selected_pack_version();
  void toggle_optional_file(const std::string& path, bool include);
  void install_reviewed_pack();
  void pick_import_archive();
  // Hands a chosen file (or a cancelled dialog) to the page.
  void archive_chosen(std::optional<std::filesystem::path> path);

  // Busy: the archive dialog is open, an instance operation runs or the workspace is
  // read-only. The install lock adds creations, file operations and active game jobs.
  bool page_busy() const override;
  bool install_locked() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QWidget* build_detail(QWidget* parent);
  QWidget* build_review(QWidget* parent);
  Launcher& launcher() const override { return view(); }
  ModpacksPageState& page_state() override { return state_; }
  void render() override;
  void refresh() override;
  void render_header();
  void render_update_header();
  const launcher_state::PackUpdateLink* update_link() const override;
  // Drops the page state (update mode ends there) and every list built from it.
  void reset_state();
  void render_detail();
  void render_versions();
  // The results beside the detail, in a window wide enough for them.
  void render_compact_results();
  void render_review();
  void rebuild_review_files();
  void adopt_review();
  void set_outcome(const Status& outcome) override;
  bool detail_loaded() const override;
  const std::vector<launcher_state::PackHit>* shown_hits() const override;

  ModpacksPageState state_;
  PackResults* results_ = nullptr;
  // The results beside an open pack; made after the detail's own column.
  std::optional<PackList> compact_;
  // What the other lists were last built from.
  std::vector<launcher_state::PackVersion> versions_built_;
  std::string installed_built_;
  std::optional<std::string> readme_built_;
  const void* review_built_ = nullptr;
  ArchivePicker* picker_ = nullptr;

  QWidget* header_ = nullptr;
  QPushButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* import_ = nullptr;
  QScrollArea* error_scroll_ = nullptr;
  QLabel* error_ = nullptr;
  // Update mode's header.
  QWidget* update_header_ = nullptr;
  QPushButton* update_back_ = nullptr;
  QLabel* update_title_ = nullptr;
  QLabel* update_installed_ = nullptr;
  QLabel* update_error_ = nullptr;
  QLabel* update_empty_ = nullptr;
  QStackedWidget* steps_ = nullptr;
  OperationPanel* operation_ = nullptr;
  // Detail.
  QWidget* project_header_ = nullptr;
  QPushButton* all_results_ = nullptr;
  QLabel* compact_title_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* detail_body_ = nullptr;
  QScrollArea* document_ = nullptr;
  QHBoxLayout* detail_top_ = nullptr;
  QWidget* detail_icon_ = nullptr;
  std::optional<std::string> detail_icon_built_;
  QLabel* detail_title_ = nullptr;
  QLabel* detail_summary_ = nullptr;
  QLabel* detail_line_ = nullptr;
  QLabel* detail_status_ = nullptr;
  QTextBrowser* readme_ = nullptr;
  QWidget* gallery_ = nullptr;
  QVBoxLayout* gallery_rows_ = nullptr;
  QTreeWidget* versions_ = nullptr;
  QLabel* versions_empty_ = nullptr;
  QLabel* selected_version_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* website_ = nullptr;
  QPushButton* review_pack_ = nullptr;
  QWidget* detail_footer_ = nullptr;
  QWidget* update_footer_ = nullptr;
  QLabel* release_warning_ = nullptr;
  QPushButton* review_update_ = nullptr;
  // Review.
  QLabel* review_empty_ = nullptr;
  QScrollArea* review_scroll_ = nullptr;
  QLabel* review_title_ = nullptr;
  QLabel* review_game_ = nullptr;
  QLabel* review_summary_ = nullptr;
  QWidget* name_fields_ = nullptr;
  QWidget* changelog_box_ = nullptr;
  QTextBrowser* changelog_ = nullptr;
  QLabel* changes_ = nullptr;
  QLabel* removed_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* group_ = nullptr;
  QWidget* warnings_box_ = nullptr;
  QVBoxLayout* warnings_ = nullptr;
  QLabel* ftb_notice_ = nullptr;
  QLabel* files_header_ = nullptr;
  QTableWidget* files_ = nullptr;
  QLabel* files_total_ = nullptr;
  QPushButton* install_ = nullptr;
};

}  // namespace vantor::ui::modpacks
