#pragma once

// game/ftb/: FTB modpacks: the public catalog API, plan packs and version preparation.

// The public FTB modpack API, read without credentials and without redirects: searches, the
// catalog, one pack with its listed versions, a version's changelog and the CurseForge
// references of a version's files. Bodies of successful documents are kept for five minutes
// in one cache for the whole process, so paging back and forth costs no requests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/modpack/records.h"
#include "launcher_state/store/pack_records.h"
#include "records/json_value.h"

namespace vantor::game::ftb {

inline constexpr std::string_view kFtbApiHost = "api.feed-the-beast.com";
inline constexpr std::string_view kFtbApiBase = "https://api.feed-the-beast.com/v1/modpacks/public";
inline constexpr std::string_view kFtbWebBase = "https://www.feed-the-beast.com";

inline constexpr auto kFtbConnectTimeout = std::chrono::seconds(10);
inline constexpr auto kFtbRequestTimeout = std::chrono::seconds(30);
inline constexpr uint64_t kMaxFtbDocumentBytes = 16ull * 1024 * 1024;
inline constexpr size_t kFtbReadChunkBytes = 32 * 1024;
inline constexpr auto kFtbCacheFreshness = std::chrono::seconds(300);
inline constexpr size_t kFtbCacheEntries = 64;
inline constexpr uint64_t kFtbCacheBytes = 32ull * 1024 * 1024;
inline constexpr size_t kMaxFtbSearchResults = 1000;
inline constexpr size_t kMaxFtbCatalogPacks = 2000;
inline constexpr size_t kMaxFtbVersions = 5000;
inline constexpr size_t kMaxFtbIdDigits = 18;
inline constexpr size_t kMaxFtbQueryBytes = 256;
inline constexpr uint32_t kFtbPageSize = 20;

// Pack-relative path -> CurseForge project id (decimal text), ordered by path.
using FtbFileOwners = std::map<std::string, std::string>;

// One per process. Every member holds the mutex only for the lookup or the change itself,
// never across a request.
class FtbResponseCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static FtbResponseCache& shared();

  // A copy of the body stored for the URL while it is fresh.
  std::optional<std::string> fresh(const std::string& url);
  // Prunes stale entries, empties the cache when this body would not fit, then stores it.
  void store(const std::string& url, std::string body);
  size_t entries() const;

  // TEST ONLY: the monotonic clock (empty: the steady clock) and a fresh start.
  void set_clock_for_testing(Clock clock);
  void clear_for_testing();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point stored;
    std::string body;
  };
  std::chrono::steady_clock::time_point now() const;
  bool is_fresh(const Entry& entry, std::chrono::steady_clock::time_point now) const;

  mutable std::mutex mutex_;
  Clock clock_;
  std::map<std::string, Entry> entries_;
  uint64_t stored_bytes_ = 0;
};

// `test` is for tests and vantor-probe only.
Result<std::shared_ptr<const download::HttpClient>> create_ftb_api_client(
    const download::HttpTestOptions& test = {});

// A non-negative JSON integer token; a float, a negative number or digits in a string are not.
inline std::optional<uint64_t> numeric(const records::JsonValue* value) {
  return value ? value->as_u64() : std::nullopt;
}

// 1 to 18 ASCII digits, not zero.
Result<uint64_t> parse_ftb_id(std::string_view text);

// The body of a successful document below the API base, from the cache when fresh.
Result<std::string> ftb_get_json(const download::HttpClient& client, std::string_view url,
                                 const SharedCancelFlag& cancel);

// A search page for a query, or a catalog page for a blank one.
Result<modpack::PackSearchPage> search_ftb_packs(std::string_view query, uint32_t offset,
                                                 const SharedCancelFlag& cancel,
                                                 const download::HttpTestOptions& test = {});
Result<launcher_state::PackDetails> read_ftb_pack(std::string_view pack_id,
                                                  const SharedCancelFlag& cancel,
                                                  const download::HttpTestOptions& test = {});
Result<modpack::PackHit> ftb_pack_hit(const records::JsonValue& pack);
// The listed versions of a pack document: releases first, later first within each group.
Result<std::vector<modpack::PackVersion>> ftb_pack_versions(const records::JsonValue& pack);
Result<std::string> fetch_ftb_changelog(std::string_view pack_id, std::string_view version_id,
                                        const SharedCancelFlag& cancel,
                                        const download::HttpTestOptions& test = {});
Result<FtbFileOwners> fetch_ftb_version_files(std::string_view pack_id, std::string_view version_id,
                                              const SharedCancelFlag& cancel,
                                              const download::HttpTestOptions& test = {});
// The CurseForge references of a version manifest's `files`.
Result<FtbFileOwners> ftb_version_files(std::string_view manifest_bytes);

// One element of a manifest's `files`: (pack-relative path, project id) when it names a
// usable CurseForge project, else nothing.
std::optional<std::pair<std::string, std::string>> curseforge_file_reference(
    const records::JsonValue& element);

}  // namespace vantor::game::ftb
