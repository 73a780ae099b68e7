#pragma once

// game/norvale_catalog/: the signed companion catalog: browsing, documents, shaders and installs.

// The content browser's questions about the companion catalog: a page of one kind's search
// results, one project by id, and whether each release fits the instance's revision.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/norvale/build.h"
#include "game/norvale_catalog/catalog.h"
#include "game/norvale_catalog/revision.h"

namespace vantor::game::norvale_catalog {

inline constexpr uint32_t kMaxPageSize = 100;
inline constexpr std::string_view kUnverifiedRevision =
    "Could not verify compatibility with the selected Norvale build; try again";

struct CatalogQuery {
  std::string text;
  std::string minecraft_version;
  std::optional<norvale::Build> build;
  uint32_t offset = 0;
  uint32_t limit = 0;
  bool compatible_only = false;
  ContentKind kind = ContentKind::Mod;
};

struct CatalogPage {
  std::vector<CatalogProject> projects;
  NorvaleRevision revision;
  size_t total = 0;
  uint32_t offset = 0;
  uint32_t limit = 0;
};

// Finds the revision of a build; a failure only turns into the placeholder revision.
using RevisionResolver = std::function<Result<NorvaleRevision>(
    const NorvaleCatalogClient&, const norvale::Build&, std::string_view minecraft_version)>;

// The revision shown when the build's could not be verified (or none was asked for).
NorvaleRevision placeholder_revision(std::string_view minecraft_version);

// Full Unicode lower-casing.
std::string lower_text(std::string_view text);
// The words between runs of Unicode white space, each lower-cased.
std::vector<std::string> search_terms(std::string_view text);

std::optional<std::string> revision_problem(const CatalogRelease& release,
                                            const NorvaleRevision& revision);
std::optional<std::string> revision_build_failure_text(const CatalogRelease& release,
                                                       const NorvaleRevision& revision);
// The first release for the revision's Minecraft version that is not revoked.
std::optional<CatalogRelease> find_norvale_version(const CatalogProject& project,
                                                   const NorvaleRevision& revision);
// None when the current release can be installed, else why not.
std::optional<std::string> pick_norvale_release(const CatalogProject& project,
                                                const NorvaleRevision& revision);
bool search_norvale_catalog_filter(const CatalogProject& project, const CatalogQuery& query,
                                   const NorvaleRevision& revision,
                                   const std::vector<std::string>& terms);

// When the query names a build its revision is looked up (by `resolve` when given, else on the
// code host); a lookup that fails gives the placeholder.
Result<CatalogPage> browse_norvale_catalog(const NorvaleCatalogClient& client,
                                           const CatalogQuery& query,
                                           const RevisionResolver& resolve = {});
Result<CatalogProject> open_norvale_catalog_project(const NorvaleCatalogClient& client,
                                                    std::string_view id);

}  // namespace vantor::game::norvale_catalog
