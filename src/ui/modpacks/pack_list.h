#pragma once

// The list of catalog search results: the results step shows it whole, the pack detail in its
// compact form beside the open pack.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher_state/store/pack_records.h"

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vantor::ui::modpacks {

// The icon of a result row at scale 1; it grows with the interface scale.
inline constexpr int kPackIconPx = 36;
// Where a row's title starts, after its margin, icon and spacing: the column headings above
// the list line up with it.
int pack_text_indent();

class PackList {
 public:
  using Open = std::function<void(const launcher_state::PackHit&)>;
  // A row's click, Enter or Space calls `open` with its hit.
  PackList(QWidget* parent, const char* id, Open open);

  QScrollArea* scroll() const { return scroll_; }
  // The rows of `hits`, the selected pack's marked; the compact form has no author or downloads.
  // The rows stay as they are while nothing they show changed: rebuilt on every render, they would
  // lose their focus and hover.
  void render(const std::vector<launcher_state::PackHit>& hits,
              const std::optional<launcher_state::PackHit>& selected_pack, bool loading,
              bool compact);
  void clear();

 private:
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  Open open_;
  std::vector<launcher_state::PackHit> hits_;
  std::optional<std::string> selected_;
  bool loading_ = false;
  int icon_px_ = 0;
};

}  // namespace vantor::ui::modpacks
