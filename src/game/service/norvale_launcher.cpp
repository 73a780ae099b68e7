/*
 * Adapts the companion client's own functions to the interface the game service calls. One launch
 * setup is kept for the launcher's whole life and handed to the build feed and to the launch,
 * while readiness depends on the instance's files alone. A started relay bridge is wrapped in an
 * owning object, so its life follows the pointer the caller holds.
 */
#include "game/service/norvale_launcher.h"

#include <utility>

#include "game/norvale/build_feed.h"
#include "game/norvale/readiness.h"
#include "norvale_transport/relay_bridge.h"

namespace vantor::game::service {

namespace {

class RunningRelayBridge final : public RelayBridge {
 public:
  // Takes the bridge over by move; from then on this object's destruction is what ends the
  // member's life.
  explicit RunningRelayBridge(norvale_transport::RelayBridge bridge) : bridge_(std::move(bridge)) {}
  std::string environment_value() const override { return bridge_.value(); }

 private:
  norvale_transport::RelayBridge bridge_;
};

class NorvaleCompanion final : public NorvaleLauncher {
 public:
  explicit NorvaleCompanion(norvale::NorvaleLaunchSetup setup) : setup_(std::move(setup)) {}

  Result<std::vector<norvale::Build>> fetch_official_norvale_builds(
      const download::DownloadClient& client, const fs::path& data_dir) override {
    return norvale::fetch_official_norvale_builds(client, data_dir, setup_.services, setup_.keys);
  }

  Result<NorvaleClient> launch_norvale_client(const fs::path& data_dir,
                                              const launcher_state::Instance& instance,
                                              const launcher_state::LaunchRequest& request,
                                              const SharedCancelFlag& cancel,
                                              const ProgressSink& sink,
                                              bool prepare_again) override {
    VANTOR_TRY(norvale::NorvaleLaunch launch,
               norvale::launch_norvale_client(data_dir, instance, request, cancel, sink,
                                              prepare_again, setup_));
    // What the launch calls client_path is handed on as runtime_path, the name the service's
    // struct uses.
    return NorvaleClient{std::move(launch.command), std::move(launch.client_path)};
  }

  Result<std::unique_ptr<RelayBridge>> start_relay_bridge() override {
    // A bridge that fails to start leaves here as an error, so no wrapper is ever made around a
    // bridge that is not running.
    VANTOR_TRY(norvale_transport::RelayBridge bridge, norvale_transport::start_relay_bridge());
    return own_relay_bridge(std::move(bridge));
  }

  bool norvale_installation_ready(const fs::path& data_dir,
                                  const launcher_state::Instance& instance) override {
    return norvale::check_norvale_installation_ready(data_dir, instance);
  }

 private:
  // Unchanged after construction, so the builds offered and the build launched are handled with
  // the same services and keys.
  const norvale::NorvaleLaunchSetup setup_;
};

}  // namespace

std::unique_ptr<RelayBridge> own_relay_bridge(norvale_transport::RelayBridge bridge) {
  return std::make_unique<RunningRelayBridge>(std::move(bridge));
}

std::shared_ptr<NorvaleLauncher> norvale_companion(norvale::NorvaleLaunchSetup setup) {
  return std::make_shared<NorvaleCompanion>(std::move(setup));
}

}  // namespace vantor::game::service
