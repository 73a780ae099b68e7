/*
 * Decides from the files on disk whether an installed game is complete, and assembles the
 * GameInstallation that describes it. The receipt is read first, because it supplies the version
 * hash and the native file names that later steps need; the version document then supplies the
 * sizes and hashes to compare. Steps run in order and the first failure is returned. The final
 * assembly also refuses paths that cannot stand on a class path.
 */
#include "game/minecraft/install_check.h"

#include <vector>

#include "core/ascii.h"
#include "game/minecraft/asset_index_table.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/json_file.h"
#include "game/minecraft/version_manifest.h"
#include "launcher_state/store/paths.h"
#include "platform/file_inspection.h"
#include "platform/file_metadata.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {

constexpr char kClasspathSeparatorChar = ':';

bool is_existing_dir(const fs::path& path) {
  // An error from the lookup gives false, so an unreadable path is treated like a missing
  // directory.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

Result<GameInstallation> check_vanilla_installation(const fs::path& data_directory,
                                                    uint64_t instance_id,
                                                    std::string_view release_id) {
  VANTOR_TRY_VOID(paths::check_path_component(release_id));
  if (!is_supported_release(release_id)) return fail("Unsupported Minecraft version");
  // Made absolute once, so the paths derived below, and those in the result, do not depend on a
  // later change of the current directory.
  VANTOR_TRY(const fs::path data, absolute_path(data_directory));

  const fs::path instance = paths::instance_dir(data, instance_id);
  VANTOR_TRY(const fs::path receipt_path,
             paths::join_relative_path(instance, kInstalledReceiptName));
  VANTOR_TRY(const InstalledReceipt receipt,
             add_error_context(read_json_file<InstalledReceipt>(receipt_path),
                               "Minecraft installation is incomplete; install it first"));
  const RunningPlatform& platform = running_platform();
  // A receipt is valid only for the release asked for and the platform now running; one copied
  // from a machine with another architecture fails here.
  if (receipt.schema != kInstalledReceiptSchema || receipt.version != release_id ||
      receipt.os != platform.os || receipt.arch != platform.arch) {
    return fail("Installed receipt does not match this version or platform");
  }

  VANTOR_TRY(const fs::path document_path, version_document_path(data, release_id));
  VANTOR_TRY(const Version version,
             load_version_document(document_path, release_id, receipt.version_sha1));
  VANTOR_TRY(PlatformLibraries selection, select_platform_libraries(version, data));

  // A file reached through a link planted below these folders is not an installed file.
  VANTOR_TRY(ContainedFolder versions, ContainedFolder::open(paths::versions_dir(data), false));
  VANTOR_TRY(ContainedFolder libraries, ContainedFolder::open(paths::libraries_dir(data), false));
  // Opened without creating, so a missing folder fails the check. This object is also handed to
  // check_asset_objects, which thereby shares the directories already found inside.
  VANTOR_TRY(ContainedFolder assets, ContainedFolder::open(paths::assets_dir(data), false));
  VANTOR_TRY(ContainedFolder instances, ContainedFolder::open(paths::instances_dir(data), false));

  VANTOR_TRY_VOID(instances.holds(receipt_path));
  VANTOR_TRY_VOID(versions.holds(document_path));
  VANTOR_TRY(const fs::path client_jar, client_jar_path(data, release_id));
  VANTOR_TRY_VOID(versions.holds(client_jar));
  VANTOR_TRY_VOID(check_installed_file(client_jar, version.downloads.client.size));
  for (const LibraryDownload& library : selection.downloads) {
    // Two halves of one check: holds covers the directories above the library, and
    // check_installed_file covers the entry itself, refusing a link.
    VANTOR_TRY_VOID(libraries.holds(library.destination));
    VANTOR_TRY_VOID(check_installed_file(library.destination, library.size));
  }

  VANTOR_TRY(const fs::path index_path, asset_index_path(paths::assets_dir(data), version));
  VANTOR_TRY_VOID(assets.holds(index_path));
  // The index is hashed before its contents are used, since the next call takes the list of
  // objects and their sizes from it.
  VANTOR_TRY_VOID(verify_sha1_file(index_path, version.asset_index.sha1));
  VANTOR_TRY_VOID(check_asset_objects(data, assets, index_path));

  if (version.logging && version.logging->client) {
    const LoggingFile& file = version.logging->client->file;
    VANTOR_TRY(const fs::path config, log_config_path(data, file));
    VANTOR_TRY_VOID(assets.holds(config));
    VANTOR_TRY_VOID(verify_sha1_file(config, file.sha1));
  }

  VANTOR_TRY(const fs::path dir, natives_dir(data, instance_id, receipt.version_sha1));
  if (!is_existing_dir(dir)) return fail("Native library directory is missing");
  // holds looks at the parent of its argument. Appending "." makes that parent the natives
  // directory itself; passing `dir` alone would check only the directory above it.
  VANTOR_TRY_VOID(instances.holds(dir / "."));
  for (const std::string& name : receipt.native_files) {
    VANTOR_TRY(const fs::path file, paths::join_relative_path(dir, name));
    std::error_code ec;
    // Looks at the entry without following a link. A failed lookup yields a status that does not
    // count as existing, so it is reported as missing too.
    if (!fs::exists(fs::symlink_status(file, ec))) return fail("Installed native file is missing");
  }
  if (!is_existing_dir(paths::instance_game_dir(data, instance_id))) {
    return fail("Game directory is missing");
  }
  return make_game_installation(data, instance_id, version, dir, std::move(selection.classpath));
}

Result<std::string> installation_build_name(const launcher_state::Instance& instance) {
  VANTOR_TRY_VOID(paths::check_path_component(instance.version));
  // Returns before the loader version is checked, as a vanilla build has none in its name.
  // Otherwise a loader called "Abc" at version 1.2 gives "abc-1.2".
  if (instance.loader == launcher_state::Loader::Vanilla) return std::string("vanilla");
  VANTOR_TRY_VOID(paths::check_path_component(instance.loader_version));
  return ascii_lower(launcher_state::loader_name(instance.loader)) + "-" + instance.loader_version;
}

Status check_classpath_entries(const std::vector<fs::path>& entries) {
  for (const fs::path& entry : entries) {
    // With ':' in a path, /data/a:b/x.jar would be read by Java as two entries, /data/a and
    // b/x.jar.
    if (entry.native().find(kClasspathSeparatorChar) != std::string::npos) {
      return fail(format_context(
          "Cannot put {} on the Java class path: it contains ':', the class path separator",
          entry));
    }
  }
  return {};
}

Result<GameInstallation> make_game_installation(const fs::path& data_dir, uint64_t instance_id,
                                                const Version& version, const fs::path& natives_dir,
                                                std::vector<fs::path> classpath) {
  VANTOR_TRY(fs::path client_jar, client_jar_path(data_dir, version.id));
  // The client jar goes last, so Java searches the libraries before it. It is added before the
  // check below so that its own path is tested for ':' as well.
  classpath.push_back(std::move(client_jar));
  VANTOR_TRY_VOID(check_classpath_entries(classpath));
  GameInstallation installation;
  installation.base_version = version.id;
  installation.game_dir = paths::instance_game_dir(data_dir, instance_id);
  installation.version = version;
  installation.data_dir = data_dir;
  installation.natives_dir = natives_dir;
  installation.classpath = std::move(classpath);
  installation.java_major = version.java_version.major_version;
  installation.overlay = false;
  return installation;
}

}  // namespace vantor::game::minecraft
