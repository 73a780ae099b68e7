#pragma once

// The panel of the current long instance operation (copy, export, import, modpack work...):
// its label, progress, transfers, error or written file, and its Cancel button. It keeps no
// state: every sync reads the Session's operation record and the view's page.

#include <QFrame>
#include <memory>
#include <vector>

#include "game/transfers.h"
#include "launcher_state/instance_operation.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace vantor::ui {

class Launcher;

// Whether the view shows the operation at all: on a page bound to an instance (outside a
// content browser) only an operation for that instance, elsewhere any; a completed one
// only while it names a written file.
bool operation_panel_visible(const Launcher& view,
                             const launcher_state::OperationStatus* operation);

// done × 100 / total in single precision, at most 100; 0 without a total.
float operation_percent(uint64_t done, uint64_t total);

// The rows in the order the panel lists them: downloading and verifying first, finished
// rows last, each group in the snapshot's order.
std::vector<game::TransferItem> operation_file_rows(const game::TransferSnapshot& snapshot);

class OperationPanel final : public QFrame {
  Q_OBJECT
 public:
  OperationPanel(Launcher& view, QWidget* parent);
  void sync();
  // Whether the panel, as last synced, shows its own Cancel button.
  bool offers_cancel() const;

 private:
  void cancel_clicked();
  void fit_state_column();

  Launcher& view_;
  QLabel* title_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* saved_ = nullptr;
  QLabel* summary_ = nullptr;
  QTreeWidget* files_ = nullptr;
  // The snapshot the file list was built from; a new one replaces the rows.
  std::shared_ptr<const game::TransferSnapshot> shown_rows_;
};

}  // namespace vantor::ui
