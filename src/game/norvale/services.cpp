/*
 * Fills the service addresses from compile-time values and turns an empty one into an error that
 * names what is missing.
 */
#include "game/norvale/services.h"

namespace vantor::game::norvale {

NorvaleServices built_in_norvale_services() {
  // The four public addresses are not assigned here, so they keep their member defaults.
  NorvaleServices services;
  services.official_repository = VANTOR_NORVALE_OFFICIAL_REPOSITORY;
  services.legacy_repository = VANTOR_NORVALE_LEGACY_REPOSITORY;
  services.catalog_site = VANTOR_NORVALE_CATALOG_SITE;
  services.web_site = VANTOR_NORVALE_WEB_SITE;
  services.relay_host = VANTOR_NORVALE_RELAY_HOST;
  services.skin_host = VANTOR_NORVALE_SKIN_HOST;
  return services;
}

Status require_configured(std::string_view value, std::string_view what) {
  if (value.empty()) return fail(fmt::format("{}: {}", what, kNotConfigured));
  return {};
}

Status require_release_repository(const NorvaleServices& services, bool legacy) {
  // One flag picks both value and label: with `legacy` true and that repository empty, the error
  // reads "Norvale offline launcher repository: not configured in this build".
  return require_configured(
      legacy ? services.legacy_repository : services.official_repository,
      legacy ? "Norvale offline launcher repository" : "Norvale client repository");
}

}  // namespace vantor::game::norvale
