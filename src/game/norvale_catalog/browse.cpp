/*
 * Answers catalog page requests and single project lookups from the parsed catalog. A page request
 * settles the Norvale revision, splits the search text into lowercase terms, filters the projects,
 * sorts the matches and cuts out the requested page. The compatibility functions return an
 * optional text in which a value is the reason against a release and an empty optional means no
 * objection, so a true result is bad news. The cancel flag is tested between the larger steps.
 */
#include "game/norvale_catalog/browse.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "core/text.h"
#include "game/norvale_catalog/document.h"
#include "game/norvale_catalog/revision.h"

namespace vantor::game::norvale_catalog {

namespace {

// A client without a cancel flag can't be cancelled and always passes.
Status check_flag(const NorvaleCatalogClient& client) {
  if (client.cancel && client.cancel->is_cancelled()) return std::unexpected(browsing_cancelled());
  return {};
}

}  // namespace

// Stands in when no build is selected or its revision can't be resolved. It still carries the
// Minecraft version, which is all that revision_problem compares, so compatibility filtering works
// with it.
NorvaleRevision placeholder_revision(std::string_view minecraft_version) {
  return NorvaleRevision{std::string(minecraft_version), std::nullopt,
                         std::string(kUnverifiedRevision), std::nullopt};
}

// Each of the three conversions runs twice: once without a buffer to learn the length, where
// U_BUFFER_OVERFLOW_ERROR is the expected answer, and once to fill a buffer of that size. status
// is reset before each call because ICU functions do nothing when handed a failed status. If a
// step fails, the repaired text is returned with its case unchanged.
std::string lower_text(std::string_view text) {
  if (text.empty()) return {};
  // Invalid bytes become U+FFFD, as every other text rule reads them.
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::u16string wide(static_cast<size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), units, nullptr, valid.data(), static_cast<int32_t>(valid.size()),
                &status);
  // The buffer has room for exactly the text and no terminator, so ICU reports a warning such as
  // U_STRING_NOT_TERMINATED_WARNING. U_FAILURE is false for warnings, and the explicit lengths
  // make the terminator unnecessary.
  if (U_FAILURE(status)) return valid;
  // Full case mapping can lengthen the text; the first call tells by how much.
  status = U_ZERO_ERROR;
  const int32_t lower_units = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::u16string lower(static_cast<size_t>(lower_units), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_units, wide.data(), units, "", &status);
  if (U_FAILURE(status)) return valid;
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, lower.data(), lower_units, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::string out(static_cast<size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, nullptr, lower.data(), lower_units, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

std::vector<std::string> search_terms(std::string_view text) {
  std::vector<std::string> terms;
  size_t pos = 0;
  size_t start = 0;
  while (pos < text.size()) {
    // next_char moves pos past the character, so at keeps where it began. For "Big  map" the first
    // space at 3 ends "big", the second at 4 finds at equal to start and adds nothing, and the
    // rest after the loop gives "map".
    const size_t at = pos;
    const char32_t c = next_char(text, pos);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (at > start) terms.push_back(lower_text(text.substr(start, at - start)));
      start = pos;
    }
  }
  if (text.size() > start) terms.push_back(lower_text(text.substr(start)));
  return terms;
}

// The release's own problem takes precedence, then the Minecraft version must be equal, and last
// comes the legacy API level. A missing level counts as 0, and a nonzero one matters only for
// releases without native data.
std::optional<std::string> revision_problem(const CatalogRelease& release,
                                            const NorvaleRevision& revision) {
  if (release.problem) return release.problem;
  if (release.game != revision.minecraft_version)
    return fmt::format("Requires Minecraft {}", release.game);
  if (!release.native && release.legacy_api_level.value_or(0) != 0)
    return std::string("This release's legacy API requirement cannot be verified");
  return std::nullopt;
}

std::optional<std::string> revision_build_failure_text(const CatalogRelease& release,
                                                       const NorvaleRevision& revision) {
  // Without native data or a known commit there is nothing to compare, so a placeholder without a
  // commit gets no text.
  if (!release.native || !revision.commit) return std::nullopt;
  const NativeCompatibility& native = *release.native;
  for (const BrokenOn& report : native.broken_on) {
    // A report for the selected commit counts if the release declares a hook API or was made for
    // exactly that commit. Otherwise the "Made for" text below is given instead.
    if (report.norvale == *revision.commit &&
        (native.hooks.has_value() || native.commit == *revision.commit))
      return fmt::format("The registry reports a build failure on this Norvale revision ({})",
                         report.code);
  }
  if (!native.hooks) {
    if (native.commit == *revision.commit) return std::nullopt;
    return fmt::format("Made for Norvale {} · compatibility is determined when building",
                       first_chars(native.commit, 7));
  }
  // A release needing hook API 5 is reported on a revision with 4, but not on one with 5 or 6. An
  // unknown API level gives no text.
  if (revision.hooks_api && *revision.hooks_api < *native.hooks)
    return fmt::format("Made for Norvale hook API {} · selected build has {}", *native.hooks,
                       *revision.hooks_api);
  return std::nullopt;
}

// Returns a copy of the first unrevoked release for the Minecraft version, so the order of the
// project's releases decides when several fit.
std::optional<CatalogRelease> find_norvale_version(const CatalogProject& project,
                                                   const NorvaleRevision& revision) {
  for (const CatalogRelease& release : project.releases)
    if (release.game == revision.minecraft_version && !release.revoked) return release;
  return std::nullopt;
}

// Returns the reason the project can't be used, not a release. Only the release chosen by
// find_norvale_version is judged.
std::optional<std::string> pick_norvale_release(const CatalogProject& project,
                                                const NorvaleRevision& revision) {
  auto current = find_norvale_version(project, revision);
  if (!current) return std::string("No available release for the selected Minecraft version");
  return revision_problem(*current, revision);
}

bool search_norvale_catalog_filter(const CatalogProject& project, const CatalogQuery& query,
                                   const NorvaleRevision& revision,
                                   const std::vector<std::string>& terms) {
  if (project.kind != query.kind) return false;
  // A returned text means that the project doesn't fit, so its presence excludes the project.
  if (query.compatible_only && pick_norvale_release(project, revision)) return false;
  if (terms.empty()) return true;
  const std::string haystack =
      lower_text(join_texts({project.id, project.name, project.summary, project.authors,
                             join_texts(project.categories, " "), join_texts(project.tags, " ")},
                            " "));
  // Each term must occur somewhere, possibly in different fields and inside longer words. The
  // terms have to be lowercase already, as search_terms makes them, and since they contain no
  // whitespace none can match across the space joining two fields.
  return std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
    return haystack.find(term) != std::string::npos;
  });
}

Result<CatalogPage> browse_norvale_catalog(const NorvaleCatalogClient& client,
                                           const CatalogQuery& query,
                                           const RevisionResolver& resolve) {
  VANTOR_TRY_VOID(check_flag(client));
  VANTOR_TRY(const SharedCatalog catalog, parse_norvale_catalog(client, false));
  NorvaleRevision revision = placeholder_revision(query.minecraft_version);
  if (query.build) {
    // A revision that cannot be verified only shows as the placeholder's notice.
    auto resolved = resolve
                        ? resolve(client, *query.build, query.minecraft_version)
                        : resolve_norvale_revision(client, *query.build, query.minecraft_version);
    if (resolved) revision = std::move(*resolved);
  }
  VANTOR_TRY_VOID(check_flag(client));
  const std::vector<std::string> terms = search_terms(query.text);
  // Points into the shared catalog, which stays alive for the whole function, so only the projects
  // on the requested page are copied. The lowercase name is kept here to avoid converting it again
  // at every comparison.
  struct Match {
    const CatalogProject* project;
    std::string lower_name;
  };
  std::vector<Match> matches;
  for (const CatalogProject& project : catalog->projects)
    if (search_norvale_catalog_filter(project, query, revision, terms))
      matches.push_back({&project, lower_text(project.name)});
  // More downloads come first, then the lowercase name, then the id. The id settles ties that
  // std::sort could otherwise order differently between requests, which would repeat or drop
  // projects across pages.
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.project->downloads != b.project->downloads)
      return a.project->downloads > b.project->downloads;
    if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
    return a.project->id < b.project->id;
  });
  // A limit of 0 becomes 1, and larger values are cut to kMaxPageSize; the page reports the limit
  // actually used.
  const uint32_t limit = std::clamp<uint32_t>(query.limit, 1, kMaxPageSize);
  CatalogPage page;
  // With 45 matches, offset 40 and a limit of 20, the page holds 5 projects while total stays 45.
  // An offset past the end gives an empty page, not an error.
  for (size_t i = query.offset; i < matches.size() && page.projects.size() < limit; ++i)
    page.projects.push_back(*matches[i].project);
  VANTOR_TRY_VOID(check_flag(client));
  page.revision = std::move(revision);
  page.total = matches.size();
  page.offset = query.offset;
  page.limit = limit;
  return page;
}

Result<CatalogProject> open_norvale_catalog_project(const NorvaleCatalogClient& client,
                                                    std::string_view id) {
  // A malformed id is refused before the catalog is loaded. A well-formed id is then looked up
  // exactly, without the filters of a page request, and the project is returned as a copy.
  if (!is_catalog_id(id)) return fail("Invalid Norvale project ID");
  VANTOR_TRY_VOID(check_flag(client));
  VANTOR_TRY(const SharedCatalog catalog, parse_norvale_catalog(client, false));
  for (const CatalogProject& project : catalog->projects)
    if (project.id == id) return project;
  return fail(fmt::format("{} is not available in the Norvale catalog", id));
}

}  // namespace vantor::game::norvale_catalog
