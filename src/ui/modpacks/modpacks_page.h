#pragma once

// The Modpacks page: search the catalog, look at one pack with its description, gallery and
// releases, review a release or a pack file from disk, and install it as a new instance.
// Every long step runs as an instance operation whose progress shows in the operation panel
// at the bottom; the page draws itself from its own state and the Session's pack data.

#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher_state/pack_records.h"
#include "ui/launcher.h"
#include "ui/modpacks/modpack_work.h"

class QFileDialog;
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

// TEST ONLY: stands in for the archive dialog; returns the chosen file, or none (cancelled).
using ArchivePickerHook = std::function<std::optional<std::filesystem::path>()>;
void set_archive_picker_hook(ArchivePickerHook hook);

enum class PackStep : uint8_t { Results = 0, Detail = 1, Review = 2 };
enum class DetailTab : uint8_t { Description = 0, Versions = 1, Gallery = 2 };

// The page's own state; it lives as long as the view, so leaving the page and coming back
// shows the same query, results, selection and step.
struct ModpacksPageState {
  PackProvider provider = PackProvider::Modrinth;
  PackStep step = PackStep::Results;
  DetailTab detail_tab = DetailTab::Description;
  std::optional<launcher_state::PackHit> selected_pack;
  std::vector<std::string> version_ids;
  std::optional<size_t> selected_version;
  std::string last_query;
  bool search_submitted = false;
  std::optional<std::string> notice;
  bool picker_open = false;
  launcher_state::SharedPreparedPack review;
  std::set<std::string> optional_selection;
};

// "{}–{} of {} results", or "{} results" without hits.
std::string pack_range_text(uint32_t offset, size_t hits, uint32_t total);
// The calendar date of an ISO-8601 timestamp: the text before its first "T".
std::string published_date(const std::string& timestamp);

class ModpacksPage final : public PageWidget {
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

  // --- Actions (also what the controls call) ------------------------------------------------
  void submit_pack_search(uint32_t offset);
  void choose_pack_provider(PackProvider provider);
  void open_pack_detail(const launcher_state::PackHit& hit);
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
  bool page_busy() const;
  bool install_locked() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QWidget* build_results(QWidget* parent);
  QWidget* build_detail(QWidget* parent);
  QWidget* build_review(QWidget* parent);
  void render();
  // Redraws the page and then the view around it.
  void refresh();
  void render_header();
  void render_results();
  void render_detail();
  void render_versions();
  // The results beside the detail, in a window wide enough for them.
  void render_compact_results();
  void render_review();
  void rebuild_review_files();
  void adopt_review();
  void set_outcome(const Status& outcome);
  bool detail_loaded() const;
  // The Session's hits when they answer the page's provider and last query.
  const std::vector<launcher_state::PackHit>* shown_hits() const;

  ModpacksPageState state_;
  // What the lists were last built from.
  std::vector<launcher_state::PackHit> results_built_;
  std::optional<std::string> results_selected_built_;
  bool results_busy_built_ = false;
  std::vector<launcher_state::PackHit> compact_built_;
  std::string compact_selected_built_;
  bool compact_busy_built_ = false;
  std::vector<launcher_state::PackVersion> versions_built_;
  std::optional<std::string> readme_built_;
  const void* review_built_ = nullptr;
  QPointer<QFileDialog> dialog_;

  QPushButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* import_ = nullptr;
  QScrollArea* error_scroll_ = nullptr;
  QLabel* error_ = nullptr;
  QStackedWidget* steps_ = nullptr;
  OperationPanel* operation_ = nullptr;
  // Results.
  QPushButton* modrinth_ = nullptr;
  QPushButton* ftb_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QScrollArea* results_scroll_ = nullptr;
  QVBoxLayout* results_rows_ = nullptr;
  QLabel* range_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
  // Detail.
  QPushButton* all_results_ = nullptr;
  QLabel* compact_title_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* detail_body_ = nullptr;
  QScrollArea* document_ = nullptr;
  QLabel* detail_icon_ = nullptr;
  QLabel* detail_title_ = nullptr;
  QLabel* detail_summary_ = nullptr;
  QLabel* detail_line_ = nullptr;
  QLabel* detail_status_ = nullptr;
  QTextBrowser* readme_ = nullptr;
  QWidget* gallery_ = nullptr;
  QVBoxLayout* gallery_rows_ = nullptr;
  QScrollArea* compact_scroll_ = nullptr;
  QVBoxLayout* compact_rows_ = nullptr;
  QTreeWidget* versions_ = nullptr;
  QLabel* versions_empty_ = nullptr;
  QLabel* selected_version_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* website_ = nullptr;
  QPushButton* review_pack_ = nullptr;
  // Review.
  QLabel* review_empty_ = nullptr;
  QScrollArea* review_scroll_ = nullptr;
  QLabel* review_title_ = nullptr;
  QLabel* review_game_ = nullptr;
  QLabel* review_summary_ = nullptr;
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
