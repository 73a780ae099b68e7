#include "game/instance_archive/content_store.h"

#include "game/modpack/instance_provider.h"
#include "launcher_state/paths.h"
#include "records/json.h"

namespace vantor::game::instance_archive {

namespace {

class IndexOnlyStore final : public InstanceContentStore {
 public:
  Result<modpack::ContentIndex> load_content_index(const fs::path& data_dir, uint64_t id) override {
    const fs::path path = launcher_state::instance_dir(data_dir, id) / std::string(modpack::kContentIndexFileName);
    VANTOR_TRY(std::optional<std::string> bytes, modpack::read_provider_metadata_file(path, kMaxContentIndexBytes));
    if (!bytes) return modpack::ContentIndex{};
    return add_error_context(records::read_json_document<modpack::ContentIndex>(*bytes), "Read content index");
  }
  IdentityTable cached_identities_for_hashes(const fs::path&, const std::vector<ContentHash>&) override { return {}; }
  void record_known_identities(const fs::path&, const std::vector<ContentIdentity>&) override {}
  void scan_installed_files(const fs::path&, uint64_t, ContentKind, const std::vector<KnownContentFile>&) override {}
};

}  // namespace

std::shared_ptr<InstanceContentStore> default_content_store() {
  static const auto store = std::make_shared<IndexOnlyStore>();
  return store;
}

}  // namespace vantor::game::instance_archive
