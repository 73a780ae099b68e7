// The only file that sees the build's update settings, so a maker's own host and key
// rebuild nothing else.

#include "launcher_update/self_update.h"

#ifndef VANTOR_UPDATE_HOST
#error "VANTOR_UPDATE_HOST must be set by the build"
#endif
#ifndef VANTOR_UPDATE_PUBLIC_KEY
#error "VANTOR_UPDATE_PUBLIC_KEY must be set by the build"
#endif

namespace vantor::launcher_update {

UpdateFeed built_in_update_feed() {
  return UpdateFeed{std::string("https://") + VANTOR_UPDATE_HOST + std::string(kUpdateFeedPath),
                    VANTOR_UPDATE_PUBLIC_KEY};
}

}  // namespace vantor::launcher_update
