#pragma once

// ui/files/: the instance files page.

// What the game made inside one instance, one section at a time: its worlds, saved-server
// files, screenshots and logs, as a table with a search, a preview of the selected
// screenshot or log, and buttons that open folders. Every listing, preview and folder
// look-up runs on a worker; an answer is applied only while the page still shows the
// instance and section that asked, and a preview only while its file is still selected.

#include <QImage>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "game/instance_files/browser.h"
#include "ui/launcher.h"
#include "ui/model/file_manager.h"
#include "ui/model/view_workers.h"

class QBoxLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace vantor::ui {

namespace files = game::instance_files;

// The fixed texts the page shows.
std::string files_list_limit_notice();
std::string log_preview_limit_notice();
// What the list says when no row is visible.
std::string_view instance_files_empty_text(files::InstanceFileSection section);

// The one answer of a listing or preview worker.
struct InstanceFilesPreviewAnswer {
  std::filesystem::path path;
  files::InstanceFilePreview preview;
};
using InstanceFilesMessage =
    std::variant<files::InstanceFileListing, InstanceFilesPreviewAnswer, std::string>;

// The listing or preview in flight; one per view, shared by both kinds.
struct PendingFilesRequest {
  OneShot<InstanceFilesMessage> answer;
  SharedCancelFlag cancel;
};

struct InstanceFilesState {
  InstanceId instance = 0;
  std::optional<files::InstanceFileSection> section;
  std::optional<PendingFilesRequest> pending;
  // In the listing's order; the page never sorts.
  std::vector<files::InstanceFileItem> items;
  // The items' names lower-cased once per listing, for the search.
  std::vector<std::string> lowered;
  std::string preview_text;
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> selected;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::optional<QImage> preview_image;
};

class InstanceFilesPage final : public PageWidget {
  Q_OBJECT
 public:
  // `opener` shows folders; the desktop's file manager when empty.
  explicit InstanceFilesPage(Launcher& view, FolderOpener opener = {});

  void sync(const SessionEvent& event) override;
  void entered(const LauncherPage& page) override;
  void leaving(const LauncherPage& next) override;
  QWidget* search_field() override;
  QWidget* focus_target() override;
  void cancel_work() override;

  const InstanceFilesState& files_state() const { return state_; }
  void refresh_instance_files();
  void select_instance_file(const std::filesystem::path& path);
  void open_instance_files_folder(bool with_selection);
  void copy_instance_file_preview();
  // Indexes into the items of the rows the search leaves, in listing order.
  std::vector<size_t> visible_items() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void render();
  // The actions go beside the list, or under it in two columns where the page is too narrow
  // for both side by side (a large scale).
  void arrange_actions();
  // The room before the time column's texts, at the current interface scale.
  int time_gap() const;
  void open_instance_files(InstanceId id, files::InstanceFileSection section);
  void poll_instance_files();
  void take_folder_answers();
  void apply(InstanceFilesMessage message);
  void cancel_pending();
  void reset_state();
  bool start_request(std::function<InstanceFilesMessage(const CancelFlag&)> work);
  bool showing_this_section() const;
  bool file_work_in_progress() const;
  bool selected_visible(const std::vector<size_t>& visible) const;

  FolderOpener opener_;
  InstanceFilesState state_;
  std::vector<OneShot<std::optional<std::string>>> folder_answers_;
  // The section the last folder was asked from: its failure shows only there.
  LauncherPage folder_page_;
  bool rendering_ = false;
  // The rows the list holds, as item indexes of one listing.
  std::vector<size_t> shown_rows_;
  uint64_t listing_generation_ = 0;
  uint64_t shown_generation_ = 0;

  QLabel* title_ = nullptr;
  QWidget* error_box_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* notice_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* list_empty_ = nullptr;
  QLabel* servers_note_ = nullptr;
  QStackedWidget* preview_ = nullptr;
  QLabel* preview_message_ = nullptr;
  QWidget* preview_image_ = nullptr;
  QPlainTextEdit* preview_text_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* open_world_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* view_folder_ = nullptr;
  QBoxLayout* files_row_ = nullptr;
  QWidget* actions_box_ = nullptr;
  QGridLayout* actions_ = nullptr;
  std::optional<bool> actions_under_;
};

}  // namespace vantor::ui
