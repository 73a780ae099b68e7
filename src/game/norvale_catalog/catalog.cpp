/*
 * Turns the downloaded catalog document into checked projects and releases and keeps the last
 * result for a short time. parse_norvale_catalog drives the path: it returns the cache's fresh
 * entry, or else fetches the bytes, reads them into a catalog and stores that. A fault in the
 * document or a project's identity rejects the whole catalog, while a fault in one release's file
 * or compatibility data only fills that release's problem. The cancel flag is looked at between
 * steps and between chunks of the download, so a long transfer can stop part-way.
 */
#include "game/norvale_catalog/catalog.h"

#include <fmt/format.h>

#include <set>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/network_settings.h"
#include "game/norvale_catalog/document.h"
#include "records/json.h"

namespace vantor::game::norvale_catalog {

namespace {

constexpr std::string_view kUnreachable = "Could not reach the Norvale catalog; try again";
constexpr std::string_view kTooLarge = "Norvale catalog exceeds 16 MiB";
constexpr std::string_view kInvalidFile = "The registry file metadata is invalid";
constexpr std::string_view kNativePrefix = "native-1";

// A null flag counts as not cancelled, so callers need not test for one.
Status check_flag(const SharedCancelFlag& cancel) {
  if (cancel && cancel->is_cancelled()) return std::unexpected(browsing_cancelled());
  return {};
}

// The transfer's own cancellation reads as the catalog's.
ErrorChain as_catalog_error(ErrorChain error, std::string_view context) {
  // Has to precede the added context, or a cancelled request would read as an unreachable catalog.
  if (error.is_cancelled()) return browsing_cancelled();
  return std::move(error).context(std::string(context));
}

bool is_commit(std::string_view text) { return is_lower_hex_text(text, 40); }

// "native-1/<commit>/<commit>" and well-formed build failures, or none.
std::optional<NativeCompatibility> read_native(const RawVersion& raw) {
  // Splits at each slash and keeps empty pieces, so a trailing slash after the second commit gives
  // four parts and fails the count below. The parts are views into raw.api and must be copied
  // before they outlive it.
  std::vector<std::string_view> parts;
  std::string_view rest = raw.api;
  for (;;) {
    const size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() != 3 || parts[0] != kNativePrefix || !is_commit(parts[1]) ||
      !is_commit(parts[2]))
    return std::nullopt;
  // One malformed report discards the whole record, so the release is marked invalid instead of
  // seeming to have fewer known failures.
  for (const BrokenOn& report : raw.broken_on)
    if (!is_commit(report.norvale) || is_blank(report.code)) return std::nullopt;
  // The second commit is only checked for its form; the first is the one kept.
  return NativeCompatibility{std::string(parts[1]), raw.broken_on, raw.hooks};
}

// The size bounds are inclusive: a file of exactly 64 MiB passes, while an empty one or one a byte
// larger fails.
bool file_is_valid(const File& file, const CatalogKind& kind) {
  return is_catalog_file_name(file.name, kind) && is_secure_artifact_url(file.url) &&
         file.size >= 1 && file.size <= kArtifactMaxBytes && is_sha256_hex(file.sha256);
}

// Has no failure result: whatever is wrong becomes the problem text and the release stays listed,
// so one bad version does not hide its project.
CatalogRelease read_release(const RawProject& project, const CatalogKind& kind,
                            const std::vector<Revocation>& revoked, const RawVersion& raw) {
  CatalogRelease release{raw.version, raw.published, raw.changelog, raw.game, {}, {}, {}, false};
  const Revocation* revocation = nullptr;
  // An entry without a digest covers every version of the project, one with a digest only the
  // versions whose file has it. The first match wins and supplies the reason shown.
  for (const Revocation& entry : revoked) {
    if (entry.id == project.id && (!entry.sha256 || *entry.sha256 == raw.file.sha256)) {
      revocation = &entry;
      break;
    }
  }
  release.revoked = revocation != nullptr;
  const bool file_valid = file_is_valid(raw.file, kind);
  bool native_valid = true;
  if (kind.name == "native-mod") {
    auto native = read_native(raw);
    native_valid = native.has_value();
    // An unreadable api text leaves an empty record here, so a native mod has a value in either
    // case; native_valid makes sure that such a release also gets a problem.
    release.native = native ? std::move(*native) : NativeCompatibility{};
  }
  bool old_code_mod = false;
  // An .nvmod file counts as old code as soon as it lists one capability other than "registries";
  // an empty list does not.
  if (raw.file.name.ends_with(".nvmod")) {
    for (const std::string& capability : raw.capabilities)
      if (capability != "registries") old_code_mod = true;
  }
  // The order sets which reason is shown: a takedown before bad metadata, and bad metadata before
  // the old code notice. A blank api is accepted for shader packs alone.
  if (revocation && !is_blank(revocation->reason)) {
    release.problem = fmt::format("Taken down: {}", revocation->reason);
  } else if (revocation) {
    release.problem = "This version was taken down by the registry";
  } else if (!file_valid || !native_valid || (kind.name != "shaderpack" && is_blank(raw.api))) {
    release.problem = std::string(kInvalidFile);
  } else if (old_code_mod) {
    release.problem = "This older code mod needs a native Norvale port";
  }
  // Native mods share ContentKind::Mod but not this field, hence the test on the catalog's kind
  // name.
  if (kind.name == "mod") release.legacy_api_level = raw.api_level;
  return release;
}

// A link that fails the check is dropped rather than failing the project, since icon and source
// are optional.
std::optional<std::string> secure_or_none(const std::optional<std::string>& text) {
  if (text && is_secure_artifact_url(*text)) return text;
  return std::nullopt;
}

}  // namespace

ErrorChain browsing_cancelled() {
  return ErrorChain::of_kind(ErrorKind::Cancelled, std::string(kBrowsingCancelled));
}

CatalogCache::CatalogCache(MonotonicClock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point CatalogCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

SharedCatalog CatalogCache::fresh() const {
  // Read before locking, so a supplied clock does not run under the mutex. Another thread may
  // store in between, which makes stored_at_ later than this reading.
  const auto at = now();
  std::lock_guard lock(mutex_);
  if (!catalog_) return nullptr;
  // A clock that reads earlier than the store gives no age: the entry counts as fresh.
  if (at < stored_at_ || at - stored_at_ < kCatalogCacheLifetime) return catalog_;
  // An entry aged exactly 60 seconds is already stale.
  return nullptr;
}

void CatalogCache::store(SharedCatalog catalog) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  catalog_ = std::move(catalog);
  stored_at_ = at;
}

std::shared_ptr<CatalogCache> catalog_cache() {
  // Initialisation of a local static is thread-safe, so concurrent first callers get the same
  // cache.
  static const auto cache = std::make_shared<CatalogCache>();
  return cache;
}

Result<NorvaleCatalogClient> norvale_catalog_client(SharedCancelFlag cancel,
                                                    const CatalogSites& sites,
                                                    const download::HttpTestOptions& test,
                                                    std::shared_ptr<CatalogCache> cache) {
  constexpr std::string_view kCreate = "Create Norvale catalog client";
  auto builder = download::build_http_client();
  if (!builder) return fail(std::move(builder.error()).context(std::string(kCreate)));
  builder->user_agent(std::string(kCatalogUserAgent))
      .no_redirects()
      .connect_timeout(kCatalogConnectTimeout)
      .request_timeout(kCatalogRequestTimeout)
      .attempt_deadline(kCatalogRequestTimeout);
  auto http = builder->build(test);
  if (!http) return fail(std::move(http.error()).context(std::string(kCreate)));
  NorvaleCatalogClient client;
  // The path is appended without a separator, so a configured site must end in a slash. An empty
  // site leaves index_url empty, which is how fetch_norvale_catalog recognises an unconfigured
  // build.
  if (!sites.catalog_site.empty()) client.index_url = sites.catalog_site + std::string(kIndexPath);
  client.web_site = sites.web_site;
  client.client = std::move(*http);
  client.cancel = cancel ? std::move(cancel) : make_cancel_flag();
  // The cached entry does not record its site, so clients for different sites need separate
  // caches.
  client.cache = cache ? std::move(cache) : catalog_cache();
  return client;
}

Result<std::string> fetch_norvale_catalog(const NorvaleCatalogClient& client, std::string_view url,
                                          uint64_t cap) {
  VANTOR_TRY_VOID(check_flag(client.cancel));
  // A build without a catalog site asks nothing of any host.
  if (url.empty())
    return fail(ErrorChain(std::string(kNotConfigured)).context(std::string(kUnreachable)));
  auto response = client.client->get(url, client.cancel);
  if (!response) return fail(as_catalog_error(std::move(response.error()), kUnreachable));
  VANTOR_TRY_VOID(check_flag(client.cancel));
  const int status = response->status();
  if (status < 200 || status > 299)
    return fail(fmt::format("Norvale catalog returned HTTP {}; try again", status));
  // Only an early refusal: the header may be absent, so the loop below counts the bytes as well.
  if (auto length = response->content_length(); length && *length > cap)
    return fail(std::string(kTooLarge));
  std::string body;
  std::string chunk(kCatalogReadChunk, '\0');
  for (;;) {
    VANTOR_TRY_VOID(check_flag(client.cancel));
    auto read = response->read(chunk);
    if (!read) return fail(as_catalog_error(std::move(read.error()), "Read Norvale catalog"));
    if (*read == 0) break;
    // Tested before appending, so the body cannot grow past the cap; a body of exactly cap bytes
    // is accepted.
    if (body.size() + *read > cap) return fail(std::string(kTooLarge));
    body.append(chunk.data(), *read);
  }
  VANTOR_TRY_VOID(check_flag(client.cancel));
  return body;
}

Result<SharedCatalog> read_norvale_catalog(std::string raw, std::string_view web_site) {
  auto index = records::read_json_document<Index>(raw);
  if (!index) return fail(std::move(index.error()).context("Could not read the Norvale catalog"));
  if (index->schema != 1)
    return fail(fmt::format("Norvale catalog schema {} is not supported; update the launcher",
                            index->schema));
  // A malformed revocation fails the whole catalog, because skipping it could offer a withdrawn
  // release as installable.
  for (const Revocation& revocation : index->revoked) {
    if (!is_catalog_id(revocation.id) || (revocation.sha256 && !is_sha256_hex(*revocation.sha256)))
      return fail("Norvale catalog contains invalid revocation metadata");
  }
  auto catalog = std::make_shared<NorvaleCatalog>();
  std::set<std::string, std::less<>> ids;
  for (const records::JsonValue& value : index->projects) {
    const records::JsonObject* object = value.as_object();
    const records::JsonValue* kind_value = object ? object->find("kind") : nullptr;
    if (!kind_value || !kind_value->as_string())
      return fail("Norvale catalog contains a project without a content type");
    const auto kind = find_catalog_kind(*kind_value->as_string());
    // Skipped before the project is mapped, so a kind the launcher does not know may have other
    // fields without breaking the rest of the catalog. Its id is not recorded either.
    if (!kind) continue;
    auto raw_project = map_raw_project(value);
    if (!raw_project)
      return fail(std::move(raw_project.error()).context("Could not read a Norvale project"));
    const RawProject& p = *raw_project;
    // Later look-ups by id take the first match, so a second project with the same id could not be
    // reached.
    if (!is_catalog_id(p.id) || ids.contains(p.id))
      return fail("Norvale catalog contains an invalid or duplicate project ID");
    ids.insert(p.id);
    if (is_blank(p.name)) return fail(fmt::format("Norvale project {} has no name", p.id));
    CatalogProject project;
    std::set<std::string, std::less<>> versions;
    for (const RawVersion& version : p.versions) {
      if (is_blank(version.version) || versions.contains(version.version))
        return fail(
            fmt::format("Norvale project {} contains an invalid or duplicate version", p.id));
      versions.insert(version.version);
      // Document order is kept: resolve_install_candidate treats releases further down the list as
      // older.
      project.releases.push_back(read_release(p, *kind, index->revoked, version));
    }
    project.id = p.id;
    project.name = p.name;
    project.summary = p.summary;
    project.description = p.description;
    project.authors = join_texts(p.authors, ", ");
    project.license = p.license;
    project.page_url = fmt::format("{}mods/{}", web_site, p.id);
    project.categories = p.categories;
    project.tags = p.tags;
    for (const std::string& shot : p.screenshots) {
      // Only accepted links count towards the limit, so a rejected one does not use up a place.
      if (project.screenshots.size() == kMaxScreenshots) break;
      if (is_secure_artifact_url(shot)) project.screenshots.push_back(shot);
    }
    project.icon = secure_or_none(p.icon);
    project.source = secure_or_none(p.source);
    project.downloads = p.downloads;
    project.stars = p.stars;
    project.kind = kind->content;
    catalog->projects.push_back(std::move(project));
  }
  // Kept byte for byte because the installers work from this text, not from the parsed projects.
  catalog->raw = std::move(raw);
  return SharedCatalog(std::move(catalog));
}

Result<SharedCatalog> parse_norvale_catalog(const NorvaleCatalogClient& client,
                                            bool force_refresh) {
  VANTOR_TRY_VOID(check_flag(client.cancel));
  // Forcing skips only the look-up; the fetched catalog still replaces the cached one.
  if (!force_refresh) {
    if (SharedCatalog cached = client.cache->fresh()) {
      VANTOR_TRY_VOID(check_flag(client.cancel));
      return cached;
    }
  }
  VANTOR_TRY(std::string raw, fetch_norvale_catalog(client, client.index_url, kCatalogByteCap));
  VANTOR_TRY(SharedCatalog catalog, read_norvale_catalog(std::move(raw), client.web_site));
  // The last check comes before the store, so a cancelled or failed refresh leaves the earlier
  // entry in place.
  VANTOR_TRY_VOID(check_flag(client.cancel));
  client.cache->store(catalog);
  return catalog;
}

}  // namespace vantor::game::norvale_catalog
