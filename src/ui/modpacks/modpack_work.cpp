/*
 * Turns requests from the modpacks page into jobs for the instance-operation worker. Each start
 * function makes its checks at once and reports a refusal through the returned Status, then hands
 * over a lambda that owns its inputs and returns the event carrying the result. The catalog
 * functions refuse the FTB provider before anything is started. The network options sit behind a
 * mutex and are read when an operation is started, not when its lambda runs.
 */
#include "ui/modpacks/modpack_work.h"

#include <memory>
#include <mutex>

#include "core/text.h"
#include "game/modpack/modrinth_packs.h"
#include "game/modpack/selected_pack.h"
#include "launcher_state/instance_operation.h"
#include "launcher_state/workflows/instance_operations.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;

namespace {

std::mutex& options_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<game::download::HttpTestOptions>& test_options() {
  static std::optional<game::download::HttpTestOptions> options;
  return options;
}
// Returns a copy, so an operation that has started keeps its options even if they are replaced
// meanwhile. With none set, the defaults apply.
game::download::HttpTestOptions network_options() {
  std::lock_guard lock(options_mutex());
  return test_options().value_or(game::download::HttpTestOptions{});
}

// The worker owns the flag for longer than the work runs; the catalog calls take it shared
// without keeping it.
SharedCancelFlag linked_flag(const CancelFlag& cancel) {
  // Built with an empty owner, the pointer is not null, yet nothing is counted or deleted through
  // it. A copy kept after the operation's flag is gone would dangle.
  return SharedCancelFlag(std::shared_ptr<void>(), const_cast<CancelFlag*>(&cancel));
}

Status refuse_ftb(PackProvider provider) {
  if (provider == PackProvider::Ftb) return fail(std::string(kFtbUnavailable));
  return {};
}

// Moves the pack into one shared constant object, so passing the event on copies a pointer and no
// holder can change what the others see.
ls::SharedPreparedPack share(game::modpack::PreparedPack pack) {
  return std::make_shared<const game::modpack::PreparedPack>(std::move(pack));
}

}  // namespace

void set_modpack_network_test_options(std::optional<game::download::HttpTestOptions> options) {
  std::lock_guard lock(options_mutex());
  test_options() = std::move(options);
}

bool valid_pack_search_text(std::string_view text) {
  // size() counts bytes, not characters, so in UTF-8 a text with accented letters reaches the
  // limit sooner.
  if (text.size() > game::modpack::kMaxPackSearchTextBytes) return false;
  return !has_control_char(text);
}

Status start_modpack_search(ls::LauncherState& state, PackProvider provider,
                            std::string_view query, uint32_t offset) {
  // The text is checked before the provider, so a bad text is the reason reported even when FTB is
  // chosen.
  if (!valid_pack_search_text(query)) return fail(std::string(kSearchTextRefused));
  VANTOR_TRY_VOID(refuse_ftb(provider));
  // `query` is only a view, so the lambda takes its own string; the caller's text may be gone by
  // the time the worker runs.
  return ls::start_instance_operation(
      state, "Search modpacks", std::nullopt, true, false,
      [text = std::string(query), offset, options = network_options()](
          const CancelFlag& cancel, const game::ProgressSink&) -> Result<ls::OperationEvent> {
        VANTOR_TRY(game::modpack::PackSearchPage page,
                   game::modpack::search_modrinth_modpacks(text, offset, linked_flag(cancel),
                                                           options));
        // The searched text and the offset go back with the hits, so the receiver can tell which
        // request they answer.
        return ls::OperationEvent{ls::PackSearchResults{text, std::move(page.hits), page.offset,
                                                        page.total_hits, false}};
      });
}

Status start_load_modpack(ls::LauncherState& state, PackProvider provider,
                          std::string project_id) {
  VANTOR_TRY_VOID(refuse_ftb(provider));
  return ls::start_instance_operation(
      state, "Load modpack", std::nullopt, true, false,
      [id = std::move(project_id), options = network_options()](
          const CancelFlag& cancel, const game::ProgressSink&) -> Result<ls::OperationEvent> {
        VANTOR_TRY(ls::PackDetails details, game::modpack::read_modrinth_modpack_metadata(
                                                id, linked_flag(cancel), options));
        // Copied before `details` is moved into the event; after the move its list could not be
        // relied on.
        std::vector<ls::PackVersion> releases = details.versions;
        return ls::OperationEvent{ls::PackLoaded{std::move(details), std::move(releases), false}};
      });
}

Status start_pack_review(ls::LauncherState& state, PackProvider provider, std::string project_id,
                         std::string version_id) {
  // Missing storage is refused before the provider is looked at, and before any download begins.
  if (!state.game_service) return fail(std::string(ls::kStorageUnavailable));
  VANTOR_TRY_VOID(refuse_ftb(provider));
  // A review downloads and unpacks a whole release; closing a window must not cut it off.
  return ls::start_instance_operation(
      state, "Prepare pack review", std::nullopt, true, true,
      [project = std::move(project_id), version = std::move(version_id),
       options = network_options()](const CancelFlag& cancel, const game::ProgressSink& progress)
          -> Result<ls::OperationEvent> {
        VANTOR_TRY(game::modpack::PreparedPack pack,
                   game::modpack::prepare_modrinth_pack_release(project, version,
                                                                linked_flag(cancel), progress,
                                                                options));
        return ls::OperationEvent{ls::PackPrepared{share(std::move(pack))}};
      });
}

// Works on a local file, so it takes neither a provider nor network options. The path is not
// checked here: a file that cannot be read shows up only as a failure of the running operation,
// not in this Status.
Status start_read_instance_archive(ls::LauncherState& state, std::filesystem::path path) {
  return ls::start_instance_operation(
      state, "Read instance archive", std::nullopt, true, true,
      [path = std::move(path)](const CancelFlag& cancel,
                               const game::ProgressSink& progress) -> Result<ls::OperationEvent> {
        VANTOR_TRY(game::modpack::PreparedPack pack,
                   game::modpack::inspect_selected_modpack(path, linked_flag(cancel), progress));
        // The same event as for a catalog release, so the review receives both kinds of pack in
        // one way.
        return ls::OperationEvent{ls::PackPrepared{share(std::move(pack))}};
      });
}

}  // namespace vantor::ui::modpacks
