#pragma once

// game/norvale_bridge/: the companion's command-line launcher and its native builds.

// The companion project's own command-line launcher: which release belongs to a companion
// build, its installation under norvale/tools with reuse of an unchanged copy, the tool's
// instance registry, the environment and command line of a run, and the process-wide lock
// that keeps runs (and native build preparations) from sharing the tool's state at once.
// Everything blocks the calling worker thread until the tool has ended.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/services.h"
#include "game/process_command.h"
#include "game/transfers.h"
#include "platform/files.h"

namespace vantor::game::norvale_bridge {

inline constexpr std::string_view kToolTagPrefix = "launcher@";
inline constexpr std::string_view kLegacyToolRelease = "1.4.4";
inline constexpr std::string_view kLegacyToolVersion = "1.4.4";
inline constexpr std::string_view kOfficialToolRelease = "0.2.69";
inline constexpr std::string_view kOfficialToolVersion = "official-0.2.69";
inline constexpr std::string_view kToolSumsName = "SHA256SUMS";
inline constexpr std::string_view kToolSignatureName = "SHA256SUMS.sig";
inline constexpr std::string_view kToolMarkerName = "vantor-helper.sha256";
inline constexpr std::string_view kToolRegistryName = "instances.json";
// In the instance directory, beside the other installers' output the console shows.
inline constexpr std::string_view kToolLogName = "installer.log";
inline constexpr std::string_view kToolInstanceName = "norvale";
inline constexpr std::string_view kRegistryCacheDirName = "mod-browser";
inline constexpr std::string_view kRegistryCacheName = "norvale-index.json";
inline constexpr std::string_view kToolTempPrefix = ".tmp";
inline constexpr std::string_view kToolPackageDirName = "package";
inline constexpr std::string_view kToolPreviousDirName = "previous";
// How deep below a tool directory the executable may lie.
inline constexpr int kToolSearchDepth = 5;
inline constexpr uint64_t kMaxRegistrySnapshotBytes = 16ull * 1024 * 1024;
inline constexpr std::chrono::seconds kToolTimeout{3600};
// How often a waiter for the companion lock looks at its cancellation flag.
inline constexpr std::chrono::milliseconds kCompanionLockPoll{100};

inline constexpr std::string_view kNotNorvaleInstance = "This is not a Norvale instance";
inline constexpr std::string_view kInvalidRegistrySnapshot = "Invalid Norvale registry snapshot";
inline constexpr std::string_view kArchiveWithoutTool =
    "Norvale helper archive contains no launcher CLI";
inline constexpr std::string_view kInstalledToolMissing = "Installed Norvale helper is missing";
inline constexpr std::string_view kContentOperationCancelled =
    "Norvale content operation cancelled";
inline constexpr std::string_view kContentOperationFailed =
    "Norvale content operation failed. See Console for details.";
inline constexpr std::string_view kCacheOutsideInstance =
    "Norvale registry cache must be inside a real instance directory";
inline constexpr std::string_view kCacheNotRegular =
    "Norvale registry cache must be a regular file";
inline constexpr std::string_view kInvalidProjectId = "Invalid Norvale project id";

// The release of the tool that belongs to builds of one key list.
struct ToolRelease {
  std::string tag;      // launcher@<release number>
  std::string version;  // names the tool directory
  bool legacy = false;
};
ToolRelease pinned_tool_release(bool legacy);

// norvale/tools/<version><platform suffix> under the game-data directory.
std::filesystem::path launcher_tool_dir(const std::filesystem::path& data_dir,
                                        const ToolRelease& release);

// <download host>/<repository of the legacy or official row>/releases/download/<tag>/<file>;
// fails when this build was given no such repository.
Result<std::string> launcher_release_asset_url(const norvale::NorvaleServices& services,
                                               bool legacy, std::string_view tag,
                                               std::string_view file_name);

// The tool executable in `dir` or in a real directory up to `depth` levels below it (links are
// never entered). None when there is none; a directory that cannot be listed is an error.
Result<std::optional<std::filesystem::path>> find_norvale_launcher_executable(
    const std::filesystem::path& dir, int depth);

// The command that runs the tool for one instance: the launcher's environment with the tool's
// homes set, its self-update off, the catalog index address (left out when this build has no
// catalog site) and the account sessions kept from it.
ProcessCommand norvale_launcher_environment(const std::filesystem::path& executable,
                                            const std::filesystem::path& data_dir,
                                            uint64_t instance_id,
                                            const norvale::NorvaleServices& services);

// Refreshes the instance's registry cache with `bytes` and gives a second copy beside it,
// which lives until the caller drops it.
Result<platform::TempFile> prepare_norvale_registry_cache(const std::filesystem::path& data_dir,
                                                          uint64_t instance_id,
                                                          std::string_view bytes);

// What a run needs beyond its instance; everything but the tests' options is built in.
struct LauncherToolSetup {
  norvale::NorvaleServices services = norvale::built_in_norvale_services();
  norvale::TrustKeys keys = norvale::built_in_trust_keys();
  download::HttpTestOptions test;  // tests and the probe only
};

// The instance a run serves, with the operation's flag and sink.
struct NorvaleToolContext {
  std::filesystem::path data_dir;
  uint64_t instance_id = 0;
  SharedCancelFlag cancel = make_cancel_flag();
  ProgressSink progress;
  LauncherToolSetup setup;
};

// Holding it keeps every other tool run and native build preparation of this process waiting.
using CompanionLockGuard = std::unique_lock<std::timed_mutex>;
// Waits for the lock, giving up with "Norvale content operation cancelled" once the flag is
// set (seen within the poll interval).
Result<CompanionLockGuard> take_companion_lock(const SharedCancelFlag& cancel);

// Installs or reuses the instance's tool, then runs it with `args` followed by
// "--instance norvale"; gives its standard output when it exited with 0. For a caller that
// already holds the companion lock; everyone else uses run_norvale_launcher_exclusive.
Result<std::string> ensure_norvale_launcher_cli(const NorvaleToolContext& tool,
                                                std::span<const std::string> args,
                                                std::optional<std::string_view> snapshot);
// The same under the companion lock.
Result<std::string> run_norvale_launcher_exclusive(const NorvaleToolContext& tool,
                                                   std::span<const std::string> args,
                                                   std::optional<std::string_view> snapshot);

// Has the tool install catalog project `project_id` from the pinned catalog bytes, after the
// instance's pinned build was made sure of.
Status install_norvale_registry_mod(const NorvaleToolContext& tool, std::string_view project_id,
                                    std::string_view pinned_catalog);

}  // namespace vantor::game::norvale_bridge
