/*
 * Connects the modpack operations to the real catalogs and pack readers. A call that takes a
 * catalog picks the FTB or the Modrinth function by it, and those functions get a borrowed view of
 * the caller's cancel flag. Network options live in one process-wide slot behind a mutex and are
 * copied out for each call that needs them, so a change reaches the next call and not one already
 * under way. The reads of local files go without these options.
 */
#include "launcher_state/workflows/modpack_backend.h"

#include <memory>
#include <mutex>
#include <utility>

#include "game/ftb/api.h"
#include "game/ftb/version_preparation.h"
#include "game/modpack/modrinth_packs.h"
#include "game/modpack/selected_pack.h"
#include "game/modpack/update/pack_update.h"
#include "game/modpack/update/update_link.h"

namespace vantor::launcher_state::workflows {

namespace fs = std::filesystem;
using game::modpack::PreparedPack;

namespace {

std::mutex& options_mutex() {
  static std::mutex mutex;
  return mutex;
}
// The function takes no lock itself: hold `options_mutex()` for as long as the returned reference
// is in use.
std::optional<game::download::HttpTestOptions>& test_options() {
  static std::optional<game::download::HttpTestOptions> options;
  return options;
}
// Returns a copy made under the lock, so the request itself runs without holding it and a later
// change cannot alter the options halfway. An empty slot gives default-constructed options.
game::download::HttpTestOptions network_options() {
  std::lock_guard lock(options_mutex());
  return test_options().value_or(game::download::HttpTestOptions{});
}

// The worker owns the flag for longer than the work runs; the catalog calls take it shared
// without keeping it.
SharedCancelFlag linked_flag(const CancelFlag& cancel) {
  // The aliasing constructor with an empty owner gives a pointer that is set but not counted:
  // copies do not keep the flag alive, and dropping the last one deletes nothing. The caller's
  // flag must therefore outlive the call.
  return SharedCancelFlag(std::shared_ptr<void>(), const_cast<CancelFlag*>(&cancel));
}

// Has no fields. An object made before the network options change still picks up the new ones,
// because each call fetches them afresh.
class BuiltInModpackOperations final : public ModpackOperations {
 public:
  Result<game::modpack::PackSearchPage> search(PackCatalog catalog, std::string_view query,
                                               uint32_t offset, const CancelFlag& cancel) override {
    // Everything that is not `Ftb` goes to Modrinth, here and in the two other calls that choose
    // by catalog. A new enumerator would land there silently.
    if (catalog == PackCatalog::Ftb)
      return game::ftb::search_ftb_packs(query, offset, linked_flag(cancel), network_options());
    return game::modpack::search_modrinth_modpacks(query, offset, linked_flag(cancel),
                                                   network_options());
  }
  Result<PackDetails> read_pack(PackCatalog catalog, std::string_view project_id,
                                const CancelFlag& cancel) override {
    if (catalog == PackCatalog::Ftb)
      return game::ftb::read_ftb_pack(project_id, linked_flag(cancel), network_options());
    return game::modpack::read_modrinth_modpack_metadata(project_id, linked_flag(cancel),
                                                         network_options());
  }
  Result<PackUpdateLink> read_update_link(const fs::path& data_dir, InstanceId id) override {
    return game::modpack::read_pack_update_link(data_dir, id);
  }
  Result<std::map<std::string, game::modpack::InstalledPackFile>> read_installed_files(
      const PreparedPack& release, const fs::path& data_dir, InstanceId id,
      const CancelFlag& cancel) override {
    return game::modpack::read_installed_pack_files(release, data_dir, id, cancel);
  }
  Result<PreparedPack> prepare_release(PackCatalog catalog, std::string_view project_id,
                                       std::string_view version_id, const fs::path& data_dir,
                                       const CancelFlag& cancel,
                                       const game::ProgressSink& progress) override {
    // Only the FTB preparation is given the data directory; the Modrinth one works without it.
    if (catalog == PackCatalog::Ftb)
      return game::ftb::prepare_ftb_version(project_id, version_id, linked_flag(cancel), progress,
                                            data_dir, network_options());
    return game::modpack::prepare_modrinth_pack_release(project_id, version_id, linked_flag(cancel),
                                                        progress, network_options());
  }
  Result<std::string> fetch_ftb_changelog(std::string_view project_id, std::string_view version_id,
                                          const CancelFlag& cancel) override {
    return game::ftb::fetch_ftb_changelog(project_id, version_id, linked_flag(cancel),
                                          network_options());
  }
  Result<PreparedPack> read_pack_file(const fs::path& path, const CancelFlag& cancel,
                                      const game::ProgressSink& progress) override {
    return game::modpack::inspect_selected_modpack(path, linked_flag(cancel), progress);
  }
  Status update_pack(const PreparedPack& release, const fs::path& data_dir, InstanceId id,
                     const std::set<std::string>& optional_files, const CancelFlag& cancel,
                     const game::ProgressSink& progress) override {
    // The network options travel inside the update options here; the other fields keep their
    // defaults.
    game::modpack::PackUpdateOptions options;
    options.test = network_options();
    return game::modpack::run_modpack_update(release, data_dir, id, optional_files,
                                             linked_flag(cancel), progress, options);
  }
};

}  // namespace

std::shared_ptr<ModpackOperations> default_modpack_operations() {
  return std::make_shared<BuiltInModpackOperations>();
}

void set_modpack_network_test_options(std::optional<game::download::HttpTestOptions> options) {
  // Replaces the whole slot; `nullopt` brings the default options back.
  std::lock_guard lock(options_mutex());
  test_options() = std::move(options);
}

}  // namespace vantor::launcher_state::workflows
