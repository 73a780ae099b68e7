#pragma once

// The neighbours a real run of the launcher works with: the game service over the signed-in
// Lumwing account, the Lumwing account state, the process-wide network settings and the
// companion build check.

#include <memory>

#include "game/accounts/account_service.h"
#include "game/accounts/agent_files.h"
#include "game/service/launch_session.h"
#include "launcher_state/launcher_state.h"

namespace vantor::game::service {

// The account side of a launch: the agent files and a renewed session of the signed-in
// Lumwing account, with its local session server.
class LumwingLaunchSessions final : public LaunchSessionProvider {
 public:
  explicit LumwingLaunchSessions(accounts::AccountEnvironment env,
                                 accounts::AgentArtifact artifact = {})
      : env_(std::move(env)), artifact_(std::move(artifact)) {}

  Result<minecraft::AuthAgentFiles> ensure_authlib_injector(const download::DownloadClient& client,
                                                            const fs::path& data_dir,
                                                            const ProgressSink& sink) override;
  Result<LaunchSession> refresh_account_session(
      const accounts::SharedAccountSession& account) override;

 private:
  accounts::AccountEnvironment env_;
  accounts::AgentArtifact artifact_;
};

// What a run may set apart from the defaults; production code passes none.
struct LauncherServiceOptions {
  // TEST ONLY (tests and vantor-probe): the extra CA, connect-to overrides, the keychain and
  // the clock of every account and game request.
  accounts::AccountEnvironment account_env;
  // TEST ONLY: where the authentication agent comes from.
  accounts::AgentArtifact agent;
  // The store of the proxy password; the system's when null.
  std::shared_ptr<platform::CredentialStore> credentials;
};

launcher_state::LauncherServices launcher_services(LauncherServiceOptions options = {});

}  // namespace vantor::game::service
