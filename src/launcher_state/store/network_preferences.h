#pragma once

// launcher_state/store/: the workspace store below the game: data-directory paths, preferences,
// records and the services' interfaces.

#include <memory>

#include "game/download/network_settings.h"
#include "launcher_state/store/preferences.h"
#include "launcher_state/store/services.h"

namespace vantor::launcher_state {

// The eight network fields of the preferences, as the HTTP layer keeps them.
game::download::NetworkSettings network_settings_of(const Preferences& preferences);

// The network settings of this process: validate_proxy_url installs them for every client.
std::shared_ptr<NetworkSettingsService> process_network_settings();

}  // namespace vantor::launcher_state
