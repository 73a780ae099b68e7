/*
 * Pairs the two site macros compiled into the build as one value.
 */
#include "game/norvale_catalog/catalog.h"

namespace vantor::game::norvale_catalog {

CatalogSites built_in_catalog_sites() {
  return CatalogSites{VANTOR_NORVALE_CATALOG_SITE, VANTOR_NORVALE_WEB_SITE};
}

}  // namespace vantor::game::norvale_catalog
