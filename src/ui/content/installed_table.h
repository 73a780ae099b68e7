#pragma once

// The content page's installed table: the instance's files of one kind with their selection,
// the removal confirmation, the available updates and the local actions on the files.

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "ui/content/content_state.h"
#include "ui/content/content_work.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
class QVBoxLayout;
class QWidget;

namespace vantor::game::content {
class FileDialogs;
}

namespace vantor::ui::content {

class EdgeTable;
template <class View>
class EdgeView;
class InstalledModel;
class PageHost;

class InstalledTable final : public QObject {
 public:
  // Builds a block of another part under `parent`, placed in the table's column.
  using BlockBuilder = std::function<QWidget*(QWidget* parent)>;

  // The companion's report goes under the updates, its confirmation under the removal's in the
  // layer drawn over the table.
  InstalledTable(PageHost& host, std::shared_ptr<game::content::FileDialogs> dialogs,
                 QWidget* parent, const BlockBuilder& companion_report,
                 const BlockBuilder& companion_confirmation);

  QWidget* widget() const { return installed_; }
  const ContentPageState& state() const { return state_; }

  void start_scan();
  void start_toggle(const std::filesystem::path& item, bool enable);
  void start_local_action(LocalAction action);
  void select_rows(const std::filesystem::path& path, SelectModifier modifier);
  void start_update_check();
  void start_resolve_updates();
  // Also drops the companion check's report unless told otherwise.
  void clear_updates(bool companion_report = true);
  void scroll_to_top();
  void render();
  // Sizes the blocks above the table and the confirmations over it to the ones shown; called
  // after every block has rendered.
  void fit_notes();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render_updates();
  void fit_narrow_columns();
  void place_layer();

  PageHost& host_;
  ContentPageState& state_;
  std::shared_ptr<game::content::FileDialogs> dialogs_;
  uint64_t table_generation_ = ~0ull;
  uint64_t updates_built_ = ~0ull;
  QWidget* installed_ = nullptr;
  QWidget* updates_box_ = nullptr;
  QVBoxLayout* updates_rows_ = nullptr;
  QPushButton* review_updates_ = nullptr;
  // The open confirmations, drawn over the lower edge of the table outside the layout.
  QWidget* layer_ = nullptr;
  QWidget* confirm_ = nullptr;
  QLabel* confirm_question_ = nullptr;
  QPushButton* keep_ = nullptr;
  QPushButton* confirm_remove_ = nullptr;
  EdgeTable* table_ = nullptr;
  // The update blocks above the table, scrolled when the page is too short.
  EdgeView<QScrollArea>* notes_ = nullptr;
  QWidget* notes_column_ = nullptr;
  InstalledModel* model_ = nullptr;
  QLabel* installed_empty_ = nullptr;
};

}  // namespace vantor::ui::content
