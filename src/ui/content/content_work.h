#pragma once

// The jobs of the content page's tasks. Each is built on the UI thread from copies of what it
// needs and runs on the task's worker; none touches a view.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/content/file_picker.h"
#include "game/download/http_client.h"
#include "game/modrinth/client.h"
#include "game/norvale/build.h"
#include "game/norvale_catalog/browse.h"
#include "game/norvale_catalog/catalog.h"
#include "ui/content/content_task.h"

namespace vantor::ui::content {

namespace fs = std::filesystem;

enum class LocalAction : uint8_t { Import = 0, Enable = 1, Disable = 2, Remove = 3, Identify = 4 };

// Installs the latest compatible release of one companion catalog project.
using NorvaleInstall = std::function<Status(
    const fs::path& data_dir, uint64_t instance_id, game::ContentKind kind,
    const std::string& project_id, const SharedCancelFlag& cancel, const game::ProgressSink&)>;
// Checks (or, without the flag, applies) the updates of the companion content installed from
// its catalog; gives the report.
using NorvaleUpdate = std::function<Result<std::string>(
    const fs::path& data_dir, uint64_t instance_id, bool check_only, const SharedCancelFlag& cancel,
    const game::ProgressSink&)>;

// TEST ONLY: what the companion catalog works talk to instead of the built-in sites.
struct NorvaleContentTestOptions {
  game::norvale_catalog::CatalogSites sites;
  game::download::HttpTestOptions http;
  std::shared_ptr<game::norvale_catalog::CatalogCache> cache;
  // In place of the code host's revision lookup of a mod project.
  game::norvale_catalog::RevisionResolver resolve;
  NorvaleInstall install;
  NorvaleUpdate update;
};

// TEST ONLY: where the page's Modrinth requests and downloads go. Nothing in the launcher
// sets it.
struct ContentNetworkTestOptions {
  game::modrinth::ModrinthClientOptions modrinth;
  game::download::HttpTestOptions downloads;
  std::optional<NorvaleContentTestOptions> norvale;
};
void set_content_network_test_options(std::optional<ContentNetworkTestOptions> options);
// The companion catalog's sites: the tests' when they set them, else the built-in ones.
game::norvale_catalog::CatalogSites norvale_catalog_sites();

// The instance a work is for. Whether it runs a companion build is the instance record's
// word, which the online gate needs beside what the instance's directory holds.
struct WorkInstance {
  fs::path data_dir;
  uint64_t id = 0;
  bool norvale_runtime = false;
};
WorkInstance work_instance(const fs::path& data_dir, const launcher_state::Instance& instance);

// The first step of every work that goes online or uses the instance's online identity: an
// FTB instance is refused; an instance on the companion runtime passes; a Java instance that
// holds a companion build record is refused.
Status online_integration_gate(const WorkInstance& instance);

// The save dialog of the list export; empty when dismissed. Runs on the worker.
using SaveFileDialog = std::function<std::optional<fs::path>(const std::string& default_name)>;

ContentWork installed_scan_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                std::optional<launcher_state::InstanceProvider> recorded);
ContentWork catalog_search_work(WorkInstance instance, game::ContentKind kind, bool compatible_only,
                                std::string text, game::modrinth::CompatibilityTarget target,
                                bool companion, uint32_t offset, std::string sort = "relevance",
                                bool norvale_catalog = false);
// With a companion build, the project comes from the companion catalog.
ContentWork project_load_work(WorkInstance instance, game::ContentKind kind, std::string project_id,
                              std::optional<game::norvale::Build> norvale_build = std::nullopt);
ContentWork toggle_content_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                fs::path item, bool enable);
ContentWork local_content_work(WorkInstance instance, game::ContentKind kind, LocalAction action,
                               std::vector<fs::path> selection,
                               std::shared_ptr<game::content::FileDialogs> dialogs);
ContentWork resolve_dependencies_work(WorkInstance instance, game::ContentKind kind,
                                      game::modrinth::CompatibilityTarget target,
                                      game::modrinth::Version version, bool include_optional,
                                      ReviewOrigin origin);
ContentWork update_check_work(WorkInstance instance, game::ContentKind kind,
                              game::modrinth::CompatibilityTarget target);
ContentWork resolve_updates_work(WorkInstance instance, game::ContentKind kind,
                                 game::modrinth::CompatibilityTarget target,
                                 std::vector<game::content_install::ContentUpdate> selected,
                                 ReviewOrigin origin);
ContentWork install_plan_work(
    WorkInstance instance, std::shared_ptr<const game::content_install::ContentInstallPlan> plan);
ContentWork list_export_work(std::string default_name, std::string text, SaveFileDialog dialog);
// The download review's dependency check of the checked queue entries; ends in QueueReview.
ContentWork queue_review_work(WorkInstance instance, game::ContentKind kind,
                              game::modrinth::CompatibilityTarget target,
                              std::vector<game::modrinth::Version> versions, bool include_optional,
                              std::vector<ProjectVersion> selection);
// Installs a reviewed queue plan; ends in BatchInstalled with `queued_ids`.
ContentWork queue_install_work(
    WorkInstance instance, std::shared_ptr<const game::content_install::ContentInstallPlan> plan,
    std::vector<std::string> queued_ids);

// The companion catalog: the update check (ends in NorvaleUpdates), the update, one project's
// install, and the browser queue's installs one project after the other (ends in
// BatchInstalled, stopping at the first failure).
ContentWork norvale_update_check_work(WorkInstance instance);
ContentWork norvale_update_work(WorkInstance instance);
ContentWork norvale_install_work(WorkInstance instance, game::ContentKind kind,
                                 std::string project_id);
struct QueuedNorvaleProject {
  std::string project_id;
  std::string title;
};
ContentWork norvale_batch_install_work(WorkInstance instance, game::ContentKind kind,
                                       std::vector<QueuedNorvaleProject> entries);

}  // namespace vantor::ui::content
