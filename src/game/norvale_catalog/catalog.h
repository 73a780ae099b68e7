#pragma once

// The companion catalog as the browser and the installers see it: fetched from the catalog
// site, validated release by release and kept for a minute in a process-wide cache.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/download/http_client.h"
#include "game/norvale_catalog/document.h"
#include "game/norvale_catalog/records.h"

namespace vantor::game::norvale_catalog {

inline constexpr std::string_view kCatalogUserAgent = "Vantor/0.1.0 (Norvale registry browser)";
inline constexpr std::chrono::seconds kCatalogConnectTimeout{10};
inline constexpr std::chrono::seconds kCatalogRequestTimeout{30};
inline constexpr std::chrono::seconds kCatalogCacheLifetime{60};
inline constexpr size_t kCatalogReadChunk = 16 * 1024;
inline constexpr size_t kMaxScreenshots = 8;
inline constexpr std::string_view kIndexPath = "norvale-mods/index.json";
inline constexpr std::string_view kNotConfigured = "not configured in this build";
inline constexpr std::string_view kBrowsingCancelled = "Norvale browsing cancelled";

struct NativeCompatibility {
  std::string commit;
  std::vector<BrokenOn> broken_on;
  std::optional<uint32_t> hooks;
  friend bool operator==(const NativeCompatibility&, const NativeCompatibility&) = default;
};

struct CatalogRelease {
  std::string version;
  std::string published;
  std::string changelog;
  std::string game;
  std::optional<std::string> problem;  // why it cannot be installed
  std::optional<NativeCompatibility> native;
  std::optional<uint32_t> legacy_api_level;
  bool revoked = false;
  friend bool operator==(const CatalogRelease&, const CatalogRelease&) = default;
};

struct CatalogProject {
  std::string id;
  std::string name;
  std::string summary;
  std::string description;
  std::string authors;
  std::string license;
  std::string page_url;
  std::vector<std::string> categories;
  std::vector<std::string> tags;
  std::vector<std::string> screenshots;
  std::vector<CatalogRelease> releases;
  std::optional<std::string> icon;
  std::optional<std::string> source;
  uint64_t downloads = 0;
  uint64_t stars = 0;
  ContentKind kind = ContentKind::Mod;
  friend bool operator==(const CatalogProject&, const CatalogProject&) = default;
};

struct NorvaleCatalog {
  std::vector<CatalogProject> projects;
  std::string raw;  // the document exactly as downloaded
};

using SharedCatalog = std::shared_ptr<const NorvaleCatalog>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The one cached catalog of the process; the mutex is held only to look up or replace it.
class CatalogCache {
 public:
  explicit CatalogCache(MonotonicClock clock = {});
  // The catalog stored less than the lifetime ago (or stored at a later instant than now).
  SharedCatalog fresh() const;
  void store(SharedCatalog catalog);

 private:
  std::chrono::steady_clock::time_point now() const;
  MonotonicClock clock_;
  mutable std::mutex mutex_;
  SharedCatalog catalog_;
  std::chrono::steady_clock::time_point stored_at_{};
};

// The process-wide cache, made on first use.
std::shared_ptr<CatalogCache> catalog_cache();

// Where the catalog lives; both are the maker's to configure and empty when not configured.
struct CatalogSites {
  std::string catalog_site;  // index at <catalog_site>norvale-mods/index.json
  std::string web_site;      // project pages at <web_site>mods/<id>
};

// The sites this build was configured with.
CatalogSites built_in_catalog_sites();

struct NorvaleCatalogClient {
  std::string index_url;  // empty when the build has no catalog site
  std::string web_site;
  std::shared_ptr<const download::HttpClient> client;
  SharedCancelFlag cancel;
  std::shared_ptr<CatalogCache> cache;
};

// `test` and `cache` are for tests and the probe only.
Result<NorvaleCatalogClient> norvale_catalog_client(SharedCancelFlag cancel,
                                                    const CatalogSites& sites,
                                                    const download::HttpTestOptions& test = {},
                                                    std::shared_ptr<CatalogCache> cache = {});

// The body of `url`, refused as soon as the bytes read pass `cap`.
Result<std::string> fetch_norvale_catalog(const NorvaleCatalogClient& client, std::string_view url,
                                          uint64_t cap);

// Validates the document into a catalog (the cache is neither read nor written).
Result<SharedCatalog> read_norvale_catalog(std::string raw, std::string_view web_site);

// The cached catalog when fresh and not forced, else the fetched one, which then is cached.
Result<SharedCatalog> parse_norvale_catalog(const NorvaleCatalogClient& client, bool force_refresh);

// The error a set flag gives.
ErrorChain browsing_cancelled();

}  // namespace vantor::game::norvale_catalog
