/*
 * Turns a choice of versions or updates into a ContentInstallPlan, and finds the updates there are
 * to choose from. Each planner passes instance_gate before anything else. The two that build plans
 * check the whole selection, key it by project, hand it to a PlanBuilder from start_builder,
 * resolve dependencies version by version and close with finish_plan. What find_content_updates
 * returns is the input of plan_content_updates, which compares it with the index again because the
 * index may have changed in between.
 */
#include "game/content_install/install_planning.h"

#include <set>

#include "core/ascii.h"
#include "game/content/listing.h"
#include "game/content_discovery/discovery.h"
#include "game/content_install/instance_gate.h"
#include "game/content_install/plan_dependencies.h"
#include "game/modrinth/api.h"

namespace vantor::game::content_install {

namespace {

// Takes off one suffix at most, so an enabled and a disabled file both compare equal to the
// filename in the index.
std::string without_disabled_suffix(std::string_view name) {
  if (name.ends_with(content::kDisabledSuffix)) name.remove_suffix(content::kDisabledSuffix.size());
  return std::string(name);
}

// Identifies the enabled files and starts the builder with them.
Result<PlanBuilder> start_builder(modrinth::ModrinthClient& client,
                                  const std::filesystem::path& data_dir, uint64_t instance_id,
                                  const ContentProfile& profile, bool companion,
                                  bool include_optional) {
  VANTOR_TRY(auto installed,
             content_discovery::collect_installed_identities(client, data_dir, instance_id));
  PlanBuilder builder;
  // Files that could not be identified do not stop the plan; the user is warned that conflicts
  // with them go unseen.
  if (installed.unidentified > 0)
    builder.warnings.push_back(fmt::format(
        "{} enabled local file(s) could not be identified. Incompatibility checks cannot cover "
        "unidentified files.",
        installed.unidentified));
  builder.identified = std::move(installed.identities);
  // The builder keeps a pointer, not a copy, so the client must outlive it.
  builder.client = &client;
  builder.profile = profile;
  builder.companion = companion;
  builder.include_optional = include_optional;
  return builder;
}

// Runs once all versions are resolved, since conflicts and size are judged over the complete item
// list. The items and warnings are moved out, so the builder is spent after a success.
Result<ContentInstallPlan> finish_plan(PlanBuilder& builder, uint64_t instance_id,
                                       std::string_view size_refusal) {
  VANTOR_TRY_VOID(check_plan_conflicts(builder));
  VANTOR_TRY(uint64_t total, total_download_size(builder.items));
  // Exactly 4 GiB still passes: two files of 2147483648 bytes add up to 4294967296, which is not
  // above the limit.
  if (total > kMaxPlanBytes) return fail(std::string(size_refusal));
  return ContentInstallPlan{std::move(builder.items), std::move(builder.warnings), builder.profile,
                            instance_id};
}

}  // namespace

Result<ContentInstallPlan> check_version_selection(modrinth::ModrinthClient& client,
                                                   const std::filesystem::path& data_dir,
                                                   uint64_t instance_id, ContentKind kind,
                                                   const ContentProfile& profile,
                                                   const std::vector<modrinth::Version>& selected,
                                                   bool include_optional) {
  VANTOR_TRY(bool companion, instance_gate(data_dir, instance_id, kind, profile.game_version));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  // Checked before the installed files are identified, so a bad selection is refused without that
  // work.
  if (selected.empty() || selected.size() > kMaxPlanItems)
    return fail(fmt::format("Select between 1 and {} projects", kMaxPlanItems));
  std::map<std::string, modrinth::Version> by_project;
  for (const auto& version : selected) {
    if (!modrinth::version_fits_instance(version, profile, kind))
      return fail("Selected version is incompatible with this Minecraft version or loader");
    // emplace leaves the first version in place and reports the clash, so a project listed twice
    // is refused, even with the same version.
    if (!by_project.emplace(version.project_id, version).second)
      return fail("Select only one version per project");
  }
  VANTOR_TRY(PlanBuilder builder,
             start_builder(client, data_dir, instance_id, profile, companion, include_optional));
  // Set before the first version is resolved, so the resolver has the choices later in the list at
  // hand too.
  builder.selected = std::move(by_project);
  for (const auto& version : selected) {
    // An earlier version may already have brought this project in as a dependency. If A needs B
    // and both are selected, B is in the items when its turn comes; it then stops counting as a
    // dependency, because the user chose it. An item planned under another kind than the selected
    // category is refused.
    for (auto& item : builder.items) {
      if (item.project.id != version.project_id) continue;
      if (item.kind != kind)
        return fail("Project type does not match the selected content category");
      item.is_dependency = false;
    }
    VANTOR_TRY_VOID(resolve_install_dependencies(builder, version, kind, true));
  }
  return finish_plan(builder, instance_id, "Installation exceeds the 4 GiB transaction limit");
}

Result<std::vector<ContentUpdate>> find_content_updates(modrinth::ModrinthClient& client,
                                                        const std::filesystem::path& data_dir,
                                                        uint64_t instance_id,
                                                        const ContentProfile& profile,
                                                        ContentKind kind) {
  VANTOR_TRY_VOID(instance_gate(data_dir, instance_id, kind, profile.game_version));
  VANTOR_TRY(ContentIndex index, load_content_index(data_dir, instance_id));
  VANTOR_TRY(auto listed, content::list_instance_content(data_dir, instance_id, kind));
  std::vector<ContentUpdate> updates;
  for (const auto& entry : index.entries) {
    if (entry.kind != kind) continue;
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    const content::ContentItem* found = nullptr;
    // The record counts only while its file is on disk with the recorded content. A file that was
    // removed, renamed or edited matches nothing, and its entry is passed over without an error.
    for (const auto& item : listed)
      if (without_disabled_suffix(item.file_name) == entry.filename &&
          ascii_iequals(item.sha512, entry.sha512)) {
        found = &item;
        break;
      }
    if (!found) continue;
    VANTOR_TRY(std::vector<modrinth::Version> versions,
               modrinth::list_versions_for_instance(client, entry.project_id, profile, kind));
    auto installed =
        std::find_if(versions.begin(), versions.end(),
                     [&](const modrinth::Version& v) { return v.id == entry.version_id; });
    // The installed version marks where the search below ends. Without it in the list nothing
    // tells newer from older, so no update is offered.
    if (installed == versions.end()) continue;
    // Versions ahead of the installed one are taken as newer, and the first fitting release wins.
    // For a list of beta C, release B, installed A, C is skipped and B is offered; with A at the
    // front the loop does not run.
    for (auto it = versions.begin(); it != installed; ++it) {
      if (it->project_id != entry.project_id || it->version_type != "release" ||
          !primary_content_file(*it, kind))
        continue;
      ContentUpdate update{entry, *it};
      update.entry.enabled = found->enabled;
      updates.push_back(std::move(update));
      break;
    }
  }
  return updates;
}

Result<ContentInstallPlan> plan_content_updates(modrinth::ModrinthClient& client,
                                                const std::filesystem::path& data_dir,
                                                uint64_t instance_id, const ContentProfile& profile,
                                                ContentKind kind,
                                                const std::vector<ContentUpdate>& selected) {
  VANTOR_TRY(bool companion, instance_gate(data_dir, instance_id, kind, profile.game_version));
  if (selected.empty() || selected.size() > kMaxPlanItems)
    return fail(fmt::format("Select between 1 and {} updates", kMaxPlanItems));
  VANTOR_TRY(ContentIndex index, load_content_index(data_dir, instance_id));
  std::map<std::string, modrinth::Version> by_project;
  for (const auto& update : selected) {
    const InstalledContent& entry = update.entry;
    if (entry.kind != kind || entry.project_id != update.candidate.project_id)
      return fail("Update project/type identity mismatch");
    const bool still_recorded = std::any_of(
        index.entries.begin(), index.entries.end(), [&](const InstalledContent& current) {
          // The enabled flag is left out of the comparison: find_content_updates sets it from the
          // disk, so it may rightly differ from the record.
          return current.kind == entry.kind && current.project_id == entry.project_id &&
                 current.version_id == entry.version_id && current.filename == entry.filename &&
                 current.sha512 == entry.sha512;
        });
    if (!still_recorded) return fail("Update receipt changed; refresh available updates");
    if (!modrinth::version_fits_instance(update.candidate, profile, kind))
      return fail("Selected update is incompatible with this instance");
    // Two recorded files of one project cannot be updated in the same plan, as the map holds one
    // version per project.
    if (!by_project.emplace(entry.project_id, update.candidate).second)
      return fail("Duplicate selected update project");
  }
  // The false is include_optional: an update does not ask for optional dependencies.
  VANTOR_TRY(PlanBuilder builder,
             start_builder(client, data_dir, instance_id, profile, companion, false));
  builder.selected = std::move(by_project);
  for (const auto& update : selected)
    VANTOR_TRY_VOID(resolve_install_dependencies(builder, update.candidate, kind, true));
  return finish_plan(builder, instance_id, "Updates exceed the 4 GiB transaction limit");
}

}  // namespace vantor::game::content_install
