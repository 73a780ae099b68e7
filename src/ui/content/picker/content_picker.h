#pragma once

// ui/content/picker/: the content browser window: its result list, preview and download review.
//
// The content page of a content browser window: one catalog, its search with filter and sort,
// the endless result list, the preview of one project with its version choice, and the
// download queue with its footer. Built once; every page render brings it in line with the
// page state.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "game/modrinth/records.h"
#include "ui/content/picker/picker_host.h"

class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

class QSplitter;

namespace vantor::ui::content {

class CatalogResultsModel;
struct ContentPageState;

// The project's web address when it is one the system browser may be given: scheme http or
// https and a host.
std::optional<std::string> checked_web_url(const std::string& text);
// The label of a version option: "{} [{}]" with the version number and type.
std::string version_option_label(const game::modrinth::Version& version);
// Whether the previewed project is queued with the chosen version (none counts as equal).
bool queued_with_chosen_version(const ContentPageState& state);

class ContentPicker final : public QWidget {
 public:
  ContentPicker(PickerHost& page, QWidget* parent);

  // Brings every part in line with the page state; runs on every page render.
  void render();
  // The queue toggle of the previewed project and its chosen version.
  void queue_selected_version();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void render_filter_bar();
  void render_results();
  void render_preview();
  void rebuild_preview();
  QWidget* build_versions_tab(QWidget* parent);
  void render_versions_tab();
  void show_tab(int tab);
  void render_footer();
  void activate_row(int row, bool double_click);
  void check_paging();
  // Lays the feedback block over the lower edge of the results and the preview.
  void place_feedback();
  std::vector<const game::modrinth::Version*> version_options() const;

  PickerHost& page_;
  const PickerParts parts_;
  uint64_t list_generation_ = ~0ull;
  const void* preview_built_ = nullptr;
  bool paging_scheduled_ = false;
  // The project a row click asked for last.
  std::string last_requested_;
  // The preview's tab (0 Description, 1 Versions): kept from one previewed project to the
  // next, back to Description once nothing is previewed.
  int tab_ = 0;
  // The version row whose changes are shown.
  std::optional<size_t> changelog_row_;

  QWidget* provider_ = nullptr;
  QLabel* provider_name_ = nullptr;
  QPushButton* source_modrinth_ = nullptr;
  QPushButton* source_norvale_ = nullptr;
  QPushButton* filter_ = nullptr;
  QMenu* filter_menu_ = nullptr;
  QPushButton* sort_ = nullptr;
  QMenu* sort_menu_ = nullptr;
  QWidget* feedback_ = nullptr;
  QSplitter* split_ = nullptr;
  QWidget* busy_row_ = nullptr;
  QLabel* busy_status_ = nullptr;
  QPushButton* busy_cancel_ = nullptr;

  QLabel* results_count_ = nullptr;
  QLabel* results_empty_ = nullptr;
  QListView* list_ = nullptr;
  CatalogResultsModel* model_ = nullptr;
  QLabel* list_empty_ = nullptr;
  QWidget* page_error_ = nullptr;
  QLabel* page_error_text_ = nullptr;

  QScrollArea* preview_scroll_ = nullptr;
  QWidget* document_ = nullptr;
  QVBoxLayout* document_column_ = nullptr;
  QLabel* no_preview_ = nullptr;
  QPushButton* version_ = nullptr;
  QMenu* version_menu_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* tab_pages_ = nullptr;
  QVBoxLayout* version_rows_ = nullptr;

  QLabel* queue_count_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* review_ = nullptr;
};

}  // namespace vantor::ui::content
