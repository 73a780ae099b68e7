/*
 * Runs an install plan from first refusal to final report. Each plan item that passes its checks
 * becomes a StagedContent, the record that staging, commit and the later bookkeeping all work
 * from. One PlanChecks is carried through the item loop, so duplicates and total size are judged
 * across the whole plan. Moving files into the content folders is left to commit_install; when
 * that fails, roll_back_install undoes it from the same journal. Identity, icon and listing work
 * follows only a successful commit, and its outcome is not reported to the caller.
 */
#include "game/content_install/install_execute.h"

#include <set>

#include "core/ascii.h"
#include "game/content/listing.h"
#include "game/content_discovery/identity_cache.h"
#include "game/content_install/entry_matching.h"
#include "game/content_install/install_journal.h"
#include "game/content_install/instance_gate.h"
#include "game/content_install/lock.h"
#include "game/content_install/storage.h"
#include "game/download/pool.h"
#include "game/modrinth/rules.h"

namespace vantor::game::content_install {

namespace {

using std::filesystem::path;

constexpr std::string_view kCheckingLabel = "Checking content destination and managed provenance";
constexpr std::string_view kDownloadingLabel = "Downloading content files";
constexpr std::string_view kCommittingLabel = "Committing verified content and managed index";
constexpr std::string_view kCompleteLabel = "Content installation complete";

// Used to confirm that the plan's copy of a file still equals one listed by its version; a
// difference in name, address, size or hashes refuses the item.
bool same_file(const modrinth::VersionFile& a, const modrinth::VersionFile& b) {
  return a.filename == b.filename && a.url == b.url && a.size == b.size && a.hashes == b.hashes;
}

// Carries state from one check_item call to the next, so a plan needs one fresh instance. Both
// sets are keyed by kind as well, so the same file name may appear once under each of two kinds.
struct PlanChecks {
  std::set<std::pair<ContentKind, std::string>> projects;
  std::set<std::pair<ContentKind, std::string>> file_names;
  uint64_t total = 0;
};

// The per-item checks under the lock; the item's unit of work when they pass.
Result<StagedContent> check_item(const path& storage, const ContentIndex& index,
                                 const ContentInstallPlan& plan, size_t position,
                                 const path& staging_dir, PlanChecks& checks) {
  const ContentPlanItem& item = plan.items[position];
  const modrinth::Project& project = item.project;
  const modrinth::Version& version = item.version;
  if (project.id != version.project_id)
    return fail("Installation project/version identity mismatch");
  if (!modrinth::supports_client_side(project)) return fail("Project is explicitly server-only");
  VANTOR_TRY_VOID(check_managed_id(project.id));
  VANTOR_TRY_VOID(check_managed_id(version.id));
  auto kind = parse_dependency_project_type(project.project_type);
  if (!kind || *kind != item.kind) return fail("Installation project type mismatch");
  if (!modrinth::version_fits_instance(version, plan.profile, item.kind))
    return fail("Installation version is no longer compatible with this profile");
  if (std::none_of(version.files.begin(), version.files.end(),
                   [&](const modrinth::VersionFile& f) { return same_file(f, item.file); }))
    return fail("Planned file is not part of the selected version");
  VANTOR_TRY_VOID(check_content_file_rules(item.file, item.kind));
  if (!checks.projects.emplace(item.kind, project.id).second)
    return fail("Installation plan contains duplicate projects");
  if (!checks.file_names.emplace(item.kind, item.file.filename).second)
    return fail("Installation plan contains duplicate filenames");
  // The overflow test has to come before the limit test: a wrapped sum would be small, as 2^64 - 1
  // plus 1 gives 0, and would pass the limit.
  if (__builtin_add_overflow(checks.total, item.file.size, &checks.total))
    return fail("Download size overflow");
  if (checks.total > kMaxPlanBytes) return fail("Installation exceeds its total size limit");

  StagedContent staged;
  staged.item = item;
  // Named by plan position rather than by file name, so two items of different kinds that share a
  // file name still get separate staged files.
  staged.staged_path = staging_dir / fmt::format("{}{}", kArtifactPrefix, position);
  std::optional<ManagedFileLocation> found;
  if (const InstalledContent* replaced = find_entry_by_project(index, item.kind, project.id)) {
    // Set even when the recorded file is gone from disk. In that case located_file stays unset and
    // the destination is chosen below as if no managed file existed.
    staged.replaces_entry = true;
    staged.recorded_sha512 = replaced->sha512;
    VANTOR_TRY(found, locate_managed_file(storage, *replaced));
    if (found) {
      // The file must still hash to what the index recorded; otherwise it was edited after
      // installation, and replacing it would lose those edits.
      VANTOR_TRY(std::string current, hash_managed_file(found->path));
      if (!ascii_iequals(current, replaced->sha512))
        return fail(format_context("Managed file {} has been modified; refusing to replace it",
                                   found->path));
      staged.located_file = found->path;
    }
  }
  VANTOR_TRY(std::optional<path> folder, content_directory(storage, item.kind, true));
  if (!folder) return fail("Create content directory");
  const path active = *folder / item.file.filename;
  const path disabled = *folder / (item.file.filename + std::string(content::kDisabledSuffix));
  VANTOR_TRY(bool active_exists, regular_file_exists(active));
  VANTOR_TRY(bool disabled_exists, regular_file_exists(disabled));
  if (active_exists && disabled_exists)
    return fail(fmt::format("Enabled and disabled copies collide for {}", item.file.filename));
  // Keeps the user's enabled or disabled choice, except that a dependency always goes to the
  // active name. A managed file that is disabled stays disabled after an update. With no managed
  // file on disk, an existing disabled copy sends a non-dependency to the disabled name, and an
  // empty slot gives the active name.
  const bool found_active = !found || found->enabled;
  const bool to_active =
      (!found && disabled_exists) ? item.is_dependency : (item.is_dependency || found_active);
  staged.destination = to_active ? active : disabled;
  staged.enabled = to_active;
  const path& other = to_active ? disabled : active;
  const bool other_exists = to_active ? disabled_exists : active_exists;
  // A file under the opposite name is acceptable only when it is the managed file being replaced.
  // So a dependency may take over from its own disabled copy, but a disabled file that is not its
  // located managed file stops the install.
  if (other_exists && (!found || found->path != other))
    return fail("Content destination conflicts with another enabled/disabled file");
  if (find_filename_owner_other_than(index, item.kind, item.file.filename, project.id))
    return fail("Content filename belongs to a different managed project");
  return staged;
}

// Best effort: the fetched icons by item position; nothing at all when one fetch fails.
std::map<size_t, std::string> fetch_icons(const download::DownloadClient& client,
                                          const std::vector<StagedContent>& staged,
                                          const InstallOptions& options) {
  std::vector<std::pair<size_t, std::string>> wanted;
  for (size_t i = 0; i < staged.size(); ++i)
    if (staged[i].item.project.icon_url) wanted.emplace_back(i, *staged[i].item.project.icon_url);
  std::map<size_t, std::string> icons;
  if (wanted.empty()) return icons;
  // Each task carries its item's position with the address, because items without an icon are left
  // out and pool indexes no longer match staged indexes.
  auto fetched = download::run_download_pool(
      std::span<const std::pair<size_t, std::string>>(wanted), kIconWorkers, client.cancel,
      [&](size_t, const std::pair<size_t, std::string>& want,
          const CancelFlag& cancel) -> Result<std::optional<std::string>> {
        return fetch_icon_unless_cancelled(cancel, want.second, options.icon_test);
      });
  if (!fetched) return icons;
  // Results follow the order of wanted: if only items 0 and 2 have icons, result 1 is stored under
  // position 2. An empty result adds no entry.
  for (size_t i = 0; i < wanted.size(); ++i)
    if ((*fetched)[i]) icons.emplace(wanted[i].first, std::move(*(*fetched)[i]));
  return icons;
}

// Expects the index as commit_install left it, since the entries of the new files are looked up
// there. Identities are recorded before icons are fetched, so a slow or failed fetch does not hold
// them back.
void record_placed_content(const download::DownloadClient& client, const path& data_dir,
                           uint64_t instance_id, const ContentIndex& index,
                           const std::vector<StagedContent>& staged,
                           const InstallOptions& options) {
  std::vector<std::pair<InstalledContent, uint64_t>> entries;
  for (const auto& item : staged)
    if (auto match = find_entry_for_install_item(
            index.entries,
            InstallItemKey{item.item.kind, item.item.file.filename, item.item.file.size}))
      entries.push_back(std::move(*match));
  record_entry_identities(data_dir, entries);

  const std::map<size_t, std::string> icons = fetch_icons(client, staged, options);
  for (ContentKind kind : kAllContentKinds) {
    const std::vector<StagedDigest> digests = staged_file_digests(staged, kind);
    // Kinds without staged digests are neither scanned nor listed again.
    if (digests.empty()) continue;
    std::vector<content::InstalledFile> placed;
    std::map<std::string, std::string> artwork;
    for (const auto& digest : digests)
      placed.push_back({digest.file_name, digest.sha512, digest.size});
    // Artwork is keyed by the name at the destination, which carries the disabled suffix when the
    // item was placed disabled, not by the plan's file name.
    for (const auto& [position, icon] : icons)
      if (staged[position].item.kind == kind)
        artwork.emplace(lossy_utf8(staged[position].destination.filename().native()), icon);
    (void)content::scan_content_directory(data_dir, instance_id, kind, placed, artwork);
    (void)content::list_instance_content(data_dir, instance_id, kind);
  }
}

}  // namespace

void record_entry_identities(const path& data_dir,
                             const std::vector<std::pair<InstalledContent, uint64_t>>& entries) {
  // Values are passed by position, so their order must stay in step with the Identity declaration.
  std::vector<content_discovery::Identity> identities;
  identities.reserve(entries.size());
  for (const auto& [entry, size] : entries)
    identities.push_back(content_discovery::Identity{
        entry.project_id, entry.version_id, entry.title, entry.version_number, entry.date_published,
        entry.kind, entry.sha512, size, entry.download_url});
  content_discovery::record_known_identities(data_dir, identities);
}

Result<InstallReport> execute_install_plan(const download::DownloadClient& client,
                                           const path& data_dir, uint64_t instance_id,
                                           const ContentInstallPlan& plan,
                                           const ProgressSink& progress,
                                           const InstallOptions& options) {
  // Everything down to the companion kind checks runs before the lock is taken and the staging
  // directory is created, so a plan refused here leaves no staging behind.
  VANTOR_TRY(bool companion, check_instance_provider(data_dir, instance_id));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  if (plan.instance_id != instance_id)
    return fail("Installation plan belongs to a different instance");
  if (plan.items.empty() || plan.items.size() > kMaxPlanItems)
    return fail("Installation plan is empty or exceeds its item limit");
  VANTOR_TRY_VOID(check_companion_version(companion, plan.profile.game_version));
  for (const auto& item : plan.items) VANTOR_TRY_VOID(check_companion_kind(companion, item.kind));

  VANTOR_TRY(std::optional<path> storage, locate_content_storage(data_dir, instance_id, true));
  if (!storage) return fail("Create instance storage");
  VANTOR_TRY(ContentLock lock, ContentLock::acquire(*storage, ContentLockForm::Installer));
  VANTOR_TRY(ContentIndex index, read_content_index(*storage));
  // commit_install replaces index with the new one on success, so the state read before the
  // download is copied here for it to compare against.
  const ContentIndex snapshot = index;
  // Created inside the instance storage and declared after the lock, so it is destroyed first,
  // while the lock is still held.
  VANTOR_TRY(platform::TempDir staging_dir, platform::TempDir::create(*storage, kStagingDirPrefix));

  std::vector<StagedContent> work;
  PlanChecks checks;
  const uint64_t count = plan.items.size();
  for (size_t i = 0; i < plan.items.size(); ++i) {
    // Counts items already checked: a plan of three reports 0, 1 and 2 of 3 here, and the full
    // count first appears with the committing stage.
    send_progress(progress,
                  set_event_detail(progress_stage_event(std::string(kCheckingLabel), i, count),
                                   plan.items[i].file.filename));
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    VANTOR_TRY(StagedContent staged,
               check_item(*storage, index, plan, i, staging_dir.path(), checks));
    work.push_back(std::move(staged));
  }

  TransferGroup group = begin_transfer_group(std::string(kDownloadingLabel),
                                             staging_transfer_entries(work), progress);
  const size_t concurrency =
      options.concurrency.value_or(download::configured_download_concurrency());
  auto staged = stage_content_files(client, group, work, concurrency);
  if (!staged) {
    // The group is told whether the stop came from a cancel or from a real failure; a client
    // without a cancel flag counts as a failure.
    stop_transfer_group(group, client.cancel && client.cancel->is_cancelled());
    return std::unexpected(std::move(staged.error()));
  }
  const ProgressSink final_rows = transfer_group_snapshot(group);
  // Last point where a cancel ends the install. Afterwards the flag reaches only the icon fetches,
  // so a late cancel can cost artwork but not the committed files.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));

  send_progress(final_rows, progress_stage_event(std::string(kCommittingLabel), count, count));
  // Owned here rather than inside commit_install, so the steps it had completed are still known
  // when it returns an error.
  InstallJournal journal;
  InstallReport report;
  Status committed =
      commit_install(*storage, snapshot, *staged, staging_dir.path(), journal, index, report);
  if (!committed) {
    // The staging directory holds the backups, so it is removed only once every step has been
    // walked back. The commit's own error is then returned with added context.
    Status undone = roll_back_install(journal);
    if (undone) remove_journaled_folder(staging_dir.path());
    if (undone)
      return std::unexpected(
          std::move(committed.error())
              .context("Content installation rolled back; original files were kept"));
    // Keeps the directory from being cleaned up on return, because it may hold the only copies of
    // the replaced files. Both errors and the kept path go into the message, and the Rollback kind
    // sets this apart from a failure that was undone.
    const RollbackFailure failure{staging_dir.keep(), undone.error().full_text()};
    ErrorChain error = ErrorChain::of_kind(
        ErrorKind::Rollback,
        fmt::format("Installation failed: {}. Rollback also failed: {}. Original backups are "
                    "preserved in {}",
                    committed.error().full_text(), failure.error, display_path(failure.path)));
    return std::unexpected(std::move(error).context(rollback_failure_context(failure)));
  }

  // From here the replaced files cannot be brought back. The journal is deleted after the other
  // contents, so if removal is interrupted, recover_interrupted_installs can still compare a
  // recorded index digest with the index in place instead of guessing from leftover backups.
  remove_journaled_folder(staging_dir.path());
  record_placed_content(client, data_dir, instance_id, index, *staged, options);
  send_progress(progress, progress_count_event(std::string(kCompleteLabel), count, count));
  report.warnings = plan.warnings;
  return report;
}

}  // namespace vantor::game::content_install
