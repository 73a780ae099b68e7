/*
 * Installs the companion's command-line launcher and runs it for one instance while a process-wide
 * lock is held. A run reads the instance's build, lets the check of its signature choose the
 * pinned tool release, reuses or installs that release, rewrites the tool's registry and starts
 * the process with a prepared environment. A catalog snapshot, when given, becomes a temporary
 * file whose path replaces the catalog address for that run. The tool directory and the registry
 * lie under the shared data directory, not in an instance, so runs for different instances must
 * not overlap.
 */
#include "game/norvale_bridge/launcher_tool.h"

#include <system_error>

#include "game/download/network_settings.h"
#include "game/download/request.h"
#include "game/norvale/build_install.h"
#include "game/norvale/helper.h"
#include "game/norvale/instance_record.h"
#include "game/norvale/metadata.h"
#include "game/norvale_catalog/catalog.h"
#include "game/norvale_catalog/document.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "platform/dir_listing.h"
#include "platform/file_metadata.h"
#include "records/json_text.h"

namespace vantor::game::norvale_bridge {

namespace fs = std::filesystem;

// The tool's own instance registry: the one instance it is about to serve.
struct ToolInstanceEntry {
  std::string version;
};
struct ToolInstanceSet {
  ToolInstanceEntry norvale;
};
// The nesting of the types is the nesting of the JSON: a build version "1.2" is written as
// {"instances":{"norvale":{"version":"1.2"}}}.
struct ToolInstanceRegistry {
  ToolInstanceSet instances;
};

}  // namespace vantor::game::norvale_bridge

// These specialisations belong to vantor::records, which does not enclose norvale_bridge, so the
// bridge namespace is closed before them and reopened after. They must also stand before the first
// code that serialises a registry.
template <>
struct vantor::records::JsonRecord<vantor::game::norvale_bridge::ToolInstanceEntry> {
  using T = vantor::game::norvale_bridge::ToolInstanceEntry;
  static constexpr std::string_view name = "ToolInstanceEntry";
  static constexpr auto fields = std::tuple{required("version", &T::version)};
};
template <>
struct vantor::records::JsonRecord<vantor::game::norvale_bridge::ToolInstanceSet> {
  using T = vantor::game::norvale_bridge::ToolInstanceSet;
  static constexpr std::string_view name = "ToolInstanceSet";
  // This key is the name the tool is given after "--instance" (kToolInstanceName); the two have to
  // stay equal for the run to find its entry.
  static constexpr auto fields = std::tuple{required("norvale", &T::norvale)};
};
template <>
struct vantor::records::JsonRecord<vantor::game::norvale_bridge::ToolInstanceRegistry> {
  using T = vantor::game::norvale_bridge::ToolInstanceRegistry;
  static constexpr std::string_view name = "ToolInstanceRegistry";
  static constexpr auto fields = std::tuple{required("instances", &T::instances)};
};

namespace vantor::game::norvale_bridge {

namespace {

constexpr std::string_view kModIndexVariable = "NORVALE_MOD_INDEX";

// The local static is created on the first call and shared by the whole process. The mutex is not
// recursive, so a thread that already holds it must not ask for it again; that is why
// ensure_norvale_launcher_cli does no locking of its own.
std::timed_mutex& companion_lock() {
  static std::timed_mutex lock;
  return lock;
}

std::string_view executable_name() { return platform::kNorvaleLauncherProgram; }

// The size rule first, so that an empty or oversized snapshot reads as what it is rather than
// as a catalog that does not parse.
Status check_registry_snapshot(std::string_view bytes) {
  // The limit itself is still accepted: 16777216 bytes pass, 16777217 do not.
  if (bytes.empty() || bytes.size() > kMaxRegistrySnapshotBytes)
    return fail(std::string(kInvalidRegistrySnapshot));
  return norvale_catalog::validate_norvale_catalog_value(bytes);
}

// Unpacks the verified archive and moves it into place; the tool directory is never half
// filled, and a failed move puts the old one back.
Result<fs::path> install_tool(const download::DownloadClient& client,
                              const NorvaleToolContext& tool, const ToolRelease& release,
                              const fs::path& tool_dir) {
  const auto& services = tool.setup.services;
  const std::string_view archive_name = platform::kNorvaleLauncherArchive;
  // Going through launcher_release_asset_url here makes a build without a release repository fail
  // before the first download. The later addresses use the same services and the same legacy flag,
  // so they are formed without repeating that test.
  VANTOR_TRY(const std::string sums_url,
             launcher_release_asset_url(services, release.legacy, release.tag, kToolSumsName));
  VANTOR_TRY(const std::string sums, download::fetch_bytes_limited(client, sums_url));
  VANTOR_TRY(const std::string signature,
             download::fetch_bytes_limited(
                 client, norvale::github_release_asset_url(services, release.legacy, release.tag,
                                                           kToolSignatureName)));
  if (!records::is_valid_utf8(signature))
    return fail(fmt::format("{} of {} is not UTF-8 text", kToolSignatureName, release.tag));
  // The sums file and its signature are checked against the keys of the matching list, and the
  // result is the digest for this one archive name. The archive download below is handed that
  // digest, so this step has to come first.
  VANTOR_TRY(const std::string digest,
             norvale::verify_stable_release_file(
                 release.tag, archive_name, sums, signature,
                 norvale::release_key_list(release.legacy, tool.setup.keys)));

  const fs::path tools_root = tool_dir.parent_path();
  VANTOR_TRY(const fs::path archive, norvale::download_release_archive(
                                         client,
                                         norvale::github_release_asset_url(
                                             services, release.legacy, release.tag, archive_name),
                                         tools_root, digest, archive_name, tool.progress));

  norvale::sweep_stale_staging(tools_root, kToolPreviousDirName);
  // Staging is created next to the final directory, and everything up to the swap happens inside
  // it. An error on the way therefore leaves the present tool directory as it was.
  VANTOR_TRY(norvale::StagingDir staging,
             norvale::StagingDir::create(tools_root, kToolPackageDirName));
  VANTOR_TRY_VOID(norvale::unpack_release_archive(
      client.cancel ? *client.cancel : never_cancelled(), archive, staging.inner()));
  // The archive may keep the program in a subdirectory, so it is searched for instead of being
  // expected at the top.
  VANTOR_TRY(const auto unpacked,
             find_norvale_launcher_executable(staging.inner(), kToolSearchDepth));
  if (!unpacked) return fail(std::string(kArchiveWithoutTool));
  VANTOR_TRY_VOID(norvale::make_norvale_executable(*unpacked));
  // The marker holds the digest of the unpacked executable, not that of the archive. Being written
  // inside staging, it moves into place together with the program it describes, and reusable_tool
  // later compares the two.
  VANTOR_TRY(const std::string marker, norvale::sha256_norvale_file(*unpacked));
  VANTOR_TRY_VOID(
      norvale::publish_metadata_bytes(staging.inner() / std::string(kToolMarkerName), marker));
  // Last look at the flag before the swap: a cancel seen here still leaves the installed tool
  // untouched.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  VANTOR_TRY_VOID(norvale::swap_into_place(staging, staging.inner(), tool_dir, kToolPreviousDirName,
                                           "Restore previous Norvale launcher tool"));

  // The path found earlier points into staging, so the executable is looked up again below its
  // final directory.
  VANTOR_TRY(const auto installed, find_norvale_launcher_executable(tool_dir, kToolSearchDepth));
  if (!installed) return fail(std::string(kInstalledToolMissing));
  return *installed;
}

// The found executable when its bytes are still the ones the marker names; none asks for a
// fresh installation.
Result<std::optional<fs::path>> reusable_tool(const fs::path& tool_dir) {
  auto found = find_norvale_launcher_executable(tool_dir, kToolSearchDepth);
  // A failed search, such as a tool directory that does not exist yet, counts as "nothing to
  // reuse" and not as an error. An unreadable marker is treated the same way, so both lead to a
  // new installation.
  if (!found || !*found) return std::optional<fs::path>{};
  auto marker = norvale::read_metadata_bytes(tool_dir / std::string(kToolMarkerName));
  if (!marker) return std::optional<fs::path>{};
  // Unlike the cases above, a failure to hash an executable that was found is passed on and ends
  // the run.
  VANTOR_TRY(const std::string digest, norvale::sha256_norvale_file(**found));
  if (digest != *marker) return std::optional<fs::path>{};
  return *found;
}

}  // namespace

ToolRelease pinned_tool_release(bool legacy) {
  const std::string_view number = legacy ? kLegacyToolRelease : kOfficialToolRelease;
  return ToolRelease{fmt::format("{}{}", kToolTagPrefix, number),
                     std::string(legacy ? kLegacyToolVersion : kOfficialToolVersion), legacy};
}

// The version is part of the path, so the legacy and the official tool sit side by side and
// installing one does not replace the other.
fs::path launcher_tool_dir(const fs::path& data_dir, const ToolRelease& release) {
  return data_dir / "norvale" / "tools" /
         fmt::format("{}{}", release.version, platform::kNorvaleToolDirSuffix);
}

Result<std::string> launcher_release_asset_url(const norvale::NorvaleServices& services,
                                               bool legacy, std::string_view tag,
                                               std::string_view file_name) {
  VANTOR_TRY_VOID(norvale::require_release_repository(services, legacy));
  return norvale::github_release_asset_url(services, legacy, tag, file_name);
}

// Depth-first search that tries the directory itself before its children and stops at the first
// hit. Only a regular file with the exact name counts; a link or a directory of that name does
// not.
Result<std::optional<fs::path>> find_norvale_launcher_executable(const fs::path& dir, int depth) {
  const fs::path candidate = dir / std::string(executable_name());
  if (auto own = platform::query_metadata_nofollow(candidate);
      own && own->kind == platform::PathKind::RegularFile)
    return candidate;
  // With depth 0 only the candidate above is tried and nothing is listed. Starting from 5, a
  // program in dir/a/b/c/d/e is still found, one level further down is not.
  if (depth <= 0) return std::optional<fs::path>{};
  VANTOR_TRY(const platform::UniqueFd fd, platform::open_directory(dir));
  VANTOR_TRY(platform::DirListing listing, platform::DirListing::open(fd.get()));
  while (true) {
    VANTOR_TRY(const std::optional<std::string> name, listing.next());
    if (!name) break;
    // The entry is examined relative to the open directory and without following links, so a link
    // to a directory is not of kind Directory and is skipped.
    VANTOR_TRY(const platform::PathMetadata entry,
               platform::query_metadata_nofollow_at(fd.get(), name->c_str()));
    if (entry.kind != platform::PathKind::Directory) continue;
    VANTOR_TRY(auto found, find_norvale_launcher_executable(dir / *name, depth - 1));
    if (found) return found;
  }
  return std::optional<fs::path>{};
}

ProcessCommand norvale_launcher_environment(const fs::path& executable, const fs::path& data_dir,
                                            uint64_t instance_id,
                                            const norvale::NorvaleServices& services) {
  ProcessCommand command;
  command.program = executable;
  command.set_env("NORVALE_LAUNCHER_HOME", (data_dir / "norvale").native());
  command.set_env("NORVALE_HOME",
                  launcher_state::instance_game_dir(data_dir, instance_id).native());
  command.set_env("NORVALE_LAUNCHER_NO_SELF_UPDATE", "1");
  // An unconfigured build knows no catalog; the launcher's own value must not stand in for it.
  if (services.catalog_site.empty())
    command.remove_env(std::string(kModIndexVariable));
  else
    command.set_env(std::string(kModIndexVariable),
                    services.catalog_site + std::string(norvale_catalog::kIndexPath));
  // Both are removed by name because the command otherwise takes over the launcher's environment,
  // and with it the account sessions.
  command.remove_env("NORVALE_SESSION_FILE");
  command.remove_env("NORVALE_ACCOUNT_SESSIONS");
  return command;
}

Result<platform::TempFile> prepare_norvale_registry_cache(const fs::path& data_dir,
                                                          uint64_t instance_id,
                                                          std::string_view bytes) {
  // Checked before anything on disk is touched, so a rejected snapshot leaves the existing cache
  // in place.
  VANTOR_TRY_VOID(check_registry_snapshot(bytes));
  constexpr std::string_view kPrepareContext = "Prepare Norvale registry cache";
  // The data directory itself has to exist already; only levels below it are created.
  if (auto top = platform::query_metadata_nofollow(data_dir); !top)
    return fail(std::move(top.error()).context(std::string(kPrepareContext)));
  fs::path dir = data_dir;
  const std::string id = std::to_string(instance_id);
  // Walks instances/<id>/game/mod-browser from the top, so each parent is known to be a real
  // directory before its child is examined or created. A link at any of these levels is refused,
  // which keeps the cache from being written somewhere else.
  for (std::string_view part : {std::string_view("instances"), std::string_view(id),
                                std::string_view("game"), kRegistryCacheDirName}) {
    dir /= std::string(part);
    auto own = platform::query_metadata_nofollow(dir);
    if (own) {
      if (own->kind != platform::PathKind::Directory)
        return fail(std::string(kCacheOutsideInstance));
      continue;
    }
    // Only a missing level is created. Other failures, such as denied access, say nothing about
    // what is there and end the preparation.
    if (own.error().os_code() != ENOENT)
      return fail(std::move(own.error()).context(std::string(kPrepareContext)));
    VANTOR_TRY_VOID(platform::create_dir(dir));
  }

  const fs::path cache = dir / std::string(kRegistryCacheName);
  // A missing cache is fine, since the first run creates it. A directory or a link under that name
  // is refused before any temporary is written.
  if (auto own = platform::query_metadata_nofollow(cache); own) {
    if (own->kind == platform::PathKind::Directory || own->kind == platform::PathKind::SymbolicLink)
      return fail(std::string(kCacheNotRegular));
  } else if (own.error().os_code() != ENOENT) {
    return fail(std::move(own.error()).context("Read Norvale registry cache metadata"));
  }

  // Has to run before this call creates its own temporaries, because those carry the same prefix.
  platform::remove_stale_temporaries(dir, kToolTempPrefix, platform::TempKind::File);
  {
    // The new bytes are written and synced under a temporary name and only then given the cache's
    // name, so a failed write does not damage the previous cache.
    VANTOR_TRY(platform::TempFile refreshed, platform::TempFile::create(dir, kToolTempPrefix));
    VANTOR_TRY_VOID(refreshed.write_all(bytes));
    VANTOR_TRY_VOID(refreshed.sync());
    refreshed.close();
    if (auto moved = refreshed.persist(cache); !moved)
      return fail(
          std::move(moved.error()).context("Refresh Norvale registry cache before installation"));
  }
  const fs::path game_dir = launcher_state::instance_game_dir(data_dir, instance_id);
  // This copy is never persisted: it is closed for writing, but the returned object still owns the
  // file, and the caller must keep that object for as long as the path is in use.
  VANTOR_TRY(
      platform::TempFile copy,
      platform::TempFile::create(game_dir / std::string(kRegistryCacheDirName), kToolTempPrefix));
  VANTOR_TRY_VOID(copy.write_all(bytes));
  VANTOR_TRY_VOID(copy.sync());
  copy.close();
  return copy;
}

Result<CompanionLockGuard> take_companion_lock(const SharedCancelFlag& cancel) {
  // A null flag is allowed and means that the wait cannot be cancelled. The test before the first
  // attempt keeps an already cancelled operation from taking a free lock.
  auto cancelled = [&] { return cancel && cancel->is_cancelled(); };
  if (cancelled()) return fail(std::string(kContentOperationCancelled));
  CompanionLockGuard guard(companion_lock(), std::defer_lock);
  // A timed wait hands the lock over as soon as it is free, and still looks at the flag
  // every poll interval.
  while (!guard.try_lock_for(kCompanionLockPoll))
    if (cancelled()) return fail(std::string(kContentOperationCancelled));
  return guard;
}

Result<std::string> ensure_norvale_launcher_cli(const NorvaleToolContext& tool,
                                                std::span<const std::string> args,
                                                std::optional<std::string_view> snapshot) {
  // Rejects a bad snapshot before any network or disk work is done for it.
  if (snapshot) VANTOR_TRY_VOID(check_registry_snapshot(*snapshot));
  VANTOR_TRY(const download::DownloadClient client,
             download::shared_http_client(tool.cancel, tool.setup.test));
  VANTOR_TRY(
      const std::optional<norvale::Build> build,
      norvale::read_norvale_instance_build(tool.data_dir, tool.instance_id, tool.setup.keys));
  if (!build) return fail(std::string(kNotNorvaleInstance));
  // The signature check also tells which key list the build belongs to, and that answer decides
  // between the two pinned tool releases.
  VANTOR_TRY(const bool legacy, norvale::verify_norvale_build_signature(*build, tool.setup.keys));
  const ToolRelease release = pinned_tool_release(legacy);
  const fs::path tool_dir = launcher_tool_dir(tool.data_dir, release);

  VANTOR_TRY(std::optional<fs::path> executable, reusable_tool(tool_dir));
  if (!executable) {
    VANTOR_TRY(executable, install_tool(client, tool, release, tool_dir));
  }

  // Rewritten on every run, because the file is shared by all instances and always describes the
  // one being served now. A second run at the same time would replace the version under the first.
  ToolInstanceRegistry registry;
  registry.instances.norvale.version = build->version;
  VANTOR_TRY_VOID(norvale::write_metadata_atomically(
      tool.data_dir / "norvale" / std::string(kToolRegistryName), registry));
  VANTOR_TRY_VOID(check_cancelled(tool.cancel));

  // Declared outside the block so that the temporary file lives until this function returns, which
  // is after the tool has ended. Inside the block it would be gone before the tool could read it.
  std::optional<platform::TempFile> snapshot_copy;
  if (snapshot) {
    VANTOR_TRY(platform::TempFile copy,
               prepare_norvale_registry_cache(tool.data_dir, tool.instance_id, *snapshot));
    snapshot_copy.emplace(std::move(copy));
  }
  VANTOR_TRY_VOID(check_cancelled(tool.cancel));

  ProcessCommand command = norvale_launcher_environment(*executable, tool.data_dir,
                                                        tool.instance_id, tool.setup.services);
  // Takes precedence over what norvale_launcher_environment did with this variable, so a run with
  // a snapshot reads the local copy even in a build without a catalog site.
  if (snapshot_copy)
    command.set_env(std::string(kModIndexVariable), snapshot_copy->path().native());
  // The instance option goes last: {"mods", "list"} becomes "mods list --instance norvale".
  command.args.assign(args.begin(), args.end());
  command.args.push_back("--instance");
  command.args.push_back(std::string(kToolInstanceName));

  VANTOR_TRY(
      const norvale::HelperOutcome outcome,
      norvale::run_norvale_helper(
          command, tool.cancel, tool.progress,
          launcher_state::instance_dir(tool.data_dir, tool.instance_id) / std::string(kToolLogName),
          kToolTimeout));
  // The caller gets a general message; the details are in the log file in the instance directory
  // whose path was passed above.
  if (!outcome.success) return fail(std::string(kContentOperationFailed));
  return outcome.output;
}

Result<std::string> run_norvale_launcher_exclusive(const NorvaleToolContext& tool,
                                                   std::span<const std::string> args,
                                                   std::optional<std::string_view> snapshot) {
  // The guard needs a name: an unnamed temporary would release the lock before the tool had even
  // started.
  VANTOR_TRY(const CompanionLockGuard held, take_companion_lock(tool.cancel));
  return ensure_norvale_launcher_cli(tool, args, snapshot);
}

Status install_norvale_registry_mod(const NorvaleToolContext& tool, std::string_view project_id,
                                    std::string_view pinned_catalog) {
  // The catalog and the id are both checked before the build installation, so a bad request costs
  // no download.
  VANTOR_TRY_VOID(norvale_catalog::validate_norvale_catalog_value(pinned_catalog));
  if (!norvale_catalog::is_catalog_id(project_id)) return fail(std::string(kInvalidProjectId));
  VANTOR_TRY(
      const std::optional<norvale::Build> build,
      norvale::read_norvale_instance_build(tool.data_dir, tool.instance_id, tool.setup.keys));
  if (!build) return fail(std::string(kNotNorvaleInstance));
  VANTOR_TRY(const download::DownloadClient client,
             download::shared_http_client(tool.cancel, tool.setup.test));
  // Outside the companion lock: the build installation has its own per-build lock.
  VANTOR_TRY_VOID(norvale::install_pinned_norvale_build(
      client, tool.data_dir, *build, tool.progress, tool.setup.services, tool.setup.keys));
  // Together with the option appended later, the full command line is "mods install <id> --source
  // norvale --instance norvale".
  const std::vector<std::string> args{"mods", "install", std::string(project_id), "--source",
                                      "norvale"};
  // The pinned catalog travels as the snapshot, so the tool resolves the project from those bytes
  // and not from the catalog site. Its standard output is dropped, since only success matters
  // here.
  VANTOR_TRY_VOID(run_norvale_launcher_exclusive(tool, args, pinned_catalog));
  return {};
}

}  // namespace vantor::game::norvale_bridge
