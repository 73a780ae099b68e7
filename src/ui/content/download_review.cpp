/*
 * Decides from the page state whether a resolved download plan may be confirmed and whether
 * checking again is offered. Both answers start from the queued picks left after exclusions, so
 * they agree on what is selected.
 */
#include "ui/content/download_review.h"

#include <algorithm>

namespace vantor::ui::content {

bool plan_covers_selection(const std::vector<DependencyItem>& plan, const ProjectVersion& one) {
  return std::any_of(plan.begin(), plan.end(), [&](const DependencyItem& item) {
    return item.project_id == one.first && item.version_id == one.second;
  });
}

bool plan_covers_selection(const std::vector<DependencyItem>& plan,
                           const std::vector<ProjectVersion>& selection) {
  // std::all_of is true for an empty range, so without this line an empty selection would count as
  // covered.
  if (selection.empty()) return false;
  return std::all_of(selection.begin(), selection.end(),
                     [&](const ProjectVersion& one) { return plan_covers_selection(plan, one); });
}

std::vector<ProjectVersion> checked_selection(const PickerState& picker) {
  std::vector<ProjectVersion> out;
  for (const auto& [id, entry] : picker.queue) {
    if (picker.review.exclusions.contains(id)) continue;
    // A pick with no version stays in the list under an empty id instead of being dropped, so the
    // plan still has to match it.
    out.emplace_back(id, entry.version ? entry.version->id : std::string());
  }
  return out;
}

bool confirm_downloads_enabled(const ContentPageState& state, bool operation_allowed) {
  if (state.scan_task || state.request_task || state.operation_task) return false;
  if (!operation_allowed || !state.provider_usable()) return false;
  const auto selection = checked_selection(state.picker);
  if (selection.empty()) return false;
  const auto& review = state.picker.review;
  // Extra plan items do no harm; a selected project missing or planned at another version does.
  return review.plan && review.result && plan_covers_selection(review.result->items, selection);
}

bool check_again_shown(const ContentPageState& state, bool operation_allowed) {
  return !state.request_task && !checked_selection(state.picker).empty() &&
         !state.picker.review.result && operation_allowed;
}

}  // namespace vantor::ui::content
