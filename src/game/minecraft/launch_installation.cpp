/*
 * Flattens an installation and its version document into the plain fields build_launch_command
 * reads. Simple values are copied, while the client jar, the filtered argument lists and the
 * logging file are derived and can fail the conversion.
 */
#include "game/minecraft/launch_installation.h"

#include "game/minecraft/game_paths.h"
#include "game/minecraft/platform_rules.h"

namespace vantor::game::minecraft {

Result<LaunchInstallation> launch_installation_of(const GameInstallation& installation) {
  const Version& version = installation.version;
  LaunchInstallation out;
  out.version_id = version.id;
  out.version_type = version.type;
  out.main_class = version.main_class;
  out.asset_index_id = version.asset_index.id;
  out.data_dir = installation.data_dir;
  out.game_dir = installation.game_dir;
  out.natives_dir = installation.natives_dir;
  out.classpath = installation.classpath;
  out.overlay = installation.overlay;
  // Uses base_version because complete_ignore_list needs the release's jar, even when version
  // describes an overlay.
  VANTOR_TRY(out.client_jar, client_jar_path(installation.data_dir, installation.base_version));
  VANTOR_TRY(out.jvm_arguments, filter_arguments(version.arguments.jvm));
  VANTOR_TRY(out.game_arguments, filter_arguments(version.arguments.game));
  // Without a client entry, logging stays unset and the command gets no logging argument.
  if (version.logging && version.logging->client) {
    const LoggingClient& client = *version.logging->client;
    VANTOR_TRY(std::filesystem::path config, log_config_path(installation.data_dir, client.file));
    out.logging = LoggingArgument{client.argument, std::move(config)};
  }
  return out;
}

}  // namespace vantor::game::minecraft
