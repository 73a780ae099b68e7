// The list of releases from the game maker's manifest, with its cache. Apart from the version
// documents, which the offline checks read without the network code.
#include "game/minecraft/version_manifest.h"

#include "game/download/request.h"
#include "game/minecraft/json_file.h"
#include "launcher_state/store/paths.h"
#include "records/json.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {

constexpr std::string_view kCacheTempPrefix = ".tmp";

// Best effort: a failed write leaves the previous cache as it was and is not reported.
void write_cache(const fs::path& cache_path, const VersionList& list) {
  std::string text = records::write_json_pretty(list);
  text += '\n';
  (void)records::publish_json(cache_path, text, kCacheTempPrefix,
                              records::PublishOptions{.create_parent = true, .flush = true});
}

}  // namespace

Result<std::vector<Release>> load_version_manifest(const download::DownloadClient& client,
                                                   const fs::path& versions_dir,
                                                   const GameServices& services) {
  VANTOR_TRY(fs::path cache_path,
             paths::join_relative_path(versions_dir, kVersionManifestCacheName));
  VersionList list;
  auto downloaded = download::fetch_json<VersionList>(client, services.version_manifest_url);
  if (downloaded) {
    write_cache(cache_path, *downloaded);
    list = std::move(*downloaded);
  } else {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    auto cached = read_json_file<VersionList>(cache_path);
    if (!cached) {
      return fail(std::move(cached.error())
                      .context(fmt::format(
                          "Cannot load Minecraft releases (online: {}; no usable cached manifest)",
                          downloaded.error().full_text())));
    }
    list = std::move(*cached);
  }

  std::vector<Release> releases;
  for (VersionEntry& entry : list.versions) {
    if (entry.type != "release" || !is_supported_release(entry.id)) continue;
    Release release{std::move(entry.id), std::move(entry.url), std::move(entry.sha1)};
    VANTOR_TRY_VOID(validate_release_entry(release));
    releases.push_back(std::move(release));
  }
  if (releases.empty()) return fail("The Minecraft manifest contains no supported releases");
  return releases;
}

}  // namespace vantor::game::minecraft
