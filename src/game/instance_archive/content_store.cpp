/*
 * Implements the content store interface by forwarding each call to the content modules. The class
 * holds no state of its own, so one shared object serves every caller.
 */
#include "game/instance_archive/content_store.h"

namespace vantor::game::instance_archive {

namespace {

class ContentModules final : public InstanceContentStore {
 public:
  Result<content_install::ContentIndex> load_content_index(const fs::path& data_dir, uint64_t id) override {
    return content_install::load_content_index(data_dir, id);
  }
  IdentityTable cached_identities_for_hashes(const fs::path& data_dir, const std::vector<ContentHash>& hashes) override {
    return content_discovery::cached_identities_for_hashes(data_dir, hashes);
  }
  void record_known_identities(const fs::path& data_dir, const std::vector<ContentIdentity>& identities) override {
    content_discovery::record_known_identities(data_dir, identities);
  }
  // The interface returns nothing here, so the outcome of the scan is dropped on purpose.
  void scan_installed_files(const fs::path& data_dir, uint64_t id, ContentKind kind,
                            const std::vector<KnownContentFile>& known) override {
    (void)content::scan_installed_files(data_dir, id, kind, known);
  }
};

}  // namespace

std::shared_ptr<InstanceContentStore> default_content_store() {
  // Created on the first call, once even with several threads; each caller gets a shared owner of
  // the same object.
  static const auto store = std::make_shared<ContentModules>();
  return store;
}

}  // namespace vantor::game::instance_archive
