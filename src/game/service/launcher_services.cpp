#include "game/service/launcher_services.h"

#include "account_state/account_state.h"
#include "game/service/game_service.h"
#include "launcher_state/network_preferences.h"

namespace vantor::game::service {

namespace {

// Companion instances need the companion client, which this version does not have: their
// builds are refused before an instance is made.
class UnavailableNorvaleBuilds final : public launcher_state::NorvaleBuildCheck {
 public:
  Status verify_norvale_build_signature(const norvale::Build&) override {
    return fail(std::string(kNorvaleUnavailable));
  }
};

}  // namespace

Result<minecraft::AuthAgentFiles> LumwingLaunchSessions::ensure_authlib_injector(
    const download::DownloadClient& client, const fs::path& data_dir, const ProgressSink& sink) {
  return accounts::ensure_authlib_injector(env_, client, data_dir, sink, artifact_);
}

Result<LaunchSession> LumwingLaunchSessions::refresh_account_session(
    const accounts::SharedAccountSession& account) {
  // A null account is turned into an error here, so the accounts function below is not called
  // without a session.
  if (!account) return fail(std::string(accounts::kLaunchSessionUnavailable));
  return accounts::refresh_account_session(env_, account);
}

launcher_state::LauncherServices launcher_services(LauncherServiceOptions options) {
  GameServiceOptions game;
  game.http_test = options.account_env.http_test;
  // The environment is passed without a move because the account state below takes it too; moving
  // it here could leave that one with an emptied environment.
  game.sessions = std::make_shared<LumwingLaunchSessions>(options.account_env, options.agent);
  game.norvale = unavailable_norvale_launcher();

  launcher_state::LauncherServices services;
  services.network = launcher_state::process_network_settings();
  // The options are moved away here, so their fields must be set before this line.
  services.game_backend = std::make_shared<GameBackend>(std::move(game));
  services.account = std::make_unique<account_state::LumwingAccountState>(options.account_env);
  services.norvale = std::make_shared<UnavailableNorvaleBuilds>();
  services.credentials = std::move(options.credentials);
  return services;
}

}  // namespace vantor::game::service
