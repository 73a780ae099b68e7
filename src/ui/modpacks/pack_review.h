#pragma once

// The review step of the Modpacks page: the prepared pack (a catalog release or a pack file
// from disk) with its files and the optional ones to include, the new instance's name and
// group, or in update mode what the update changes; then Create instance or Apply update.

#include <QWidget>
#include <cstddef>
#include <string>

#include "game/modpack/update/update_review.h"
#include "ui/modpacks/pack_state.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTextBrowser;
class QVBoxLayout;

namespace vantor::ui::modpacks {

// The removed paths an update review lists before it only counts the rest.
inline constexpr size_t kListedRemovedPaths = 20;

using game::modpack::pack_update_changes;
using game::modpack::PackChanges;

class PackReview final : public QWidget {
 public:
  PackReview(PackPageHost& page, QWidget* parent);

  // Takes the Session's prepared pack under review when it is a new one (the page moves to
  // this step), and leaves the step when the pack is gone.
  void adopt();
  void render();
  void toggle_optional_file(const std::string& path, bool include);
  // Starts the import of the reviewed pack, or in update mode the update.
  void install();
  // Empties the name fields and forgets the pack the lists were built from.
  void reset();

 private:
  ModpacksPageState& state() { return page_.page_state(); }
  Launcher& view() const { return page_.launcher(); }
  bool update_mode() const { return page_.page_state().update_instance.has_value(); }
  void rebuild_files();

  PackPageHost& page_;
  const void* review_built_ = nullptr;
  QLabel* review_empty_ = nullptr;
  QScrollArea* review_scroll_ = nullptr;
  QLabel* review_title_ = nullptr;
  QLabel* review_game_ = nullptr;
  QLabel* review_summary_ = nullptr;
  QWidget* name_fields_ = nullptr;
  QWidget* changelog_box_ = nullptr;
  QTextBrowser* changelog_ = nullptr;
  QLabel* changes_ = nullptr;
  QLabel* removed_ = nullptr;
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
