#pragma once

// What the modpack operations call on the worker: the catalogs, the pack readers and the
// update, behind one interface so that tests can script every answer. Nothing here touches the
// launcher state.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/modpack/prepared_pack.h"
#include "game/modpack/records.h"
#include "game/transfers.h"
#include "launcher_state/store/pack_records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// The catalog the pack page browses; not the provider a link records.
enum class PackCatalog : uint8_t { Modrinth = 0, Ftb = 1 };

}  // namespace vantor::launcher_state

namespace vantor::launcher_state::workflows {

// What the modpack operations call on the worker. Every call gets the operation's flag and
// honours it; none touches the launcher state.
class ModpackOperations {
 public:
  virtual ~ModpackOperations() = default;

  virtual Result<game::modpack::PackSearchPage> search(PackCatalog catalog, std::string_view query,
                                                       uint32_t offset,
                                                       const CancelFlag& cancel) = 0;
  virtual Result<PackDetails> read_pack(PackCatalog catalog, std::string_view project_id,
                                        const CancelFlag& cancel) = 0;
  // Reads local files only.
  virtual Result<PackUpdateLink> read_update_link(const std::filesystem::path& data_dir,
                                                  InstanceId id) = 0;
  virtual Result<game::modpack::PreparedPack> prepare_release(
      PackCatalog catalog, std::string_view project_id, std::string_view version_id,
      const std::filesystem::path& data_dir, const CancelFlag& cancel,
      const game::ProgressSink& progress) = 0;
  virtual Result<std::string> fetch_ftb_changelog(std::string_view project_id,
                                                  std::string_view version_id,
                                                  const CancelFlag& cancel) = 0;
  virtual Result<game::modpack::PreparedPack> read_pack_file(
      const std::filesystem::path& path, const CancelFlag& cancel,
      const game::ProgressSink& progress) = 0;
  // Reads local files only. None where the review goes without it.
  virtual Result<std::map<std::string, game::modpack::InstalledPackFile>> read_installed_files(
      const game::modpack::PreparedPack&, const std::filesystem::path&, InstanceId,
      const CancelFlag&) {
    return fail("Installed pack files are not read here");
  }
  virtual Status update_pack(const game::modpack::PreparedPack& release,
                             const std::filesystem::path& data_dir, InstanceId id,
                             const std::set<std::string>& optional_files, const CancelFlag& cancel,
                             const game::ProgressSink& progress) = 0;
};

// The catalogs, the pack readers and the update of this build.
std::shared_ptr<ModpackOperations> default_modpack_operations();

// TEST ONLY: where the built-in operations' requests go. Nothing in the launcher sets it.
void set_modpack_network_test_options(std::optional<game::download::HttpTestOptions> options);

}  // namespace vantor::launcher_state::workflows
