/*
 * Computes the library's panel width, its tiles per row and the target of a key press from plain
 * numbers. The column count depends on the panel width at the same scale. Left, right, home and
 * end walk the flat list, while up and down need the rows.
 */
#include "ui/model/library_layout.h"

#include <algorithm>
#include <cmath>

namespace vantor::ui {

double library_side_panel_width(double width, double k) {
  return (width >= kLibraryPanelBreakpoint ? kLibraryWidePanel : kLibraryNarrowPanel) * k;
}

size_t library_columns(double width, double k, bool details) {
  if (details) return 1;
  // One gap is added because the last tile has none after it. Width 1000 at scale 1 leaves 724,
  // and 724 / 132 gives 5 columns.
  const double room = width - library_side_panel_width(width, k) - 48 * k - 2 + kLibraryTileGap * k;
  const double per_tile = (kLibraryTileWidth + kLibraryTileGap) * k;
  const double columns = std::floor(room / per_tile);
  // Tested before the cast, as a narrow page can make the value negative.
  return columns < 1 ? 1 : static_cast<size_t>(columns);
}

LibraryKeyMove library_key_target(std::string_view key, size_t position, size_t count,
                                  const std::vector<std::vector<size_t>>& rows) {
  LibraryKeyMove move;
  move.handled = true;
  const size_t last = count == 0 ? 0 : count - 1;
  if (key == "home") {
    move.target = 0;
  } else if (key == "end") {
    if (count > 0) move.target = last;
  } else if (key == "left") {
    move.target = position == 0 ? 0 : position - 1;
  } else if (key == "right") {
    move.target = std::min(position + 1, last);
  } else if (key == "down" || key == "up") {
    for (size_t r = 0; r < rows.size(); ++r) {
      auto it = std::find(rows[r].begin(), rows[r].end(), position);
      if (it == rows[r].end()) continue;
      const size_t column = static_cast<size_t>(it - rows[r].begin());
      const size_t to = key == "down" ? std::min(r + 1, rows.size() - 1) : (r == 0 ? 0 : r - 1);
      const auto& row = rows[to];
      // A shorter row gives its last tile: with rows {0, 1, 2} and {3, 4}, down from 2 goes to 4.
      if (!row.empty()) move.target = row[std::min(column, row.size() - 1)];
      break;
    }
  } else if (key == "enter" || key == "space") {
    if (count > 0) move.target = position;
  } else {
    move.handled = false;
  }
  // An empty list thus has no target, though the key still counts as handled.
  if (move.target && *move.target >= count) move.target.reset();
  return move;
}

}  // namespace vantor::ui
