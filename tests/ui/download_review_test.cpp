// The download review of the content browser: which queued projects a plan covers, what is
// checked, and when the review lets the user confirm or check again.
#include "ui/content/picker/download_review.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser_fixture.h"

namespace vantor::ui::content {
namespace {

// Every selected pair has to be in the plan with the same project id and the same version id, byte
// for byte; the plan may hold more than was selected. An empty selection is not covered, so a
// review with nothing checked never passes as confirmed.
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
    // The overload for a single pair has to agree with the list form. Only one-entry selections go
    // through it, since front() on the empty selection would be undefined.
    if (c.selection.size() == 1) {
      EXPECT_EQ(plan_covers_selection(c.plan, c.selection.front()), c.covered) << c.what;
    }
  }
}

// Sets only the two ids that the selection is built from; the other fields keep their defaults.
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
  // An exclusion hides a project from the selection but leaves it in the queue. With b-proj out,
  // a-proj and c-proj remain, and c-proj, queued without a version, comes out with an empty
  // version id.
  state.picker.review.exclusions = {"b-proj"};
  EXPECT_EQ(checked_selection(state.picker),
            (std::vector<ProjectVersion>{{"a-proj", "va"}, {"c-proj", ""}}));
}

// Each row changes a fresh reviewing() state and asks both questions of it. Confirm needs a
// result, its plan, full coverage of what is checked and nothing running; checking again is
// offered only while there is no result, nothing runs and at least one project is checked. So the
// two are never on together in these rows, and often both are off.
TEST(DownloadReviewRulesTest, ConfirmNeedsAPlanOfTheCheckedSelectionAndCheckAgainNeedsNoResult) {
  auto result = std::make_shared<DependencyResult>();
  // Covers a-proj at va and adds dep, which nobody queued. The extra item must not stop the
  // confirm.
  result->items = {{"a-proj", "A", "va"}, {"dep", "Dep", "vd"}};
  // Left at its defaults: these rows only need a plan to be present, as coverage is read from the
  // result's items.
  auto plan = std::make_shared<game::content_install::ContentInstallPlan>();
  struct Case {
    const char* what;
    std::function<void(ContentPageState&)> change;
    // Passed to both functions beside the state, because whether the instance is free for an
    // operation is not part of the page state.
    bool operation_allowed;
    bool confirm;
    bool check_again;
  };
  // Leaves a-proj as the one checked project, which the result above covers. The rows hold this
  // lambda by reference, so they must run inside this test's scope.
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
         // With only c-proj excluded, b-proj at vb stays checked but is not among the result's
         // items, so the coverage test fails. Checking again stays off too, because a result is
         // present.
         s.picker.review.exclusions = {"c-proj"};
         s.picker.review.result = result;
         s.picker.review.plan = plan;
       },
       true, false, false},
      {"a result without its plan",
       [&](ContentPageState& s) {
         // Coverage alone is not enough: the items match, yet there is no plan to install from.
         only_a(s);
         s.picker.review.result = result;
       },
       true, false, false},
      {"no result yet, nothing running", only_a, true, false, true},
      {"a check still running",
       [&](ContentPageState& s) {
         only_a(s);
         // No worker stands behind this task; its mere presence in the slot counts as a running
         // check.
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
         // The selection becomes empty. Nothing runs and there is no result, but with nothing to
         // check, checking again is not offered either.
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
         // The provider is still Modrinth here, so the policy message by itself has to turn the
         // confirm off.
         s.policy_message = "Online integration unavailable: broken";
       },
       true, false, false},
  };
  for (const Case& c : cases) {
    // A new state for each row keeps one row's exclusions and tasks from reaching the next.
    ContentPageState state = reviewing();
    c.change(state);
    EXPECT_EQ(confirm_downloads_enabled(state, c.operation_allowed), c.confirm) << c.what;
    EXPECT_EQ(check_again_shown(state, c.operation_allowed), c.check_again) << c.what;
  }
}

// The review over a real Session and the loopback Modrinth fake, driven through the page and
// the dialog's own elements.
class DownloadReviewTest : public BrowserTest {
 protected:
  // Queues the published version `v` under `title`, as the picker's toggle does.
  static void queue(ContentPage& page, const std::string& title, const test::PublishedVersion& v) {
    // Goes through the JSON reader so that the queued version carries its dependency list in
    // parsed form, as the check needs it. A failed assertion here leaves only this helper, not the
    // calling test.
    auto version = records::read_json_document<game::modrinth::Version>(test::version_json(v));
    ASSERT_TRUE(version);
    page.edit_state().picker.queue[v.project] = {title, *version};
  }
  // Looked up afresh on each call and never cached, because closing a review deletes its dialog.
  // Gives null when no dialog exists.
  QDialog* dialog() { return editor_->findChild<QDialog*>("content-review-dialog"); }
  template <class T = QWidget>
  T* in_dialog(const std::string& id) {
    QDialog* open = dialog();
    return open ? open->findChild<T*>(QString::fromStdString(id)) : nullptr;
  }
  // Asks about visibility relative to the dialog, so the answer does not depend on the dialog
  // itself being on screen. A missing element counts as not shown.
  bool shown(const std::string& id) {
    QWidget* widget = in_dialog(id);
    return widget && widget->isVisibleTo(dialog());
  }
  // A missing or hidden label gives "<hidden>", which keeps it apart from a visible label with
  // empty text.
  std::string text(const std::string& id) {
    auto* widget = in_dialog<QLabel>(id);
    return widget && widget->isVisibleTo(dialog()) ? widget->text().toStdString() : "<hidden>";
  }
  // For use only while the dialog is open, as the button is expected to exist.
  bool confirm_enabled() { return in_dialog<QPushButton>("content-confirm-install")->isEnabled(); }
  // Waits for the running dependency check to end.
  void wait_check(ContentPage& page) {
    // Says only that the check ended, not that it succeeded; callers look at the result or the
    // confirm button for that. The extra round of events lets updates queued by the end of the
    // check reach the dialog.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.state().request_task; }, 15000));
    QCoreApplication::processEvents();
  }
  fs::path mods() const { return dir_ / "data/instances/1/game/mods"; }

  // Requires LIBRARY1, so checking Alpha alone has to bring in a second project that was never
  // queued.
  const test::PublishedVersion alpha{"va",
                                     "ALPHA001",
                                     "alpha.jar",
                                     test::content_bytes("alpha"),
                                     "1.0",
                                     "release",
                                     R"([{"dependency_type":"required","project_id":"LIBRARY1"}])"};
  const test::PublishedVersion library{"vl", "LIBRARY1", "library.jar",
                                       test::content_bytes("library"), "2.0"};
  const test::PublishedVersion beta{"vb", "BETA0001", "beta.jar", test::content_bytes("beta"),
                                    "3.0"};
  // Its required project NOWHERE1 is never published by these tests, so a check that includes this
  // version fails.
  const test::PublishedVersion broken{
      "vx",
      "BROKEN01",
      "broken.jar",
      test::content_bytes("broken"),
      "1.0",
      "release",
      R"([{"dependency_type":"required","project_id":"NOWHERE1"}])"};
};

TEST_F(DownloadReviewTest, ChecksTheQueueShowsDependenciesAndWarningsAndInstallsWhatIsChecked) {
  publish("ALPHA001", "Alpha", {alpha});
  publish("LIBRARY1", "Library", {library});
  publish("BETA0001", "Beta", {beta});
  ContentPage& page = open_editor();
  // A local file nobody published: the plan warns that it cannot be checked against.
  fs::create_directories(mods());
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the scan below reads the folder.
  std::ofstream(mods() / "private.jar", std::ios::binary) << "private bytes";
  page.start_installed_content_scan();
  wait_idle(page);
  queue(page, "Alpha", alpha);
  queue(page, "Beta", beta);

  // Opening starts the check by itself: the checking row is shown and the confirm is off before
  // the test lets any event run.
  download_review_hooks().open(page);
  ASSERT_TRUE(dialog());
  EXPECT_EQ(dialog()->windowTitle().toStdString(), "Confirm mod selection");
  EXPECT_TRUE(shown("content-review-checking"));
  EXPECT_FALSE(confirm_enabled());
  wait_check(page);
  ASSERT_TRUE(page.state().picker.review.result) << page.state().error.value_or("");
  EXPECT_TRUE(in_dialog<QCheckBox>("content-queued-ALPHA001")->isChecked());
  EXPECT_TRUE(in_dialog<QCheckBox>("content-queued-BETA0001")->isChecked());
  EXPECT_EQ(text("content-review-dependency-LIBRARY1"), "Library");
  // Alpha is part of the plan but also queued, so it appears as a queue row and is not repeated
  // among the dependencies.
  EXPECT_FALSE(in_dialog("content-review-dependency-ALPHA001"));
  EXPECT_NE(text("content-review-warnings").find("1 enabled local file(s) could not be identified"),
            std::string::npos);
  EXPECT_EQ(text("content-review-message"), "<hidden>");
  EXPECT_FALSE(shown("content-retry-review"));
  // A warning informs but does not block: the unidentified local file leaves the confirm enabled.
  EXPECT_TRUE(confirm_enabled());

  // Leaving Beta out checks again; until that check ends nothing can be confirmed.
  in_dialog<QCheckBox>("content-queued-BETA0001")->click();
  EXPECT_TRUE(page.state().request_task.has_value());
  EXPECT_FALSE(confirm_enabled());
  wait_check(page);
  ASSERT_TRUE(confirm_enabled()) << page.state().error.value_or("");

  in_dialog<QPushButton>("content-confirm-install")->click();
  EXPECT_TRUE(page.state().operation_task.has_value());
  EXPECT_FALSE(page.state().picker.review.open);
  QCoreApplication::processEvents();
  // The closed dialog may be gone already or still waiting for deletion while hidden; both are
  // accepted.
  EXPECT_FALSE(dialog() && dialog()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page.state().operation_task; }, 20000));
  // The summary, then the plan's warnings.
  EXPECT_TRUE(
      page.state().notice.value_or("").starts_with("Installed 2 new, 0 updated, 0 unchanged.\n"))
      << page.state().notice.value_or(page.state().error.value_or(""));
  EXPECT_TRUE(fs::exists(mods() / "alpha.jar"));
  EXPECT_TRUE(fs::exists(mods() / "library.jar"));
  EXPECT_FALSE(fs::exists(mods() / "beta.jar"));
  // What was installed leaves the queue; what was left out stays.
  EXPECT_EQ(page.state().picker.queue.size(), 1u);
  EXPECT_TRUE(page.state().picker.queue.contains("BETA0001"));
  // The items are counted only once the page is idle again, so that they reflect the finished
  // install. Alpha and Library count as managed; private.jar lies in the same folder but does not.
  wait_idle(page);
  size_t managed = 0;
  for (const auto& item : page.state().items) managed += item.managed ? 1 : 0;
  EXPECT_EQ(managed, 2u);
}

TEST_F(DownloadReviewTest, ADownloadWithAWrongByteRollsBackAndKeepsTheQueue) {
  publish("ALPHA001", "Alpha", {alpha});
  publish("LIBRARY1", "Library", {library});
  // The CDN serves the library with its last byte changed: its digest no longer matches.
  std::string tampered = library.bytes;
  // Flipping the lowest bit always changes the byte and keeps the length, so only a comparison of
  // content can notice it. The published metadata still describes the original bytes.
  tampered.back() = static_cast<char>(tampered.back() ^ 1);
  fake_.serve_file(test::cdn_path(library), std::make_shared<const std::string>(tampered));
  ContentPage& page = open_editor();
  queue(page, "Alpha", alpha);
  open_download_review(page);
  wait_check(page);
  // The check passes despite the bad file; the mismatch only comes out when the install downloads
  // it.
  ASSERT_TRUE(confirm_enabled()) << page.state().error.value_or("");
  in_dialog<QPushButton>("content-confirm-install")->click();
  ASSERT_TRUE(page.state().operation_task.has_value());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page.state().operation_task; }, 20000));
  ASSERT_TRUE(page.state().error.has_value());
  EXPECT_FALSE(page.state().notice);
  // Alpha's own bytes were fine, yet it must not stay behind without the library it requires: the
  // install is all or nothing.
  EXPECT_FALSE(fs::exists(mods() / "alpha.jar"));
  EXPECT_FALSE(fs::exists(mods() / "library.jar"));
  EXPECT_TRUE(page.state().picker.queue.contains("ALPHA001"));
}

TEST_F(DownloadReviewTest, ContentChangedSinceTheCheckIsReviewedAgainBeforeAnythingInstalls) {
  publish("ALPHA001", "Alpha", {alpha});
  publish("LIBRARY1", "Library", {library});
  ContentPage& page = open_editor();
  queue(page, "Alpha", alpha);
  open_download_review(page);
  wait_check(page);
  ASSERT_TRUE(confirm_enabled()) << page.state().error.value_or("");
  // Another window changed the instance's content after the check.
  session_->bump_content_revision(1);
  wait_idle(page);
  // The change does not turn the confirm off by itself. It is noticed at the click, which then
  // starts no operation and keeps the review open with a message.
  ASSERT_TRUE(confirm_enabled());
  in_dialog<QPushButton>("content-confirm-install")->click();
  EXPECT_FALSE(page.state().operation_task);
  EXPECT_TRUE(page.state().picker.review.open);
  EXPECT_EQ(text("content-review-message"),
            "Installed content changed. Review the installation again.");
  EXPECT_FALSE(confirm_enabled());
  EXPECT_TRUE(shown("content-retry-review"));
  EXPECT_FALSE(fs::exists(mods() / "alpha.jar"));
}

TEST_F(DownloadReviewTest, AFailedCheckCanBeRunAgainAndNothingCheckedRunsNoCheck) {
  publish("ALPHA001", "Alpha", {alpha});
  publish("LIBRARY1", "Library", {library});
  publish("BROKEN01", "Broken", {broken});
  ContentPage& page = open_editor();
  queue(page, "Alpha", alpha);
  queue(page, "Broken", broken);
  open_download_review(page);
  wait_check(page);
  // A failed check leaves no result, only a message, and that is the state in which checking again
  // is offered.
  EXPECT_FALSE(page.state().picker.review.result);
  EXPECT_NE(text("content-review-message"), "<hidden>");
  EXPECT_TRUE(shown("content-retry-review"));
  EXPECT_FALSE(confirm_enabled());

  // Check again runs the same check once more.
  const size_t asked = fake_.count("/v2/project/NOWHERE1");
  in_dialog<QPushButton>("content-retry-review")->click();
  EXPECT_TRUE(page.state().request_task.has_value());
  EXPECT_TRUE(shown("content-review-checking"));
  EXPECT_FALSE(shown("content-retry-review"));
  wait_check(page);
  EXPECT_GT(fake_.count("/v2/project/NOWHERE1"), asked);
  EXPECT_TRUE(shown("content-retry-review"));

  // Without the broken project the check passes.
  in_dialog<QCheckBox>("content-queued-BROKEN01")->click();
  wait_check(page);
  EXPECT_TRUE(confirm_enabled()) << page.state().error.value_or("");
  EXPECT_EQ(text("content-review-message"), "<hidden>");

  // Nothing checked: no check, no result, nothing to confirm and nothing to check again.
  in_dialog<QCheckBox>("content-queued-ALPHA001")->click();
  // Tested straight after the click, without waiting: unchecking the last project must not start a
  // check at all.
  EXPECT_FALSE(page.state().request_task);
  EXPECT_FALSE(page.state().picker.review.result);
  EXPECT_FALSE(confirm_enabled());
  // A failed check and an empty selection both have no result; only the failed one offers to check
  // again.
  EXPECT_FALSE(shown("content-retry-review"));
  // The broken project, needed by nothing now, is listed as a queue row only.
  EXPECT_FALSE(in_dialog("content-review-dependency-BROKEN01"));
}

// Each way of closing gets its own round on the same page, so a round also shows that the review
// can be opened again after the previous close.
TEST_F(DownloadReviewTest, EveryCloseOfTheDialogLeavesReviewModeAndKeepsTheQueue) {
  publish("ALPHA001", "Alpha", {alpha});
  publish("LIBRARY1", "Library", {library});
  ContentPage& page = open_editor();
  queue(page, "Alpha", alpha);
  // The actions look the dialog up when they run, not here, where none is open yet.
  const auto close_by = std::vector<std::pair<const char*, std::function<void()>>>{
      {"Cancel", [&] { in_dialog<QPushButton>("content-back-review")->click(); }},
      {"the window's close", [&] { dialog()->close(); }},
      {"the window's close request", [&] { download_review_hooks().close_review(page); }},
  };
  for (const auto& [how, close] : close_by) {
    open_download_review(page);
    ASSERT_TRUE(dialog()) << how;
    // The optional-dependency choice is kept from one review to the next.
    in_dialog<QCheckBox>("content-review-optional")->click();
    // The click flips the choice and it carries over, so successive rounds test both values: a
    // close that reset it to a fixed value would fail in one of them.
    const bool optional = page.state().picker.review.include_optional;
    // Nobody waited for the check that opening started, so closing also has to drop a task that
    // may still be running.
    close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.state().picker.review.open) << how;
    EXPECT_FALSE(page.state().request_task) << how;
    EXPECT_FALSE(page.state().picker.review.result) << how;
    EXPECT_EQ(page.state().picker.queue.size(), 1u) << how;
    EXPECT_EQ(page.state().picker.review.include_optional, optional) << how;
    // processEvents() does not carry out deletions deferred with deleteLater() at this level, so
    // they are sent explicitly; otherwise the lookup below could still find the old dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog()) << how;
  }
}

}  // namespace
}  // namespace vantor::ui::content
