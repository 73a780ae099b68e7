#pragma once

// The library: the instances as a grid of tiles or a details list, grouped, searched and
// sorted, with the inspector of the selected instance beside them.

#include <QFrame>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/launcher.h"
#include "ui/model/view_workers.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace vantor::ui {

class LibraryPage;
class InstanceInspector;

// One instance of the library; it is the instance's keyboard focus handle and lives as long
// as the instance is in the workspace.
class InstanceTile final : public QFrame {
  Q_OBJECT
 public:
  InstanceTile(LibraryPage& page, InstanceId id, QWidget* parent);
  InstanceId id() const { return id_; }
  void sync(const launcher_state::Instance& instance, bool selected, bool details, double k);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  LibraryPage& page_;
  InstanceId id_;
  QLabel* icon_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* loader_ = nullptr;
  QLabel* version_ = nullptr;
  std::string icon_name_;
  bool details_ = false;
  double k_ = 0;
};

class LibraryPage final : public PageWidget {
  Q_OBJECT
 public:
  explicit LibraryPage(Launcher& view);

  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  QWidget* search_field() override;
  QWidget* focus_target() override;

  // The handlers of the tiles.
  void tile_clicked(InstanceId id, bool double_click);
  void tile_right_pressed(InstanceId id);
  void open_tile_menu(InstanceId id, const QPoint& global);
  // True when the key was one the library handles.
  bool handle_library_key(InstanceId id, const QString& key);
  // 0 grid, 1 details: shown at once, then saved; a refused save becomes the view's notice.
  void set_library_view(uint8_t layout);
  // The visible ids in display order, as last rendered.
  const std::vector<InstanceId>& visible_ids() const { return flat_; }
  size_t columns() const { return columns_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void render();
  void fit_search_field();
  // The list's content width in logical pixels.
  double content_width() const;

  QPushButton* new_instance_ = nullptr;
  QPushButton* import_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* grid_ = nullptr;
  QToolButton* details_ = nullptr;
  QHBoxLayout* toolbar_ = nullptr;
  QScrollArea* list_ = nullptr;
  QWidget* list_body_ = nullptr;
  QVBoxLayout* list_layout_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* empty_title_ = nullptr;
  QLabel* empty_text_ = nullptr;
  QPushButton* first_instance_ = nullptr;
  QWidget* side_ = nullptr;
  InstanceInspector* inspector_ = nullptr;
  QScrollArea* inspector_scroll_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QLabel* footer_count_ = nullptr;

  std::map<InstanceId, InstanceTile*> tiles_;
  std::vector<InstanceId> flat_;
  std::vector<std::vector<size_t>> rows_;
  std::vector<size_t> row_index_;
  std::vector<QWidget*> structure_;
  std::string structure_key_;
  size_t columns_ = 1;
};

}  // namespace vantor::ui
