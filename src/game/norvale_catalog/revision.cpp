/*
 * Finds the source commit and the native hook level behind a companion build by asking the code
 * host. The build's signature is verified first and tells which repository it belongs to; then the
 * cache is consulted, the commit looked up, and the hook constant read from the source at that
 * commit. Failed requests are passed over in favour of the next repository, so cancellation is
 * checked separately around them. Answers with both parts go into the shared cache; one without a
 * hook level is returned with a notice instead.
 */
#include "game/norvale_catalog/revision.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "records/json_text.h"
#include "records/json_value.h"

namespace vantor::game::norvale_catalog {

namespace {

constexpr size_t kCommitChars = 40;

Status check_flag(const NorvaleCatalogClient& client) {
  if (client.cancel && client.cancel->is_cancelled()) return std::unexpected(browsing_cancelled());
  return {};
}

// The commit the lookup answer names, when it is a full id that begins with the reference.
std::optional<std::string> commit_of(std::string_view body, std::string_view reference) {
  auto value = records::read_json_value(body);
  if (!value) return std::nullopt;
  const records::JsonValue* sha = value->as_object() ? value->find("sha") : nullptr;
  const std::string* text = sha ? sha->as_string() : nullptr;
  if (!text || !is_lower_hex_text(*text, kCommitChars) || !text->starts_with(reference))
    return std::nullopt;
  return *text;
}

}  // namespace

// Returns a copy made under the lock, so the caller may change it freely; resolve_norvale_revision
// does so with the Minecraft version.
std::optional<NorvaleRevision> RevisionCache::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void RevisionCache::store(std::string key, NorvaleRevision revision) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(key), std::move(revision));
}

std::shared_ptr<RevisionCache> revision_cache() {
  static const auto cache = std::make_shared<RevisionCache>();
  return cache;
}

RevisionSources built_in_revision_sources() {
  return RevisionSources{norvale::built_in_norvale_services(), nullptr, nullptr};
}

Result<std::string> revision_reference(std::string_view version) {
  while (version.ends_with('-')) version.remove_suffix(1);
  // A version made of dashes alone ends up empty here. Otherwise "1.4.0-a1b2c3d--" has been
  // trimmed to "1.4.0-a1b2c3d", whose last segment a1b2c3d has the minimum of 7 characters; a
  // version without a dash is taken whole.
  if (version.empty()) return fail(std::string(kMissingRevision));
  const size_t dash = version.rfind('-');
  const std::string_view segment =
      dash == std::string_view::npos ? version : version.substr(dash + 1);
  if (segment.size() < kMinRevisionChars || segment.size() > kMaxRevisionChars ||
      !is_hex_text(segment))
    return fail(std::string(kInvalidRevision));
  return std::string(segment);
}

// For example "+12; " gives 12, while "12", "+;" and "-3;" give none.
std::optional<uint32_t> parse_hooks_line(std::string_view rest) {
  rest = trim_trailing_white_space(rest);
  if (!rest.ends_with(';')) return std::nullopt;
  rest.remove_suffix(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  // The digits may still not fit: 4294967295 is accepted, 4294967296 makes from_chars report an
  // error.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> find_hooks_api(std::string_view source) {
  // The first line with the prefix at its very start decides, even if its value cannot be read; an
  // indented line does not count.
  for (std::string_view line : split_lines(source))
    if (line.starts_with(kHooksLinePrefix))
      return parse_hooks_line(line.substr(kHooksLinePrefix.size()));
  return std::nullopt;
}

Result<NorvaleRevision> resolve_norvale_revision(const NorvaleCatalogClient& client,
                                                 const norvale::Build& build,
                                                 std::string_view minecraft_version,
                                                 const RevisionSources& sources) {
  VANTOR_TRY_VOID(check_flag(client));
  const norvale::TrustKeys& keys = sources.keys ? *sources.keys : norvale::built_in_trust_keys();
  VANTOR_TRY(const bool legacy, norvale::verify_norvale_build_signature(build, keys));
  const norvale::NorvaleServices& services = sources.services;
  const std::string& own = legacy ? services.legacy_repository : services.official_repository;
  const std::shared_ptr<RevisionCache> cache = sources.cache ? sources.cache : revision_cache();
  // The Minecraft version is not part of the key, so a hit may have been stored for another one
  // and is given the caller's before it is returned.
  const std::string key = fmt::format("{}/{}", own, build.version);
  if (auto hit = cache->find(key)) {
    hit->minecraft_version = std::string(minecraft_version);
    return std::move(*hit);
  }
  VANTOR_TRY(const std::string reference, revision_reference(build.version));

  // A repository this build was not configured with is never asked: its address would name
  // no repository at all.
  std::vector<std::string_view> candidates;
  // A legacy build asks its own repository first and then the official one, where configured;
  // other builds ask the official one alone.
  if (legacy && !services.legacy_repository.empty())
    candidates.push_back(services.legacy_repository);
  if (!services.official_repository.empty()) candidates.push_back(services.official_repository);

  std::optional<std::string> commit;
  for (std::string_view repository : candidates) {
    VANTOR_TRY_VOID(check_flag(client));
    auto body = fetch_norvale_catalog(
        client, fmt::format("{}/repos/{}/commits/{}", services.github_api, repository, reference),
        kCommitLookupCap);
    if (!body) continue;
    commit = commit_of(*body, reference);
    if (commit) break;
  }
  if (!commit) {
    // Fetch errors were dropped above, so a cancelled run would otherwise be reported as an
    // unverified commit.
    VANTOR_TRY_VOID(check_flag(client));
    if (candidates.empty())
      return fail(
          ErrorChain(std::string(norvale::kNotConfigured)).context(std::string(kUnverifiedCommit)));
    return fail(std::string(kUnverifiedCommit));
  }

  std::optional<uint32_t> hooks_api;
  // The commit id pins the source text, so whichever configured repository serves it may answer,
  // not just the one that named the commit.
  for (std::string_view repository : candidates) {
    VANTOR_TRY_VOID(check_flag(client));
    auto body = fetch_norvale_catalog(
        client,
        fmt::format("{}/{}/{}/{}", services.github_raw, repository, *commit, kHooksSourcePath),
        kHooksSourceCap);
    if (!body || !records::is_valid_utf8(*body)) continue;
    hooks_api = find_hooks_api(*body);
    if (hooks_api) break;
  }
  VANTOR_TRY_VOID(check_flag(client));

  NorvaleRevision revision{std::string(minecraft_version), std::move(commit), std::nullopt,
                           hooks_api};
  if (!hooks_api) {
    // Not kept, so that the next call asks again.
    revision.notice = std::string(kUnverifiedHooks);
    return revision;
  }
  // Reached only with both commit and hook level set and no notice, so a later hit is complete.
  cache->store(key, revision);
  return revision;
}

}  // namespace vantor::game::norvale_catalog
