/*
 * Assembles the services of a real run from one set of options. The account environment goes to
 * both the launch sessions and the account state, and its http_test part to the game and companion
 * requests, so that they all work against the same hosts. During a launch, LumwingLaunchSessions
 * passes the game service's calls on to the account code with the environment it keeps.
 */
#include "launcher_state/launcher_services.h"

#include "account_state/account_state.h"
#include "game/modpack/instance_provider.h"
#include "game/norvale/build_check.h"
#include "game/norvale/instance_record.h"
#include "game/service/game_service.h"
#include "game/service/norvale_launcher.h"
#include "launcher_state/store/network_preferences.h"

namespace vantor::launcher_state {

Result<game::minecraft::AuthAgentFiles> LumwingLaunchSessions::ensure_authlib_injector(
    const game::download::DownloadClient& client, const fs::path& data_dir,
    const game::ProgressSink& sink) {
  return game::accounts::ensure_authlib_injector(env_, client, data_dir, sink, artifact_);
}

Result<game::service::LaunchSession> LumwingLaunchSessions::refresh_account_session(
    const game::accounts::SharedAccountSession& account) {
  // A missing account is answered here, so the account code is called only with a session.
  if (!account) return fail(std::string(game::accounts::kLaunchSessionUnavailable));
  return game::accounts::refresh_account_session(env_, account);
}

LauncherServices launcher_services(LauncherServiceOptions options) {
  game::service::GameServiceOptions game_options;
  game_options.http_test = options.account_env.http_test;
  // The sessions keep their own copies, since `options` ends with this call while the backend goes
  // on using them.
  game_options.sessions =
      std::make_shared<LumwingLaunchSessions>(options.account_env, options.agent);
  // The companion road reaches the same test hosts as the game's requests.
  game::norvale::NorvaleLaunchSetup companion;
  // Must be set before the move below hands the setup over.
  companion.test = options.account_env.http_test;
  game_options.norvale = game::service::norvale_companion(std::move(companion));

  LauncherServices services;
  services.network = process_network_settings();
  services.game_backend = std::make_shared<game::service::GameBackend>(std::move(game_options));
  services.account = std::make_unique<account_state::LumwingAccountState>(options.account_env);
  services.norvale = game::norvale::trusted_norvale_builds();
  // The Modrinth gate and the content pages ask the companion module whether an instance
  // runs a companion build.
  game::modpack::set_companion_build_probe(
      [](const fs::path& data_dir, uint64_t id) -> Result<bool> {
        return game::norvale::is_norvale_instance(data_dir, id);
      });
  services.credentials = std::move(options.credentials);
  return services;
}

}  // namespace vantor::launcher_state
