#include "game/norvale_content/registry_update.h"

namespace vantor::game::norvale_content {

Result<std::string> update_norvale_registry_content(const std::filesystem::path&, uint64_t, bool,
                                                    SharedCancelFlag, const ProgressSink&,
                                                    const norvale_catalog::ProjectInstallSetup&) {
  return fail("not built yet");
}

}  // namespace vantor::game::norvale_content
