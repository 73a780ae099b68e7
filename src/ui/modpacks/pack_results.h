#pragma once

// The results step of the Modpacks page: the catalog switch, the search row, one page of
// results and the pager.

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/modpacks/pack_list.h"
#include "ui/modpacks/pack_state.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantor::ui::modpacks {

// "{}–{} of {} results", or "{} results" without hits.
std::string pack_range_text(uint32_t offset, size_t hits, uint32_t total);

class PackResults final : public QWidget {
 public:
  PackResults(PackPageHost& page, QWidget* parent);

  void render();
  // Searches the page's catalog for the search field's text; a new query starts at offset 0.
  void submit_search(uint32_t offset);
  void choose_provider(PackProvider provider);
  // Empties the search field and the list, for a fresh page state.
  void reset();
  QWidget* search_field() const;

 private:
  ModpacksPageState& state() { return page_.page_state(); }
  Launcher& view() const { return page_.launcher(); }

  PackPageHost& page_;
  // Made after the controls above it, which come first in the focus order.
  std::optional<PackList> list_;
  QPushButton* modrinth_ = nullptr;
  QPushButton* ftb_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* search_button_ = nullptr;
  // The column headings above the list.
  QHBoxLayout* titles_ = nullptr;
  QLabel* range_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
};

}  // namespace vantor::ui::modpacks
