// Resolving a loader library: a file the installer generated, or one downloaded and verified.
// Kept apart from the library checks, which run without the network.
#include "game/minecraft/library_paths.h"

#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "game/download/request.h"
#include "game/download/verified_download.h"
#include "game/minecraft/game_paths.h"
#include "launcher_state/store/paths.h"
#include "platform/file_metadata.h"
#include "platform/file_reader.h"
#include "records/json.h"
#include "records/json_text.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {

// Every existing directory above the target must resolve inside the library directory before
// anything is written below it, or a planted link would carry the write elsewhere.
Status check_nearest_ancestor(const fs::path& target, const fs::path& library_dir) {
  if (!target.has_parent_path()) return fail("Missing library parent");
  // Climbs to the closest directory that exists: for "lib/a/b/c.jar" with only "lib" present, it
  // tries "lib/a/b", then "lib/a", then stops at "lib".
  fs::path dir = target.parent_path();
  while (true) {
    std::error_code ec;
    (void)fs::status(dir, ec);
    if (!ec) break;
    // The root is its own parent, so without the second test the climb would never end there.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return fail("Missing library ancestor");
    dir = dir.parent_path();
  }
  // Links are resolved before comparing, so library_dir must be passed in canonical form too, as
  // resolve_loader_artifact does.
  VANTOR_TRY(const fs::path resolved, canonical_path(dir));
  if (!starts_with_components(resolved, library_dir)) {
    return fail("Library parent resolves outside the shared library directory");
  }
  return {};
}

Result<uint64_t> size_on_disk(const fs::path& path) {
  VANTOR_TRY(const platform::PathMetadata meta, platform::query_metadata_nofollow(path));
  return meta.size;
}

// The first word of a ".sha1" companion file: a bare digest, or a line of the digest, spaces
// and a file name as sha1sum writes it.
std::string first_word(std::string_view text) {
  // The index moves past each character as it is read, so its position is saved first. For " ab12
  // x.jar", start is 1 and end is 5, giving "ab12". Text of white space alone leaves start at the
  // end and yields an empty word, which is left to check_sha1_text.
  size_t i = 0;
  size_t start = text.size();
  while (i < text.size()) {
    const size_t at = i;
    if (!is_white_space(next_char(text, i))) {
      start = at;
      break;
    }
  }
  size_t end = text.size();
  i = start;
  while (i < text.size()) {
    const size_t at = i;
    if (is_white_space(next_char(text, i))) {
      end = at;
      break;
    }
  }
  return std::string(text.substr(start, end - start));
}

// The companion URL: ".sha1" appended to the path, a query kept after it.
std::string sha1_sidecar_url(const download::Url& url) {
  // The cut is counted from the end of the text, with one more for the "?". For "a.jar?x=1" the
  // query has 3 characters, so 4 are removed and the result is "a.jar.sha1?x=1".
  std::string text = url.href();
  if (url.query()) text.resize(text.size() - url.query()->size() - 1);
  text += ".sha1";
  if (url.query()) {
    text += '?';
    text += *url.query();
  }
  return text;
}

// Accepts a file that must already be on disk, as no URL exists to fetch it from. The first size
// check uses the size just measured, so a difference from the record can only show in the later
// one; a recorded size of 0 counts as unknown. The returned artifact has an empty URL and a digest
// computed from the file itself.
Result<Artifact> resolve_generated(const fs::path& data_dir, const fs::path& target,
                                   const RawArtifact& raw, const std::string& relative_path) {
  VANTOR_TRY_VOID(ensure_inside_library_dir(data_dir, target));
  VANTOR_TRY(const uint64_t size, size_on_disk(target));
  VANTOR_TRY_VOID(check_installed_file(target, size));
  if (!raw.sha1.empty()) VANTOR_TRY_VOID(verify_sha1_file(target, raw.sha1));
  if (raw.size && *raw.size != 0) VANTOR_TRY_VOID(check_installed_file(target, *raw.size));
  VANTOR_TRY(std::string sha1, hash_generated_library(target));
  return Artifact{std::string(), std::move(sha1), size, relative_path};
}

Result<std::string> fetch_sidecar_sha1(const download::DownloadClient& client,
                                       const download::Url& url, const std::string& relative_path) {
  VANTOR_TRY(
      const std::string body,
      add_formatted_error_context(download::fetch_bytes_limited(client, sha1_sidecar_url(url)),
                                  "Cannot obtain a verified SHA-1 for loader library {}",
                                  quoted_text(relative_path)));
  // Comes before first_word, which walks the body character by character.
  if (!records::is_valid_utf8(body)) return fail("Library SHA-1 is not UTF-8");
  return first_word(body);
}

// The digest comes from the record if it has one, otherwise from the companion file, and passes
// the same format check either way. The URL is validated first because the companion's address is
// built from it.
Result<Artifact> resolve_download(const download::DownloadClient& client, const fs::path& data_dir,
                                  const fs::path& target, const RawArtifact& raw,
                                  const std::string& relative_path, const ProgressSink& sink) {
  VANTOR_TRY(const download::Url url, validate_loader_library_url(raw.url));
  std::string sha1 = raw.sha1;
  if (sha1.empty()) {
    VANTOR_TRY(sha1, fetch_sidecar_sha1(client, url, relative_path));
  }
  if (auto valid = check_sha1_text(sha1); !valid) {
    return fail(std::move(valid.error())
                    .context("Missing/invalid Maven SHA-1 for " + quoted_text(relative_path)));
  }
  const std::string href = url.href();
  VANTOR_TRY_VOID(download::download_verified_file(
      client, href, target, download::ExpectedChecksum{download::DigestKind::Sha1, sha1}, raw.size,
      sink));
  // Repeated after the download, since the earlier ancestor check could only examine directories
  // that existed at that time.
  VANTOR_TRY_VOID(ensure_inside_library_dir(data_dir, target));
  // Measured on disk, so the artifact gets a size even when the record gave none. The digest is
  // stored in lower case whatever its source used.
  VANTOR_TRY(const uint64_t size, size_on_disk(target));
  return Artifact{href, ascii_lower(sha1), size, relative_path};
}

}  // namespace

// Settles the library's relative path, checks where it leads, and then lets the record's URL
// choose between the two resolvers. Both return the same kind of record, with the size and digest
// of the file now in place.
Result<Artifact> resolve_loader_artifact(const download::DownloadClient& client,
                                         const fs::path& data_dir,
                                         const records::JsonValue& artifact,
                                         std::optional<std::string_view> fallback_relative_path,
                                         const ProgressSink& sink) {
  VANTOR_TRY(const RawArtifact raw,
             add_error_context(records::read_json_from_value<RawArtifact>(artifact),
                               "Invalid loader library artifact"));
  std::string relative_path = raw.path;
  // The record's own path wins; the fallback is used only when that is empty.
  if (relative_path.empty()) {
    if (!fallback_relative_path) return fail("Loader artifact is missing its relative path");
    relative_path = std::string(*fallback_relative_path);
  }
  VANTOR_TRY(const fs::path target, paths::library_path(data_dir, relative_path));
  VANTOR_TRY(const fs::path library_dir, canonical_library_dir(data_dir));
  // Must precede both resolvers, because the download writes below this path.
  VANTOR_TRY_VOID(check_nearest_ancestor(target, library_dir));

  if (sink) {
    sink(set_event_detail(
        progress_stage_event("Checking loader library metadata and cached artifact", 0, 0),
        relative_path));
  }
  // An empty URL marks a file the installer has to have produced already, so a missing one is an
  // error here and not a reason to download.
  if (raw.url.empty()) return resolve_generated(data_dir, target, raw, relative_path);
  return resolve_download(client, data_dir, target, raw, relative_path, sink);
}

}  // namespace vantor::game::minecraft
