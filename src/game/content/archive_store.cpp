/*
 * Adapts the content module to the store interface that the instance archive works with. Each
 * method converts the caller's records to the other module's type, calls the free function that
 * does the work, and converts any result back. The adapter has no state of its own, so what
 * persists lies behind those functions, under the data_dir passed with each call.
 */
#include "game/content/archive_store.h"

#include "game/content/listing.h"
#include "game/content_discovery/identity_cache.h"
#include "game/content_install/index.h"

namespace vantor::game::content {

namespace {

using instance_archive::ContentIdentity;

class ContentStore final : public instance_archive::InstanceContentStore {
 public:
  // A failed load is returned as it is. The strings are moved out of the local index, which is not
  // used again.
  Result<modpack::ContentIndex> load_content_index(const fs::path& data_dir, uint64_t id) override {
    VANTOR_TRY(auto index, content_install::load_content_index(data_dir, id));
    modpack::ContentIndex out;
    out.schema = index.schema;
    // The fields are filled by position, so this list must keep the order in which the target
    // entry declares them; two swapped strings would still compile.
    for (auto& e : index.entries)
      out.entries.push_back({modpack_kind_of(e.kind), std::move(e.filename), std::move(e.project_id),
                             std::move(e.version_id), std::move(e.title), std::move(e.version_number),
                             std::move(e.sha512), e.enabled, std::move(e.date_published), std::move(e.download_url),
                             std::move(e.icon_url)});
    return out;
  }

  instance_archive::IdentityTable cached_identities_for_hashes(
      const fs::path& data_dir, const std::vector<instance_archive::ContentHash>& hashes) override {
    std::vector<content_discovery::DiscoveryItem> items;
    for (const auto& h : hashes) items.push_back({h.sha512, h.size, h.kind});
    instance_archive::IdentityTable out;
    // Looks the hashes up in one call and keys the table by the hash each result came with, so
    // callers should not expect results in the order of their request.
    for (auto& [hash, i] : content_discovery::cached_identities_for_hashes(data_dir, items))
      out.emplace(hash, ContentIdentity{i.project_id, i.version_id, i.title, i.version_number, i.date_published, i.kind,
                                        i.sha512, i.size, i.download_url});
    return out;
  }

  void record_known_identities(const fs::path& data_dir, const std::vector<ContentIdentity>& identities) override {
    std::vector<content_discovery::Identity> converted;
    for (const auto& i : identities)
      converted.push_back({i.project_id, i.version_id, i.title, i.version_number, i.date_published, i.kind, i.sha512,
                           i.size, i.download_url});
    content_discovery::record_known_identities(data_dir, converted);
  }

  void scan_installed_files(const fs::path& data_dir, uint64_t id, ContentKind kind,
                            const std::vector<instance_archive::KnownContentFile>& known) override {
    std::vector<InstalledFile> files;
    // The call below is qualified because the plain name would find this member instead of the
    // free function. Its status is dropped: the scan only fills the metadata cache, and the
    // interface returns nothing.
    for (const auto& k : known) files.push_back({k.file_name, k.sha512, k.size});
    (void)content::scan_installed_files(data_dir, id, kind, files);
  }
};

}  // namespace

// Maps by name, so the result does not depend on the two enums sharing their numbering. A value
// outside the three cases becomes Mod.
modpack::ContentKind modpack_kind_of(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return modpack::ContentKind::Mod;
    case ContentKind::ResourcePack:
      return modpack::ContentKind::ResourcePack;
    case ContentKind::Shader:
      return modpack::ContentKind::Shader;
  }
  return modpack::ContentKind::Mod;
}

std::shared_ptr<instance_archive::InstanceContentStore> make_instance_content_store() {
  return std::make_shared<ContentStore>();
}

}  // namespace vantor::game::content
