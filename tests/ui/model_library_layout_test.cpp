/*
 * Checks the library page's layout arithmetic and the version ordering, all as plain function
 * calls with no window. The grouping functions build on each other: group_library splits the ids,
 * chunk_library_rows cuts a group into rows, and library_row_indices gives each tile its row in
 * the whole list, headers included. Keyboard moves work on such rows of tile positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/model/library_layout.h"
#include "ui/model/version_order.h"

namespace vantor::ui {
namespace {

// At least one column remains even at width 0, and the details layout has one at 1100, where tiles
// get six. The panel grows with the scale: 232 * 1.5 = 348.
TEST(LibraryLayout, ColumnsFollowWidthScaleAndLayout) {
  struct Case {
    double width;
    double k;
    bool details;
    size_t columns;
    double panel;
  };
  const std::vector<Case> cases = {
      {1100, 1.0, false, 6, 232}, {900, 1.0, false, 4, 204},  {940, 1.0, false, 5, 232},
      {300, 1.0, false, 1, 204},  {0, 1.0, false, 1, 204},    {1100, 1.0, true, 1, 232},
      {1600, 1.5, false, 5, 348}, {1100, 0.75, false, 9, 174},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_columns(c.width, c.k, c.details), c.columns) << c.width << " " << c.k;
    EXPECT_DOUBLE_EQ(library_side_panel_width(c.width, c.k), c.panel) << c.width;
  }
}

TEST(LibraryLayout, GroupsRowsAndRowIndices) {
  // Ids 1..5 in display order; 1, 3 and 4 are ungrouped, 2 and 5 are in "Friends".
  const std::vector<int> ordered = {1, 2, 3, 4, 5};
  auto groups = group_library<int>(ordered, [](int id) -> std::string_view {
    return (id == 2 || id == 5) ? "Friends" : "";
  });
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "");
  EXPECT_EQ(groups[0].members, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(groups[1].name, "Friends");
  // The last row may be short. The indices below follow the grouped order 1, 3, 4, 2, 5, not the
  // order of the ids.
  EXPECT_EQ(chunk_library_rows(groups[0].members, 2),
            (std::vector<std::vector<int>>{{1, 3}, {4}}));
  // Header 0, rows 1 and 2, header 3, row 4.
  EXPECT_EQ(library_row_indices(groups, 2), (std::vector<size_t>{1, 1, 2, 4, 4}));
}

TEST(LibraryLayout, KeyboardMoves) {
  // Five tiles in rows of three: {0,1,2} {3,4}.
  const std::vector<std::vector<size_t>> rows = {{0, 1, 2}, {3, 4}};
  struct Case {
    std::string key;
    size_t from;
    std::optional<size_t> to;
  };
  // Vertical moves keep the column, so up from 4 gives 1; a shorter row gives its last tile, so
  // down from 2 gives 4. At an edge the target is the starting tile, and the key still counts as
  // handled.
  const std::vector<Case> cases = {
      {"home", 3, 0},  {"end", 1, 4},  {"left", 0, 0},  {"right", 4, 4},  {"right", 1, 2},
      {"down", 2, 4},  {"down", 4, 4}, {"up", 4, 1},    {"up", 1, 1},     {"enter", 3, 3},
      {"space", 2, 2},
  };
  for (const auto& c : cases) {
    const LibraryKeyMove move = library_key_target(c.key, c.from, 5, rows);
    EXPECT_TRUE(move.handled) << c.key;
    EXPECT_EQ(move.target, c.to) << c.key << " from " << c.from;
  }
  EXPECT_FALSE(library_key_target("x", 0, 5, rows).handled);
  EXPECT_EQ(library_key_target("enter", 0, 0, {}).target, std::nullopt);
  EXPECT_EQ(library_key_target("home", 0, 0, {}).target, std::nullopt);
}

TEST(VersionOrder, ComparesPartsNumericallyOrByBytes) {
  struct Case {
    std::string a;
    std::string b;
    std::strong_ordering order;
  };
  // Parts are split at dots. "1.4294967296" does not fit in 32 bits, so "4" against "5" decides as
  // text. "1." has an empty second part and therefore sorts after "1".
  const std::vector<Case> cases = {
      {"1.9", "1.20", std::strong_ordering::less},
      {"1.20", "1.20.1", std::strong_ordering::less},
      {"1.20", "1.20-pre1", std::strong_ordering::less},
      {"1.20", "1.20", std::strong_ordering::equal},
      {"1.+5", "1.5", std::strong_ordering::equal},
      {"1.4294967296", "1.5", std::strong_ordering::less},  // too big: compared as text
      {"1.a", "1.b", std::strong_ordering::less},
      {"1.10", "1.a", std::strong_ordering::less},
      {"", "1", std::strong_ordering::less},
      {"1.", "1", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> compare_versions(c.a, c.b))
        << c.b << " vs " << c.a;
  }
  std::vector<std::string> versions = {"1.9", "1.20", "1.20.1", "1.20"};
  // Newest first. The strict comparison keeps equal versions from ranking before each other, as
  // the sort requires.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return compare_versions(a, b) > 0; });
  EXPECT_EQ(versions, (std::vector<std::string>{"1.20.1", "1.20", "1.20", "1.9"}));
}

}  // namespace
}  // namespace vantor::ui
