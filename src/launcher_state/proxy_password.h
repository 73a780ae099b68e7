#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "platform/credential_store.h"

namespace vantor::launcher_state {

// The one credential-store entry that holds the proxy password of the network settings.
inline const platform::CredentialKey kProxyPasswordKey{"org.lumwingteam.vantorkin.proxy",
                                                       "proxy_password"};

// Keeps the proxy password in the credential store and remembers what the store holds, so a
// save touches the store only when the password changed, and a store that could not be read
// is never cleared on a guess.
class ProxyPasswordVault {
 public:
  explicit ProxyPasswordVault(std::shared_ptr<platform::CredentialStore> store);
  ~ProxyPasswordVault();
  ProxyPasswordVault(const ProxyPasswordVault&) = delete;
  ProxyPasswordVault& operator=(const ProxyPasswordVault&) = delete;

  // The stored password; empty when there is none or the store cannot be reached.
  std::string recall();
  // Makes the store hold `password`: written when not empty, the entry removed when empty.
  Status keep(std::string_view password);
  // keep(), but a failure is held for take_store_failure instead of being returned: the
  // document save that asked goes on, and the next keep() tries the store again.
  void keep_or_note(std::string_view password);
  // The failure of the last keep_or_note since the last call, if it failed.
  std::optional<ErrorChain> take_store_failure();

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::CredentialStore> store_;
  // What the store holds ("" = no entry), when known.
  std::optional<std::string> known_;
  std::optional<ErrorChain> failure_;
};

}  // namespace vantor::launcher_state
