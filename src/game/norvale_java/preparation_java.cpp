/*
 * Finds a working JDK by trying the cheapest source first and going to the network only when
 * nothing local passes the probe. A download runs from the index to a manifest with a checked
 * digest, then to a plan of files, links and executable bits, all carried out in a staging
 * directory. The staged runtime is probed before it is renamed into place, so a failed download
 * leaves the installed one as it was. Any failure of that route except a cancellation leads on to
 * Temurin.
 */
#include "game/norvale_java/preparation_java.h"

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "game/download/pool.h"
#include "game/download/request.h"
#include "game/download/url.h"
#include "game/download/verified_download.h"
#include "game/java/discovery.h"
#include "game/java/resolution.h"
#include "game/java/runtime_archive.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"
#include "platform/files.h"

namespace vantor::game::norvale_java {

namespace fs = std::filesystem;
using records::JsonValue;

namespace {

// A client without a cancel flag counts as never cancelled.
bool cancelled(const download::DownloadClient& client) {
  return client.cancel && client.cancel->is_cancelled();
}

// The length test comes first because all_of is true for an empty text.
bool is_hex40(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// What the manifest asks for beyond the downloads: links and executable bits are applied once
// every file is in place, so no download can be written through a link the manifest made.
struct RuntimePlan {
  std::vector<download::RuntimeFile> files;
  std::vector<std::pair<fs::path, std::string>> links;  // where, target
  // These paths also appear in `files`; they are listed again because the bits can be set only
  // once the files exist.
  std::vector<fs::path> executables;
};

// Takes the first release listed for the component. Its success also proves that every step down
// to the `manifest` object exists, which fetch_java_runtime relies on when it looks up the digest.
Result<std::string> manifest_url_from_index(const JsonValue& index, std::string_view component) {
  const JsonValue* platform = index.find(kJavaRuntimePlatform);
  const JsonValue* runtimes = platform ? platform->find(component) : nullptr;
  const auto* list = runtimes ? runtimes->as_array() : nullptr;
  if (!list || list->empty()) return fail(std::string(kMissingJavaUrl));
  const JsonValue* manifest = list->front().find("manifest");
  if (!manifest || !manifest->as_object()) return fail(std::string(kMissingJavaUrl));
  const JsonValue* url = manifest->find("url");
  if (!url || !url->as_string()) return fail(std::string(kMissingJavaUrl));
  return verify_mojang_java_url(*url);
}

// Directories are created on the spot, while files and links are only recorded for later. The
// first bad entry fails the whole plan, and what was already created lies in the staging
// directory.
Result<RuntimePlan> plan_runtime(const JsonValue& manifest, const fs::path& staged) {
  const JsonValue* files = manifest.find("files");
  const auto* entries = files ? files->as_object() : nullptr;
  if (!entries) return fail(std::string(kMissingJavaFiles));
  if (entries->empty() || entries->size() > kMaxJavaManifestEntries)
    return fail(std::string(kInvalidJavaFileCount));
  RuntimePlan plan;
  uint64_t total = 0;
  for (const auto& [name, entry] : entries->members()) {
    // Names come from the manifest, so each is joined by the helper that can refuse it rather than
    // with a plain `/`.
    VANTOR_TRY(fs::path destination, launcher_state::join_relative_path(staged, name));
    const JsonValue* type_value = entry.find("type");
    const std::string* type = type_value ? type_value->as_string() : nullptr;
    if (!type) return fail(std::string(kUnsupportedJavaEntry));
    if (*type == "directory") {
      VANTOR_TRY_VOID(platform::create_dirs(destination));
    } else if (*type == "file") {
      const JsonValue* raw =
          entry.find("downloads") ? entry.find("downloads")->find("raw") : nullptr;
      const JsonValue* size_value = raw ? raw->find("size") : nullptr;
      const auto size = size_value ? size_value->as_u64() : std::nullopt;
      if (!size) return fail(std::string(kMissingJavaFileSize));
      // This test must precede the addition, since unsigned sums wrap. With a total of 10 and a
      // size of UINT64_MAX the sum would be 9 and pass the limit below; here 10 > 0 stops it.
      if (total > UINT64_MAX - *size) return fail(std::string(kJavaSizeOverflow));
      total += *size;
      // The limit applies to the running total, so 2,000,000,000 bytes followed by 200,000,000 is
      // refused at the second file, before any download has begun.
      if (total > kMaxJavaRuntimeBytes) return fail(std::string(kJavaRuntimeTooLarge));
      // Passed on when a member is missing, so the parser reports the missing value and no null
      // pointer is dereferenced.
      static const JsonValue kAbsent;
      const JsonValue* url = raw->find("url");
      VANTOR_TRY(std::string address, verify_mojang_java_url(url ? *url : kAbsent));
      const JsonValue* sha1 = raw->find("sha1");
      VANTOR_TRY(std::string checksum, parse_java_file_checksum(sha1 ? *sha1 : kAbsent));
      // A missing `executable`, or one that is no boolean, means the file gets no executable bit.
      if (const JsonValue* exec = entry.find("executable"); exec && exec->as_bool().value_or(false))
        plan.executables.push_back(destination);
      plan.files.push_back({name, destination, std::move(address), std::move(checksum), *size});
    } else if (*type == "link") {
      const JsonValue* target_value = entry.find("target");
      const std::string* target = target_value ? target_value->as_string() : nullptr;
      if (!target) return fail(std::string(kMissingJavaLinkTarget));
      // The entry's own name goes along with the target because a relative link target is resolved
      // from the directory that holds the link.
      VANTOR_TRY_VOID(java::check_runtime_link(fs::path(name), *target, /*hard=*/false));
      plan.links.emplace_back(destination, *target);
    } else {
      return fail(std::string(kUnsupportedJavaEntry));
    }
  }
  return plan;
}

// Links and executable bits, after the downloads. A link lands only where nothing is yet, so
// it never replaces a downloaded file or reaches through another link.
Status finish_runtime(const RuntimePlan& plan) {
  for (const auto& [where, target] : plan.links) {
    // A manifest may name a link without a directory entry for its parent, so the parent is
    // created here.
    VANTOR_TRY_VOID(platform::create_dirs(where.parent_path()));
    VANTOR_TRY_VOID(platform::create_symlink(target, where));
  }
  for (const auto& file : plan.executables) {
    std::error_code ec;
    // Replaces the whole mode, whatever the download left, and the error_code overload turns a
    // failure into a Status instead of an exception.
    fs::permissions(file, fs::perms(0755), fs::perm_options::replace | fs::perm_options::nofollow,
                    ec);
    if (ec) return fail(ErrorChain::os(ec.value()));
  }
  return {};
}

// Moves the staged runtime into place, the old one aside first and back when the move fails.
Status publish_runtime(platform::TempDir& staging, const fs::path& staged,
                       const fs::path& runtime_dir) {
  // The old runtime waits inside the staging directory, so it is removed along with that directory
  // once the new one is in place.
  const fs::path previous = staging.path() / kJavaStagedPrevious;
  bool moved_aside = false;
  if (platform::file_status(runtime_dir, /*follow_links=*/true)) {
    // A failure here returns with the old runtime still at its own path, so there is nothing to
    // restore.
    VANTOR_TRY_VOID(platform::rename_noreplace(runtime_dir, previous));
    moved_aside = true;
  }
  auto published = platform::rename_replace(staged, runtime_dir);
  if (published) return {};
  // Restoring makes sense only if something was moved aside and is still there. After a successful
  // restore the caller gets the original publication error.
  if (moved_aside && platform::file_status(previous, /*follow_links=*/false)) {
    auto restored = platform::rename_replace(previous, runtime_dir);
    if (!restored) {
      // The staging directory is all that holds the previous runtime now: it stays.
      const fs::path kept = staging.keep();
      return fail(format_context(
          "Java publication failed ({}); recovery failed ({}); previous runtime retained at {}",
          published.error(), restored.error(), kept));
    }
  }
  return fail(std::move(published.error()));
}

}  // namespace

Result<fs::path> norvale_java_runtime_dir(const fs::path& base_dir, std::string_view component) {
  // The component becomes part of a directory name, so it is checked before use. "abc" gives
  // "mojang-abc-linux".
  VANTOR_TRY_VOID(launcher_state::check_path_component(component));
  return base_dir / java::kManagedRuntimesDirName /
         fmt::format("{}{}-{}", kJavaRuntimeDirPrefix, component, kJavaRuntimePlatform);
}

// Used for the manifest address and for each file address in it. The host must equal a listed one
// in full, so a longer name that merely ends in a listed host is refused. The text is returned as
// it was given, not rebuilt from the parsed URL.
Result<std::string> verify_mojang_java_url(const JsonValue& value) {
  const std::string* text = value.as_string();
  if (!text) return fail(std::string(kMissingJavaUrl));
  VANTOR_TRY(download::Url url, download::parse_url(*text));
  const bool trusted = url.scheme() == "https" && url.has_host() &&
                       std::find(std::begin(kTrustedJavaHosts), std::end(kTrustedJavaHosts),
                                 url.host()) != std::end(kTrustedJavaHosts);
  if (!trusted) return fail(std::string(kUntrustedJavaUrl));
  return *text;
}

Result<std::string> parse_java_file_checksum(const JsonValue& value) {
  const std::string* text = value.as_string();
  if (!text) return fail(std::string(kMissingJavaChecksum));
  if (!is_hex40(*text)) return fail(std::string(kInvalidJavaChecksum));
  return *text;
}

// A candidate that fails the probe is passed over and its error dropped, so callers learn only
// that none worked. An empty list gives none as well.
std::optional<fs::path> try_java_runtime_candidates(const std::vector<fs::path>& candidates,
                                                    const download::DownloadClient& client,
                                                    const fs::path& base_dir,
                                                    uint32_t required_major,
                                                    const ProgressSink& progress) {
  for (const auto& candidate : candidates) {
    // As an override the candidate is probed afresh: a runtime just downloaded or replaced
    // must not be judged by what the probe cache remembers of its path.
    auto found = java::ensure_java_runtime(client, base_dir, required_major, candidate, progress,
                                           /*allow_download=*/false, /*require_jdk=*/true);
    if (found) return *found;
  }
  return std::nullopt;
}

Result<fs::path> fetch_java_runtime(const download::DownloadClient& client,
                                    const fs::path& base_dir, uint32_t required_major,
                                    std::string_view component, const fs::path& runtime_dir,
                                    const ProgressSink& progress) {
  VANTOR_TRY(JsonValue index, download::fetch_json<JsonValue>(client, kJavaRuntimeIndexUrl));
  VANTOR_TRY(std::string manifest_url, manifest_url_from_index(index, component));
  VANTOR_TRY(std::string bytes, download::fetch_bytes_limited(client, manifest_url));
  // The size is checked before hashing and parsing; exactly kMaxJavaManifestBytes still passes.
  if (bytes.size() > kMaxJavaManifestBytes) return fail(std::string(kJavaManifestMismatch));
  auto digest = download::RunningDigest::start(download::DigestKind::Sha1);
  download::update_digest(digest, bytes);
  const std::string actual = download::finish_digest_hex(digest);
  // No step of this chain is tested because manifest_url_from_index has already walked the same
  // path in the same index. A change to the lookup there must be made here too, or the digest
  // would belong to another manifest.
  const JsonValue* sha1 = index.find(kJavaRuntimePlatform)
                              ->find(component)
                              ->as_array()
                              ->front()
                              .find("manifest")
                              ->find("sha1");
  static const JsonValue kAbsent;
  VANTOR_TRY(std::string expected, parse_java_file_checksum(sha1 ? *sha1 : kAbsent));
  // The bytes are compared with the index's digest before they are parsed, so a manifest that
  // doesn't match is never interpreted.
  if (expected != actual) return fail(std::string(kJavaManifestMismatch));
  VANTOR_TRY(JsonValue manifest, records::read_json_value(bytes));

  const fs::path runtimes = base_dir / java::kManagedRuntimesDirName;
  VANTOR_TRY_VOID(platform::create_dirs(runtimes));
  // Staging lies beside the final directory because a rename can't cross file systems.
  VANTOR_TRY(platform::TempDir staging, platform::TempDir::create(runtimes, kJavaStagingPrefix));
  const fs::path staged = staging.path() / kJavaStagedRuntime;
  VANTOR_TRY_VOID(platform::create_dir(staged));
  VANTOR_TRY(RuntimePlan plan, plan_runtime(manifest, staged));

  const auto group = begin_transfer_group(std::string(kDownloadingPreparationJava),
                                          download::runtime_file_entries(plan.files), progress);
  VANTOR_TRY_VOID(download::download_runtime_files(
      plan.files, download::configured_download_concurrency(), group, client));
  // This has to come before the probe: the java binary can't be started without its executable
  // bit, and a runtime may reach its files through links.
  VANTOR_TRY_VOID(finish_runtime(plan));

  VANTOR_TRY(auto executables, java::find_runtime_java_executables(staged));
  auto chosen =
      try_java_runtime_candidates(executables, client, base_dir, required_major, progress);
  if (!chosen) return fail(std::string(kNoWorkingDownloadedJdk));
  // lexically_relative compares text only, so links in the staging path are resolved first. With a
  // root of /d/runtime and a choice of /d/runtime/bin/java the result is bin/java; a result that
  // is empty or begins with ".." lies outside the root.
  VANTOR_TRY(fs::path staged_real, platform::canonical_path(staged));
  const fs::path relative = chosen->lexically_relative(staged_real);
  if (relative.empty() || *relative.begin() == "..")
    return fail(format_context("Java executable {} is outside the downloaded runtime", *chosen));
  // The last point at which a cancellation leaves the installed runtime untouched.
  if (cancelled(client)) return fail_cancelled();
  VANTOR_TRY_VOID(publish_runtime(staging, staged, runtime_dir));
  // The staged path is gone after the rename, so the executable is named again under its final
  // directory.
  return runtime_dir / relative;
}

Result<fs::path> ensure_norvale_preparation_java(const download::DownloadClient& client,
                                                 const fs::path& base_dir, uint32_t required_major,
                                                 std::string_view component,
                                                 const std::optional<fs::path>& override_path,
                                                 const ProgressSink& progress, bool allow_download,
                                                 const java::AdoptiumApi& adoptium) {
  // An override is final: when it fails the probe, its error is returned and no other source is
  // tried.
  if (override_path) {
    return java::ensure_java_runtime(client, base_dir, required_major, override_path, progress,
                                     /*allow_download=*/false, /*require_jdk=*/true, adoptium);
  }
  if (auto found = java::ensure_java_runtime(client, base_dir, required_major, std::nullopt,
                                             progress, false, true, adoptium))
    return *found;
  VANTOR_TRY(fs::path runtime_dir, norvale_java_runtime_dir(base_dir, component));
  if (platform::is_real_dir(runtime_dir)) {
    auto executables = java::find_runtime_java_executables(runtime_dir);
    // A failed search counts as no candidates, so a damaged earlier installation leads on to a
    // fresh download, which replaces it.
    if (auto winner = try_java_runtime_candidates(executables.value_or(std::vector<fs::path>{}),
                                                  client, base_dir, required_major, progress))
      return *winner;
  }
  if (!allow_download) {
    return fail(format_context(
        "Norvale needs JDK {} to prepare resources; automatic Java downloads are disabled",
        required_major));
  }
  if (cancelled(client)) return fail_cancelled();
  auto fetched =
      fetch_java_runtime(client, base_dir, required_major, component, runtime_dir, progress);
  if (fetched) return *fetched;
  // A cancelled fetch also arrives here as an error, and without this check it would start the
  // Temurin download.
  if (cancelled(client)) return fail_cancelled();
  // Kept as text because it is needed twice: in the progress message now and in the final error if
  // Temurin fails too.
  const std::string first = fetched.error().full_text();
  send_progress(
      progress,
      progress_stage_event(format_context("Minecraft Java unavailable ({}); trying Temurin", first),
                           0, 0));
  auto temurin = java::ensure_java_runtime(client, base_dir, required_major, std::nullopt, progress,
                                           /*allow_download=*/true, /*require_jdk=*/true, adoptium);
  if (temurin) return *temurin;
  return fail(
      std::move(temurin.error())
          .context(format_context(
              "Minecraft's Java download failed ({}); Temurin fallback also failed", first)));
}

}  // namespace vantor::game::norvale_java
