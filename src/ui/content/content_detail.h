#pragma once

// The content page's open project (its description, versions and gallery, the result list
// beside it in a wide window, and the install panel) and the review of an installation plan.

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace vantor::ui::content {

class CatalogResultsModel;
class PageHost;
struct ContentPageState;

class ContentDetail final : public QObject {
 public:
  ContentDetail(PageHost& host, QWidget* parent);

  QWidget* project_widget() const { return project_; }
  QWidget* review_widget() const { return review_; }

  void request_project(const std::string& project_id);
  void select_version(const std::string& version_id);
  // Why the open project's chosen version cannot be queued or installed, or none.
  std::optional<std::string> selected_version_blocker() const;
  void install_selected_project();
  void clear_project();
  void render_project();
  void render_review();

 private:
  void rebuild_project();
  void rebuild_review();
  void render_compact_title();
  void build_detail_results();
  void render_detail_results();

  PageHost& host_;
  ContentPageState& state_;
  const void* project_built_ = nullptr;
  const void* review_built_ = nullptr;
  // The version row whose changes are shown.
  std::optional<size_t> changelog_row_;
  QWidget* project_ = nullptr;
  QLabel* compact_title_ = nullptr;
  QScrollArea* detail_document_ = nullptr;
  // The result list beside the open project in a wide window.
  QWidget* detail_results_ = nullptr;
  QListView* detail_list_ = nullptr;
  CatalogResultsModel* detail_model_ = nullptr;
  QLabel* detail_count_ = nullptr;
  QLabel* detail_range_ = nullptr;
  QPushButton* detail_previous_ = nullptr;
  QPushButton* detail_next_ = nullptr;
  uint64_t detail_results_built_ = ~0ull;
  QObject* detail_resize_watch_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* tab_pages_ = nullptr;
  QVBoxLayout* versions_ = nullptr;
  QLabel* blocker_ = nullptr;
  QLabel* version_line_ = nullptr;
  QCheckBox* optional_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* all_results_ = nullptr;
  QPushButton* website_ = nullptr;
  // Review.
  QWidget* review_ = nullptr;
  QLabel* review_count_ = nullptr;
  QTableWidget* plan_files_ = nullptr;
  QPushButton* back_review_ = nullptr;
  QPushButton* confirm_install_ = nullptr;
};

}  // namespace vantor::ui::content
