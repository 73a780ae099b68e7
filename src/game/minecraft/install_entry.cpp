#include "game/minecraft/install_entry.h"

#include "game/minecraft/install_check.h"

namespace vantor::game::minecraft {

namespace {
// Loader overlays are installed and checked by their own module, which this build lacks.
ErrorChain loader_not_available(const launcher_state::Instance& instance) {
  return ErrorChain(fmt::format("{} installations are not available in this build",
                                launcher_state::loader_name(instance.loader)));
}
}  // namespace

Result<GameInstallation> ensure_game_installed(const std::filesystem::path& data_dir,
                                               const launcher_state::Instance& instance) {
  VANTOR_TRY(GameInstallation base,
             check_vanilla_installation(data_dir, instance.id, instance.version));
  if (instance.loader == launcher_state::Loader::Vanilla) return base;
  VANTOR_TRY(const std::string build, installation_build_name(instance));
  (void)build;
  return fail(loader_not_available(instance));
}

Result<GameInstallation> install_game(const download::DownloadClient& client,
                                      const std::filesystem::path& data_dir,
                                      const launcher_state::Instance& instance,
                                      const GameInstallation& release_installation,
                                      std::string_view java_executable, const ProgressSink& sink) {
  (void)client;
  (void)data_dir;
  (void)java_executable;
  (void)sink;
  if (instance.loader == launcher_state::Loader::Vanilla) return release_installation;
  return fail(loader_not_available(instance));
}

}  // namespace vantor::game::minecraft
