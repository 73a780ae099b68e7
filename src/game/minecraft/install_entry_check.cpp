// The offline check lives apart from the installing doors: a program that only checks links
// without the network code.
#include "game/minecraft/install_check.h"
#include "game/minecraft/install_entry.h"
#include "game/minecraft/overlay_check.h"

namespace vantor::game::minecraft {

using launcher_state::Loader;

Result<GameInstallation> ensure_game_installed(const std::filesystem::path& data_dir,
                                               const launcher_state::Instance& instance) {
  VANTOR_TRY(GameInstallation base,
             check_vanilla_installation(data_dir, instance.id, instance.version));
  if (instance.loader == Loader::Vanilla) return base;
  VANTOR_TRY(const std::string build, installation_build_name(instance));
  return check_loader_overlay(data_dir, instance.id, base, build);
}

}  // namespace vantor::game::minecraft
