/*
 * Installs a Java runtime from the Adoptium API into the managed runtimes directory. A package is
 * chosen and its fields checked, then the archive is downloaded, extracted and probed inside a
 * staging directory, and only a runtime that passed the probe is renamed into place. An existing
 * runtime for the same target stays untouched until then and is put back if the final rename
 * fails. Cancellation is honoured up to the commit, not during it.
 */
#include "game/java/adoptium.h"

#include <optional>
#include <vector>

#include "core/ascii.h"
#include "game/download/request.h"
#include "game/download/url.h"
#include "game/download/verified_download.h"
#include "game/java/discovery.h"
#include "game/java/java_probe.h"
#include "game/java/runtime_archive.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "records/json.h"

namespace vantor::game::java {

namespace {

namespace fs = std::filesystem;

// SHA-256 gives 256 bits and a hex digit holds 4, hence 64 digits.
constexpr size_t kSha256HexLength = 64;
// Order matters: a failed "jre" query is passed over in favour of the next entry, so "jdk" has to
// come last for its error to be reported.
constexpr std::string_view kImageTypes[] = {"jre", "jdk"};

// The client's cancel pointer may be null; a flag that never fires stands in, so the code below
// needs no null checks. The result is a reference and must not outlive the client's flag.
const CancelFlag& flag_of(const download::DownloadClient& client) {
  return client.cancel ? *client.cancel : never_cancelled();
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again: "a" to "aa" turns "a-a" into "aa-aa". `from` must not be empty, or the loop
// would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Takes the first asset of the first image type that has one. An empty JRE list or a failed JRE
// query moves on to the JDK; a failed JDK query is returned as an error, and an empty JDK list
// gives the "no Temurin Java" message. With require_jdk the JRE is not queried.
Result<Package> choose_package(const download::DownloadClient& client, const AdoptiumApi& api,
                               uint32_t major, bool require_jdk) {
  const CancelFlag& cancel = flag_of(client);
  for (std::string_view image_type : kImageTypes) {
    if (require_jdk && image_type == "jre") continue;
    if (cancel.is_cancelled()) return fail_cancelled();
    auto assets =
        fetch_json<std::vector<Asset>>(client, adoptium_assets_url(api, major, image_type));
    if (!assets) {
      if (image_type == "jre") {
        // The JDK carries a runtime too; its query decides.
        if (cancel.is_cancelled()) return fail_cancelled();
        continue;
      }
      return fail(
          std::move(assets.error())
              .context(format_context("Querying Adoptium for Java {} {}", major, image_type)));
    }
    if (!assets->empty()) return assets->front().binary.package;
  }
  const auto& info = platform::system_info();
  return fail(format_context("Adoptium has no Temurin Java {} runtime for {}/{}", major,
                             info.os_name, info.arch_short));
}

// These fields come from the API's answer, so they are checked before any directory is created or
// download started. The size is later used as the expected download size, which is why zero is
// refused.
Status check_package(const Package& package) {
  VANTOR_TRY(download::Url url,
             add_error_context(download::parse_url(package.link), "Invalid Adoptium download URL"));
  if (url.scheme() != "https" || !url.has_host() || url.host().empty())
    return fail("Adoptium runtime download must use HTTPS");
  if (!is_hex_text(package.checksum, kSha256HexLength)) return fail("Invalid Adoptium SHA-256 checksum");
  if (package.size == 0) return fail("Adoptium returned an empty runtime package");
  return {};
}

// The first extracted executable of the right major (and a JDK when required), relative to
// the extraction directory.
Result<std::optional<fs::path>> find_verified_executable(const CancelFlag& cancel,
                                                         const fs::path& extracted, uint32_t major,
                                                         bool require_jdk) {
  // The containment test and the relative path below both compare against this root, so it has to
  // be free of links itself.
  VANTOR_TRY(fs::path root, platform::canonical_path(extracted));
  VANTOR_TRY(auto executables, find_runtime_java_executables(root));
  for (const fs::path& candidate : executables) {
    if (cancel.is_cancelled()) return fail_cancelled();
    auto exes = resolve_java_launch_executable(candidate);
    if (!exes) continue;
    auto info = probe_java_version(cancel, exes->java, {});
    // A candidate that cannot be probed is treated like one of the wrong version: the search moves
    // on, since the archive may hold several executables.
    if (!info || info->major != major) continue;
    if (require_jdk && !has_javac(exes->java)) continue;
    // Unlike the mismatches above, this ends the install: a launcher outside the root would not
    // move with the directory when it is renamed.
    if (!platform::path_within(exes->javaw, root))
      return fail("Java executable lies outside the extracted runtime");
    // Relative, because the extraction directory is about to be renamed. If root/jdk/bin/java is
    // found, "jdk/bin/java" is returned and later joined to the final directory.
    return std::optional(exes->javaw.lexically_relative(root));
  }
  return std::optional<fs::path>();
}

}  // namespace

// Architecture and system come from the running platform. Values are inserted without escaping,
// and api.base must have no trailing slash, as the path begins with one.
std::string adoptium_assets_url(const AdoptiumApi& api, uint32_t major,
                                std::string_view image_type) {
  const auto& info = platform::system_info();
  return fmt::format(
      "{}/v3/assets/latest/{}/hotspot?architecture={}&image_type={}&os={}&vendor=eclipse", api.base,
      major, info.arch_short, image_type, info.os_name);
}

Result<fs::path> install_adoptium_runtime(const download::DownloadClient& client,
                                          const fs::path& base_dir, uint32_t required_major,
                                          const ProgressSink& progress, bool require_jdk,
                                          const AdoptiumApi& api) {
  const CancelFlag& cancel = flag_of(client);
  VANTOR_TRY(Package package, choose_package(client, api, required_major, require_jdk));
  VANTOR_TRY_VOID(check_package(package));

  const fs::path runtimes = base_dir / kManagedRuntimesDirName;
  VANTOR_TRY_VOID(platform::create_dirs(runtimes));
  // Created inside the runtimes directory so that the renames below stay on one filesystem, where
  // a whole directory can be moved in one step.
  VANTOR_TRY(platform::TempDir staging, platform::TempDir::create(runtimes, kRuntimeStagingPrefix));
  const fs::path archive = staging.path() / kStagedArchiveName;
  const fs::path extracted = staging.path() / kStagedRuntimeName;
  // A replaced runtime is parked here, so after a successful install it goes away together with
  // the staging directory.
  const fs::path previous = staging.path() / kStagedPreviousName;

  send_progress(progress, set_event_detail(progress_transfer_event("Downloading " + package.name, 0,
                                                                   package.size),
                                           package.name));
  // Download events may name the staged archive, so the package name is put in its place. The
  // lambda captures by reference and is valid only during this call.
  ProgressSink forward = [&](ProgressEvent event) {
    event.label = replace_all(std::move(event.label), kStagedArchiveName, package.name);
    send_progress(progress, set_event_detail(std::move(event), package.name));
  };
  // The digest is lowercased first, so the letter case used by the API does not affect the
  // comparison value.
  VANTOR_TRY_VOID(download::download_verified_file(
      client, package.link, archive,
      download::ExpectedChecksum{download::DigestKind::Sha256, ascii_lower(package.checksum)},
      package.size, forward));
  if (cancel.is_cancelled()) return fail_cancelled();

  send_progress(progress,
                progress_stage_event(format_context("Extracting Java {}", required_major), 0, 0));
  VANTOR_TRY_VOID(platform::create_dir(extracted));
  // The staged archive has a fixed name, so the format is taken from the platform's archive
  // suffix.
  const bool is_zip = platform::system_info().java_archive_suffix == ".zip";
  VANTOR_TRY_VOID(extract_runtime_archive(cancel, archive, extracted, is_zip));

  send_progress(progress, progress_stage_event(
                              format_context("Checking extracted Java {}", required_major), 0, 0));
  VANTOR_TRY(auto relative,
             find_verified_executable(cancel, extracted, required_major, require_jdk));
  // Checked before the empty result: a cancel during the last probe also leaves no executable, and
  // would otherwise be reported as a broken runtime.
  if (cancel.is_cancelled()) return fail_cancelled();
  if (!relative)
    return fail(format_context("Downloaded Temurin runtime did not provide a working Java {}",
                               required_major));

  send_progress(progress,
                progress_stage_event(
                    format_context("Saving verified Java {} runtime", required_major), 0, 0));
  const fs::path target = runtimes / managed_runtime_name(required_major, require_jdk);
  bool moved_aside = false;
  // A rename cannot replace a directory that has content, so an existing runtime is moved aside
  // first. If that move fails, nothing has changed yet.
  if (platform::file_status(target, /*follow_links=*/true)) {
    VANTOR_TRY_VOID(add_error_context(platform::rename_noreplace(target, previous),
                                      "Moving previous Java runtime aside"));
    moved_aside = true;
  }
  auto committed = platform::rename_replace(extracted, target);
  if (!committed) {
    // Without a previous runtime there is nothing to restore, and the commit error alone is
    // returned.
    if (moved_aside) {
      auto restored = platform::rename_replace(previous, target);
      if (!restored) {
        // The staging directory is all that holds the previous runtime now: keep it.
        const fs::path kept = staging.keep() / kStagedPreviousName;
        return fail(format_context(
            "Installing Java failed ({}); restoring the previous runtime failed ({}). Previous "
            "runtime retained at {}",
            committed.error(), restored.error(), kept));
      }
    }
    return fail(std::move(committed.error()).context("Committing verified Java runtime"));
  }
  send_progress(progress, progress_count_event(
                              format_context("Java {} runtime is ready", required_major), 1, 1));
  // The runtime is already in place here, so an error from this step does not undo the install.
  return add_error_context(platform::canonical_path(target / *relative),
                           "Resolve installed Java executable");
}

}  // namespace vantor::game::java
