#pragma once

// Installing a pinned companion build into its shared directory under norvale/versions, and
// the steps of it that installing the companion's launcher tool goes through as well: a
// release asset fetched and checked against its signed digest, unpacked into a staging
// directory, its programs made runnable, and swapped into place with the previous content
// restored when the swap fails.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/norvale/build.h"
#include "game/norvale/build_records.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/services.h"
#include "game/transfers.h"
#include "platform/companion_names.h"
#include "platform/files.h"

namespace vantor::game::norvale {

inline constexpr std::string_view kReceiptFileName = "vantor-install.json";
inline constexpr std::string_view kInstalledMarkerName = ".installed";
inline constexpr std::string_view kResearchLockName = "research-lock.json";
// The one game version the companion's builds are accepted for.
inline constexpr std::string_view kPinnedMinecraftVersion = "26.3";
inline constexpr std::string_view kStagingPrefix = ".tmp";
inline constexpr std::string_view kUnpackedDirName = "unpacked";
inline constexpr std::string_view kPreviousBuildDirName = "old";
// How long a waiter for another installation of the same build goes without looking at its
// cancel flag.
inline constexpr std::chrono::milliseconds kBuildInstallLockPoll{25};
inline constexpr size_t kNorvaleHashReadBytes = 65536;
// ZIPs made on other systems carry no Unix modes, so the programs of a build get theirs here.
inline constexpr std::filesystem::perms kNorvaleExecutableMode =
    static_cast<std::filesystem::perms>(0755);

inline constexpr std::string_view kDownloadPinnedBuild =
    "Download the pinned Norvale build. If its Nightly was removed, choose an available build in "
    "Version";
inline constexpr std::string_view kMissingBuildDirectory = "Missing build directory";
inline constexpr std::string_view kArchiveHasNoClient = "Norvale archive contains no client";
inline constexpr std::string_view kExpectedRegularNorvaleFile = "Expected a regular Norvale file";
inline constexpr std::string_view kUnsupportedMinecraftVersion =
    "This Norvale build targets an unsupported Minecraft version";
inline constexpr std::string_view kRestorePreviousBuild = "Restore previous Norvale build";
// The largest release archive the launcher takes: a body that declares more is refused before
// anything is written, one that goes on past it is cut there, so a hostile host cannot fill
// the data directory.
inline constexpr uint64_t kMaxNorvaleArchiveBytes = 1024ull * 1024 * 1024;
inline constexpr std::string_view kNorvaleArchiveTooLarge =
    "The Norvale release archive is larger than 1024 MiB";
static_assert(kMaxNorvaleArchiveBytes >> 20 == 1024, "the message names the limit");

// The key files of every build, in the order they are hashed into the receipt.
inline constexpr std::array<std::string_view, 3> kRequiredBuildFiles = {
    platform::kNorvaleClientProgram, platform::kNorvalePrepareProgram, kResearchLockName};

// One lock per build directory, so that two installations of the same build run one after
// the other while different builds install side by side. In memory only: two launcher
// processes are not kept apart.
class BuildInstallLocks {
 public:
  // Holds one build directory's lock until dropped.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard();

   private:
    friend class BuildInstallLocks;
    explicit Guard(std::shared_ptr<std::timed_mutex> lock) : lock_(std::move(lock)) {}
    std::shared_ptr<std::timed_mutex> lock_;
  };

  // Waits for the lock of `build_dir`; fails with "Operation cancelled" once `cancel` is set,
  // which a waiter sees within 25 ms. The registry itself is never held while waiting.
  Result<Guard> acquire(const std::filesystem::path& build_dir, const CancelFlag* cancel);

  // How many callers hold or wait for the lock of `build_dir` (0 once the entry died).
  size_t holders(const std::filesystem::path& build_dir);

 private:
  std::shared_ptr<std::timed_mutex> lock_for(const std::filesystem::path& build_dir);
  void prune();

  std::mutex mutex_;
  std::map<std::filesystem::path, std::weak_ptr<std::timed_mutex>> entries_;
};

// The process-wide registry.
BuildInstallLocks& build_install_locks();

// norvale/versions/<version> in the game-data directory, joined as it stands: the caller has
// checked that `version` is one safe path component. Touches no file.
std::filesystem::path norvale_build_dir(const std::filesystem::path& data_dir, const Build& build);

// The receipt lists the three key files, each with 64 hexadecimal digits (either case).
bool has_required_build_files(const Receipt& receipt);

// The receipt is this platform's, for exactly `build`, and lists the key files.
bool receipt_matches_build(const Receipt& receipt, const Build& build);

// 64 lower-case hexadecimal digits; a directory or link at the path itself is refused with
// "Expected a regular Norvale file".
Result<std::string> sha256_norvale_file(const std::filesystem::path& path);

// <github_download>/<repository>/releases/download/<tag>/<file>, the repository being the
// legacy one when `legacy`.
std::string github_release_asset_url(const NorvaleServices& services, bool legacy,
                                     std::string_view tag, std::string_view file);
// The build archive of a release.
std::string norvale_release_download_url(const NorvaleServices& services, bool legacy,
                                         std::string_view tag);

// The first candidate that holds a regular file `norvale-client` (links followed, but the
// entry itself may not be a link or directory), or none.
std::optional<std::filesystem::path> find_norvale_client_root(
    std::span<const std::filesystem::path> candidates);

// ---- Steps shared with the installation of the companion's launcher tool.

// Fetches a release asset (redirects to the asset host are followed by the client's rules)
// into `dir`/<sha256>-<archive name>, creating `dir`; an archive already there with that
// digest is kept without a request. Gives the archive's path. A body past `max_bytes` (tests
// lower it) fails with kNorvaleArchiveTooLarge and leaves nothing.
Result<std::filesystem::path> download_release_archive(
    const download::DownloadClient& client, std::string_view url, const std::filesystem::path& dir,
    std::string_view sha256, std::string_view archive_name, const ProgressSink& progress,
    uint64_t max_bytes = kMaxNorvaleArchiveBytes);

// The working directory of one installation: `.tmp` and six random characters, new in
// `parent`, with the empty directory `inner` in it. Removed with its content when dropped,
// unless a failed restore kept it because it holds the only copy of the previous content.
class StagingDir {
 public:
  static Result<StagingDir> create(const std::filesystem::path& parent, std::string_view inner);
  const std::filesystem::path& path() const { return dir_.path(); }
  const std::filesystem::path& inner() const { return inner_; }
  bool kept() const { return kept_; }
  void keep();

 private:
  StagingDir(platform::TempDir dir, std::filesystem::path inner)
      : dir_(std::move(dir)), inner_(std::move(inner)) {}
  platform::TempDir dir_;
  std::filesystem::path inner_;
  bool kept_ = false;
};

// Removes the staging directories a crashed installation left in `parent`, except those that
// still hold a previous content under `previous_name`.
void sweep_stale_staging(const std::filesystem::path& parent, std::string_view previous_name);

// Unpacks a release ZIP into the existing directory `destination` by the hostile-archive
// rules of runtime archives.
Status unpack_release_archive(const CancelFlag& cancel, const std::filesystem::path& archive,
                              const std::filesystem::path& destination);

// rwxr-xr-x on a regular file; a link is refused.
Status make_norvale_executable(const std::filesystem::path& path);

// Moves `target` (when anything is there) to `previous_name` in the staging directory, then
// `new_root` to `target`. When the second move fails the previous content goes back; when
// that fails too, the staging directory is kept and the error, under `restore_context`, names
// where the previous content is.
Status swap_into_place(StagingDir& staging, const std::filesystem::path& new_root,
                       const std::filesystem::path& target, std::string_view previous_name,
                       std::string_view restore_context);

// ---- The installation.

// Makes sure the build is installed in norvale_build_dir and gives that directory. An
// installed build costs the receipt read and the hashing of its three key files, no request.
Result<std::filesystem::path> install_pinned_norvale_build(
    const download::DownloadClient& client, const std::filesystem::path& data_dir,
    const Build& build, const ProgressSink& progress,
    const NorvaleServices& services = built_in_norvale_services(),
    const TrustKeys& keys = built_in_trust_keys());

}  // namespace vantor::game::norvale
