#pragma once

// The launcher's check of companion builds, over the key lists it was given.

#include <memory>

#include "game/norvale/build_trust.h"
#include "launcher_state/store/services.h"

namespace vantor::game::norvale {

class TrustedNorvaleBuilds final : public launcher_state::NorvaleBuildCheck {
 public:
  explicit TrustedNorvaleBuilds(TrustKeys keys) : keys_(std::move(keys)) {}
  Status verify_norvale_build_signature(const Build& build) override;
  const TrustKeys& keys() const { return keys_; }

 private:
  TrustKeys keys_;
};

std::shared_ptr<TrustedNorvaleBuilds> trusted_norvale_builds(
    TrustKeys keys = built_in_trust_keys());

}  // namespace vantor::game::norvale
