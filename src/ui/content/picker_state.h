#pragma once

// The content browser's picker state: its download queue, sort and review. Plain data, so
// the picker and the review can be drawn from it and tested without a window.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/content_install/install_plan.h"
#include "game/modrinth/records.h"

namespace vantor::ui::content {

class PickerHost;

struct PickerQueueEntry {
  std::string title;
  // The version chosen when queued; none means the latest compatible release.
  std::optional<game::modrinth::Version> version;
};
// Iterated in byte-wise ascending order of the project id.
using DownloadQueue = std::map<std::string, PickerQueueEntry>;

struct SortChoice {
  std::string_view label;
  std::string_view key;
};
inline constexpr std::array<SortChoice, 5> kSortChoices{{{"Relevance", "relevance"},
                                                         {"Downloads", "downloads"},
                                                         {"Follows", "follows"},
                                                         {"Newest", "newest"},
                                                         {"Last updated", "updated"}}};

// (project id, version id).
using ProjectVersion = std::pair<std::string, std::string>;

struct DependencyItem {
  std::string project_id, title, version_id;
};
struct DependencyResult {
  std::vector<DependencyItem> items;
  std::vector<std::string> warnings;
};

struct ReviewState {
  bool open = false;
  std::set<std::string> exclusions;
  bool include_optional = false;  // kept across reviews
  std::shared_ptr<const DependencyResult> result;
  std::shared_ptr<const game::content_install::ContentInstallPlan> plan;
  std::optional<uint64_t> revision;  // content revision the plan was made under
};

struct PickerState {
  uint8_t sort = 0;  // index into kSortChoices
  DownloadQueue queue;
  ReviewState review;
};

// The download review registers itself before the first window opens
// (install_launcher_pages). The picker and the window's close request call it; without it,
// "Review and confirm" does nothing.
struct DownloadReviewHooks {
  std::function<void(PickerHost&)> open;          // open_download_review
  std::function<void(PickerHost&)> close_review;  // reset_content_picker + close its dialog
};
void register_download_review(DownloadReviewHooks hooks);
const DownloadReviewHooks& download_review_hooks();

}  // namespace vantor::ui::content
