#pragma once

// What the content page of one launcher view knows: its instance and kind, the installed
// listing with its filter and selection, the catalog results, the open project, the review
// plan, the task slots and the last error and notice. Everything here is plain data and
// small rules over it, so the page can be drawn from it at any time and tested without a
// window.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/content/listing.h"
#include "game/content_install/install_plan.h"
#include "game/content_kind.h"
#include "game/modrinth/records.h"
#include "game/modrinth/rules.h"
#include "launcher_state/store/workspace_records.h"
#include "ui/content/content_task.h"
#include "ui/content/picker_state.h"

namespace vantor::ui::content {

namespace ls = launcher_state;
using game::content::ContentItem;

inline constexpr uint32_t kCatalogPageSize = 20;

// "{} B" below 1 KiB, whole "{} KiB" below 1 MiB, else "{:.1} MiB".
std::string format_content_size(uint64_t bytes);

// "Mods", "Resource Packs", "Shader Packs" and the label of the download button.
std::string_view kind_title(game::ContentKind kind);
std::string_view download_label(game::ContentKind kind);

// The filter is already trimmed and lower-cased; empty matches everything.
bool installed_row_matches(const std::string& filter, const ContentItem& item);

// A deferred request, run once the installed listing has arrived.
struct PendingRequest {
  enum class Kind : uint8_t { Search, Project } kind = Kind::Search;
  uint32_t offset = 0;
  std::string project_id;
};

struct ContentProgress {
  std::string status;
  std::optional<std::string> detail;
  std::optional<game::ProgressSecondary> secondary;
  uint64_t done = 0;
  uint64_t total = 0;
  std::shared_ptr<const game::TransferSnapshot> downloads;
  uint8_t kind = game::kProgressStage;
};

enum class SelectModifier : uint8_t { None, Toggle, Range, RangeAdd };

enum class DetailTab : uint8_t { Description = 0, Versions = 1, Gallery = 2 };

struct ContentPageState {
  std::optional<ls::Instance> target;
  game::ContentKind kind = game::ContentKind::Mod;
  bool catalog_mode = false;
  // The catalog searches and project loads go to the companion catalog instead of Modrinth.
  bool use_norvale_catalog = false;
  bool compatible_only = true;
  std::string shader_engine = "iris";

  std::vector<ContentItem> items;
  bool listing_loaded = false;
  std::string filter_text;
  std::vector<size_t> visible_rows;
  std::set<std::filesystem::path> selection;
  std::optional<std::filesystem::path> selection_anchor;
  bool remove_confirmation_open = false;
  std::optional<ls::InstanceProvider> instance_provider;
  std::optional<std::string> policy_message;

  std::vector<CatalogHit> results;
  bool results_loaded = false;
  uint32_t page_offset = 0;
  uint32_t total_hits = 0;

  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::optional<ContentProgress> progress;

  std::optional<ContentTask> scan_task;
  std::optional<ContentTask> request_task;
  std::optional<ContentTask> operation_task;
  std::optional<uint64_t> scan_revision;
  std::optional<uint64_t> request_revision;
  uint64_t known_revision = 0;
  std::optional<PendingRequest> pending;

  std::shared_ptr<const ProjectDetails> project;
  // The detail view's tab; it stays from one open project to the next until the view closes.
  DetailTab detail_tab = DetailTab::Description;
  std::optional<std::string> selected_version_id;
  bool include_optional_dependencies = false;
  std::shared_ptr<const game::content_install::ContentInstallPlan> review_plan;
  std::optional<ReviewOrigin> plan_origin;
  std::optional<uint64_t> review_revision;

  std::vector<game::content_install::ContentUpdate> available_updates;
  // Keys (project ids) of the updates chosen for review.
  std::set<std::string> update_selection;
  uint64_t updates_generation = 0;
  // The report of the last companion update check, and whether its confirmation is open.
  std::optional<std::string> norvale_update_output;
  bool norvale_update_confirmation_open = false;

  std::string search_text;
  PickerState picker;
  std::optional<ContentTask> more_task;
  std::optional<std::string> load_more_error;
  bool has_more = false;
  // Goes up whenever the listing, the results or the open project change, so the page
  // rebuilds those parts only then.
  uint64_t generation = 0;

  // The online actions need a known provider that is not FTB and no policy message.
  bool provider_usable() const;
  bool any_task() const { return scan_task || request_task || operation_task; }
};

// The catalog a target and kind start with: the companion's own for the mods and shader packs
// of a companion instance, else Modrinth.
bool default_norvale_catalog(const ContentPageState& state);
// The catalog's name as titles show it.
std::string_view catalog_name(const ContentPageState& state);
// The companion update report as the body of a plain-text code block that it cannot close:
// every run of three backquotes becomes three tildes.
std::string norvale_update_markdown(const std::string& output);

// Recomputes the visible rows from the filter; keeps only visible rows selected.
void compute_visible_rows(ContentPageState& state);
// Stores `text` trimmed and lower-cased, recomputes and prunes; closes the confirmation.
void apply_installed_filter(ContentPageState& state, const std::string& text);
// A click or key on the row of `path`; does nothing while an operation runs.
void select_installed_content_rows(ContentPageState& state, const std::filesystem::path& path,
                                   SelectModifier modifier);
// Stores a listing: sorted by lower-cased title, the selection pruned, the rows recomputed.
void store_listing(ContentPageState& state, std::vector<ContentItem> items);
// The selected paths in listing order.
std::vector<std::filesystem::path> selected_paths(const ContentPageState& state);
// The single selected row's project id, when exactly one row with one is selected.
std::optional<std::string> single_selected_project(const ContentPageState& state);

// The version preselected for a project: the first fitting release with an installable
// file, else the first fitting version with one.
std::optional<std::string> preselected_version(const ProjectDetails& details,
                                               const game::modrinth::CompatibilityTarget& target,
                                               game::ContentKind kind);
// Whether a version fits and has an installable file.
bool version_installable(const game::modrinth::Version& version,
                         const game::modrinth::CompatibilityTarget& target, game::ContentKind kind);
// The origin of a review of the selected updates, in list order, then sorted.
ReviewOrigin updates_origin(const ContentPageState& state);
// The open project's chosen version, or none.
const game::modrinth::Version* selected_version(const ContentPageState& state);
// What a review started now would be of: the open project's chosen version, else the selected
// updates.
ReviewOrigin current_origin(const ContentPageState& state);
// Whether every entry of the origin (the project's chosen version, or each selected update)
// is an item of the plan with the same project and version.
bool plan_covers_origin(const game::content_install::ContentInstallPlan& plan,
                        const ReviewOrigin& origin);

// The page's compatibility target: its instance's version (the companion's fixed one on the
// companion runtime), loader and shader engine.
game::modrinth::CompatibilityTarget compatibility_target(const ContentPageState& state);

// The text of "Export List": a header line and one tab-separated line per item, sorted by
// lower-cased title; tabs and line breaks inside fields become spaces.
std::string content_list_text(const std::vector<ContentItem>& items);

// A project's page on the Modrinth site, as the site names it: by type and slug or id.
std::string modrinth_project_address(std::string_view project_type, std::string_view name);
// The project's page on the Modrinth site, when it is a valid https address.
std::optional<std::string> modrinth_homepage(game::ContentKind kind, const std::string& project_id);
// The page's single project on the web: on the companion site (`<companion_site>mods/<id>`, the
// id's "/"-parts as path segments) for a companion instance's content other than resource
// packs, else on Modrinth. None unless it is an http or https address with a host and without
// user info, as with an unconfigured (empty) companion site.
std::optional<std::string> content_homepage(const ContentPageState& state,
                                            const std::string& project_id,
                                            std::string_view companion_site);

// A count with its digits in groups of three: 1234567 reads "1,234,567".
std::string grouped_count(uint64_t count);

// What the review's Dependency column says of a plan item: "Selected" for a project picked for
// installation, else "Required" or "Optional" by how the items that name it depend on it.
std::string plan_item_dependency(const game::content_install::ContentInstallPlan& plan,
                                 size_t index);

// The open project's compact title: its title once the document is scrolled down by more than
// this many pixels, else nothing.
inline constexpr int kCompactTitleScroll = 80;
std::string compact_title_text(const std::string& title, int scrolled);
// A wide window keeps the result list beside the open project: its content width less ten root
// font sizes is at least this, and there are results to list.
inline constexpr int kWideDetailWidth = 1040;
inline constexpr int kDetailResultsWidth = 250;
bool wide_detail_layout(int content_width, int root_font_px, bool has_results);

}  // namespace vantor::ui::content
