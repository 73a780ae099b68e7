/*
 * Produces the list of companion client builds, from the release service when possible and
 * otherwise from the copy stored by an earlier run. The online run filters releases by name and
 * tag, downloads the checksums and signature of each candidate, verifies them and then writes the
 * list to the data directory. If that run fails without being cancelled, the stored list is read
 * and verified again with the current keys. When nothing in it passes, the caller gets the error
 * of the online run.
 */
#include "game/norvale/build_feed.h"

#include <algorithm>
#include <cerrno>

#include "core/ascii.h"
#include "game/download/request.h"
#include "game/download/url.h"
#include "game/norvale/metadata.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "records/json_text.h"
#include "records/json_value.h"

namespace vantor::game::norvale {

namespace fs = std::filesystem;
using records::JsonValue;

namespace {

constexpr std::string_view kReleaseNamePrefix = "Nightly ";
constexpr std::string_view kNameSeparator = " \xC2\xB7 ";  // a space, U+00B7, a space
constexpr std::string_view kRollingTag = "nightly";
constexpr std::string_view kDatedTagPrefix = "nightly-";
constexpr std::string_view kSignatureFileName = "SHA256SUMS.v2.sig";

// Empty text is not a number, hence the test at the end.
bool is_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// The text after the dated prefix is not examined here; fetch_online passes the whole tag to
// join_safe_path before it goes into an address.
bool is_release_tag(std::string_view tag) {
  return tag == kRollingTag || (tag.size() > 7 && tag.starts_with(kDatedTagPrefix));
}

// The release's build identity and tag when its members pass the feed's rules.
struct Candidate {
  // Built from the release name, not from the tag. The tag only locates the downloads.
  std::string version;
  std::string tag;
};

// A release that breaks a rule gives no value and is skipped, so one odd release does not end the
// run. A draft key that is missing or not a boolean counts as not a draft.
std::optional<Candidate> candidate_of(const JsonValue& release) {
  if (const JsonValue* draft = release.find("draft"); draft && draft->as_bool() == true)
    return std::nullopt;
  const JsonValue* name = release.find("name");
  if (!name || !name->as_string()) return std::nullopt;
  auto version = nightly_identity_from_release_name(*name->as_string());
  if (!version) return std::nullopt;
  const JsonValue* tag = release.find("tag_name");
  if (!tag || !tag->as_string() || !is_release_tag(*tag->as_string())) return std::nullopt;
  return Candidate{std::move(*version), *tag->as_string()};
}

// The stored feed's folder below the data directory, inspected without following a link
// (made when missing and `create`): a link planted there would carry the list, or the read of
// it, outside the data directory.
Status check_feed_folder(const fs::path& data_dir, bool create) {
  const fs::path folder = stored_feed_path(data_dir).parent_path();
  auto status = platform::file_status(folder, /*follow_links=*/false);
  if (!status) {
    // Only a missing folder may be created; any other failure, or a missing folder without create,
    // goes back to the caller.
    if (status.error().os_code() != ENOENT || !create) return fail(std::move(status.error()));
    VANTOR_TRY_VOID(platform::create_dirs(data_dir));
    // Makes a single level, which is enough because stored_feed_path puts the folder directly
    // below data_dir.
    return platform::create_dir(folder);
  }
  if (status->kind != platform::FileKind::Directory)
    return fail(format_context("Not a real directory: {}", folder));
  return {};
}

Result<std::string> fetch_text(const download::DownloadClient& client, const std::string& url) {
  VANTOR_TRY(std::string body, download::fetch_bytes_limited(client, url));
  // Both texts end up as strings in the stored JSON list, which must be valid UTF-8.
  if (!records::is_valid_utf8(body))
    return fail(fmt::format("{} is not text", download::url_for_display(url)));
  return body;
}

// The online run: the list, or the fault that sends the run to the stored feed.
Result<BuildList> fetch_online(const download::DownloadClient& client, const fs::path& data_dir,
                               const NorvaleServices& services, const TrustKeys& keys) {
  VANTOR_TRY_VOID(require_configured(services.official_repository, "Norvale client repository"));
  const std::string api =
      fmt::format("{}/repos/{}/releases", services.github_api, services.official_repository);
  // The rolling release is required: if this request fails, the online run ends. The page of
  // recent releases below is optional, and its failure leaves just the rolling one.
  VANTOR_TRY(JsonValue rolling, download::fetch_json<JsonValue>(client, api + "/tags/nightly"));
  auto recent = download::fetch_json<std::vector<JsonValue>>(
      client, fmt::format("{}?per_page={}", api, kRecentReleasesPerPage));
  // Holds pointers into rolling and recent, so neither may change before the loop below is done.
  // Rolling stands first and wins over a recent release of the same version.
  std::vector<const JsonValue*> releases{&rolling};
  // One page: a service that answers with more than it was asked for gets no more requests.
  if (recent) {
    for (const JsonValue& release : *recent) {
      // The rolling release takes one place, so the test lets in exactly kRecentReleasesPerPage
      // recent ones.
      if (releases.size() > kRecentReleasesPerPage) break;
      releases.push_back(&release);
    }
  }

  BuildList builds;
  for (const JsonValue* release : releases) {
    if (client.cancel && client.cancel->is_cancelled()) return fail_cancelled();
    auto candidate = candidate_of(*release);
    if (!candidate) continue;
    // Compares with accepted builds only. A version that was skipped by the release check below
    // can still come in through a later release.
    const bool taken = std::any_of(builds.begin(), builds.end(),
                                   [&](const Build& b) { return b.version == candidate->version; });
    if (taken) continue;
    // Only the check matters; the joined path is not used. A refused tag ends the online run
    // before any address is built from it.
    VANTOR_TRY_VOID(launcher_state::join_safe_path(candidate->tag));
    const std::string download =
        fmt::format("{}/{}/releases/download/{}/", services.github_download,
                    services.official_repository, candidate->tag);
    Build build;
    build.version = std::move(candidate->version);
    build.tag = std::move(candidate->tag);
    VANTOR_TRY(build.checksums, fetch_text(client, download + std::string(kSumsFileName)));
    VANTOR_TRY(build.signature, fetch_text(client, download + std::string(kSignatureFileName)));
    // A signature that fails, or one reported as legacy, ends the whole online run. A build that
    // fails the release check for this platform's archive is merely skipped.
    VANTOR_TRY(const bool legacy, verify_norvale_build_signature(build, keys));
    if (legacy) return fail(std::string(kOtherPublisher));
    if (!verify_norvale_release(build, platform::kNorvaleClientArchive, keys)) continue;
    builds.push_back(std::move(build));
  }
  if (builds.empty()) return fail(std::string(kNoBuildsForPlatform));
  // Reached only with at least one verified build, so an empty result never replaces the stored
  // list. A failure to store also fails the online run.
  VANTOR_TRY_VOID(check_feed_folder(data_dir, /*create=*/true));
  VANTOR_TRY_VOID(write_metadata_atomically(stored_feed_path(data_dir), builds));
  return builds;
}

}  // namespace

fs::path stored_feed_path(const fs::path& data_dir) {
  return data_dir / "norvale" / std::string(kStoredFeedName);
}

// "Nightly YYYY-MM-DD · abc1234" becomes "nightly-YYYY-MM-DD-abc1234". After the prefix the
// separator is found at 10; it is 4 bytes long, so the commit starts at 14.
std::optional<std::string> nightly_identity_from_release_name(std::string_view name) {
  if (!name.starts_with(kReleaseNamePrefix)) return std::nullopt;
  name.remove_prefix(kReleaseNamePrefix.size());
  const size_t split = name.find(kNameSeparator);
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view date = name.substr(0, split);
  const std::string_view commit = name.substr(split + kNameSeparator.size());
  // Checks the shape of the date: ten bytes, digits in three groups and hyphens at 4 and 7.
  if (date.size() != 10 || !is_digits(date.substr(0, 4)) || date[4] != '-' ||
      !is_digits(date.substr(5, 2)) || date[7] != '-' || !is_digits(date.substr(8, 2)))
    return std::nullopt;
  if (commit.size() < 7 || commit.size() > 40 || !is_lower_hex_text(commit, commit.size()))
    return std::nullopt;
  return fmt::format("nightly-{}-{}", date, commit);
}

// More lenient than the online run: a build with a failing or legacy signature is dropped and the
// rest are kept in order. The result may be empty.
BuildList keep_verified_official_builds(const BuildList& builds, const TrustKeys& keys) {
  BuildList kept;
  for (const Build& build : builds) {
    auto legacy = verify_norvale_build_signature(build, keys);
    if (!legacy || *legacy) continue;
    if (verify_norvale_release(build, platform::kNorvaleClientArchive, keys)) kept.push_back(build);
  }
  return kept;
}

Result<BuildList> fetch_official_norvale_builds(const download::DownloadClient& client,
                                                const fs::path& data_dir,
                                                const NorvaleServices& services,
                                                const TrustKeys& keys) {
  auto online = fetch_online(client, data_dir, services, keys);
  if (online) return online;
  // Without this test a cancelled run would go on to answer with the stored list.
  if (client.cancel && client.cancel->is_cancelled()) return fail_cancelled();
  // Whatever is wrong with the stored list (missing, a link, too large, malformed) leaves
  // nothing to fall back on; its own error would only hide the online run's.
  if (!check_feed_folder(data_dir, /*create=*/false)) return online;
  auto stored = read_norvale_json<BuildList>(stored_feed_path(data_dir));
  if (stored) {
    // Being stored proves nothing about a build: the file may have changed, or the keys may differ
    // from those it was accepted with.
    BuildList kept = keep_verified_official_builds(*stored, keys);
    if (!kept.empty()) return kept;
  }
  return online;
}

}  // namespace vantor::game::norvale
