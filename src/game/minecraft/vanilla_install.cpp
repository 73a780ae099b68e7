/*
 * Brings one release onto disk for one instance and returns the record that describes the result.
 * The version document is fetched first, because it names what follows: client jar, libraries,
 * asset index and assets, and an optional logging configuration. Natives are then unpacked from
 * archives already on disk, and the receipt is written last, from the file names that unpacking
 * returned. A failed step ends the installation, so a later step can rely on the results of those
 * before it. Cancellation is checked between steps through the download client, and progress goes
 * to the caller's sink.
 */
#include "game/minecraft/vanilla_install.h"

#include <algorithm>
#include <system_error>

#include "game/download/request.h"
#include "game/download/verified_download.h"
#include "game/minecraft/asset_install.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/json_file.h"
#include "game/minecraft/natives_extract.h"
#include "game/minecraft/version_manifest.h"
#include "launcher_state/store/paths.h"
#include "platform/files.h"
#include "records/json.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {

// Shared by the subprogress set before a library and the one set after it, so both carry the same
// label.
constexpr std::string_view kLibrariesLine = "Minecraft libraries";

// Passes the text on unchecked, so callers need a digest that check_sha1_text has already
// accepted.
download::ExpectedChecksum sha1_of(std::string_view hex) {
  return download::ExpectedChecksum{download::DigestKind::Sha1, std::string(hex)};
}

// Removes what is at `dir` as a directory tree; anything else at that path is an error.
Status clear_directory(const fs::path& dir) {
  std::error_code ec;
  // symlink_status does not follow links. A link at `dir` therefore fails the directory test below
  // with ENOTDIR, and the tree it points to is left alone.
  const fs::file_status status = fs::symlink_status(dir, ec);
  // A missing path is not an error: it falls through to the exists test, which reports success
  // with nothing to remove.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail_os(ec.value());
  if (!fs::exists(status)) return {};
  if (status.type() != fs::file_type::directory) return fail_os(ENOTDIR);
  fs::remove_all(dir, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

// Natives of every selected archive, unpacked into a staging directory beside `dir` and then
// moved into place whole; an installation that ends early leaves no staging directory behind.
Result<std::vector<std::string>> install_natives(const download::DownloadClient& client,
                                                 const std::vector<NativeArchive>& archives,
                                                 const fs::path& dir, const ProgressSink& sink) {
  if (!dir.has_parent_path()) return fail("Missing native directory parent");
  VANTOR_TRY_VOID(platform::create_dirs(dir.parent_path()));
  // Staging directories of interrupted installations can hold many thousands of files.
  platform::remove_stale_temporaries(dir.parent_path(), kNativesStagingPrefix,
                                     platform::TempKind::Directory);
  // Staging shares its parent with `dir`, so the final move is a rename between siblings and not a
  // copy.
  VANTOR_TRY(platform::TempDir staging,
             platform::TempDir::create(dir.parent_path(), kNativesStagingPrefix));
  std::vector<std::string> names;
  for (size_t i = 0; i < archives.size(); ++i) {
    // Cancellation is noticed between archives; extract_natives is not handed the client.
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    send_progress(sink, set_event_detail(
                            progress_count_event("Extracting native libraries", i, archives.size()),
                            display_path(archives[i].archive.filename())));
    VANTOR_TRY(std::vector<std::string> extracted,
               extract_natives(archives[i].archive, staging.path(), archives[i].exclude));
    names.insert(names.end(), extracted.begin(), extracted.end());
  }
  // Created inside staging, so they become visible together with the extracted files when the
  // directory is renamed.
  for (std::string_view sub : kNativeSubdirectories) {
    VANTOR_TRY(fs::path path, paths::join_relative_path(staging.path(), sub));
    VANTOR_TRY_VOID(platform::create_dirs(path));
  }
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  // The old directory is removed only now, after every archive has been unpacked. An extraction
  // that fails or is cancelled leaves the previous natives in place.
  VANTOR_TRY_VOID(clear_directory(dir));
  VANTOR_TRY_VOID(add_error_context(platform::rename_replace(staging.path(), dir),
                                    "Cannot publish native libraries"));
  // Called only once the rename has succeeded; on the error returns above, the staging directory
  // is still up for removal.
  staging.keep();
  // unique drops only neighbouring duplicates, so the sort must come first. Names b, a, b from
  // several archives end up as a, b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

// Refuses a malformed digest before any request is made. The file goes to `destination`;
// artifact.path is not consulted here.
Status download_artifact(const download::DownloadClient& client, const Artifact& artifact,
                         const fs::path& destination, const ProgressSink& sink) {
  VANTOR_TRY_VOID(check_sha1_text(artifact.sha1));
  return download::download_verified_file(client, artifact.url, destination, sha1_of(artifact.sha1),
                                          artifact.size, sink);
}

// Fetches the libraries one after another and stops at the first failure, leaving those already
// fetched in place. An empty list succeeds without reporting progress.
Status download_libraries(const download::DownloadClient& client,
                          const std::vector<LibraryDownload>& downloads, const ProgressSink& sink) {
  const uint64_t total = downloads.size();
  for (uint64_t i = 0; i < total; ++i) {
    const LibraryDownload& library = downloads[i];
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    // An empty sink stays empty instead of being wrapped, so download_artifact can still tell that
    // nobody listens.
    const ProgressSink derived =
        sink ? with_event_subprogress(sink, std::string(kLibrariesLine), i, total) : ProgressSink{};
    send_progress(derived, progress_count_event("Downloading Minecraft libraries", i, total));
    VANTOR_TRY_VOID(
        download_artifact(client, Artifact{library.url, library.sha1, library.size, library.path},
                          library.destination, derived));
    // Counts finished files, hence i + 1: after the third of ten libraries this reports 3 of 10,
    // where the event before its download said 2 of 10.
    send_progress(sink, set_event_subprogress(
                            set_event_detail(
                                progress_count_event("Minecraft libraries verified", i + 1, total),
                                display_path(library.destination.filename())),
                            std::string(kLibrariesLine), i + 1, total));
  }
  return {};
}

// The index is parsed only after its download has been verified. Its digest text is not checked
// here: load_version_document has done that for the versions that install_vanilla passes in.
Result<AssetObjects> fetch_asset_index(const download::DownloadClient& client,
                                       const Version& version, const fs::path& destination,
                                       const ProgressSink& sink) {
  const AssetIndex& index = version.asset_index;
  VANTOR_TRY_VOID(download::download_verified_file(client, index.url, destination,
                                                   sha1_of(index.sha1), index.size, sink));
  return read_json_file<AssetObjects>(destination);
}

Status write_installed_receipt(const fs::path& path, const InstalledReceipt& receipt) {
  return write_receipt_file(path, receipt);
}

Result<GameInstallation> install_vanilla(const download::DownloadClient& client,
                                         const fs::path& data_directory, const Release& release,
                                         uint64_t instance_id, const ProgressSink& sink,
                                         const GameServices& services) {
  // Comes before any folder is opened or request made, because the id becomes part of paths and
  // the digest decides whether the document is accepted.
  VANTOR_TRY_VOID(validate_release_entry(release));
  VANTOR_TRY(const fs::path data, absolute_path(data_directory));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  send_progress(
      sink, progress_count_event(fmt::format("Loading Minecraft {} metadata", release.id), 0, 1));

  // Every game file is written below one of these folders, never through a link planted below
  // them.
  VANTOR_TRY(ContainedFolder versions, ContainedFolder::open(paths::versions_dir(data), true));
  VANTOR_TRY(ContainedFolder libraries, ContainedFolder::open(paths::libraries_dir(data), true));
  VANTOR_TRY(ContainedFolder assets_folder, ContainedFolder::open(paths::assets_dir(data), true));
  VANTOR_TRY(ContainedFolder instances, ContainedFolder::open(paths::instances_dir(data), true));

  VANTOR_TRY(const fs::path document_path, version_document_path(data, release.id));
  // Each before_write call must stay ahead of the write it covers; the same pairing recurs for the
  // jar, libraries, index, logging file and natives.
  VANTOR_TRY_VOID(versions.before_write(document_path));
  // The manifest states no size for the document: it is held to the metadata cap instead.
  VANTOR_TRY_VOID(download::download_verified_file(
      client, release.url, document_path, sha1_of(release.sha1), std::nullopt, sink,
      download::DownloadOptions{.size_limit = download::kMetadataLimit}));
  // Beyond parsing, this checks the digests of the client jar and the asset index, which the steps
  // below use.
  VANTOR_TRY(const Version version, load_version_document(document_path, release.id, release.sha1));

  VANTOR_TRY_VOID(platform::create_dirs(paths::instance_game_dir(data, instance_id)));
  VANTOR_TRY(const fs::path client_jar, client_jar_path(data, release.id));
  VANTOR_TRY_VOID(versions.before_write(client_jar));
  VANTOR_TRY_VOID(download_artifact(client, version.downloads.client, client_jar, sink));

  // One selection feeds three later steps: its downloads are fetched, its natives unpacked, and
  // its class path returned to the caller.
  VANTOR_TRY(PlatformLibraries selection, select_platform_libraries(version, data));
  // Refused before the downloads: the game could never start from such a directory.
  VANTOR_TRY_VOID(check_classpath_entries(selection.classpath));
  // All destinations are checked before the first library is fetched, so one refused path stops
  // the whole batch.
  for (const LibraryDownload& library : selection.downloads)
    VANTOR_TRY_VOID(libraries.before_write(library.destination));
  // Must precede install_natives, which opens its archives from disk and downloads nothing itself.
  VANTOR_TRY_VOID(download_libraries(client, selection.downloads, sink));

  const fs::path assets = paths::assets_dir(data);
  VANTOR_TRY(const fs::path index_path, asset_index_path(assets, version));
  VANTOR_TRY_VOID(assets_folder.before_write(index_path));
  VANTOR_TRY(const AssetObjects index, fetch_asset_index(client, version, index_path, sink));
  VANTOR_TRY_VOID(install_assets(client, data, index.objects, std::nullopt, sink, services));

  // Both levels are optional. A document without either one skips the step and the installation
  // goes on.
  if (version.logging && version.logging->client) {
    const LoggingFile& file = version.logging->client->file;
    // load_version_document does not check this digest, so it is checked here before use.
    VANTOR_TRY_VOID(check_sha1_text(file.sha1));
    VANTOR_TRY(const fs::path destination, log_config_path(data, file));
    VANTOR_TRY_VOID(assets_folder.before_write(destination));
    VANTOR_TRY_VOID(download::download_verified_file(client, file.url, destination,
                                                     sha1_of(file.sha1), file.size, sink));
  }

  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  send_progress(sink, progress_stage_event("Extracting native libraries", 0, 0));
  VANTOR_TRY(const fs::path dir, natives_dir(data, instance_id, release.sha1));
  VANTOR_TRY_VOID(instances.before_write(dir));
  VANTOR_TRY(std::vector<std::string> names, install_natives(client, selection.natives, dir, sink));

  const RunningPlatform& platform = running_platform();
  // Ties the sorted, duplicate-free native names to the release digest and to the system and
  // architecture they were unpacked on.
  const InstalledReceipt receipt{
      kInstalledReceiptSchema, release.id,      release.sha1, platform.os,
      platform.arch,           std::move(names)};
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  send_progress(sink, progress_stage_event("Saving verified Minecraft installation receipt", 0, 0));
  VANTOR_TRY(
      const fs::path receipt_path,
      paths::join_relative_path(paths::instance_dir(data, instance_id), kInstalledReceiptName));
  // Written after every game file is in place, so an installation that fails or is cancelled
  // earlier writes no receipt.
  VANTOR_TRY_VOID(write_installed_receipt(receipt_path, receipt));
  send_progress(sink, progress_count_event(fmt::format("Minecraft {} is ready", release.id), 1, 1));
  // The class path is moved out here, its last use; check_classpath_entries has already accepted
  // it.
  return make_game_installation(data, instance_id, version, dir, std::move(selection.classpath));
}

}  // namespace vantor::game::minecraft
