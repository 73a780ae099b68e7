#pragma once

// The Modpacks page: search a catalog, look at one pack with its description, gallery and
// releases, review a release or a pack file from disk, and install it as a new instance; or,
// in update mode, pick another release of an installed pack and update it in place.
// Every long step runs as an instance operation whose progress shows in the operation panel
// at the bottom; the page draws itself from its own state and the Session's pack data.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/launcher.h"
#include "ui/modpacks/archive_picker.h"
#include "ui/modpacks/pack_detail.h"
#include "ui/modpacks/pack_results.h"
#include "ui/modpacks/pack_review.h"
#include "ui/modpacks/pack_state.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace vantor::ui {
class OperationPanel;
}

namespace vantor::ui::modpacks {

// The tab of the Modpacks `LauncherPage` that keeps the page in update mode; any other entry
// leaves update mode for a fresh import page.
inline constexpr uint8_t kUpdateModeEntry = 1;

// "Update modpack…": checks the instance's linked pack and, once the check started, opens the
// page in update mode on its releases. A refusal becomes the view's notice.
void review_modpack_update(Launcher& view, InstanceId id);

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
  void changeEvent(QEvent* event) override;

 private:
  void build();
  Launcher& launcher() const override { return view(); }
  ModpacksPageState& page_state() override { return state_; }
  void render() override;
  void refresh() override;
  void render_header();
  void render_update_header();
  const launcher_state::PackUpdateLink* update_link() const override;
  // Drops the page state (update mode ends there) and every list built from it.
  void reset_state();
  // Takes what arrived in the Session (a prepared review, a pack's releases) into the state.
  void adopt_review();
  void set_outcome(const Status& outcome) override;
  bool detail_loaded() const override;
  const std::vector<launcher_state::PackHit>* shown_hits() const override;

  ModpacksPageState state_;
  // The interface scale the page was last drawn at, as the pixels of 100 px at scale 1.
  int drawn_scale_ = 0;
  // The steps, each drawing itself from `state_` and asking the rest of the page through
  // PackPageHost.
  PackResults* results_ = nullptr;
  PackDetail* detail_ = nullptr;
  PackReview* review_ = nullptr;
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
};

}  // namespace vantor::ui::modpacks
