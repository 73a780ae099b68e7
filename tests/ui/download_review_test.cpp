// The download review of the content browser: which queued projects a plan covers, what is
// checked, and when the review lets the user confirm or check again.
#include "ui/content/download_review.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor::ui::content {
namespace {

TEST(DownloadReviewRulesTest, PlanCoversSelectionComparesProjectAndVersionExactly) {
  const std::vector<DependencyItem> plan = {{"AANobbMI", "Sodium", "v1"},
                                            {"P7dR8mSH", "Fabric API", "v7"}};
  struct Case {
    const char* what;
    std::vector<DependencyItem> plan;
    std::vector<ProjectVersion> selection;
    bool covered;
  };
  const Case cases[] = {
      {"one pair matched", plan, {{"AANobbMI", "v1"}}, true},
      {"every pair matched", plan, {{"AANobbMI", "v1"}, {"P7dR8mSH", "v7"}}, true},
      {"only the project matched", plan, {{"AANobbMI", "v7"}}, false},
      {"only the version matched", plan, {{"gvQqBUqZ", "v1"}}, false},
      {"an empty selection", plan, {}, false},
      {"an empty plan", {}, {{"AANobbMI", "v1"}}, false},
      {"a byte that differs in case", plan, {{"aanobbmi", "v1"}}, false},
      {"a trailing space", plan, {{"AANobbMI", "v1 "}}, false},
      {"one pair of the list missing", plan, {{"AANobbMI", "v1"}, {"gvQqBUqZ", "v2"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_covers_selection(c.plan, c.selection), c.covered) << c.what;
    if (c.selection.size() == 1) {
      EXPECT_EQ(plan_covers_selection(c.plan, c.selection.front()), c.covered) << c.what;
    }
  }
}

game::modrinth::Version version(const std::string& project, const std::string& id) {
  game::modrinth::Version v;
  v.project_id = project;
  v.id = id;
  return v;
}

// A page state whose provider is usable, with three queued projects.
ContentPageState reviewing() {
  ContentPageState state;
  state.instance_provider = launcher_state::InstanceProvider::Modrinth;
  state.picker.queue["b-proj"] = {"B", version("b-proj", "vb")};
  state.picker.queue["a-proj"] = {"A", version("a-proj", "va")};
  state.picker.queue["c-proj"] = {"C", std::nullopt};
  state.picker.review.open = true;
  return state;
}

TEST(DownloadReviewRulesTest, CheckedSelectionFollowsTheQueueOrderWithoutExclusions) {
  ContentPageState state = reviewing();
  state.picker.review.exclusions = {"b-proj"};
  EXPECT_EQ(checked_selection(state.picker),
            (std::vector<ProjectVersion>{{"a-proj", "va"}, {"c-proj", ""}}));
}

TEST(DownloadReviewRulesTest, ConfirmNeedsAPlanOfTheCheckedSelectionAndCheckAgainNeedsNoResult) {
  auto result = std::make_shared<DependencyResult>();
  result->items = {{"a-proj", "A", "va"}, {"dep", "Dep", "vd"}};
  auto plan = std::make_shared<game::content_install::ContentInstallPlan>();
  struct Case {
    const char* what;
    std::function<void(ContentPageState&)> change;
    bool operation_allowed;
    bool confirm;
    bool check_again;
  };
  auto only_a = [](ContentPageState& s) { s.picker.review.exclusions = {"b-proj", "c-proj"}; };
  const Case cases[] = {
      {"a plan of what is checked",
       [&](ContentPageState& s) {
         only_a(s);
         s.picker.review.result = result;
         s.picker.review.plan = plan;
       },
       true, true, false},
      {"a plan that misses a checked project",
       [&](ContentPageState& s) {
         s.picker.review.exclusions = {"c-proj"};
         s.picker.review.result = result;
         s.picker.review.plan = plan;
       },
       true, false, false},
      {"a result without its plan",
       [&](ContentPageState& s) {
         only_a(s);
         s.picker.review.result = result;
       },
       true, false, false},
      {"no result yet, nothing running", only_a, true, false, true},
      {"a check still running",
       [&](ContentPageState& s) {
         only_a(s);
         s.request_task.emplace("Checking for dependencies…", true);
       },
       true, false, false},
      {"a plan while a scan runs",
       [&](ContentPageState& s) {
         only_a(s);
         s.picker.review.result = result;
         s.picker.review.plan = plan;
         s.scan_task.emplace("Reading installed content…", true);
       },
       true, false, false},
      {"every project unchecked",
       [](ContentPageState& s) {
         s.picker.review.exclusions = {"a-proj", "b-proj", "c-proj"};
       },
       true, false, false},
      {"the instance is busy elsewhere",
       [&](ContentPageState& s) {
         only_a(s);
         s.picker.review.result = result;
         s.picker.review.plan = plan;
       },
       false, false, false},
      {"an FTB instance",
       [&](ContentPageState& s) {
         only_a(s);
         s.picker.review.result = result;
         s.picker.review.plan = plan;
         s.instance_provider = launcher_state::InstanceProvider::Ftb;
       },
       true, false, false},
      {"an unreadable provider",
       [&](ContentPageState& s) {
         only_a(s);
         s.picker.review.result = result;
         s.picker.review.plan = plan;
         s.policy_message = "Online integration unavailable: broken";
       },
       true, false, false},
  };
  for (const Case& c : cases) {
    ContentPageState state = reviewing();
    c.change(state);
    EXPECT_EQ(confirm_downloads_enabled(state, c.operation_allowed), c.confirm) << c.what;
    EXPECT_EQ(check_again_shown(state, c.operation_allowed), c.check_again) << c.what;
  }
}

}  // namespace
}  // namespace vantor::ui::content
