/*
 * Translates the launcher's preferences into the download layer's network settings and offers that
 * layer's apply step behind the NetworkSettingsService interface.
 */
#include "launcher_state/store/network_preferences.h"

namespace vantor::launcher_state {

namespace {

// The switch has no default, so compilers can warn when a new mode is not mapped; the final return
// catches values outside the enumerators.
game::download::ProxyMode proxy_mode_of(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::System:
      return game::download::ProxyMode::System;
    case ProxyMode::Direct:
      return game::download::ProxyMode::Direct;
    case ProxyMode::Custom:
      return game::download::ProxyMode::Custom;
  }
  return game::download::ProxyMode::System;
}

class ProcessNetworkSettings final : public NetworkSettingsService {
 public:
  // Builds the settings anew on each call and passes the status on unchanged, so the caller sees
  // the download layer's own error.
  Status validate_proxy_url(const Preferences& preferences) override {
    return game::download::apply_network_settings(network_settings_of(preferences));
  }
};

}  // namespace

game::download::NetworkSettings network_settings_of(const Preferences& preferences) {
  game::download::NetworkSettings settings;
  settings.proxy_mode = proxy_mode_of(preferences.proxy_mode);
  settings.proxy_url = preferences.proxy_url;
  settings.proxy_username = preferences.proxy_username;
  settings.proxy_password = records::SecretString(preferences.proxy_password);
  settings.connect_timeout = preferences.connect_timeout;
  settings.request_timeout = preferences.request_timeout;
  settings.concurrent_downloads = static_cast<size_t>(preferences.concurrent_downloads);
  settings.attempts = preferences.attempts;
  return settings;
}

// The object has no state of its own, so separate calls return interchangeable services.
std::shared_ptr<NetworkSettingsService> process_network_settings() {
  return std::make_shared<ProcessNetworkSettings>();
}

}  // namespace vantor::launcher_state
