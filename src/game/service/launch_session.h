#pragma once

// What a launch needs from the account side and from the companion client, as interfaces:
// the game service is built and tested without either, and the real implementations are
// handed in by whoever creates the service.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/accounts/launch_session.h"
#include "game/download/network_settings.h"
#include "game/minecraft/launch_command.h"
#include "game/norvale/build.h"
#include "game/process_command.h"
#include "game/transfers.h"
#include "launcher_state/store/services.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::service {

namespace fs = std::filesystem;

// The account side's part of one game launch, kept by the job until the game has ended.
using accounts::LaunchSession;

class LaunchSessionProvider {
 public:
  virtual ~LaunchSessionProvider() = default;
  // The authentication agent and the bootstrap jar, downloaded or verified.
  virtual Result<minecraft::AuthAgentFiles> ensure_authlib_injector(
      const download::DownloadClient& client, const fs::path& data_dir,
      const ProgressSink& sink) = 0;
  // Renews the signed-in session and starts its local session server.
  virtual Result<LaunchSession> refresh_account_session(
      const accounts::SharedAccountSession& account) = 0;
};

// The companion client's command, prepared but not started, and the runtime it runs on.
struct NorvaleClient {
  ProcessCommand command;
  fs::path runtime_path;
};

// The secure transport the companion client talks through while it runs; stopped when
// dropped.
class RelayBridge {
 public:
  virtual ~RelayBridge() = default;
  // The value of VANTOR_NORVALE_WSS_BRIDGE for the client.
  virtual std::string environment_value() const = 0;
};

class NorvaleLauncher {
 public:
  virtual ~NorvaleLauncher() = default;
  virtual Result<std::vector<norvale::Build>> fetch_official_norvale_builds(
      const download::DownloadClient& client, const fs::path& data_dir) = 0;
  // The client's command, not started. `prepare_again` (an install-only job) runs the
  // resource preparation even when the preparer's check passes.
  virtual Result<NorvaleClient> launch_norvale_client(const fs::path& data_dir,
                                                      const launcher_state::Instance& instance,
                                                      const launcher_state::LaunchRequest& request,
                                                      const SharedCancelFlag& cancel,
                                                      const ProgressSink& sink,
                                                      bool prepare_again) = 0;
  virtual Result<std::unique_ptr<RelayBridge>> start_relay_bridge() = 0;
  // Whether the instance's companion build is completely installed; reads only.
  virtual bool norvale_installation_ready(const fs::path& data_dir,
                                          const launcher_state::Instance& instance) = 0;
};

}  // namespace vantor::game::service
