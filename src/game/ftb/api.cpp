/*
 * Reads the public FTB API and turns its JSON into search pages, pack details, changelogs and file
 * owners. Each operation checks its input, builds a client and fetches through ftb_get_json, which
 * asks the shared cache first and stores a body once it has parsed and reports success. The record
 * functions then convert parsed JSON without any I/O, so they can be called on a document from
 * elsewhere. The cache is the state shared between calls, and its mutex is taken inside its own
 * methods. Errors travel back as Result values with context added near their source.
 */
#include "game/ftb/api.h"

#include <algorithm>

#include "core/text.h"
#include "game/download/network_settings.h"
#include "game/download/url.h"
#include "game/ftb/author_names.h"
#include "game/minecraft/version_manifest.h"
#include "game/modpack/pack_paths.h"

namespace vantor::game::ftb {

namespace {

using records::JsonValue;

constexpr std::string_view kCreateClient = "Create public FTB API client";
constexpr std::string_view kTooLarge = "FTB metadata exceeds 16 MiB";

// Null for a missing value as well as for one that is not a string, so a find() can be passed
// straight in and tested once.
const std::string* string_of(const JsonValue* value) {
  return value ? value->as_string() : nullptr;
}

std::string pack_url(uint64_t pack) { return fmt::format("{}/modpack/{}", kFtbApiBase, pack); }

Result<JsonValue> fetch_document(const download::HttpClient& client, const std::string& url,
                                 const SharedCancelFlag& cancel) {
  VANTOR_TRY(std::string body, ftb_get_json(client, url, cancel));
  // A cached body was parsed when it was stored; parsing it again cannot fail.
  return add_error_context(records::read_json_value(body), "Parse public FTB metadata");
}

// A version without `private` stays listed; one whose `private` reads as true is dropped. The
// accepted types are matched exactly, and ftb_pack_versions relies on this test when it
// dereferences `type` without checking it.
bool is_listed_ftb_version(const JsonValue& version) {
  if (!version.as_object()) return false;
  if (const JsonValue* p = version.find("private"); p && p->as_bool() == true) return false;
  const std::string* type = string_of(version.find("type"));
  return type && (*type == "release" || *type == "beta" || *type == "alpha");
}

// `released`, or `updated` when `released` is absent; 0 when that value is not numeric.
uint64_t release_time(const JsonValue& version) {
  const JsonValue* released = version.find("released");
  return numeric(released ? released : version.find("updated")).value_or(0);
}

// ID and name are required, while a missing type leaves the field at its default and a missing
// time is formatted as 0. The name also serves as the version number.
Result<modpack::PackVersion> ftb_version_entry(const JsonValue& version) {
  modpack::PackVersion entry;
  const auto id = numeric(version.find("id"));
  if (!id) return fail("FTB version has no numeric ID");
  const std::string* name = string_of(version.find("name"));
  if (!name) return fail("FTB version has no name");
  entry.id = std::to_string(*id);
  entry.name = *name;
  entry.version_number = *name;
  entry.date_published = minecraft::format_unix_date(release_time(version));
  if (const std::string* type = string_of(version.find("type"))) entry.version_type = *type;
  return entry;
}

// Covers the C0 range, DEL and the C1 range.
bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The length limit counts bytes, not characters, and is tested before decoding. The search passes
// its query here untrimmed, so a trailing tab or newline is refused although trimming might have
// removed it.
bool valid_query(std::string_view query) {
  if (query.size() > kMaxFtbQueryBytes) return false;
  for (size_t pos = 0; pos < query.size();)
    if (is_control_char(next_char(query, pos))) return false;
  return true;
}

Result<uint64_t> checked_id(std::string_view text) { return parse_ftb_id(text); }

}  // namespace

// ---- Cache ---------------------------------------------------------------------------------

FtbResponseCache& FtbResponseCache::shared() {
  static FtbResponseCache cache;
  return cache;
}

// Reads clock_, so the caller must hold mutex_, as fresh and store do.
std::chrono::steady_clock::time_point FtbResponseCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The limit itself is already stale: a body stored at 0 s is fresh at 299 s and stale at 300 s.
bool FtbResponseCache::is_fresh(const Entry& entry,
                                std::chrono::steady_clock::time_point now) const {
  // A clock reading before the stored time counts as fresh too.
  return now < entry.stored || now - entry.stored < kFtbCacheFreshness;
}

// A stale entry is reported as missing but stays in the map until a later store prunes it.
std::optional<std::string> FtbResponseCache::fresh(const std::string& url) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(url);
  if (it == entries_.end() || !is_fresh(it->second, now())) return std::nullopt;
  return it->second.body;
}

void FtbResponseCache::store(const std::string& url, std::string body) {
  std::lock_guard lock(mutex_);
  const auto at = now();
  // Stale entries go first so that they do not count against the limits tested below.
  // stored_bytes_ must equal the sum of the body sizes in entries_, so each erase subtracts its
  // share.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (is_fresh(it->second, at)) {
      ++it;
      continue;
    }
    stored_bytes_ -= it->second.body.size();
    it = entries_.erase(it);
  }
  // With 64 entries present the whole cache is emptied, which keeps the count at 64 or less after
  // the insertion. An older body for the same URL still counts here. Bodies from ftb_get_json are
  // at most 16 MiB, so one fits the 32 MiB limit once the cache is empty.
  if (entries_.size() > kFtbCacheEntries - 1 || stored_bytes_ + body.size() > kFtbCacheBytes) {
    entries_.clear();
    stored_bytes_ = 0;
  }
  // emplace leaves an existing key untouched, so the old entry has to go first. One can still be
  // here when two threads missed the same URL and both fetched it.
  if (auto it = entries_.find(url); it != entries_.end()) {
    stored_bytes_ -= it->second.body.size();
    entries_.erase(it);
  }
  // The size is added before the body is moved from, since a moved-from string has no dependable
  // size.
  stored_bytes_ += body.size();
  entries_.emplace(url, Entry{at, std::move(body)});
}

// Includes stale entries that no store has pruned yet.
size_t FtbResponseCache::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void FtbResponseCache::set_clock_for_testing(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// A clock set through set_clock_for_testing stays in place.
void FtbResponseCache::clear_for_testing() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  stored_bytes_ = 0;
}

// ---- Requests ------------------------------------------------------------------------------

Result<std::shared_ptr<const download::HttpClient>> create_ftb_api_client(
    const download::HttpTestOptions& test) {
  auto builder = download::build_http_client();
  if (!builder) return fail(std::move(builder.error()).context(std::string(kCreateClient)));
  // Without redirects a request cannot be led on to a host that ftb_get_json's prefix check has
  // not seen.
  builder->https_only(true)
      .no_redirects()
      .user_agent(std::string(download::kFtbUserAgent))
      .connect_timeout(kFtbConnectTimeout)
      .request_timeout(kFtbRequestTimeout)
      // The whole document, head and body, with or without a declared length: a server that
      // trickles a body above the least rate would otherwise hold the request for the general
      // deadline.
      .attempt_deadline(kFtbRequestTimeout);
  return add_error_context(builder->build(test), kCreateClient);
}

Result<uint64_t> parse_ftb_id(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range. Leading zeros are
  // accepted, so "007" gives 7; callers build their URLs from the number, not from the text.
  if (text.empty() || text.size() > kMaxFtbIdDigits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("FTB identifiers must be positive numeric IDs");
  uint64_t value = 0;
  // Eighteen digits reach at most 999,999,999,999,999,999, well inside uint64_t, so the loop needs
  // no overflow test. "42" gives 4, then 4 * 10 + 2 = 42.
  for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
  if (value == 0) return fail("FTB identifiers must be positive");
  return value;
}

Result<std::string> ftb_get_json(const download::HttpClient& client, std::string_view url,
                                 const SharedCancelFlag& cancel) {
  // Tested ahead of the cache, so a cancelled call fails even when the body is at hand.
  VANTOR_TRY_VOID(check_cancelled(cancel));
  if (!url.starts_with(kFtbApiBase)) return fail("Not a public FTB API endpoint");
  const std::string key(url);
  FtbResponseCache& cache = FtbResponseCache::shared();
  if (auto cached = cache.fresh(key)) return std::move(*cached);

  VANTOR_TRY(download::HttpResponse response,
             add_error_context(client.get(url, cancel), "Request public FTB metadata"));
  if (const int status = response.status(); status < 200 || status > 299) {
    const auto phrase = download::http_reason_phrase(status);
    return fail(fmt::format("Public FTB API returned HTTP {} {}", status,
                            phrase ? *phrase : std::string_view("<unknown status code>")));
  }
  // Refuses a declared oversize before reading any body. The loop below counts as well, because a
  // length may not be declared.
  if (auto length = response.content_length(); length && *length > kMaxFtbDocumentBytes)
    return fail(std::string(kTooLarge));
  std::string body;
  std::vector<char> chunk(kFtbReadChunkBytes);
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    // Allows one byte beyond the limit, which is enough to notice an oversized body without
    // reading further. With 16,777,210 bytes held, room is 7, and filling it gives 16,777,217, one
    // too many. A body of exactly 16 MiB leaves room for 1, so the request is never for zero bytes
    // and a read of 0 means the end.
    const size_t room = kMaxFtbDocumentBytes + 1 - body.size();
    VANTOR_TRY(size_t got, add_error_context(response.read(std::span<char>(
                                                 chunk.data(), std::min(chunk.size(), room))),
                                             "Read FTB metadata"));
    if (got == 0) break;
    body.append(chunk.data(), got);
    if (body.size() > kMaxFtbDocumentBytes) return fail(std::string(kTooLarge));
  }
  // Catches a cancellation that came during the last read, before the body is parsed and stored.
  VANTOR_TRY_VOID(check_cancelled(cancel));
  VANTOR_TRY(JsonValue document,
             add_error_context(records::read_json_value(body), "Parse public FTB metadata"));
  // A 2xx answer can still carry a failure in its JSON, so the document's own status decides.
  const std::string* status = string_of(document.find("status"));
  if (!status || *status != "success") {
    const std::string* message = string_of(document.find("message"));
    // The service's own words, quoted once they hold what a terminal or a window would act on.
    std::string shown = message ? *message : "unsuccessful response";
    if (!is_printable_text(shown)) shown = quoted_text(shown);
    return fail(fmt::format("FTB API error: {}", shown));
  }
  // Failures have all returned by now, so an error answer is not replayed from the cache. The body
  // is copied here because the caller receives it too.
  cache.store(key, body);
  return body;
}

// ---- Records -------------------------------------------------------------------------------

Result<modpack::PackHit> ftb_pack_hit(const JsonValue& pack) {
  // Only a missing ID or name is an error; the other fields keep their defaults when absent or of
  // another type.
  modpack::PackHit hit;
  const auto id = numeric(pack.find("id"));
  if (!id) return fail("FTB pack has no numeric ID");
  const std::string* name = string_of(pack.find("name"));
  if (!name) return fail("FTB pack has no name");
  hit.project_id = std::to_string(*id);
  hit.title = *name;
  if (const std::string* synopsis = string_of(pack.find("synopsis"))) hit.description = *synopsis;
  const std::vector<std::string> authors = collect_ftb_author_names(pack.find("authors"));
  for (size_t i = 0; i < authors.size(); ++i) hit.author += (i ? ", " : "") + authors[i];
  hit.downloads = numeric(pack.find("installs")).value_or(0);
  if (const JsonValue* art = pack.find("art"); art && art->as_array()) {
    for (const JsonValue& image : *art->as_array()) {
      const std::string* type = string_of(image.find("type"));
      if (!image.as_object() || !type || *type != "square") continue;
      if (const std::string* url = string_of(image.find("url"))) hit.icon_url = *url;
      // The first square image settles the icon: if it has no URL the icon stays empty, and later
      // square images are not tried.
      break;
    }
  }
  return hit;
}

Result<std::vector<modpack::PackVersion>> ftb_pack_versions(const JsonValue& pack) {
  const JsonValue* versions = pack.find("versions");
  if (!versions || !versions->as_array()) return fail("FTB pack has no versions");
  // The bound applies to the whole array, before private or unlisted versions are filtered out.
  if (versions->as_array()->size() > kMaxFtbVersions)
    return fail("FTB version catalog exceeds 5,000 entries");
  // These pointers refer into `pack`, which the caller keeps alive, so sorting moves pointers
  // instead of JSON values.
  std::vector<const JsonValue*> listed;
  for (const JsonValue& version : *versions->as_array())
    if (is_listed_ftb_version(version)) listed.push_back(&version);
  // Releases at times 100 and 200 and a beta at 300 come out as 200, 100, 300. Versions with equal
  // times keep their order in the document.
  std::stable_sort(listed.begin(), listed.end(), [](const JsonValue* a, const JsonValue* b) {
    const bool a_release = *string_of(a->find("type")) == "release";
    const bool b_release = *string_of(b->find("type")) == "release";
    if (a_release != b_release) return a_release;
    return release_time(*a) > release_time(*b);
  });
  std::vector<modpack::PackVersion> out;
  out.reserve(listed.size());
  for (const JsonValue* version : listed) {
    // One listed version without an ID or name fails the whole list; versions filtered out above
    // are not examined for either.
    VANTOR_TRY(modpack::PackVersion entry, ftb_version_entry(*version));
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> curseforge_file_reference(
    const JsonValue& element) {
  if (!element.as_object()) return std::nullopt;
  const JsonValue* curseforge = element.find("curseforge");
  const JsonValue* project =
      curseforge && curseforge->as_object() ? curseforge->find("project") : nullptr;
  // The project ID may be a JSON integer or decimal text. It stays empty when neither reads
  // cleanly, and zero is refused with it below.
  std::optional<uint64_t> id;
  if (auto n = numeric(project)) {
    id = n;
  } else if (const std::string* text = string_of(project)) {
    std::string_view digits = *text;
    // One leading plus is accepted, so "+123" gives 123, while "+" alone leaves no digits and
    // fails.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    uint64_t value = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      // The digit tests come first, so the subtraction sees a value from 0 to 9. The division then
      // detects overflow before it happens: after 1844674407370955161 a final 5 gives exactly
      // UINT64_MAX and passes, while a 6 is refused.
      if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok) id = value;
  }
  if (!id || *id == 0) return std::nullopt;
  const std::string* path = string_of(element.find("path"));
  const std::string* name = string_of(element.find("name"));
  if (!path || !name) return std::nullopt;
  std::string_view rest = *path;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  std::string joined;
  // Drops empty and "." pieces and ends each kept one with a slash: "./mods//" with the name
  // "a.jar" becomes "mods/a.jar". The condition uses <= so that an empty path still ends normally:
  // start becomes 1 after one empty piece.
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view piece = rest.substr(start, end - start);
    if (!piece.empty() && piece != ".") joined += std::string(piece) + "/";
    start = end + 1;
  }
  joined += *name;
  // Pieces such as ".." and slashes inside the name are kept as they are up to here, so this check
  // decides whether the joined path is accepted.
  if (!modpack::validate_archive_relative_path(joined)) return std::nullopt;
  // The number is written afresh, so "+007" and 7 yield the same ID text.
  return std::pair{std::move(joined), std::to_string(*id)};
}

Result<FtbFileOwners> ftb_version_files(std::string_view manifest_bytes) {
  VANTOR_TRY(JsonValue manifest, add_error_context(records::read_json_value(manifest_bytes),
                                                   "Parse public FTB metadata"));
  const JsonValue* files = manifest.find("files");
  if (!files || !files->as_array()) return fail("FTB release has no files");
  // Elements without a usable reference are passed over rather than failing the manifest. When two
  // elements give the same path, the later one wins.
  FtbFileOwners owners;
  for (const JsonValue& element : *files->as_array())
    if (auto reference = curseforge_file_reference(element))
      owners[std::move(reference->first)] = std::move(reference->second);
  return owners;
}

// ---- Operations ----------------------------------------------------------------------------

Result<modpack::PackSearchPage> search_ftb_packs(std::string_view query, uint32_t offset,
                                                 const SharedCancelFlag& cancel,
                                                 const download::HttpTestOptions& test) {
  if (!valid_query(query)) return fail("FTB search query is too long or contains controls");
  VANTOR_TRY(auto client, create_ftb_api_client(test));
  const std::string_view trimmed = trim_white_space(query);
  modpack::PackSearchPage page;
  page.offset = offset;
  if (!trimmed.empty()) {
    // The page offset is not part of the URL, so every page of one search shares a cached document
    // and is cut out of it below.
    const std::string url = fmt::format("{}/modpack/search/{}/detailed/?term={}", kFtbApiBase,
                                        kMaxFtbSearchResults, download::form_urlencode(trimmed));
    VANTOR_TRY(JsonValue document, fetch_document(*client, url, cancel));
    const JsonValue* packs = document.find("packs");
    if (!packs || !packs->as_array()) return fail("FTB search returned no packs");
    const auto& all = *packs->as_array();
    if (all.size() > kMaxFtbSearchResults)
      return fail("FTB search exceeds 1,000 results; narrow your query");
    // Offset 40 of 50 results gives the ten at indexes 40 to 49. An offset past the end gives an
    // empty page that still carries the full total.
    for (size_t i = offset; i < all.size() && page.hits.size() < kFtbPageSize; ++i) {
      VANTOR_TRY(modpack::PackHit hit, ftb_pack_hit(all[i]));
      page.hits.push_back(std::move(hit));
    }
    page.total_hits = static_cast<uint32_t>(all.size());
    return page;
  }
  // The index holds bare pack IDs, so each hit needs a document of its own: a page with nothing
  // cached takes up to 21 requests. Any failing pack fails the page.
  VANTOR_TRY(JsonValue index,
             fetch_document(*client, fmt::format("{}/modpack/all", kFtbApiBase), cancel));
  const JsonValue* packs = index.find("packs");
  if (!packs || !packs->as_array()) return fail("FTB returned no pack index");
  const auto& all = *packs->as_array();
  if (all.size() > kMaxFtbCatalogPacks)
    return fail("FTB catalog exceeds the 2,000-pack metadata bound");
  for (size_t i = offset; i < all.size() && page.hits.size() < kFtbPageSize; ++i) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    const auto id = numeric(&all[i]);
    if (!id) return fail("FTB index contains a nonnumeric pack ID");
    VANTOR_TRY(JsonValue pack, fetch_document(*client, pack_url(*id), cancel));
    VANTOR_TRY(modpack::PackHit hit, ftb_pack_hit(pack));
    page.hits.push_back(std::move(hit));
  }
  page.total_hits = static_cast<uint32_t>(all.size());
  return page;
}

Result<launcher_state::PackDetails> read_ftb_pack(std::string_view pack_id,
                                                  const SharedCancelFlag& cancel,
                                                  const download::HttpTestOptions& test) {
  VANTOR_TRY(uint64_t id, checked_id(pack_id));
  VANTOR_TRY(auto client, create_ftb_api_client(test));
  VANTOR_TRY(JsonValue pack, fetch_document(*client, pack_url(id), cancel));
  VANTOR_TRY(modpack::PackHit hit, ftb_pack_hit(pack));
  launcher_state::PackDetails details;
  // Collects the wide artwork types; the square one is already the icon through ftb_pack_hit.
  // Images without a URL are skipped, and a missing title becomes empty text.
  if (const JsonValue* art = pack.find("art"); art && art->as_array()) {
    for (const JsonValue& image : *art->as_array()) {
      const std::string* type = string_of(image.find("type"));
      const std::string* url = string_of(image.find("url"));
      if (!image.as_object() || !type || !url) continue;
      if (*type != "media" && *type != "splash" && *type != "screenshot") continue;
      const std::string* title = string_of(image.find("title"));
      details.gallery.push_back({*url, title ? *title : std::string()});
    }
  }
  details.page_url = fmt::format("{}/modpacks/{}", kFtbWebBase, id);
  if (const std::string* body = string_of(pack.find("description"))) details.body = *body;
  // The document must be for the pack that was asked for. Both sides are decimal text written from
  // numbers, so a request for "007" matches a document with ID 7.
  if (hit.project_id != std::to_string(id)) return fail("FTB returned a different modpack");
  VANTOR_TRY(details.versions, ftb_pack_versions(pack));
  details.project_id = std::move(hit.project_id);
  details.title = std::move(hit.title);
  details.description = std::move(hit.description);
  details.icon_url = std::move(hit.icon_url);
  return details;
}

Result<std::string> fetch_ftb_changelog(std::string_view pack_id, std::string_view version_id,
                                        const SharedCancelFlag& cancel,
                                        const download::HttpTestOptions& test) {
  VANTOR_TRY(uint64_t pack, checked_id(pack_id));
  VANTOR_TRY(uint64_t version, checked_id(version_id));
  VANTOR_TRY(auto client, create_ftb_api_client(test));
  VANTOR_TRY(
      JsonValue document,
      fetch_document(*client, fmt::format("{}/{}/changelog", pack_url(pack), version), cancel));
  const std::string* content = string_of(document.find("content"));
  // A document without text in `content` counts as an empty changelog, not as an error.
  return content ? *content : std::string();
}

Result<FtbFileOwners> fetch_ftb_version_files(std::string_view pack_id, std::string_view version_id,
                                              const SharedCancelFlag& cancel,
                                              const download::HttpTestOptions& test) {
  VANTOR_TRY(uint64_t pack, checked_id(pack_id));
  VANTOR_TRY(uint64_t version, checked_id(version_id));
  VANTOR_TRY(auto client, create_ftb_api_client(test));
  // Takes the text rather than fetch_document's parsed value, because ftb_version_files does its
  // own parsing.
  VANTOR_TRY(std::string body,
             ftb_get_json(*client, fmt::format("{}/{}", pack_url(pack), version), cancel));
  return ftb_version_files(body);
}

}  // namespace vantor::game::ftb
