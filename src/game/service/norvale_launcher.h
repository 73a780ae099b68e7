#pragma once

// The companion client's road as the game service walks it: the pinned build, its prepared
// resources and native client, the official build feed, readiness from files, and the relay
// bridge the running client talks through.

#include <memory>

#include "game/norvale/launch.h"
#include "game/service/launch_session.h"

namespace vantor::norvale_transport {
class RelayBridge;
}

namespace vantor::game::service {

// Owns a started bridge for the running client: dropping it stops the bridge and joins its
// thread.
std::unique_ptr<RelayBridge> own_relay_bridge(norvale_transport::RelayBridge bridge);

// The companion side of the launcher, configured as `setup` says (the launcher's own
// services, keys and hosts unless a test gives others).
std::shared_ptr<NorvaleLauncher> norvale_companion(norvale::NorvaleLaunchSetup setup = {});

}  // namespace vantor::game::service
