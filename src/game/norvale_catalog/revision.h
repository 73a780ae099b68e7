#pragma once

// Which source revision a companion build was made from, and the native hook level of that
// revision, found on the code host that keeps the companion's source. The build record
// carries neither, and native mods in the catalog are judged against both. Answers are kept
// for the rest of the run.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/norvale/build.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/services.h"
#include "game/norvale_catalog/catalog.h"

namespace vantor::game::norvale_catalog {

inline constexpr uint64_t kCommitLookupCap = 16ull * 1024 * 1024;
inline constexpr uint64_t kHooksSourceCap = 4ull * 1024 * 1024;
inline constexpr size_t kMinRevisionChars = 7;
inline constexpr size_t kMaxRevisionChars = 40;
inline constexpr std::string_view kHooksSourcePath =
    "crates/norvale-client/src/game/native_hooks.rs";
inline constexpr std::string_view kHooksLinePrefix = "pub(crate) const NATIVE_HOOKS_API: u32 = ";

inline constexpr std::string_view kMissingRevision = "Missing Norvale revision";
inline constexpr std::string_view kInvalidRevision = "Invalid Norvale revision";
inline constexpr std::string_view kUnverifiedCommit =
    "Could not verify the selected Norvale revision; try again";
inline constexpr std::string_view kUnverifiedHooks =
    "Could not verify this Norvale build's native hook API; try again";

// What catalog releases are checked against.
struct NorvaleRevision {
  std::string minecraft_version;
  std::optional<std::string> commit;  // 40 lower-case hexadecimal digits when known
  std::optional<std::string> notice;
  std::optional<uint32_t> hooks_api;
  friend bool operator==(const NorvaleRevision&, const NorvaleRevision&) = default;
};

// Complete answers by repository and build version. Entries are only added or replaced; a
// lookup and a store each hold the mutex briefly, never across a request.
class RevisionCache {
 public:
  std::optional<NorvaleRevision> find(const std::string& key) const;
  void store(std::string key, NorvaleRevision revision);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, NorvaleRevision, std::less<>> entries_;
};

// The one cache of the process, made on first use.
std::shared_ptr<RevisionCache> revision_cache();

// What a lookup needs besides the catalog client: the code host's addresses and the two
// repositories, the key lists that tell which repository a build came from, and the cache.
struct RevisionSources {
  norvale::NorvaleServices services;
  const norvale::TrustKeys* keys = nullptr;  // none: the lists built in
  std::shared_ptr<RevisionCache> cache;      // none: the process-wide one
};

RevisionSources built_in_revision_sources();

// The last "-"-separated segment of a build version that is not empty.
Result<std::string> revision_reference(std::string_view version);

// The hook level that one deciding line of the source gives: an optional "+", decimal digits
// that fit in 32 bits and a final ";", trailing white space ignored.
std::optional<uint32_t> parse_hooks_line(std::string_view rest);

// The value of the constant in a source text, or none when its first deciding line is not in
// the expected form or there is none.
std::optional<uint32_t> find_hooks_api(std::string_view source);

Result<NorvaleRevision> resolve_norvale_revision(
    const NorvaleCatalogClient& client, const norvale::Build& build,
    std::string_view minecraft_version,
    const RevisionSources& sources = built_in_revision_sources());

}  // namespace vantor::game::norvale_catalog
