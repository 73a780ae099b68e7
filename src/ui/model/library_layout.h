#pragma once

// The library page's geometry and keyboard walk, apart from any widget.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::ui {

// Logical pixels before the interface scale; the page multiplies them by `ui_scale`.
inline constexpr double kLibraryTileWidth = 126;
inline constexpr double kLibraryTileHeight = 128;
inline constexpr double kLibraryTileGap = 6;
inline constexpr double kLibraryWidePanel = 232;
inline constexpr double kLibraryNarrowPanel = 204;
inline constexpr double kLibraryPanelBreakpoint = 940;

// Width of the side panel for a content width `width` at scale `k`.
double library_side_panel_width(double width, double k);
// Tiles per row; 1 in the details layout and never below 1.
size_t library_columns(double width, double k, bool details);

template <class Id>
struct LibraryGroup {
  std::string name;
  std::vector<Id> members;
};

// Groups in the order their first member appears; members keep their order.
template <class Id, class Range, class NameOf>
std::vector<LibraryGroup<Id>> group_library(const Range& ordered, NameOf&& group_name_of) {
  std::vector<LibraryGroup<Id>> groups;
  for (const Id& id : ordered) {
    std::string_view name = group_name_of(id);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const LibraryGroup<Id>& g) { return g.name == name; });
    if (it == groups.end()) {
      groups.push_back({std::string(name), {}});
      it = groups.end() - 1;
    }
    it->members.push_back(id);
  }
  return groups;
}

// Consecutive rows of at most `columns` ids.
template <class Id>
std::vector<std::vector<Id>> chunk_library_rows(const std::vector<Id>& ids, size_t columns) {
  std::vector<std::vector<Id>> rows;
  for (size_t i = 0; i < ids.size(); i += columns)
    rows.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                      ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + columns)));
  return rows;
}

// Child index of the row that holds each member, counting one header child per group first.
template <class Id>
std::vector<size_t> library_row_indices(const std::vector<LibraryGroup<Id>>& groups,
                                        size_t columns) {
  std::vector<size_t> out;
  size_t counter = 0;
  for (const auto& g : groups) {
    counter += 1;
    for (size_t p = 0; p < g.members.size(); ++p) out.push_back(counter + p / columns);
    counter += (g.members.size() + columns - 1) / columns;
  }
  return out;
}

// Where a key moves the library's selection: the position in the flat list of visible ids, or
// none when the key is not one the library handles. `rows` holds positions into the flat list.
struct LibraryKeyMove {
  bool handled = false;
  std::optional<size_t> target;
};
LibraryKeyMove library_key_target(std::string_view key, size_t position, size_t count,
                                  const std::vector<std::vector<size_t>>& rows);

}  // namespace vantor::ui
