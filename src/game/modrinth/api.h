#pragma once

// game/modrinth/: the Modrinth client: search, projects, versions and hash lookups within rate
// limits.

// The Modrinth calls the launcher makes: catalog search, project and version lookups, the
// lookup of files by SHA-512 and the bulk project request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/download/url.h"
#include "game/modrinth/client.h"
#include "game/modrinth/records.h"
#include "game/modrinth/rules.h"

namespace vantor::game::modrinth {

inline constexpr size_t kMaxQueryCharacters = 256;
inline constexpr size_t kMaxCategories = 20;
inline constexpr uint32_t kMaxPageSize = 100;
inline constexpr size_t kMaxFilterTokenBytes = 128;
inline constexpr size_t kMaxHashesPerLookup = 100;
inline constexpr size_t kBulkChunk = 100;

struct SearchRequest {
  std::string query;
  ContentKind kind = ContentKind::Mod;
  std::optional<std::string> minecraft_version;
  std::optional<std::string> loader;
  std::vector<std::string> categories;
  bool open_source = false;
  bool client_side_only = false;
  std::string sort = "relevance";
  uint32_t offset = 0;
  uint32_t limit = 20;
};

// The search URL, or the first validation error.
Result<download::Url> build_search_url(const SearchRequest& request);
// Keeps the hits of the searched kind with a strict project identifier, in order.
void filter_valid_hits(SearchPage& page, const SearchRequest& request);
Result<SearchPage> search_modrinth(ModrinthClient& client, const SearchRequest& request);

Result<Project> fetch_modrinth_project(ModrinthClient& client, std::string_view id_or_slug);
Result<Version> fetch_modrinth_version(ModrinthClient& client, std::string_view version_id);
// Every version in the service's order, unfiltered.
Result<std::vector<Version>> list_project_versions(ModrinthClient& client,
                                                   std::string_view id_or_slug);
// The versions that fit the target, in the service's order; nothing is sent when the kind
// has no loader name on the target.
Result<std::vector<Version>> list_versions_for_instance(ModrinthClient& client,
                                                        std::string_view id_or_slug,
                                                        const CompatibilityTarget& target,
                                                        ContentKind kind);

// At most 100 SHA-512 digests (either case); the answer keyed by lower-case digest, holding
// only digests Modrinth knows whose version carries a file with that digest.
Result<std::map<std::string, Version>> lookup_version_files(
    ModrinthClient& client, const std::vector<std::string>& sha512_digests);

// Any number of strict project identifiers, sent 100 per request; only projects asked for,
// each once, in the order answered.
Result<std::vector<Project>> fetch_projects_bulk(ModrinthClient& client,
                                                 const std::vector<std::string>& project_ids);

}  // namespace vantor::game::modrinth
