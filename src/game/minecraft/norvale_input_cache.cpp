/*
 * Gathers the inputs of one release in a fixed order: version document, client jar, libraries,
 * asset index, assets. The document is loaded against the release's id and SHA-1 first, and every
 * later step takes its paths and checksums from it. Its own directory doubles as the cache for a
 * fetched jar and the downloaded index. Any failing step returns at once, leaving what earlier
 * steps stored.
 */
#include "game/minecraft/norvale_input_cache.h"

#include <system_error>

#include "game/minecraft/asset_install.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/platform_rules.h"
#include "game/minecraft/vanilla_install.h"
#include "game/minecraft/version_manifest.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;

Result<fs::path> prepare_norvale_input_cache(const download::DownloadClient& client,
                                             const fs::path& data_dir,
                                             const fs::path& version_document,
                                             const Release& release, const fs::path& assets_dir,
                                             const ProgressSink& sink,
                                             const GameServices& services) {
  VANTOR_TRY(const Version version,
             load_version_document(version_document, release.id, release.sha1));
  // A bare file name such as "version.json" has no parent path and so gives no cache directory.
  if (!version_document.has_parent_path()) return fail("Missing Norvale input cache");
  const fs::path cache_dir = version_document.parent_path();

  const Artifact& client_artifact = version.downloads.client;
  VANTOR_TRY(fs::path client_jar, client_jar_path(data_dir, version.id));
  // The size goes into the first check, so the jar is hashed only once that has passed.
  if (!check_installed_file(client_jar, client_artifact.size) ||
      !verify_sha1_file(client_jar, client_artifact.sha1)) {
    client_jar = cache_dir / "client.jar";
    VANTOR_TRY_VOID(download_artifact(client, client_artifact, client_jar, sink));
  }

  VANTOR_TRY(const PlatformLibraries selection, select_platform_libraries(version, data_dir));
  VANTOR_TRY_VOID(download_libraries(client, selection.downloads, sink));

  const fs::path downloaded_index = cache_dir / "asset-index.json";
  VANTOR_TRY(const AssetObjects index, fetch_asset_index(client, version, downloaded_index, sink));
  VANTOR_TRY(const fs::path target, asset_index_path(assets_dir, version));
  if (!target.has_parent_path()) return fail("Missing asset index directory");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail_os(ec.value());
  // copy_file creates no directories, hence the step above, and without overwrite_existing it
  // would report an error for an index that is already there.
  fs::copy_file(downloaded_index, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail_os(ec.value());

  VANTOR_TRY_VOID(install_assets(client, data_dir, index.objects, assets_dir, sink, services));
  return client_jar;
}

}  // namespace vantor::game::minecraft
