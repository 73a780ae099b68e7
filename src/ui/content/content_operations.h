#pragma once

// The content page's operations and their feedback: the one content operation and the
// requests beside it, the folders the page opens, and the column that shows errors, notices,
// the running task, its progress and the files it downloads.

#include <QObject>
#include <string>
#include <vector>

#include "ui/content/content_work.h"
#include "ui/model/file_manager.h"
#include "ui/model/view_workers.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vantor::ui::content {

class PageHost;
struct ContentPageState;

// TEST ONLY: stands in for the export's save dialog (default name -> chosen path).
void set_save_file_hook(SaveFileDialog hook);

class ContentOperations final : public QObject {
 public:
  // `opener` shows folders.
  ContentOperations(PageHost& host, FolderOpener opener, QObject* parent);

  // Adds the feedback column's widgets, built under `parent`, to `column`.
  void build(QVBoxLayout* column, QWidget* parent);
  // The feedback column's widgets, in their order, for a picker to take into its tree.
  std::vector<QWidget*> feedback_widgets() const;

  // Starts `work` as the page's one content operation, or refuses in the page's error.
  void begin_operation(const std::string& label, bool cancellable, ContentWork work);
  void begin_request(const std::string& label, ContentWork work);
  void cancel_requests();
  // The request that waited for the installed content, once it is read.
  void run_pending_request();
  void finish_operation();
  void cancel_work();
  void start_list_export();
  void install_reviewed();
  void open_folder(bool configs);
  void take_folder_answers();
  // `show_pending`: also the requests beside the operation.
  void render(bool show_pending);

 private:
  PageHost& host_;
  ContentPageState& state_;
  FolderOpener opener_;
  // The folder requests still out, oldest first.
  std::vector<OneShot<std::optional<std::string>>> folder_answers_;
  QScrollArea* error_scroll_ = nullptr;
  QLabel* error_ = nullptr;
  QScrollArea* notice_scroll_ = nullptr;
  QLabel* notice_ = nullptr;
  QWidget* status_row_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* secondary_ = nullptr;
  QLabel* downloads_summary_ = nullptr;
  QScrollArea* files_scroll_ = nullptr;
  QVBoxLayout* files_ = nullptr;
};

}  // namespace vantor::ui::content
