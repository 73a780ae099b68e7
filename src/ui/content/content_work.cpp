/*
 * Turns the actions of the content page into closures that a worker calls later with a cancel flag
 * and a progress sink. A work that needs an online catalog first passes the online gate, then
 * makes a client, asks the game layer and packs the answer into the outcome the page expects; an
 * error on the way ends it early. Installing takes separate works: one builds a plan for review,
 * another carries out that same plan. Companion projects skip the plan and go straight to their
 * installer. Test overrides sit in one slot behind a mutex and are read while a work runs, not
 * when it is built.
 */
#include "ui/content/content_work.h"

#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "core/ascii.h"
#include "core/text.h"
#include "game/content/local_changes.h"
#include "game/content_install/adoption.h"
#include "game/content_install/install_execute.h"
#include "game/content_install/install_planning.h"
#include "game/download/network_settings.h"
#include "game/modpack/instance_provider.h"
#include "game/modrinth/api.h"
#include "game/norvale_catalog/install.h"
#include "game/norvale_catalog/revision.h"
#include "game/norvale_content/registry_update.h"
#include "ui/content/content_state.h"

namespace vantor::ui::content {

namespace ls = launcher_state;
namespace mr = game::modrinth;
namespace nc = game::norvale_catalog;

// The companion's Minecraft version, which every companion catalog release is judged by.
constexpr std::string_view kNorvaleGameVersion = nc::kCompanionMinecraftVersion;

namespace {

// A function-local static is made on first use, even when several threads arrive at once. It
// guards `options_slot`, which the setter writes and the workers read.
std::mutex& options_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a bare reference to the shared slot, so the caller must hold `options_mutex` for as
// long as it uses it. Other code goes through `test_options` or the setter.
std::optional<ContentNetworkTestOptions>& options_slot() {
  static std::optional<ContentNetworkTestOptions> options;
  return options;
}
// Gives a copy, so the lock is released before slow network or disk work starts and a later set
// cannot change the options under a running call. Two calls within one work can still see
// different options.
std::optional<ContentNetworkTestOptions> test_options() {
  std::lock_guard lock(options_mutex());
  return options_slot();
}

// Without test options the client gets default-constructed ones. It is made anew for each run,
// because it is tied to that run's cancel flag.
Result<mr::ModrinthClient> modrinth_client(const SharedCancelFlag& cancel) {
  auto options = test_options();
  return mr::create_modrinth_client(cancel,
                                    options ? options->modrinth : mr::ModrinthClientOptions{});
}

// Chooses between two forms of the factory: tests supply sites, HTTP options and a cache, while
// the normal path names only the built-in sites.
Result<nc::NorvaleCatalogClient> norvale_client(const SharedCancelFlag& cancel) {
  auto options = test_options();
  // Test options may redirect Modrinth alone; with `norvale` unset the companion catalog still
  // uses the built-in sites.
  if (options && options->norvale)
    return nc::norvale_catalog_client(cancel, options->norvale->sites, options->norvale->http,
                                      options->norvale->cache);
  return nc::norvale_catalog_client(cancel, nc::built_in_catalog_sites());
}

// Works go through this wrapper so that a test can replace the whole installation. An empty
// `std::function` counts as not set, so a test may give sites without an installer, and the real
// one then runs.
Status run_norvale_install(const fs::path& data_dir, uint64_t instance_id, game::ContentKind kind,
                           const std::string& project_id, const SharedCancelFlag& cancel,
                           const game::ProgressSink& progress) {
  auto options = test_options();
  if (options && options->norvale && options->norvale->install)
    return options->norvale->install(data_dir, instance_id, kind, project_id, cancel, progress);
  return nc::install_norvale_project(data_dir, instance_id, kind, project_id, cancel, progress);
}

// Serves both the check and the update, which differ only in `check_only`. The text it gives is
// the report in both cases; the calling work decides which outcome it becomes.
Result<std::string> run_norvale_update(const fs::path& data_dir, uint64_t instance_id,
                                       bool check_only, const SharedCancelFlag& cancel,
                                       const game::ProgressSink& progress) {
  auto options = test_options();
  if (options && options->norvale && options->norvale->update)
    return options->norvale->update(data_dir, instance_id, check_only, cancel, progress);
  return game::norvale_content::update_norvale_registry_content(data_dir, instance_id, check_only,
                                                                cancel, progress);
}

// The catalog project as the page shows it; see ProjectDetails.
std::shared_ptr<ProjectDetails> norvale_details(nc::CatalogProject project,
                                                nc::NorvaleRevision revision) {
  auto details = std::make_shared<ProjectDetails>();
  auto& shown = details->project;
  shown.id = project.id;
  // Catalog names are outside text: one plain line, nothing that can reorder the page.
  shown.title = plain_text(project.name);
  // Unlike the name, the summary and the description are passed on exactly as the catalog gave
  // them, so whatever shows them must treat them as outside text.
  shown.description = project.summary;
  shown.body = project.description;
  shown.icon_url = project.icon;
  shown.license.name = project.license;
  shown.downloads = project.downloads;
  // The same kind-to-word mapping that `project_load_work` compares Modrinth projects against, so
  // projects of both catalogs carry the same type words.
  shown.project_type = std::string(game::content_kind_project_type(project.kind));
  // Has to stay last: it moves `project` away, and the fields above are copied from it. The
  // `versions` list is left empty for a companion project; its releases travel inside `norvale`.
  details->norvale = NorvaleProjectDetails{std::move(project), std::move(revision)};
  return details;
}

// `fmt::runtime` is needed because the template is a parameter, which also gives up the
// compile-time check: a template with a second placeholder would throw when it is formatted.
// "Removed {} files." with 3 gives "Removed 3 files."; the noun does not change for 1.
std::string summary_count(std::string_view templ, size_t count) {
  return fmt::format(fmt::runtime(templ), count);
}

}  // namespace

// Copies the three values a work needs, so that it does not depend on the instance record living
// on or staying unchanged while it waits for its worker.
WorkInstance work_instance(const fs::path& data_dir, const ls::Instance& instance) {
  return {data_dir, instance.id, instance.runtime.is_norvale()};
}

// Reads the instance's directory on every call, so a work is judged by what is there when it runs,
// not when it was built. A provider marker that cannot be read refuses the work as well, through
// the early return.
Status online_integration_gate(const WorkInstance& instance) {
  VANTOR_TRY(auto provider, game::modpack::read_instance_provider(instance.data_dir, instance.id));
  // Tested before the companion runtime, so an FTB instance is refused even when its record names
  // a companion build.
  if (provider == ls::InstanceProvider::Ftb)
    return fail("Online content integration is unavailable for FTB instances.");
  // The companion runtime passes here because the check below asks about Modrinth, which would be
  // the wrong question for it.
  if (instance.norvale_runtime) return {};
  // A companion build record in a Java instance's directory: its content is the companion's
  // and must not be mixed with Modrinth's.
  VANTOR_TRY(bool allowed, game::modpack::instance_allows_modrinth(instance.data_dir, instance.id));
  if (!allowed) return fail("Modrinth integration is unavailable for this instance.");
  return {};
}

// Replaces the whole set at once, and `nullopt` brings back the normal behaviour. Works that are
// built but not yet running pick up the new options too, since they read the slot when they run.
void set_content_network_test_options(std::optional<ContentNetworkTestOptions> options) {
  std::lock_guard lock(options_mutex());
  options_slot() = std::move(options);
}

nc::CatalogSites norvale_catalog_sites() {
  auto options = test_options();
  return options && options->norvale ? options->norvale->sites : nc::built_in_catalog_sites();
}

// Purely local, so it does not pass the online gate: FTB instances and those with an unreadable
// marker still get their files listed. `standing` carries the verdict on online use beside the
// items.
ContentWork installed_scan_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                std::optional<ls::InstanceProvider> recorded) {
  return [=](const SharedCancelFlag&, const game::ProgressSink&) -> Result<ContentOutcome> {
    InstalledListing listing;
    auto marker = game::modpack::read_instance_provider(data_dir, instance_id);
    // A marker that cannot be read becomes a message in the listing instead of failing the scan.
    // This case comes first, so it also wins over a recorded FTB provider.
    if (!marker)
      listing.standing = "Online integration unavailable: " + marker.error().full_text();
    else if (recorded == ls::InstanceProvider::Ftb)
      listing.standing = ls::InstanceProvider::Ftb;
    else
      listing.standing = *marker;
    // Only a failed listing fails the work, as there would be nothing to show.
    VANTOR_TRY(auto items, game::content::list_instance_content(data_dir, instance_id, kind));
    listing.items = std::move(items);
    return ContentOutcome(std::move(listing));
  };
}

// One search for two catalogs, both ending in the same `CatalogPage`, so the page need not know
// which one answered. `sort` and `companion` matter only to the Modrinth branch.
ContentWork catalog_search_work(WorkInstance instance, game::ContentKind kind, bool compatible_only,
                                std::string text, mr::CompatibilityTarget target, bool companion,
                                uint32_t offset, std::string sort, bool norvale_catalog) {
  return [=](const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    if (norvale_catalog) {
      VANTOR_TRY(auto client, norvale_client(cancel));
      nc::CatalogQuery query;
      query.text = text;
      // The version is sent even when incompatible projects are wanted, with `compatible_only`
      // passed as a separate field. The Modrinth branch instead leaves the version out in that
      // case.
      query.minecraft_version = target.game_version;
      query.offset = offset;
      query.limit = kCatalogPageSize;
      query.compatible_only = compatible_only;
      query.kind = kind;
      VANTOR_TRY(auto page, nc::browse_norvale_catalog(client, query));
      CatalogPage out;
      out.offset = offset;
      // Clamps before narrowing to 32 bits. A total of 5,000,000,000 becomes 4,294,967,295; a
      // plain cast would wrap it to 705,032,704.
      out.total = static_cast<uint32_t>(std::min<size_t>(page.total, UINT32_MAX));
      for (auto& project : page.projects)
        out.hits.push_back({std::move(project.id), plain_text(project.name),
                            std::move(project.summary), std::move(project.authors),
                            std::move(project.icon)});
      return ContentOutcome(std::move(out));
    }
    VANTOR_TRY(auto client, modrinth_client(cancel));
    mr::SearchRequest request;
    request.query = text;
    request.kind = kind;
    request.offset = offset;
    request.limit = kCatalogPageSize;
    request.sort = sort;
    // Without this flag neither version nor loader is set, and the search runs over all projects
    // of the kind.
    if (compatible_only) {
      request.minecraft_version = target.game_version;
      switch (kind) {
        case game::ContentKind::Mod:
          // Vanilla has no mod loader to filter by, so such a search is narrowed by the Minecraft
          // version alone. Modrinth writes its loader names in lower case, hence the conversion.
          if (target.loader != ls::Loader::Vanilla)
            request.loader = ascii_lower(ls::loader_name(target.loader));
          break;
        case game::ContentKind::ResourcePack:
          // Modrinth files resource packs under the loader name "minecraft". For a companion
          // instance the loader stays unset, leaving only the version filter.
          if (!companion) request.loader = "minecraft";
          break;
        case game::ContentKind::Shader:
          // Only these three names are passed on as a filter; with any other value, or an empty
          // one, shaders are searched without a loader.
          if (target.shader_loader == "iris" || target.shader_loader == "canvas" ||
              target.shader_loader == "optifine")
            request.loader = target.shader_loader;
          break;
      }
    }
    VANTOR_TRY(auto page, mr::search_modrinth(client, request));
    // The page handed on is labelled with the offset that was asked for, so an answer for another
    // one, say 0 when 40 was asked, would show the wrong results under that label.
    if (page.offset != offset) return fail("The catalog returned an unexpected results page.");
    CatalogPage out;
    out.offset = offset;
    out.total = page.total_hits;
    for (auto& hit : page.hits)
      out.hits.push_back({hit.project_id, hit.title, hit.description, hit.author, hit.icon_url});
    return ContentOutcome(std::move(out));
  };
}

// `norvale_build` picks the catalog and is also what a mod's revision is resolved for. Both
// branches refuse a project of another kind, because an id alone does not tell what kind of
// content it names.
ContentWork project_load_work(WorkInstance instance, game::ContentKind kind, std::string project_id,
                              std::optional<game::norvale::Build> norvale_build) {
  return [=](const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    if (norvale_build) {
      VANTOR_TRY(auto client, norvale_client(cancel));
      VANTOR_TRY(auto project, nc::open_norvale_catalog_project(client, project_id));
      if (project.kind != kind)
        return fail("This project has a different content type. Search again.");
      // Resource packs and shaders keep this plain revision, which holds just the Minecraft
      // version with its other fields empty. Only a mod is matched against the exact build, which
      // takes a further lookup.
      nc::NorvaleRevision revision{std::string(kNorvaleGameVersion), {}, {}, {}};
      if (kind == game::ContentKind::Mod) {
        auto options = test_options();
        // A test's resolver stands in only if it is set; both take the same arguments. A failed
        // lookup fails the whole load instead of showing a mod without its revision.
        auto resolved =
            options && options->norvale && options->norvale->resolve
                ? options->norvale->resolve(client, *norvale_build, kNorvaleGameVersion)
                : nc::resolve_norvale_revision(client, *norvale_build, kNorvaleGameVersion);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        revision = std::move(*resolved);
      }
      return ContentOutcome(ProjectLoaded{norvale_details(std::move(project), revision)});
    }
    VANTOR_TRY(auto client, modrinth_client(cancel));
    auto details = std::make_shared<ProjectDetails>();
    VANTOR_TRY(auto project, mr::fetch_modrinth_project(client, project_id));
    // Both sides are type words, so this compares text, not enum values.
    if (project.project_type != game::content_kind_project_type(kind))
      return fail("This project has a different content type. Search again.");
    // Uses the id from the answer, not the argument: Modrinth accepts a slug as well as an id,
    // while versions name their project by id. The check below would reject every version if it
    // compared with a slug.
    VANTOR_TRY(auto versions, mr::list_project_versions(client, project.id));
    for (const auto& version : versions)
      if (version.project_id != project.id)
        return fail("Catalog returned versions for another project.");
    // Moved only now, since the version request and the loop above still read `project.id`.
    details->project = std::move(project);
    details->versions = std::move(versions);
    return ContentOutcome(ProjectLoaded{std::move(details)});
  };
}

// Changes one local item through the same call that handles whole selections, as a list of one. It
// goes nowhere online and so needs no gate.
ContentWork toggle_content_work(fs::path data_dir, uint64_t instance_id, game::ContentKind kind,
                                fs::path item, bool enable) {
  return [=](const SharedCancelFlag&, const game::ProgressSink&) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(
        game::content::change_content_items(data_dir, instance_id, kind, {item}, enable));
    return ContentOutcome(Summary{enable ? "Content enabled." : "Content disabled."});
  };
}

// Runs the action chosen for a selection of files. Cancellation is looked at once, before anything
// is touched; after that only Identify passes the flag on, through its client. Each action reports
// in a `Summary`.
ContentWork local_content_work(WorkInstance instance, game::ContentKind kind, LocalAction action,
                               std::vector<fs::path> selection,
                               std::shared_ptr<game::content::FileDialogs> dialogs) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    if (cancel->is_cancelled()) return fail("Content operation cancelled.");
    switch (action) {
      case LocalAction::Import: {
        // The picker runs on the worker, and its shared pointer keeps the dialogs alive until
        // then. Picking nothing ends as a normal outcome, not as an error.
        auto files = game::content::pick_content_files(*dialogs, data_dir, instance_id, kind);
        if (files.empty()) return ContentOutcome(Summary{"No files selected."});
        VANTOR_TRY_VOID(game::content::import_content_files(data_dir, instance_id, kind, files));
        return ContentOutcome(Summary{summary_count("Imported {} files.", files.size())});
      }
      case LocalAction::Enable:
      case LocalAction::Disable: {
        const bool enable = action == LocalAction::Enable;
        VANTOR_TRY_VOID(
            game::content::change_content_items(data_dir, instance_id, kind, selection, enable));
        // Counts the selection, not the items whose state changed: with 4 selected, one of them
        // enabled already, the text says 4.
        return ContentOutcome(Summary{
            summary_count(enable ? "Enabled {} files." : "Disabled {} files.", selection.size())});
      }
      case LocalAction::Remove:
        VANTOR_TRY_VOID(
            game::content::remove_content_items(data_dir, instance_id, kind, selection));
        return ContentOutcome(Summary{summary_count("Removed {} files.", selection.size())});
      case LocalAction::Identify: {
        // The gate stands inside this case because only Identify goes online; the other actions
        // must keep working for instances the gate refuses.
        VANTOR_TRY_VOID(online_integration_gate(instance));
        VANTOR_TRY(auto client, modrinth_client(cancel));
        // The user asked: a lookup that failed a moment ago is asked again, not skipped until
        // its failure expires.
        VANTOR_TRY(auto count, game::content_install::adopt_identified_content(
                                   client, data_dir, instance_id, kind, true));
        return ContentOutcome(Summary{summary_count("Identified {} files on Modrinth.", count)});
      }
    }
    // Each case above returns, so this is reached only by a value outside the enum. It also gives
    // the lambda a result on every path.
    return fail("Unknown content action.");
  };
}

// Plans the installation of one chosen version and its dependencies, and installs nothing. The
// plan is shared as const, so what the user reviews is what `install_plan_work` later receives;
// `origin` is only carried through.
ContentWork resolve_dependencies_work(WorkInstance instance, game::ContentKind kind,
                                      mr::CompatibilityTarget target, mr::Version version,
                                      bool include_optional, ReviewOrigin origin) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    VANTOR_TRY(auto client, modrinth_client(cancel));
    VANTOR_TRY(auto plan,
               game::content_install::check_version_selection(client, data_dir, instance_id, kind,
                                                              target, {version}, include_optional));
    return ContentOutcome(ReviewPlan{
        std::make_shared<const game::content_install::ContentInstallPlan>(std::move(plan)),
        origin});
  };
}

// First of three steps: this one finds updates, `resolve_updates_work` turns the selected ones
// into a plan, and `install_plan_work` carries the plan out.
ContentWork update_check_work(WorkInstance instance, game::ContentKind kind,
                              mr::CompatibilityTarget target) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    VANTOR_TRY(auto client, modrinth_client(cancel));
    VANTOR_TRY(auto updates, game::content_install::find_content_updates(
                                 client, data_dir, instance_id, target, kind));
    return ContentOutcome(AvailableUpdates{std::move(updates)});
  };
}

// Takes only the updates the user selected and ends in the same `ReviewPlan` as a fresh
// installation, so both are reviewed and installed the same way.
ContentWork resolve_updates_work(WorkInstance instance, game::ContentKind kind,
                                 mr::CompatibilityTarget target,
                                 std::vector<game::content_install::ContentUpdate> selected,
                                 ReviewOrigin origin) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    VANTOR_TRY(auto client, modrinth_client(cancel));
    VANTOR_TRY(auto plan, game::content_install::plan_content_updates(client, data_dir, instance_id,
                                                                      target, kind, selected));
    return ContentOutcome(ReviewPlan{
        std::make_shared<const game::content_install::ContentInstallPlan>(std::move(plan)),
        origin});
  };
}

// Carries out a reviewed plan without resolving it again, which is why it makes a download client
// but no Modrinth client. The shared pointer keeps the plan alive until the worker is done with
// it.
ContentWork install_plan_work(
    WorkInstance instance, std::shared_ptr<const game::content_install::ContentInstallPlan> plan) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel,
             const game::ProgressSink& progress) -> Result<ContentOutcome> {
    // The plan was made by an earlier work, and the instance's directory may have changed since,
    // so the gate is asked again.
    VANTOR_TRY_VOID(online_integration_gate(instance));
    auto options = test_options();
    VANTOR_TRY(auto downloads,
               game::download::shared_http_client(
                   cancel, options ? options->downloads : game::download::HttpTestOptions{}));
    game::content_install::InstallOptions install;
    // Icons take their own test options beside the download client's, so a test has to redirect
    // both.
    if (options) install.icon_test = options->downloads;
    VANTOR_TRY(auto report, game::content_install::execute_install_plan(
                                downloads, data_dir, instance_id, *plan, progress, install));
    std::string text = fmt::format("Installed {} new, {} updated, {} unchanged.", report.new_count,
                                   report.updated_count, report.unchanged_count);
    // Warnings do not fail the installation; each is added on its own line below the counts, as
    // after "Installed 2 new, 1 updated, 0 unchanged."
    for (const auto& note : report.warnings) text += "\n" + note;
    return ContentOutcome(Summary{std::move(text)});
  };
}

ContentWork list_export_work(std::string default_name, std::string text, SaveFileDialog dialog) {
  return [=](const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    // A missing dialog function is treated like a dismissed dialog: nothing is written, and the
    // work ends normally.
    auto path = dialog ? dialog(default_name) : std::nullopt;
    if (!path) return ContentOutcome(ListExported{"No list exported."});
    // The dialog may have stood open for long, so the flag is checked after it. It must come
    // before the file is opened, because opening with `trunc` empties an existing file.
    if (cancel->is_cancelled()) return fail("List export cancelled.");
    // Binary mode writes the text byte for byte; text mode on Windows would turn each "\n" into
    // "\r\n".
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so an error such as a full disk may show only now.
    // The stream keeps its failure state, which lets the single check below cover opening, writing
    // and closing.
    out.close();
    if (!out)
      return std::unexpected(
          ErrorChain::last_os_error().context("Could not write " + display_path(*path)));
    return ContentOutcome(ListExported{"Exported list to " + display_path(*path)});
  };
}

// Checks all queued versions in one call, so they are planned together and not one by one. The
// result holds both a short list for display and the full plan for the later installation.
ContentWork queue_review_work(WorkInstance instance, game::ContentKind kind,
                              mr::CompatibilityTarget target, std::vector<mr::Version> versions,
                              bool include_optional, std::vector<ProjectVersion> selection) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel, const game::ProgressSink&) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    VANTOR_TRY(auto client, modrinth_client(cancel));
    VANTOR_TRY(auto plan,
               game::content_install::check_version_selection(client, data_dir, instance_id, kind,
                                                              target, versions, include_optional));
    auto result = std::make_shared<DependencyResult>();
    // The list and the warnings are copied out here because `plan` is moved into the shared
    // pointer further down. A project without a title is shown by its id.
    for (const auto& item : plan.items)
      result->items.push_back({item.project.id,
                               item.project.title.empty() ? item.project.id : item.project.title,
                               item.version.id});
    result->warnings = plan.warnings;
    return ContentOutcome(QueueReview{
        std::move(result),
        std::make_shared<const game::content_install::ContentInstallPlan>(std::move(plan)),
        selection});
  };
}

// Wraps `install_plan_work` and changes only the outcome. If the installation fails, its error is
// returned and no queued ids are reported, unlike the companion batch, which reports how far it
// got.
ContentWork queue_install_work(
    WorkInstance instance, std::shared_ptr<const game::content_install::ContentInstallPlan> plan,
    std::vector<std::string> queued_ids) {
  ContentWork install = install_plan_work(std::move(instance), std::move(plan));
  return [install, queued_ids](const SharedCancelFlag& cancel,
                               const game::ProgressSink& progress) -> Result<ContentOutcome> {
    VANTOR_TRY(auto outcome, install(cancel, progress));
    // The inner work ends in a `Summary` today; this check turns a later change of its outcome
    // into an error instead of a null dereference.
    auto* summary = std::get_if<Summary>(&outcome);
    if (!summary) return fail("The installation ended without a summary.");
    return ContentOutcome(BatchInstalled{std::move(summary->text), queued_ids, std::nullopt});
  };
}

// Passes `true` for `check_only`, so the report goes out as `NorvaleUpdates` and not as the
// summary of a finished job.
ContentWork norvale_update_check_work(WorkInstance instance) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel,
             const game::ProgressSink& progress) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    VANTOR_TRY(auto report, run_norvale_update(data_dir, instance_id, true, cancel, progress));
    return ContentOutcome(NorvaleUpdates{std::move(report)});
  };
}

// The same call with `check_only` false, so the updates are applied. It does not build on an
// earlier check's result, which is why it takes only the instance.
ContentWork norvale_update_work(WorkInstance instance) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel,
             const game::ProgressSink& progress) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    VANTOR_TRY(auto report, run_norvale_update(data_dir, instance_id, false, cancel, progress));
    return ContentOutcome(Summary{std::move(report)});
  };
}

// Has no review step: it passes just the project id, and the installer chooses the release itself.
ContentWork norvale_install_work(WorkInstance instance, game::ContentKind kind,
                                 std::string project_id) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel,
             const game::ProgressSink& progress) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    VANTOR_TRY_VOID(run_norvale_install(data_dir, instance_id, kind, project_id, cancel, progress));
    return ContentOutcome(Summary{"Installed the latest compatible Norvale release."});
  };
}

// Installs the queue in order and ends in a normal outcome even when an entry fails, so that the
// projects already installed are still reported. Of three entries with the second failing,
// `project_ids` holds one id, the summary says "Installed 1 projects.", `failure` names the
// second, and the third is not tried.
ContentWork norvale_batch_install_work(WorkInstance instance, game::ContentKind kind,
                                       std::vector<QueuedNorvaleProject> entries) {
  return [=, data_dir = instance.data_dir, instance_id = instance.id](
             const SharedCancelFlag& cancel,
             const game::ProgressSink& progress) -> Result<ContentOutcome> {
    VANTOR_TRY_VOID(online_integration_gate(instance));
    BatchInstalled done;
    for (const auto& entry : entries) {
      // The number of finished projects doubles as this step's position: the third of five entries
      // starts at 2 of 5.
      auto step = game::with_event_subprogress(progress, "Projects", done.project_ids.size(),
                                               entries.size());
      auto installed =
          run_norvale_install(data_dir, instance_id, kind, entry.project_id, cancel, step);
      if (!installed) {
        // What was installed before stays installed; the rest of the queue waits.
        done.failure = entry.title + ": " + installed.error().full_text();
        break;
      }
      // Added only after success, since both the progress position and the final count are taken
      // from the size of this list.
      done.project_ids.push_back(entry.project_id);
    }
    done.summary = summary_count("Installed {} projects.", done.project_ids.size());
    return ContentOutcome(std::move(done));
  };
}

}  // namespace vantor::ui::content
