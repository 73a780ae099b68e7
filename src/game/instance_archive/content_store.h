#pragma once

// What the export and the instance copy need of an instance's content records: its content
// index, the content identity cache and the content listing cache. The content module provides
// the real store; the default one reads content-index.json itself and has no caches.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/modpack/pack_import.h"

namespace vantor::game::instance_archive {

namespace fs = std::filesystem;

inline constexpr uint64_t kMaxContentIndexBytes = 16777216;

struct ContentIdentity {
  std::string project_id;
  std::string version_id;
  std::string title;
  std::string version_number;
  std::string date_published;
  ContentKind kind = ContentKind::Mod;
  std::string sha512;
  uint64_t size = 0;
  std::string download_url;
  friend bool operator==(const ContentIdentity&, const ContentIdentity&) = default;
};

struct ContentHash {
  std::string sha512;
  uint64_t size = 0;
  ContentKind kind = ContentKind::Mod;
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// A copied content file whose digest the listing cache may take instead of hashing it again.
struct KnownContentFile {
  std::string file_name;
  std::string sha512;
  uint64_t size = 0;
  friend bool operator==(const KnownContentFile&, const KnownContentFile&) = default;
};

// SHA-512 -> identity.
using IdentityTable = std::map<std::string, ContentIdentity>;

class InstanceContentStore {
 public:
  virtual ~InstanceContentStore() = default;
  // An instance without content storage has an empty index (schema 1).
  virtual Result<modpack::ContentIndex> load_content_index(const fs::path& data_dir, uint64_t id) = 0;
  // Never fails: an unreadable cache knows nothing. No network.
  virtual IdentityTable cached_identities_for_hashes(const fs::path& data_dir,
                                                     const std::vector<ContentHash>& hashes) = 0;
  // Failures are swallowed.
  virtual void record_known_identities(const fs::path& data_dir, const std::vector<ContentIdentity>& identities) = 0;
  // Refreshes the listing cache of one content folder; the outcome does not matter to callers.
  virtual void scan_installed_files(const fs::path& data_dir, uint64_t id, ContentKind kind,
                                    const std::vector<KnownContentFile>& known) = 0;
};

inline ContentKind content_kind_of(modpack::ContentKind kind) {
  switch (kind) {
    case modpack::ContentKind::Mod:
      return ContentKind::Mod;
    case modpack::ContentKind::ResourcePack:
      return ContentKind::ResourcePack;
    case modpack::ContentKind::Shader:
      return ContentKind::Shader;
  }
  return ContentKind::Mod;
}

// The store used when the caller names none.
std::shared_ptr<InstanceContentStore> default_content_store();

}  // namespace vantor::game::instance_archive
