/*
 * Builds and checks the Modrinth API calls and turns the answers into typed records. Each call
 * follows one path: input is checked before anything is sent, the URL comes from modrinth_api_url
 * and, where needed, with_query, send_modrinth_request does the transfer, and the answer is
 * checked against what was asked. A bad argument therefore costs no request. Records that
 * contradict the request either fail the call or, in searches and instance listings, are dropped
 * from the result. No state is kept here; pacing and caching belong to the client passed in.
 */
#include "game/modrinth/api.h"

#include <algorithm>
#include <set>

#include "core/ascii.h"

namespace vantor::game::modrinth {

namespace {

// Accepted tokens are pasted after a facet prefix such as "versions:", so the character set leaves
// out quotes, colons, commas and comparison signs that could change the meaning of the filter. The
// empty string, "." and ".." are refused as well.
bool is_filter_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxFilterTokenBytes || text == "." || text == "..")
    return false;
  return std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.' || c == '_';
  });
}

// Counts Unicode scalar values; false on a control character (C0, DEL or C1).
bool query_is_acceptable(std::string_view text) {
  // Counts characters rather than bytes, so the limit is the same for Latin and non-Latin text.
  size_t characters = 0;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // For three- and four-byte sequences this stays the lead byte, 0xE0 or higher, which passes
    // the control check below; such sequences cannot encode a control character in valid UTF-8.
    char32_t cp = c;
    size_t length = 1;
    // Two-byte sequences are decoded because the C1 controls lie there: C2 85 gives (2 << 6) | 5 =
    // 0x85 and is refused, while C3 A9 gives 0xE9 and passes.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) {
      cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      length = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      length = 3;
    } else if (c >= 0xF0) {
      length = 4;
    }
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    // May step past the end when the last sequence is cut short; the loop condition then ends the
    // scan without reading further.
    i += length;
    ++characters;
  }
  return characters <= kMaxQueryCharacters;
}

// Going through the JSON writer leaves quoting and escaping to it, so callers can join the results
// with plain commas and brackets.
std::string json_string(std::string_view text) {
  records::JsonWriter w(records::JsonWriter::Layout::Compact);
  w.string(text);
  return w.take();
}

// A compact JSON array of strings.
std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += json_string(items[i]);
  }
  return out + "]";
}

// The base must not carry a query yet, since "?" is added unconditionally. Parsing the joined text
// again makes a malformed result fail here instead of at send time.
Result<download::Url> with_query(const download::Url& url,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto out = download::parse_url(url.href() + "?" + download::serialize_form(pairs));
  if (!out) return fail("Invalid API URL");
  return out;
}

bool is_strict_identifier(std::string_view text) {
  return check_modrinth_identifier(text, false).has_value();
}

}  // namespace

// Checks run in a fixed order and the first failure is returned, so a request with several bad
// fields reports only one. The offset is passed on unchecked.
Result<download::Url> build_search_url(const SearchRequest& request) {
  if (!query_is_acceptable(request.query))
    return fail("Search text is too long or contains control characters");
  if (request.limit < 1 || request.limit > kMaxPageSize)
    return fail("Search page size must be 1\u2013100");
  static constexpr std::string_view kSorts[] = {"relevance", "downloads", "follows", "newest",
                                                "updated"};
  if (std::find(std::begin(kSorts), std::end(kSorts), request.sort) == std::end(kSorts))
    return fail("Unsupported Modrinth search sort");
  if (request.categories.size() > kMaxCategories ||
      !std::all_of(request.categories.begin(), request.categories.end(),
                   [](const std::string& c) { return is_filter_token(c); }))
    return fail("Invalid category filter");
  if (request.minecraft_version && !is_filter_token(*request.minecraft_version))
    return fail("Invalid Minecraft filter");
  if (request.loader && !is_filter_token(*request.loader)) return fail("Invalid loader filter");

  // Groups in the outer array must all match, while the strings within one group are alternatives.
  // Version 1.20.1 with loader fabric adds ["versions:1.20.1"] and ["categories:fabric"], so a hit
  // needs both.
  std::vector<std::vector<std::string>> groups;
  groups.push_back({"project_type:" + std::string(content_kind_project_type(request.kind))});
  if (request.minecraft_version) groups.push_back({"versions:" + *request.minecraft_version});
  if (request.loader) groups.push_back({"categories:" + *request.loader});
  // Repeated categories are sent once, at their first position. A linear search is enough because
  // kMaxCategories bounds the list.
  std::vector<std::string> seen;
  for (const auto& category : request.categories) {
    if (std::find(seen.begin(), seen.end(), category) != seen.end()) continue;
    seen.push_back(category);
    groups.push_back({"categories:" + category});
  }
  if (request.open_source) groups.push_back({"open_source:true"});
  // One group with three alternatives: a project matches when it has any of these environments.
  // Three separate groups would demand all of them at once.
  if (request.client_side_only)
    groups.push_back({"environment:client_only", "environment:client_only_server_optional",
                      "environment:singleplayer_only"});
  std::string facets = "[";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) facets += ',';
    facets += json_string_array(groups[i]);
  }
  facets += "]";

  VANTOR_TRY(download::Url base, modrinth_api_url({"search"}));
  return with_query(base, {{"query", request.query},
                           {"facets", facets},
                           {"index", request.sort},
                           {"offset", std::to_string(request.offset)},
                           {"limit", std::to_string(request.limit)}});
}

// Only the hit list is trimmed, so a page can hold fewer hits than the requested limit even when
// more results follow.
void filter_valid_hits(SearchPage& page, const SearchRequest& request) {
  const std::string_view type = content_kind_project_type(request.kind);
  std::erase_if(page.hits, [&](const SearchHit& hit) {
    return hit.project_type != type || !is_strict_identifier(hit.project_id);
  });
}

Result<SearchPage> search_modrinth(ModrinthClient& client, const SearchRequest& request) {
  VANTOR_TRY(download::Url url, build_search_url(request));
  VANTOR_TRY(SearchPage page, send_modrinth_request<SearchPage>(client, "GET", url));
  filter_valid_hits(page, request);
  return page;
}

// Takes an ID or a slug, so the returned ID cannot simply be compared with the argument. Instead
// it must be a strict identifier, which lets callers use project.id in later calls that refuse
// slugs.
Result<Project> fetch_modrinth_project(ModrinthClient& client, std::string_view id_or_slug) {
  VANTOR_TRY_VOID(check_modrinth_identifier(id_or_slug, true));
  VANTOR_TRY(download::Url url, modrinth_api_url({"project", std::string(id_or_slug)}));
  VANTOR_TRY(Project project, send_modrinth_request<Project>(client, "GET", url));
  if (auto id = check_modrinth_identifier(project.id, false); !id)
    return fail(std::move(id.error()).context("Project metadata has an invalid identity"));
  if (project.title.empty()) return fail("Project metadata has no title");
  return project;
}

Result<Version> fetch_modrinth_version(ModrinthClient& client, std::string_view version_id) {
  VANTOR_TRY_VOID(check_modrinth_identifier(version_id, false));
  VANTOR_TRY(download::Url url, modrinth_api_url({"version", std::string(version_id)}));
  VANTOR_TRY(Version version, send_modrinth_request<Version>(client, "GET", url));
  // Versions are asked for by strict ID only, so the answer must carry exactly that ID.
  if (version.id != version_id) return fail("Modrinth returned a different version identity");
  if (auto id = check_modrinth_identifier(version.project_id, false); !id)
    return fail(std::move(id.error()).context("Version metadata has an invalid project identity"));
  return version;
}

Result<std::vector<Version>> list_project_versions(ModrinthClient& client,
                                                   std::string_view id_or_slug) {
  VANTOR_TRY_VOID(check_modrinth_identifier(id_or_slug, true));
  VANTOR_TRY(download::Url base,
             modrinth_api_url({"project", std::string(id_or_slug), "version"}));
  // Leaves the changelogs out, which keeps the answer smaller against the body limit of the
  // client.
  VANTOR_TRY(download::Url url, with_query(base, {{"include_changelog", "false"}}));
  return send_modrinth_request<std::vector<Version>>(client, "GET", url);
}

Result<std::vector<Version>> list_versions_for_instance(ModrinthClient& client,
                                                        std::string_view id_or_slug,
                                                        const CompatibilityTarget& target,
                                                        ContentKind kind) {
  VANTOR_TRY_VOID(check_modrinth_identifier(id_or_slug, true));
  // An empty game version fails the token check too, which is why the message asks the user to
  // choose one.
  if (!is_filter_token(target.game_version)) return fail("Choose a Minecraft version first");
  auto loader = loader_name_for_kind(target, kind);
  // Without a loader name for this kind no version can be asked for, so the result is an empty
  // list, not an error. Cancellation is still checked because no request is made that would notice
  // it.
  if (!loader) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    return std::vector<Version>{};
  }
  VANTOR_TRY(download::Url base,
             modrinth_api_url({"project", std::string(id_or_slug), "version"}));
  // Both filters are JSON arrays inside query values, for example game_versions=["1.20.1"] before
  // form encoding.
  VANTOR_TRY(download::Url url,
             with_query(base, {{"loaders", json_string_array({std::string(*loader)})},
                               {"game_versions", json_string_array({target.game_version})},
                               {"include_changelog", "false"}}));
  VANTOR_TRY(auto versions, send_modrinth_request<std::vector<Version>>(client, "GET", url));
  // The service has already filtered by loader and game version; the local rule decides again on
  // each record, and erase_if keeps the order of the rest.
  std::erase_if(versions,
                [&](const Version& v) { return !version_fits_instance(v, target, kind); });
  return versions;
}

Result<std::map<std::string, Version>> lookup_version_files(
    ModrinthClient& client, const std::vector<std::string>& sha512_digests) {
  if (sha512_digests.size() > kMaxHashesPerLookup)
    return fail("Hash lookups are limited to 100 files per request");
  // Lower-casing, sorting and removing duplicates gives one form for each set of digests. The
  // binary search below needs the order, and since the request key includes the body, the same
  // files in another order or case can reuse a cached answer.
  std::vector<std::string> normalised;
  for (const auto& digest : sha512_digests) {
    if (!is_sha512_hex(digest)) return fail("Invalid SHA-512 file hash");
    normalised.push_back(ascii_lower(digest));
  }
  std::sort(normalised.begin(), normalised.end());
  normalised.erase(std::unique(normalised.begin(), normalised.end()), normalised.end());
  // Checked before the empty case returns, so a cancelled caller gets the cancellation even when
  // there is nothing to look up.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  if (normalised.empty()) return std::map<std::string, Version>{};

  VANTOR_TRY(download::Url url, modrinth_api_url({"version_files"}));
  const std::string body = "{\"hashes\":" + json_string_array(normalised) +
                           ",\"algorithm\":\"sha512\"}";
  VANTOR_TRY(auto answer,
             (send_modrinth_request<std::map<std::string, Version>>(client, "POST", url, body)));
  // Digests the service does not know are simply absent from the answer, so the result may be
  // smaller than the input.
  std::map<std::string, Version> result;
  for (auto& [key, version] : answer) {
    std::string digest = ascii_lower(key);
    if (!std::binary_search(normalised.begin(), normalised.end(), digest))
      return fail("Modrinth returned an unrequested file hash");
    // The key alone is not proof: one of the version's files must itself list this SHA-512, or the
    // whole lookup fails.
    bool carries = std::any_of(version.files.begin(), version.files.end(),
                               [&](const VersionFile& file) {
                                 auto it = file.hashes.find("sha512");
                                 return it != file.hashes.end() &&
                                        ascii_iequals(it->second, digest);
                               });
    if (!carries) return fail("Modrinth hash lookup returned mismatched file metadata");
    // Keys that differ only in case become the same digest here, and the later one in map order
    // replaces the earlier.
    result.insert_or_assign(std::move(digest), std::move(version));
  }
  return result;
}

Result<std::vector<Project>> fetch_projects_bulk(ModrinthClient& client,
                                                 const std::vector<std::string>& project_ids) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  // All identifiers are checked before the first chunk is sent, so a bad one at the end does not
  // waste earlier requests.
  for (const auto& id : project_ids) VANTOR_TRY_VOID(check_modrinth_identifier(id, false));
  std::vector<Project> result;
  if (project_ids.empty()) return result;
  // Spans all chunks, so a project answered in two different chunks is caught as well.
  std::set<std::string> seen;
  VANTOR_TRY(download::Url base, modrinth_api_url({"projects"}));
  for (size_t start = 0; start < project_ids.size(); start += kBulkChunk) {
    // With 250 identifiers and a chunk of 100 the ranges are 0–99, 100–199 and 200–249; min keeps
    // the last end inside the vector.
    std::vector<std::string> chunk(
        project_ids.begin() + static_cast<std::ptrdiff_t>(start),
        project_ids.begin() +
            static_cast<std::ptrdiff_t>(std::min(project_ids.size(), start + kBulkChunk)));
    VANTOR_TRY(download::Url url, with_query(base, {{"ids", json_string_array(chunk)}}));
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    VANTOR_TRY(auto projects, send_modrinth_request<std::vector<Project>>(client, "GET", url));
    for (auto& project : projects) {
      VANTOR_TRY_VOID(check_modrinth_identifier(project.id, false));
      // Each answer is compared with its own chunk, not the full list. Projects left out by the
      // service raise no error, so callers must not assume one result per identifier.
      if (std::find(chunk.begin(), chunk.end(), project.id) == chunk.end() ||
          project.title.empty())
        return fail("Unexpected project in bulk metadata");
      if (!seen.insert(project.id).second) return fail("Duplicate project in bulk metadata");
      result.push_back(std::move(project));
    }
  }
  return result;
}

}  // namespace vantor::game::modrinth
