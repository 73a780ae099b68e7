#pragma once

// The neighbours a real run of the launcher works with: the game service over the signed-in
// Lumwing account, the Lumwing account state, the process-wide network settings and the
// companion build check.

#include <memory>

#include "game/accounts/account_service.h"
#include "game/accounts/agent_files.h"
#include "game/service/launch_session.h"
#include "launcher_state/launcher_state.h"

namespace vantor::launcher_state {

// The account side of a launch: the agent files and a renewed session of the signed-in
// Lumwing account, with its local session server.
class LumwingLaunchSessions final : public game::service::LaunchSessionProvider {
 public:
  explicit LumwingLaunchSessions(game::accounts::AccountEnvironment env,
                                 game::accounts::AgentArtifact artifact = {})
      : env_(std::move(env)), artifact_(std::move(artifact)) {}

  Result<game::minecraft::AuthAgentFiles> ensure_authlib_injector(
      const game::download::DownloadClient& client, const fs::path& data_dir,
      const game::ProgressSink& sink) override;
  Result<game::service::LaunchSession> refresh_account_session(
      const game::accounts::SharedAccountSession& account) override;

 private:
  game::accounts::AccountEnvironment env_;
  game::accounts::AgentArtifact artifact_;
};

// What a run may set apart from the defaults; production code passes none.
struct LauncherServiceOptions {
  // TEST ONLY (tests and vantor-probe): the extra CA, connect-to overrides, the keychain and
  // the clock of every account and game request.
  game::accounts::AccountEnvironment account_env;
  // TEST ONLY: where the authentication agent comes from.
  game::accounts::AgentArtifact agent;
  // The store of the proxy password; the system's when null.
  std::shared_ptr<platform::CredentialStore> credentials;
};

LauncherServices launcher_services(LauncherServiceOptions options = {});

}  // namespace vantor::launcher_state
