#pragma once

// The content page's background tasks. Each task is one job on a worker thread of its own
// ("vantor-content") that sends any number of progress events and exactly one final result
// over a bounded channel; the page drains the channel on the UI thread when it is woken.
// Dropping a task sets its cancel flag and forgets its channel, so a late result is never
// seen.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cancel_flag.h"
#include "core/channel.h"
#include "core/error_chain.h"
#include "core/ui_waker.h"
#include "game/content/listing.h"
#include "game/content_install/install_plan.h"
#include "game/content_install/install_planning.h"
#include "game/modrinth/records.h"
#include "game/norvale_catalog/browse.h"
#include "game/transfers.h"
#include "launcher_state/store/workspace_records.h"
#include "ui/content/picker_state.h"

namespace vantor::ui::content {

inline constexpr size_t kContentChannelCapacity = 128;
inline constexpr size_t kProgressPerDrain = 256;
inline constexpr std::string_view kWorkerDisconnected =
    "The content worker disconnected before finishing. Try again.";

// One result row of a catalog search.
struct CatalogHit {
  std::string project_id;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
};

// An open companion catalog project and the revision its releases are judged against.
struct NorvaleProjectDetails {
  game::norvale_catalog::CatalogProject project;
  game::norvale_catalog::NorvaleRevision revision;
};

// An open Modrinth project with its versions in the order they came, or a companion catalog
// project. For the latter, `project` carries its id, name (as the title), summary, description
// (as the body) and icon, so that the result list, the queue and the titles treat both alike;
// `versions` stays empty.
struct ProjectDetails {
  game::modrinth::Project project;
  std::vector<game::modrinth::Version> versions;
  std::optional<NorvaleProjectDetails> norvale;
};

// What a review plan was made from: the open project's chosen version and whether optional
// dependencies were asked for, or the selected updates.
struct ReviewOrigin {
  std::string project_id;
  std::string version_id;
  bool include_optional = false;
  // (project id, version id) of every selected update, sorted; empty for a project.
  std::vector<std::pair<std::string, std::string>> updates;
  friend bool operator==(const ReviewOrigin&, const ReviewOrigin&) = default;
};

struct InstalledListing {
  std::vector<game::content::ContentItem> items;
  // The instance's provider, or why it could not be read.
  std::variant<launcher_state::InstanceProvider, std::string> standing;
};
struct CatalogPage {
  std::vector<CatalogHit> hits;
  uint32_t offset = 0;
  uint32_t total = 0;
};
struct ProjectLoaded {
  std::shared_ptr<const ProjectDetails> details;
};
struct ReviewPlan {
  std::shared_ptr<const game::content_install::ContentInstallPlan> plan;
  ReviewOrigin origin;
};
struct AvailableUpdates {
  std::vector<game::content_install::ContentUpdate> updates;
};
struct Summary {
  std::string text;
};
struct ListExported {
  std::string text;
};
// A dependency check of the download queue: the result the review lists, the plan that goes
// with it, and the (project, version) pairs that were checked.
struct QueueReview {
  std::shared_ptr<const DependencyResult> result;
  std::shared_ptr<const game::content_install::ContentInstallPlan> plan;
  std::vector<ProjectVersion> selection;
};
// The queue's installation: its summary, the queued projects it installed and, when it stopped
// at a project, why.
struct BatchInstalled {
  std::string summary;
  std::vector<std::string> project_ids;
  std::optional<std::string> failure;
};
// The report of the companion update check.
struct NorvaleUpdates {
  std::string output;
};

using ContentOutcome =
    std::variant<InstalledListing, CatalogPage, ProjectLoaded, ReviewPlan, AvailableUpdates,
                 Summary, ListExported, QueueReview, BatchInstalled, NorvaleUpdates>;
// The outcome, or the failure's whole context chain on one line.
using ContentResult = std::variant<ContentOutcome, std::string>;

struct ContentMessage {
  std::optional<game::ProgressEvent> progress;
  std::optional<ContentResult> finished;
};

using ContentWork =
    std::function<Result<ContentOutcome>(const SharedCancelFlag&, const game::ProgressSink&)>;

class ContentTask {
 public:
  ContentTask(std::string label, bool cancellable);
  ContentTask(ContentTask&&) noexcept = default;
  ContentTask& operator=(ContentTask&& other) noexcept;
  ~ContentTask();

  const std::string& label() const { return label_; }
  bool cancellable() const { return cancellable_; }
  bool cancelled() const { return cancel_->is_cancelled(); }
  void cancel() { cancel_->cancel(); }
  const SharedCancelFlag& cancel_flag() const { return cancel_; }
  const SharedChannel<ContentMessage>& channel() const { return channel_; }

 private:
  void release();
  std::string label_;
  bool cancellable_ = false;
  SharedCancelFlag cancel_;
  SharedChannel<ContentMessage> channel_;
};

// Starts the work on its own thread; the task is valid even when the thread could not start
// (its only message is then the failure).
ContentTask start_content_worker(std::string label, bool cancellable, UiWaker waker,
                                 ContentWork work);

// Takes up to 256 progress events (each handed to `on_progress`) and then the final result
// when one is waiting. The slot is emptied on a result or when the worker vanished without
// one (reported as kWorkerDisconnected). With the progress limit reached, `more` is set.
std::optional<ContentResult> drain_content_results(
    std::optional<ContentTask>& slot, const std::function<void(game::ProgressEvent)>& on_progress,
    bool& more);

}  // namespace vantor::ui::content
