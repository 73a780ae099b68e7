#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error_chain.h"

namespace vantor::platform {

// One entry of the credential store, named by a service and a user.
struct CredentialKey {
  std::string service;
  std::string user;
  friend auto operator<=>(const CredentialKey&, const CredentialKey&) = default;
};

// The operating system's store of secrets. Reading and removing tell a missing entry apart
// from a store that cannot be reached. Secrets never appear in an error message.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, or none when no entry exists.
  virtual Result<std::optional<std::string>> read(const CredentialKey& key) = 0;
  // Creates the entry or replaces its secret.
  virtual Status write(const CredentialKey& key, std::string_view secret) = 0;
  // True when an entry was removed, false when there was none.
  virtual Result<bool> remove(const CredentialKey& key) = 0;
};

// The Secret Service of the user's session (libsecret over D-Bus), in its default collection.
std::shared_ptr<CredentialStore> system_credential_store();

// A store held in memory, for tests and runs that must not touch the user's keychain.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const CredentialKey& key) override;
  Status write(const CredentialKey& key, std::string_view secret) override;
  Result<bool> remove(const CredentialKey& key) override;

  // While unavailable every call fails as an unreachable store would.
  void set_available(bool available);
  // Number of write and remove calls so far.
  int changes() const;

 private:
  mutable std::mutex mutex_;
  std::map<CredentialKey, std::string> entries_;
  bool available_ = true;
  int changes_ = 0;
};

}  // namespace vantor::platform
