#pragma once

// What the export and the instance copy need of an instance's content records: its content
// index, the content identity cache and the content listing cache. The real store calls the
// content modules; tests put a store of their own in its place.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/content/listing.h"
#include "game/content_discovery/identity_cache.h"
#include "game/content_install/index.h"
#include "game/content_kind.h"

namespace vantor::game::instance_archive {

namespace fs = std::filesystem;

using ContentIdentity = content_discovery::Identity;
using ContentHash = content_discovery::DiscoveryItem;
// A copied content file whose digest the listing cache may take instead of hashing it again.
using KnownContentFile = content::InstalledFile;
// SHA-512 -> identity.
using IdentityTable = std::map<std::string, ContentIdentity>;

class InstanceContentStore {
 public:
  virtual ~InstanceContentStore() = default;
  // An instance without content storage has an empty index (schema 1).
  virtual Result<content_install::ContentIndex> load_content_index(const fs::path& data_dir, uint64_t id) = 0;
  // Never fails: an unreadable cache knows nothing. No network.
  virtual IdentityTable cached_identities_for_hashes(const fs::path& data_dir,
                                                     const std::vector<ContentHash>& hashes) = 0;
  // Failures are swallowed.
  virtual void record_known_identities(const fs::path& data_dir, const std::vector<ContentIdentity>& identities) = 0;
  // Refreshes the listing cache of one content folder; the outcome does not matter to callers.
  virtual void scan_installed_files(const fs::path& data_dir, uint64_t id, ContentKind kind,
                                    const std::vector<KnownContentFile>& known) = 0;
};

// The content modules of this build.
std::shared_ptr<InstanceContentStore> default_content_store();

}  // namespace vantor::game::instance_archive
