#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include "core/wipe.h"

namespace vantor::platform {

namespace {

// Entries are found again by these two attributes; the label is what keyring tools show.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"org.lumwingteam.vantorkin.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// A GError's message as our error, freeing the GError.
ErrorChain take_gerror(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return ErrorChain(std::move(text));
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const CredentialKey& key) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                    key.service.c_str(), "user", key.user.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return fail(take_gerror(error, "The secret service failed"));
    }
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> out(std::in_place, secret);
    // Wipes the buffer before freeing it.
    secret_password_free(secret);
    return out;
  }

  Status write(const CredentialKey& key, std::string_view secret) override {
    std::string label = key.user + "." + key.service;
    std::string text(secret);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
        &error, "service", key.service.c_str(), "user", key.user.c_str(), nullptr);
    wipe_string(text);
    if (error || !stored) return fail(take_gerror(error, "The secret service did not store it"));
    return {};
  }

  Result<bool> remove(const CredentialKey& key) override {
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                   key.service.c_str(), "user", key.user.c_str(), nullptr);
    if (error) return fail(take_gerror(error, "The secret service failed"));
    return removed == TRUE;
  }
};

ErrorChain unavailable() { return ErrorChain("The credential store is unavailable"); }

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

Result<std::optional<std::string>> MemoryCredentialStore::read(const CredentialKey& key) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail(unavailable());
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(const CredentialKey& key, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail(unavailable());
  entries_[key] = std::string(secret);
  ++changes_;
  return {};
}

Result<bool> MemoryCredentialStore::remove(const CredentialKey& key) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail(unavailable());
  ++changes_;
  return entries_.erase(key) > 0;
}

void MemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

int MemoryCredentialStore::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace vantor::platform
