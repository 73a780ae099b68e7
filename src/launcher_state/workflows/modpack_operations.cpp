/*
 * Starts each pack operation in two halves: a `prepare_` function checks the launcher state on the
 * calling side, then a lambda does the slow work and returns its result as an event. The lambdas
 * capture copies and the shared backend, not the launcher state, so the state may change while
 * they run. The public starters put the outcome of the first half on the status line.
 * `state.packs` ties the steps together, since an update needs both the link of a release check
 * and the pack of a review.
 */
#include "launcher_state/workflows/modpack_operations.h"

#include <memory>
#include <utility>

#include "core/text.h"
#include "game/modpack/modrinth_packs.h"
#include "game/modpack/prepared_pack.h"
#include "launcher_state/instance_operation.h"
#include "launcher_state/workflows/instance_operations.h"
#include "launcher_state/workspace_model.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;
using game::modpack::PreparedPack;
using workflows::ModpackOperations;

namespace {

// Freezes the pack behind a shared pointer to const, so the page and a running update can hold the
// same one without copying it, and neither can alter what was reviewed.
SharedPreparedPack share(PreparedPack pack) {
  return std::make_shared<const PreparedPack>(std::move(pack));
}

// Copies the list on purpose: the callers then move `details`, with its own versions, into the
// event, so this has to run before that move.
std::vector<PackVersion> releases_of(const PackDetails& details) { return details.versions; }

Status prepare_search(LauncherState& state, PackCatalog catalog, std::string_view query,
                      uint32_t offset) {
  // Checked before anything starts, so refused text leads to no operation.
  if (!valid_pack_search_text(query)) return fail(std::string(kSearchTextRefused));
  // The query is copied into the lambda, because the caller's buffer may be gone when the worker
  // reads it.
  return start_instance_operation(
      state, "Search modpacks", std::nullopt, true, false,
      [ops = state.modpacks, catalog, text = std::string(query), offset](
          const CancelFlag& cancel, const game::ProgressSink&) -> Result<OperationEvent> {
        VANTOR_TRY(game::modpack::PackSearchPage page, ops->search(catalog, text, offset, cancel));
        // The offset comes from the returned page, not from the request.
        return OperationEvent{PackSearchResults{text, std::move(page.hits), page.offset,
                                                page.total_hits, catalog == PackCatalog::Ftb}};
      });
}

Status prepare_load(LauncherState& state, PackCatalog catalog, std::string project_id) {
  // If the operation cannot start, this returns early and the page keeps what it showed. The id is
  // copied into the lambda, as the page still needs it below.
  VANTOR_TRY_VOID(start_instance_operation(
      state, "Load modpack", std::nullopt, true, false,
      [ops = state.modpacks, catalog, id = project_id](
          const CancelFlag& cancel, const game::ProgressSink&) -> Result<OperationEvent> {
        VANTOR_TRY(PackDetails details, ops->read_pack(catalog, id, cancel));
        std::vector<PackVersion> releases = releases_of(details);
        return OperationEvent{
            PackLoaded{std::move(details), std::move(releases), catalog == PackCatalog::Ftb}};
      }));
  PackPageData& packs = state.packs;
  packs.ftb = catalog == PackCatalog::Ftb;
  packs.selected_pack_id = std::move(project_id);
  // Everything tied to the previous pack goes. With `release_check` and `prepared_pack` empty, an
  // update is refused until a new check and a new review have filled them.
  packs.details.reset();
  packs.releases.clear();
  packs.prepared_pack.reset();
  packs.release_check.reset();
  return {};
}

Status prepare_release_check(LauncherState& state, InstanceId id) {
  if (!find_instance(state.workspace, id)) return fail(std::string(kInstanceMissing));
  if (!state.game_service) return fail(std::string(kStorageUnavailable));
  VANTOR_TRY_VOID(start_instance_operation(
      state, "Check modpack releases", std::nullopt, true, false,
      [ops = state.modpacks, data_dir = state.game_service->data_dir(), id](
          const CancelFlag& cancel, const game::ProgressSink&) -> Result<OperationEvent> {
        // The link is read from disk first, so an instance without a readable link or with an
        // unsupported provider fails before any catalog request.
        VANTOR_TRY(PackUpdateLink link, ops->read_update_link(data_dir, id));
        PackCatalog catalog = PackCatalog::Modrinth;
        if (link.provider == InstanceProvider::Ftb)
          catalog = PackCatalog::Ftb;
        else if (link.provider != InstanceProvider::Modrinth)
          return fail(std::string(kNoSupportedCatalog));
        VANTOR_TRY(PackDetails details, ops->read_pack(catalog, link.project_id, cancel));
        std::vector<PackVersion> releases = releases_of(details);
        // Taken out first, because the braced list below is evaluated from left to right and moves
        // `link` before it gets to the provider.
        const InstanceProvider provider = link.provider;
        return OperationEvent{PackReleasesChecked{std::move(details), std::move(releases),
                                                  std::move(link), provider}};
      }));
  PackPageData& packs = state.packs;
  // Cleared only once the check has started. The selected id is emptied too, since the project is
  // known only after the worker has read the link.
  packs.release_check.reset();
  packs.details.reset();
  packs.selected_pack_id.clear();
  packs.releases.clear();
  packs.prepared_pack.reset();
  return {};
}

Status prepare_review(LauncherState& state, PackCatalog catalog, std::string project_id,
                      std::string version_id) {
  if (!state.game_service) return fail(std::string(kStorageUnavailable));
  const std::optional<PackUpdateLink>& link = state.packs.release_check;
  // A link on the page makes this the review of an update. With a link to instance 7, the
  // operation is registered for 7 and the worker also reads the changelog (FTB only) and the
  // installed files of 7; without a link it does neither.
  const std::optional<InstanceId> busy =
      link ? std::optional<InstanceId>(link->instance) : std::nullopt;
  // A review downloads and unpacks a whole release; closing a window must not cut it off.
  return start_instance_operation(
      state, "Prepare pack review", busy, true, true,
      [ops = state.modpacks, catalog, project = std::move(project_id),
       version = std::move(version_id), data_dir = state.game_service->data_dir(), linked = busy](
          const CancelFlag& cancel, const game::ProgressSink& progress) -> Result<OperationEvent> {
        // The one step that can fail the review; the two below only add to the pack.
        VANTOR_TRY(PreparedPack pack,
                   ops->prepare_release(catalog, project, version, data_dir, cancel, progress));
        // Only an update shows what changed; a failing changelog must not cost the review.
        if (linked && catalog == PackCatalog::Ftb)
          pack.changelog = ops->fetch_ftb_changelog(project, version, cancel).value_or("");
        // What the update would keep of the installed files; the review stands without it.
        if (linked)
          if (auto installed = ops->read_installed_files(pack, data_dir, *linked, cancel))
            pack.installed = std::move(*installed);
        // Shared last, as the pack is const from here on.
        return OperationEvent{PackPrepared{share(std::move(pack))}};
      });
}

// Needs no data directory, hence no storage check. It ends in the same event as a catalog review,
// so the page receives both kinds of pack alike.
Status prepare_archive_read(LauncherState& state, fs::path path) {
  return start_instance_operation(
      state, "Read instance archive", std::nullopt, true, true,
      [ops = state.modpacks, path = std::move(path)](
          const CancelFlag& cancel, const game::ProgressSink& progress) -> Result<OperationEvent> {
        VANTOR_TRY(PreparedPack pack, ops->read_pack_file(path, cancel, progress));
        return OperationEvent{PackPrepared{share(std::move(pack))}};
      });
}

Status prepare_update(LauncherState& state, InstanceId id,
                      const std::set<std::string>& optional_files) {
  VANTOR_TRY_VOID(check_file_operation_guards(state));
  const std::optional<PackUpdateLink>& link = state.packs.release_check;
  // The link must belong to this very instance: a check made for instance 3 does not allow an
  // update of instance 5.
  if (!link || link->instance != id) return fail(std::string(kOpenLinkedPack));
  const Instance* instance = find_instance(state.workspace, id);
  if (!instance) return fail(std::string(kInstanceMissing));
  if (instance->runtime.is_norvale()) return fail(std::string(kNorvaleCannotTakePack));
  // Holding its own pointer keeps this pack alive for the worker, even if the page drops or
  // replaces its pack meanwhile.
  const SharedPreparedPack pack = state.packs.prepared_pack;
  if (!pack) return fail(std::string(kReviewReleaseFirst));
  if (!state.game_service) return fail(std::string(kStorageUnavailable));
  return start_instance_operation(
      state, "Update modpack", id, true, true,
      [ops = state.modpacks, pack, data_dir = state.game_service->data_dir(), id,
       optional = optional_files](const CancelFlag& cancel,
                                  const game::ProgressSink& progress) -> Result<OperationEvent> {
        // A failure returns here, before an event exists, so new versions are reported only after
        // the update has succeeded.
        VANTOR_TRY_VOID(ops->update_pack(*pack, data_dir, id, optional, cancel, progress));
        PackUpdated updated;
        updated.id = id;
        // The versions are those of the reviewed pack; they are not read back from the instance.
        updated.version = pack->minecraft;
        updated.loader = pack->loader;
        updated.loader_version = pack->loader_version;
        // The files have changed: the new link is a courtesy for the page, the update stands
        // without it.
        if (auto relinked = ops->read_update_link(data_dir, id))
          updated.release_check = std::move(*relinked);
        return OperationEvent{std::move(updated)};
      });
}

}  // namespace

// The limit counts bytes, so a letter that takes two bytes in UTF-8 counts twice. Empty text
// passes.
bool valid_pack_search_text(std::string_view text) {
  if (text.size() > game::modpack::kMaxPackSearchTextBytes) return false;
  return !has_control_char(text);
}

Status start_modpack_search(LauncherState& state, PackCatalog catalog, std::string_view query,
                            uint32_t offset) {
  return set_status_message(state, prepare_search(state, catalog, query, offset));
}

Status start_load_modpack(LauncherState& state, PackCatalog catalog, std::string project_id) {
  return set_status_message(state, prepare_load(state, catalog, std::move(project_id)));
}

Status start_modpack_release_check(LauncherState& state, InstanceId id) {
  return set_status_message(state, prepare_release_check(state, id));
}

// Run it after a release check to review an update. After `start_load_modpack` it is a plain
// review, because loading clears the link.
Status start_pack_review(LauncherState& state, PackCatalog catalog, std::string project_id,
                         std::string version_id) {
  return set_status_message(
      state, prepare_review(state, catalog, std::move(project_id), std::move(version_id)));
}

Status start_read_instance_archive(LauncherState& state, fs::path path) {
  return set_status_message(state, prepare_archive_read(state, std::move(path)));
}

// The order is release check, review, update. A new check discards the reviewed pack, and loading
// another pack discards both it and the link, so either one sends the user back a step or more.
Status start_modpack_update(LauncherState& state, InstanceId id,
                            const std::set<std::string>& optional_files) {
  return set_status_message(state, prepare_update(state, id, optional_files));
}

}  // namespace vantor::launcher_state
