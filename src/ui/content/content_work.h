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
#include "ui/content/content_task.h"

namespace vantor::ui::content {

namespace fs = std::filesystem;

enum class LocalAction : uint8_t { Import = 0, Enable = 1, Disable = 2, Remove = 3, Identify = 4 };

// TEST ONLY: where the page's Modrinth requests and downloads go. Nothing in the launcher
// sets it.
struct ContentNetworkTestOptions {
  game::modrinth::ModrinthClientOptions modrinth;
  game::download::HttpTestOptions downloads;
};
void set_content_network_test_options(std::optional<ContentNetworkTestOptions> options);

// The save dialog of the list export; empty when dismissed. Runs on the worker.
using SaveFileDialog = std::function<std::optional<fs::path>(const std::string& default_name)>;

ContentWork installed_scan_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                std::optional<launcher_state::InstanceProvider> recorded);
ContentWork catalog_search_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                bool compatible_only, std::string text,
                                game::modrinth::CompatibilityTarget target, bool companion,
                                uint32_t offset, std::string sort = "relevance");
ContentWork project_load_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                              std::string project_id);
ContentWork toggle_content_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                fs::path item, bool enable);
ContentWork local_content_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                               LocalAction action, std::vector<fs::path> selection,
                               std::shared_ptr<game::content::FileDialogs> dialogs);
ContentWork resolve_dependencies_work(fs::path data_dir, uint64_t instance_id,
                                      game::ContentKind kind,
                                      game::modrinth::CompatibilityTarget target,
                                      game::modrinth::Version version, bool include_optional,
                                      ReviewOrigin origin);
ContentWork update_check_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                              game::modrinth::CompatibilityTarget target);
ContentWork resolve_updates_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                 game::modrinth::CompatibilityTarget target,
                                 std::vector<game::content_install::ContentUpdate> selected,
                                 ReviewOrigin origin);
ContentWork install_plan_work(
    fs::path data_dir, uint64_t instance_id,
    std::shared_ptr<const game::content_install::ContentInstallPlan> plan);
ContentWork list_export_work(std::string default_name, std::string text, SaveFileDialog dialog);

}  // namespace vantor::ui::content
