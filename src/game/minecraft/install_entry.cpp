/*
 * Offers the loader builds published for a release and puts a chosen one over an installed
 * release. install_game asks load_loader_catalogue first, then obtains a profile from the Fabric
 * or Forge code, and hands it with the release's installation to install_loader_overlay, whose
 * result it returns. No state is kept between calls, and the first step that fails ends the
 * installation with its error.
 */
#include "game/minecraft/install_entry.h"

#include <algorithm>

#include "game/loaders/fabric.h"
#include "game/loaders/forge/catalogue.h"
#include "game/loaders/forge/install.h"
#include "game/minecraft/install_check.h"
#include "game/minecraft/loader_overlay.h"
#include "game/minecraft/overlay_check.h"
#include "launcher_state/store/paths.h"

namespace vantor::game::minecraft {

using launcher_state::Loader;

Result<std::vector<LoaderBuild>> load_loader_catalogue(const download::DownloadClient& client,
                                                       const std::filesystem::path& data_dir,
                                                       Loader loader, std::string_view release_id,
                                                       const loaders::LoaderServices& services) {
  // Checked ahead of the switch, so an unusable release id is refused for vanilla too.
  VANTOR_TRY_VOID(launcher_state::validate_path_component(release_id));
  switch (loader) {
    case Loader::Vanilla:
      return std::vector<LoaderBuild>{};
    case Loader::Fabric:
      return loaders::load_fabric_catalogue(client, data_dir, release_id, services);
    case Loader::Forge:
    case Loader::NeoForge:
      return loaders::forge::load_forge_catalogue(client, data_dir, loader, release_id, services);
  }
  // Reached only when the value matches none of the cases above.
  return fail("Unknown mod loader");
}

Result<GameInstallation> install_game(const download::DownloadClient& client,
                                      const std::filesystem::path& data_dir,
                                      const launcher_state::Instance& instance,
                                      const GameInstallation& release_installation,
                                      std::string_view java_executable, const ProgressSink& sink,
                                      const loaders::LoaderServices& services) {
  // Has to come before the catalogue lookup: vanilla's list is empty, so no loader version could
  // be found in it and the instance would be refused.
  if (instance.loader == Loader::Vanilla) return release_installation;
  VANTOR_TRY_VOID(launcher_state::validate_path_component(instance.version));
  VANTOR_TRY(const std::vector<LoaderBuild> builds,
             load_loader_catalogue(client, data_dir, instance.loader, instance.version, services));
  const bool published =
      std::any_of(builds.begin(), builds.end(),
                  [&](const LoaderBuild& b) { return b.version == instance.loader_version; });
  if (!published) {
    return fail(fmt::format("{} {} is not published for Minecraft {}",
                            launcher_state::loader_name(instance.loader), instance.loader_version,
                            instance.version));
  }
  records::JsonValue profile;
  // Two branches are enough: vanilla has returned, and a value outside the enumeration has already
  // failed in load_loader_catalogue.
  if (instance.loader == Loader::Fabric) {
    VANTOR_TRY(profile, loaders::load_fabric_profile(client, data_dir, instance.version,
                                                     instance.loader_version, sink, services));
  } else {
    VANTOR_TRY(profile, loaders::forge::install_forge_family(
                            client, data_dir, instance, release_installation.version,
                            std::filesystem::path(java_executable), sink, services));
  }
  // ensure_game_installed derives the build name with the same function, so the later offline
  // check looks for the overlay under the name given here.
  VANTOR_TRY(const std::string build, installation_build_name(instance));
  return install_loader_overlay(client, data_dir, instance.id, release_installation, profile,
                                build, sink);
}

}  // namespace vantor::game::minecraft
