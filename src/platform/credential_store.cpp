/*
 * Keeps secrets under a service and user pair, either in the desktop's Secret Service through
 * libsecret or in a map in memory. Each call on the libsecret store looks up the functions it
 * needs, builds a temporary attribute table from the key, makes one blocking call and turns a
 * GError into the program's own error. That store has no fields, so one shared instance serves the
 * whole process. The in-memory store keeps its map, availability flag and change counter under one
 * mutex.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include "core/wipe.h"
#include "platform/lazy_library.h"

namespace vantor::platform {

namespace {

// Entries are found again by these two attributes; the label is what keyring tools show.
const SecretSchema* credential_schema() {
  // With SECRET_SCHEMA_NONE the schema name takes part in matching, so changing it would hide
  // entries already stored. The null entry ends the attribute list.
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
  // The message is copied before the error is freed. The fallback serves a call that failed
  // without setting an error.
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return ErrorChain(std::move(text));
}

// libsecret and the GIO stack under it are opened by the first call: a start that never
// reaches the store does not map them. The attribute-table forms of its calls are used, since
// a variadic call cannot be forwarded through a function pointer.
LazyLibrary& secret_library() {
  static LazyLibrary library("libsecret-1.so.0");
  return library;
}

constexpr std::string_view kSecretLibraryMissing = "The secret service library is not available";

// The entry's attributes, borrowed from the key for the length of one call.
class Attributes {
 public:
  explicit Attributes(const CredentialKey& key)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The table has no destroy functions and holds bare pointers into the key, so the key must
    // outlive it. The casts only satisfy GLib's non-const parameters.
    g_hash_table_insert(table_, const_cast<char*>("service"),
                        const_cast<char*>(key.service.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("user"), const_cast<char*>(key.user.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  // A copy would release the same table twice.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const CredentialKey& key) override {
    auto* lookup = secret_library().function<decltype(secret_password_lookupv_sync)>(
        "secret_password_lookupv_sync");
    auto* release =
        secret_library().function<decltype(secret_password_free)>("secret_password_free");
    // Both functions are required before the lookup, so a secret is not fetched without the means
    // to release it.
    if (!lookup || !release) return fail(std::string(kSecretLibraryMissing));
    GError* error = nullptr;
    const Attributes attributes(key);
    gchar* secret = lookup(credential_schema(), attributes.get(), nullptr, &error);
    // The error is tested first because a null secret alone means that no entry matched.
    if (error) {
      if (secret) release(secret);
      return fail(take_gerror(error, "The secret service failed"));
    }
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> out(std::in_place, secret);
    // Wipes the buffer before freeing it.
    release(secret);
    return out;
  }

  Status write(const CredentialKey& key, std::string_view secret) override {
    auto* store = secret_library().function<decltype(secret_password_storev_sync)>(
        "secret_password_storev_sync");
    if (!store) return fail(std::string(kSecretLibraryMissing));
    // User "ann" and service "demo" give the label "ann.demo". Lookups go by the attributes, not
    // by this text.
    std::string label = key.user + "." + key.service;
    // A string_view need not end in a null character, which the C call requires, hence this copy.
    std::string text(secret);
    GError* error = nullptr;
    const Attributes attributes(key);
    gboolean stored = store(credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                            label.c_str(), text.c_str(), nullptr, &error);
    // Wiped before the result is examined, so the copy is cleared on failure as well.
    wipe_string(text);
    if (error || !stored) return fail(take_gerror(error, "The secret service did not store it"));
    return {};
  }

  Result<bool> remove(const CredentialKey& key) override {
    auto* clear = secret_library().function<decltype(secret_password_clearv_sync)>(
        "secret_password_clearv_sync");
    if (!clear) return fail(std::string(kSecretLibraryMissing));
    GError* error = nullptr;
    const Attributes attributes(key);
    gboolean removed = clear(credential_schema(), attributes.get(), nullptr, &error);
    if (error) return fail(take_gerror(error, "The secret service failed"));
    // FALSE without an error means that nothing matched, which is a normal result here.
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
  // Tested before the map, so an unavailable store is not mistaken for a missing entry.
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
  // Counts even when nothing is erased: removing an absent key from a new store returns false and
  // leaves the counter at 1. Calls refused as unavailable are not counted.
  ++changes_;
  return entries_.erase(key) > 0;
}

void MemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  // Entries are kept while the store is unavailable and can be read again afterwards.
  available_ = available;
}

int MemoryCredentialStore::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace vantor::platform
