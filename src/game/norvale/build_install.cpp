/*
 * Installs one signed companion build into its own directory and returns that directory. The
 * signature is checked first, then the build directory's lock is taken and held to the end, and a
 * receipt whose recorded digests still match the files ends the work early. Otherwise the archive
 * is downloaded, unpacked and checked in a staging directory beside the target, which is exchanged
 * only by renames at the very end. The receipt travels with the files in that exchange, and the
 * next run judges the directory by it. The lock registry holds its mutexes weakly, so each lives
 * as long as someone holds or waits for it.
 */
#include "game/norvale/build_install.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "game/download/verified_download.h"
#include "game/java/runtime_archive.h"
#include "game/norvale/metadata.h"
#include "launcher_state/store/paths.h"
#include "platform/dir_listing.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/file_metadata.h"
#include "records/json_value.h"

namespace vantor::game::norvale {

namespace fs = std::filesystem;

namespace {

// A client whose operation has no cancel flag still needs one to hand to the extractor.
const CancelFlag& cancel_of(const download::DownloadClient& client) {
  return client.cancel ? *client.cancel : never_cancelled();
}

// A client without a flag counts as not cancelled.
bool cancelled(const download::DownloadClient& client) {
  return client.cancel && client.cancel->is_cancelled();
}

Status write_marker(const fs::path& path, std::string_view version) {
  VANTOR_TRY(platform::UniqueFd fd, platform::create_file_for_writing(path));
  return platform::write_fd_all(fd.get(), version);
}

// The installed check: a receipt for exactly this build and platform whose key files still
// have the digests it recorded.
bool is_installed(const fs::path& build_dir, const Build& build) {
  // A receipt that is absent or cannot be parsed means "not installed" rather than an error, so
  // the build is installed afresh over whatever is there.
  auto receipt = read_norvale_json<Receipt>(build_dir / std::string(kReceiptFileName));
  if (!receipt || !receipt_matches_build(*receipt, build)) return false;
  // The match above proved that the three key files are listed, so this loop cannot pass on an
  // empty list. Further files named by the receipt are hashed too.
  for (const auto& [name, recorded] : receipt->files) {
    auto path = launcher_state::join_relative_path(build_dir, name);
    if (!path) return false;
    auto digest = sha256_norvale_file(*path);
    if (!digest || *digest != recorded) return false;
  }
  return true;
}

// The client may lie at the top of the archive or one directory down: unpacked/norvale-client
// gives unpacked, unpacked/a/norvale-client gives unpacked/a, and anything deeper is not found.
// The top comes first in the candidates, so it wins over a subdirectory.
Result<fs::path> client_root_of(const fs::path& unpacked) {
  VANTOR_TRY(platform::UniqueFd dir, platform::open_directory(unpacked));
  VANTOR_TRY(platform::DirListing listing, platform::DirListing::open(dir.get()));
  std::vector<fs::path> candidates{unpacked};
  while (true) {
    VANTOR_TRY(const std::optional<std::string> name, listing.next());
    if (!name) break;
    // An entry whose kind cannot be read is no candidate.
    const fs::path entry = unpacked / *name;
    if (platform::is_real_dir(entry)) candidates.push_back(entry);
  }
  auto root = find_norvale_client_root(candidates);
  if (!root) return fail(std::string(kArchiveHasNoClient));
  return *root;
}

// A missing key, a version that is not a string and a different version all end in the same
// message. The text is compared whole, so "26.3.1" is refused just as "26.2" is.
Status check_research_lock(const fs::path& client_root) {
  VANTOR_TRY(const records::JsonValue lock,
             read_norvale_json<records::JsonValue>(client_root / std::string(kResearchLockName)));
  const records::JsonValue* minecraft = lock.find("minecraft");
  const records::JsonValue* version = minecraft ? minecraft->find("version") : nullptr;
  const std::string* text = version ? version->as_string() : nullptr;
  if (!text || *text != kPinnedMinecraftVersion)
    return fail(std::string(kUnsupportedMinecraftVersion));
  return {};
}

// Everything from the download to the swap, with the build directory's lock held.
Result<fs::path> install_locked(const download::DownloadClient& client, const fs::path& build_dir,
                                const fs::path& data_dir, const Build& build, bool legacy,
                                const ProgressSink& progress, const NorvaleServices& services,
                                const TrustKeys& keys) {
  // A build that was never given the repository asks no host for it.
  VANTOR_TRY_VOID(require_release_repository(services, legacy));
  // The digest must be known before the download, which uses it both as the expected checksum and
  // in the stored file's name.
  VANTOR_TRY(const std::string digest,
             verify_norvale_release(build, platform::kNorvaleClientArchive, keys));
  // The archive is kept outside the staging directory, so a failure in a later step does not cost
  // a second download.
  VANTOR_TRY(
      const fs::path archive,
      add_error_context(download_release_archive(
                            client, norvale_release_download_url(services, legacy, build.tag),
                            data_dir / "norvale" / "downloads", digest,
                            platform::kNorvaleClientArchive, progress),
                        kDownloadPinnedBuild));

  const fs::path versions = build_dir.parent_path();
  // An empty version makes build_dir end in "versions/", which has no file name. Going on would
  // aim the swap at the directory shared by all builds.
  if (versions.empty() || !build_dir.has_filename())
    return fail(std::string(kMissingBuildDirectory));
  VANTOR_TRY_VOID(platform::create_dirs(versions));
  sweep_stale_staging(versions, kPreviousBuildDirName);
  // Staging is created next to the build directory because the swap renames, and a rename cannot
  // cross file systems.
  VANTOR_TRY(StagingDir staging, StagingDir::create(versions, kUnpackedDirName));
  VANTOR_TRY_VOID(unpack_release_archive(cancel_of(client), archive, staging.inner()));
  VANTOR_TRY(const fs::path root, client_root_of(staging.inner()));

  Receipt receipt;
  receipt.platform = platform::kNorvaleClientArchive;
  receipt.build = build;
  // A build lacking one of its key files fails here, while the installed one is still untouched.
  // The digests recorded now are those is_installed compares on later runs.
  for (std::string_view name : kRequiredBuildFiles) {
    VANTOR_TRY(receipt.files[std::string(name)], sha256_norvale_file(root / std::string(name)));
  }
  VANTOR_TRY_VOID(check_research_lock(root));
  VANTOR_TRY_VOID(make_norvale_executable(root / std::string(platform::kNorvaleClientProgram)));
  VANTOR_TRY_VOID(make_norvale_executable(root / std::string(platform::kNorvalePrepareProgram)));
  // Receipt and marker are written before the swap, so the new directory never appears at its
  // final place without them.
  VANTOR_TRY_VOID(write_metadata_atomically(root / std::string(kReceiptFileName), receipt));
  VANTOR_TRY_VOID(write_marker(root / std::string(kInstalledMarkerName), build.version));
  // The last look at the flag: once the swap begins it runs to its end, so a cancellation cannot
  // stop between its two renames.
  if (cancelled(client)) return fail_cancelled();
  VANTOR_TRY_VOID(
      swap_into_place(staging, root, build_dir, kPreviousBuildDirName, kRestorePreviousBuild));
  return build_dir;
}

}  // namespace

// ---- Locks

BuildInstallLocks::Guard::~Guard() {
  // A moved-from guard holds no lock, hence the test. A timed_mutex has to be unlocked by the
  // thread that locked it, so a guard must be dropped on the thread that acquired it.
  if (lock_) lock_->unlock();
}

// The caller must hold mutex_.
void BuildInstallLocks::prune() {
  std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
}

// Paths are compared as written, so two spellings of one directory would get two locks. Callers
// should use the path norvale_build_dir gives.
std::shared_ptr<std::timed_mutex> BuildInstallLocks::lock_for(const fs::path& build_dir) {
  std::lock_guard registry(mutex_);
  prune();
  auto& entry = entries_[build_dir];
  // Looking up and creating happen under one hold of mutex_, otherwise two callers could each make
  // a mutex for the same directory. A new entry is an empty weak pointer and gives null here.
  auto lock = entry.lock();
  if (!lock) {
    lock = std::make_shared<std::timed_mutex>();
    entry = lock;
  }
  return lock;
}

Result<BuildInstallLocks::Guard> BuildInstallLocks::acquire(const fs::path& build_dir,
                                                            const CancelFlag* cancel) {
  // This strong pointer keeps the mutex alive while waiting, so a caller arriving after the holder
  // has left still gets the same one. The calling thread must not already hold this lock, as the
  // mutex is not recursive.
  auto lock = lock_for(build_dir);
  // A timed wait rather than a sleep between tries: the lock is taken as soon as the other
  // installation ends, and the flag is still seen within one poll.
  while (true) {
    // The flag comes before the try, so a caller already cancelled fails even when the lock is
    // free.
    if (cancel && cancel->is_cancelled()) return fail_cancelled();
    if (lock->try_lock_for(kBuildInstallLockPoll)) return Guard(std::move(lock));
  }
}

size_t BuildInstallLocks::holders(const fs::path& build_dir) {
  std::lock_guard registry(mutex_);
  // find rather than operator[], so that asking does not add an entry.
  auto it = entries_.find(build_dir);
  return it == entries_.end() ? 0 : static_cast<size_t>(it->second.use_count());
}

BuildInstallLocks& build_install_locks() {
  static BuildInstallLocks locks;
  return locks;
}

// ---- Layout and receipt

fs::path norvale_build_dir(const fs::path& data_dir, const Build& build) {
  return data_dir / "norvale" / "versions" / build.version;
}

bool has_required_build_files(const Receipt& receipt) {
  for (std::string_view name : kRequiredBuildFiles) {
    auto it = receipt.files.find(std::string(name));
    if (it == receipt.files.end() || !is_hex_text(it->second, 64)) return false;
  }
  return true;
}

// The whole build record is compared, not just its version, so a receipt for the same version with
// other details does not match.
bool receipt_matches_build(const Receipt& receipt, const Build& build) {
  return receipt.platform == platform::kNorvaleClientArchive && receipt.build == build &&
         has_required_build_files(receipt);
}

Result<std::string> sha256_norvale_file(const fs::path& path) {
  // The path itself is examined without following links, since opening it would silently follow
  // one.
  VANTOR_TRY(const platform::PathMetadata own, platform::query_metadata_nofollow(path));
  if (own.kind == platform::PathKind::Directory || own.kind == platform::PathKind::SymbolicLink)
    return fail(std::string(kExpectedRegularNorvaleFile));
  VANTOR_TRY(auto opened, platform::open_for_reading(path));
  if (!opened) return fail_os(ENOENT);
  // The second check is on the opened file: it catches other kinds such as pipes, and an entry
  // exchanged since the first check.
  VANTOR_TRY(const bool regular, platform::is_regular_file_fd(opened->get()));
  if (!regular) return fail(std::string(platform::kNotRegularFile));
  download::RunningDigest digest = download::RunningDigest::start(download::DigestKind::Sha256);
  std::vector<char> buffer(kNorvaleHashReadBytes);
  while (true) {
    VANTOR_TRY(const size_t n, platform::read_fd_some(opened->get(), buffer));
    if (n == 0) break;
    // Only the n bytes just read count, as the rest of the buffer holds older data. With full
    // reads, a file of 70000 bytes gives 65536, then 4464, then 0.
    download::update_digest(digest, std::span<const char>(buffer.data(), n));
  }
  return download::finish_digest_hex(digest);
}

std::string github_release_asset_url(const NorvaleServices& services, bool legacy,
                                     std::string_view tag, std::string_view file) {
  // The parts are joined without escaping, so tag and file must already be fit for a URL.
  return fmt::format("{}/{}/releases/download/{}/{}", services.github_download,
                     legacy ? services.legacy_repository : services.official_repository, tag, file);
}

std::string norvale_release_download_url(const NorvaleServices& services, bool legacy,
                                         std::string_view tag) {
  return github_release_asset_url(services, legacy, tag, platform::kNorvaleClientArchive);
}

std::optional<fs::path> find_norvale_client_root(std::span<const fs::path> candidates) {
  for (const fs::path& candidate : candidates)
    if (platform::is_real_file(candidate / std::string(platform::kNorvaleClientProgram)))
      return candidate;
  return std::nullopt;
}

// ---- Shared steps

Result<fs::path> download_release_archive(const download::DownloadClient& client,
                                          std::string_view url, const fs::path& dir,
                                          std::string_view sha256, std::string_view archive_name,
                                          const ProgressSink& progress, uint64_t max_bytes) {
  VANTOR_TRY_VOID(platform::create_dirs(dir));
  // The archive name is the same for every build of a platform; the digest in front keeps their
  // downloads apart.
  const fs::path archive = dir / fmt::format("{}-{}", sha256, archive_name);
  download::ExpectedChecksum expected{download::DigestKind::Sha256, std::string(sha256)};
  download::DownloadOptions options;
  options.size_limit = max_bytes;
  options.size_limit_message = std::string(kNorvaleArchiveTooLarge);
  VANTOR_TRY_VOID(download::download_verified_file(client, url, archive, expected, std::nullopt,
                                                   progress, options));
  return archive;
}

Result<StagingDir> StagingDir::create(const fs::path& parent, std::string_view inner) {
  VANTOR_TRY(platform::TempDir dir, platform::TempDir::create(parent, kStagingPrefix));
  // The path is built before dir is moved from, and stays valid because the directory itself does
  // not move.
  fs::path inner_path = dir.path() / std::string(inner);
  VANTOR_TRY_VOID(platform::create_dir(inner_path));
  return StagingDir(std::move(dir), std::move(inner_path));
}

void StagingDir::keep() {
  dir_.keep();
  kept_ = true;
}

void sweep_stale_staging(const fs::path& parent, std::string_view previous_name) {
  platform::remove_stale_temporaries(
      parent, kStagingPrefix, platform::TempKind::Directory, [&](const fs::path& stale) {
        // Only a directory without previous content may go: one that has it may hold the sole
        // copy, left by a swap that was interrupted or could not be undone.
        return platform::path_absent(stale / std::string(previous_name));
      });
}

Status unpack_release_archive(const CancelFlag& cancel, const fs::path& archive,
                              const fs::path& destination) {
  return java::extract_runtime_archive(cancel, archive, destination, /*is_zip=*/true);
}

Status make_norvale_executable(const fs::path& path) {
  std::error_code ec;
  // No-follow: a link planted in place of the program is refused, its target left alone.
  fs::permissions(path, kNorvaleExecutableMode,
                  fs::perm_options::replace | fs::perm_options::nofollow, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

Status swap_into_place(StagingDir& staging, const fs::path& new_root, const fs::path& target,
                       std::string_view previous_name, std::string_view restore_context) {
  const fs::path previous = staging.path() / std::string(previous_name);
  // On a first installation nothing is at the target and this move is skipped. Otherwise
  // versions/1.2 goes to .tmpXXXXXX/old, and a failure here leaves everything as it was.
  if (!platform::path_absent(target)) {
    VANTOR_TRY_VOID(platform::rename_noreplace(target, previous));
  }
  // Should something have appeared at the target meanwhile, the rename fails instead of
  // overwriting it.
  auto moved = platform::rename_noreplace(new_root, target);
  if (moved) return {};
  // Nothing was set aside, so there is nothing to put back.
  if (platform::path_absent(previous)) return moved;
  auto restored = platform::rename_noreplace(previous, target);
  // Even after a successful restore the result is the failed move's error, because the new content
  // is not in place.
  if (restored) return moved;
  // The previous content now exists only in the staging directory; deleting it with the
  // staging would lose it for good.
  staging.keep();
  return fail(
      std::move(restored.error())
          .context(fmt::format("The previous content is kept in {}", display_path(previous)))
          .context(std::string(restore_context)));
}

// ---- The installation

Result<fs::path> install_pinned_norvale_build(const download::DownloadClient& client,
                                              const fs::path& data_dir, const Build& build,
                                              const ProgressSink& progress,
                                              const NorvaleServices& services,
                                              const TrustKeys& keys) {
  // This comes before the version is used in a path. It also tells which of the two repositories
  // the build belongs to.
  VANTOR_TRY(const bool legacy, verify_norvale_build_signature(build, keys));
  const fs::path build_dir = norvale_build_dir(data_dir, build);
  // Held until return, so a caller that waited for the same build checks again below and finds it
  // installed instead of downloading it twice.
  VANTOR_TRY(const BuildInstallLocks::Guard guard,
             build_install_locks().acquire(build_dir, client.cancel.get()));
  if (is_installed(build_dir, build)) {
    const fs::path marker = build_dir / std::string(kInstalledMarkerName);
    // The files are proven good by now, so a missing marker is simply written again.
    auto status = platform::file_status(marker, /*follow_links=*/true);
    if (status && status->kind != platform::FileKind::Directory) return build_dir;
    VANTOR_TRY_VOID(write_marker(marker, build.version));
    return build_dir;
  }
  // The flag may have been set while the files were hashed. A build found installed is returned
  // regardless.
  if (cancelled(client)) return fail_cancelled();
  return install_locked(client, build_dir, data_dir, build, legacy, progress, services, keys);
}

}  // namespace vantor::game::norvale
