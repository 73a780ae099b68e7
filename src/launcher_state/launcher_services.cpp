#include "launcher_state/launcher_services.h"

#include "account_state/account_state.h"
#include "game/modpack/instance_provider.h"
#include "game/norvale/build_check.h"
#include "game/norvale/instance_record.h"
#include "game/service/game_service.h"
#include "game/service/norvale_launcher.h"
#include "launcher_state/store/network_preferences.h"

namespace vantor::game::service {

Result<minecraft::AuthAgentFiles> LumwingLaunchSessions::ensure_authlib_injector(
    const download::DownloadClient& client, const fs::path& data_dir, const ProgressSink& sink) {
  return accounts::ensure_authlib_injector(env_, client, data_dir, sink, artifact_);
}

Result<LaunchSession> LumwingLaunchSessions::refresh_account_session(
    const accounts::SharedAccountSession& account) {
  if (!account) return fail(std::string(accounts::kLaunchSessionUnavailable));
  return accounts::refresh_account_session(env_, account);
}

launcher_state::LauncherServices launcher_services(LauncherServiceOptions options) {
  GameServiceOptions game;
  game.http_test = options.account_env.http_test;
  game.sessions = std::make_shared<LumwingLaunchSessions>(options.account_env, options.agent);
  // The companion road reaches the same test hosts as the game's requests.
  norvale::NorvaleLaunchSetup companion;
  companion.test = options.account_env.http_test;
  game.norvale = norvale_companion(std::move(companion));

  launcher_state::LauncherServices services;
  services.network = launcher_state::process_network_settings();
  services.game_backend = std::make_shared<GameBackend>(std::move(game));
  services.account = std::make_unique<account_state::LumwingAccountState>(options.account_env);
  services.norvale = norvale::trusted_norvale_builds();
  // The Modrinth gate and the content pages ask the companion module whether an instance
  // runs a companion build.
  modpack::set_companion_build_probe([](const fs::path& data_dir, uint64_t id) -> Result<bool> {
    return norvale::is_norvale_instance(data_dir, id);
  });
  services.credentials = std::move(options.credentials);
  return services;
}

}  // namespace vantor::game::service
