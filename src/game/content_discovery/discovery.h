#pragma once

// game/content_discovery/: identification of installed content by hash, with its identity cache.

// Identification of installed content by SHA-512: Modrinth's hash lookup in batches of 100,
// through the identity cache, so a file is asked about again only when its record allows.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/content_discovery/identity_cache.h"
#include "game/content_kind.h"
#include "game/modrinth/client.h"

namespace vantor::game::content_discovery {

inline constexpr size_t kDiscoveryBatchSize = 100;
inline constexpr std::chrono::milliseconds kIdentityLockRetry{20};

// The identities of `items` (cached or asked for), keyed by the SHA-512 as given; files not
// identified are absent. With `retry_failed`, failed lookups are asked again at once.
Result<std::map<std::string, Identity>> discover_installed_content(
    modrinth::ModrinthClient& client, const fs::path& data_dir, const std::vector<DiscoveryItem>& items,
    bool retry_failed);

struct InstalledIdentity {
  std::string project_id;
  std::string version_id;
  bool managed = false;  // from the content index rather than the cache
  ContentKind kind = ContentKind::Mod;
  friend bool operator==(const InstalledIdentity&, const InstalledIdentity&) = default;
};

struct InstalledIdentities {
  std::vector<InstalledIdentity> identities;  // managed first, in listing order
  size_t unidentified = 0;                    // enabled files nobody could name
};

// The Modrinth identities of everything enabled in the instance, all kinds.
Result<InstalledIdentities> collect_installed_identities(modrinth::ModrinthClient& client,
                                                         const fs::path& data_dir, uint64_t instance_id);

}  // namespace vantor::game::content_discovery
