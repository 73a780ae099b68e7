/*
 * Mediates between the launcher and the credential store, caching the last known password under
 * one mutex so that unchanged saves skip the store. Cached text is wiped before it is dropped.
 */
#include "launcher_state/proxy_password.h"

#include <utility>

#include "core/wipe.h"

namespace vantor::launcher_state {

namespace {
void wipe(std::optional<std::string>& text) {
  if (text) wipe_string(*text);
  text.reset();
}
}  // namespace

ProxyPasswordVault::ProxyPasswordVault(std::shared_ptr<platform::CredentialStore> store)
    : store_(std::move(store)) {}

ProxyPasswordVault::~ProxyPasswordVault() { wipe(known_); }

std::string ProxyPasswordVault::recall() {
  std::lock_guard lock(mutex_);
  auto stored = store_->read(kProxyPasswordKey);
  wipe(known_);
  if (!stored) return std::string();
  // "" records a successful read that found no entry, unlike the unset state left by a failed
  // read.
  known_ = stored->value_or(std::string());
  return *known_;
}

Status ProxyPasswordVault::keep(std::string_view password) {
  std::lock_guard lock(mutex_);
  if (known_ && *known_ == password) return {};
  // Unknown contents and nothing to store: leave whatever the store may hold.
  if (!known_ && password.empty()) return {};
  // Forgotten before the store is touched: if the write fails, the same password is not mistaken
  // for one already stored.
  wipe(known_);
  if (password.empty()) {
    VANTOR_TRY_VOID(store_->remove(kProxyPasswordKey));
  } else {
    VANTOR_TRY_VOID(store_->write(kProxyPasswordKey, password));
  }
  known_ = std::string(password);
  return {};
}

void ProxyPasswordVault::keep_or_note(std::string_view password) {
  // keep() locks the non-recursive mutex itself, so it has to finish before the lock below is
  // taken.
  Status kept = keep(password);
  std::lock_guard lock(mutex_);
  if (kept)
    failure_.reset();
  else
    failure_ = std::move(kept.error());
}

std::optional<ErrorChain> ProxyPasswordVault::take_store_failure() {
  std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

}  // namespace vantor::launcher_state
