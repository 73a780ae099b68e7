/*
 * Passes on whether the free signature check succeeds, without its legacy flag.
 */
#include "game/norvale/build_check.h"

namespace vantor::game::norvale {

Status TrustedNorvaleBuilds::verify_norvale_build_signature(const Build& build) {
  // Qualified because the member's name hides the free function.
  VANTOR_TRY_VOID(norvale::verify_norvale_build_signature(build, keys_));
  return {};
}

std::shared_ptr<TrustedNorvaleBuilds> trusted_norvale_builds(TrustKeys keys) {
  return std::make_shared<TrustedNorvaleBuilds>(std::move(keys));
}

}  // namespace vantor::game::norvale
