#pragma once

// The detail step of the Modpacks page: one pack with its description, releases and gallery,
// the version to review, and beside it in a wide window the other results. In update mode it
// shows the installed pack's releases alone, with Review update.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/modpacks/pack_list.h"
#include "ui/modpacks/pack_state.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QTextBrowser;
class QTreeWidget;
class QVBoxLayout;

namespace vantor::ui::modpacks {

// The calendar date of an ISO-8601 timestamp: the text before its first "T".
std::string published_date(const std::string& timestamp);

class PackDetail final : public QWidget {
 public:
  PackDetail(PackPageHost& page, QWidget* parent);

  // Takes the Session's loaded releases into the page state: in update mode the linked pack
  // becomes the selected one; a new instance's page starts at the newest stable release.
  void adopt_releases();
  // Draws the selected pack; the page shows another step while none is selected.
  void render();
  // Loads the hit's pack (or shows it again when it is the one loaded) and opens it.
  void open_pack(const launcher_state::PackHit& hit);
  void choose_tab(DetailTab tab);
  void choose_version(size_t index);
  // Asks the Session to prepare the review of the selected release.
  void review_selected_version();
  // Forgets what the lists were built from, for a fresh page state.
  void reset();

 private:
  ModpacksPageState& state() { return page_.page_state(); }
  Launcher& view() const { return page_.launcher(); }
  bool update_mode() const { return page_.page_state().update_instance.has_value(); }
  void render_versions();
  void fit_version_columns();
  // The results beside the detail, in a window wide enough for them.
  void render_compact_results();

  PackPageHost& page_;
  // Made after the detail's own column, which comes first in the focus order.
  std::optional<PackList> compact_;
  // What the lists were last built from: rebuilt on every render, they would lose their
  // selection, focus and hover.
  std::vector<launcher_state::PackVersion> versions_built_;
  std::string installed_built_;
  int version_column_built_ = 0;
  std::optional<std::string> readme_built_;
  std::optional<std::string> detail_icon_built_;

  QWidget* project_header_ = nullptr;
  QPushButton* all_results_ = nullptr;
  QLabel* compact_title_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* detail_body_ = nullptr;
  QScrollArea* document_ = nullptr;
  QHBoxLayout* detail_top_ = nullptr;
  QWidget* detail_icon_ = nullptr;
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
};

}  // namespace vantor::ui::modpacks
