// Game installation subcommand: install a release from the game maker's services.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/java/resolution.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/install_check.h"
#include "game/minecraft/install_entry.h"
#include "game/minecraft/vanilla_install.h"
#include "game/minecraft/version_manifest.h"
#include "game/transfers.h"
#include "game_options.h"
#include "launcher_state/store/paths.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::minecraft;
using probe::instance_options;

namespace {


// Flushes after the newline, so that a reader on a pipe sees progress while the install is still
// running.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}


// Progress for a person: every stage and count event, and byte progress of transfers only
// when a file finishes, so the output stays readable.
ProgressSink printing_sink() {
  // The lock sits behind a shared pointer because the sink is handed by copy or reference to
  // several steps; copies of the lambda then still lock the same mutex, and lines from different
  // threads do not mix.
  auto mutex = std::make_shared<std::mutex>();
  return [mutex](ProgressEvent e) {
    // A transfer event at 512 of 2048 is dropped and one at 2048 of 2048 is printed. Events of
    // other kinds pass whatever their counts.
    if (e.kind == kProgressTransfer && e.done != e.total) return;
    std::string line = fmt::format("progress {}/{} {}", e.done, e.total, e.label);
    if (e.detail && !e.detail->empty()) line += " [" + *e.detail + "]";
    if (e.secondary) {
      line += fmt::format(" ({} {}/{})", e.secondary->text, e.secondary->done, e.secondary->total);
    }
    // Taken after the line is built, so the lock covers the output alone.
    std::lock_guard lock(*mutex);
    print_line(line);
  };
}


// The installer of a Forge-family loader runs on the release's own Java, found or downloaded
// as a launch would, unless one is named.
Result<std::filesystem::path> installer_java(const download::DownloadClient& client,
                                             const std::filesystem::path& data_dir,
                                             const GameInstallation& release,
                                             const std::optional<std::string>& named,
                                             const ProgressSink& sink) {
  // A named path is returned without a check here, so a wrong one shows up when the installer is
  // run with it.
  if (named) return std::filesystem::path(*named);
  return java::ensure_java_runtime(client, data_dir, release.java_major, std::nullopt, sink,
                                   /*allow_download=*/true, /*require_jdk=*/false);
}

// Prints one "key value" pair per line. The version-id line appears for an installation with an
// overlay, so a plain release gives six lines and a loader with an overlay seven.
void print_installation(const GameInstallation& installed) {
  print_line(fmt::format("installed {}", installed.base_version));
  if (installed.overlay) print_line(fmt::format("version-id {}", installed.version.id));
  print_line(fmt::format("java {}", installed.java_major));
  print_line(fmt::format("main-class {}", installed.version.main_class));
  print_line(fmt::format("classpath-entries {}", installed.classpath.size()));
  print_line("game-dir " + display_path(installed.game_dir));
  print_line("natives-dir " + display_path(installed.natives_dir));
}

constexpr std::string_view kInstallUsage =
    "usage: vantor-probe install VERSION --data-dir DIR [--instance ID] [--loader NAME "
    "--loader-version V] [--java PATH]";

Status install_command(probe::Args& args) {
  // Options, including those instance_options reads, are taken out before positional() is called,
  // so that what remains must be exactly the version.
  auto net = args.network_options();
  auto data_dir = args.option("--data-dir");
  auto java_option = args.option("--java");
  VANTOR_TRY(launcher_state::Instance instance, instance_options(args));
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1 || !data_dir) return fail(std::string(kInstallUsage));
  instance.version = rest[0];
  download::HttpTestOptions test;
  if (net.ca_file) test.extra_ca_file = *net.ca_file;
  test.connect_to = std::move(net.connect_to);
  VANTOR_TRY(download::DownloadClient client,
             download::shared_http_client(make_cancel_flag(), test));

  VANTOR_TRY(auto data, absolute_path(*data_dir));
  // The id must match in full: "1.20" does not select "1.20.1".
  VANTOR_TRY(auto releases, load_version_manifest(client, launcher_state::versions_dir(data)));
  const auto found = std::find_if(releases.begin(), releases.end(),
                                  [&](const Release& r) { return r.id == rest[0]; });
  if (found == releases.end()) {
    return fail(fmt::format("Minecraft {} is not a supported release", rest[0]));
  }
  const ProgressSink sink = printing_sink();
  // The plain release is installed first whatever the loader is, since the loader step below needs
  // it as input and its java_major decides which runtime the installer gets.
  VANTOR_TRY(GameInstallation release, install_vanilla(client, data, *found, instance.id, sink));
  if (instance.loader == launcher_state::Loader::Vanilla) {
    print_installation(release);
    return {};
  }
  std::filesystem::path java;
  // Vanilla has returned by now, and Fabric skips the search, so for Fabric the path stays empty
  // and --java has no effect. For the other loaders a failed search ends the command with the
  // release already installed.
  if (instance.loader != launcher_state::Loader::Fabric) {
    VANTOR_TRY(java, installer_java(client, data, release, java_option, sink));
  }
  // With counts of 0 and 0 this prints as "progress 0/0 Installing …", which marks the change from
  // release to loader in the output.
  sink(progress_stage_event(fmt::format("Installing {} {}…",
                                        launcher_state::loader_name(instance.loader),
                                        instance.loader_version),
                            0, 0));
  VANTOR_TRY(GameInstallation installed,
             install_game(client, data, instance, release, java.string(), sink));
  print_installation(installed);
  return {};
}


}  // namespace

// --ca and --connect-to are read through network_options() at the top of the command, and both end
// up in the options of the download client.
VANTOR_PROBE_COMMAND("install",
                     "VERSION --data-dir DIR [--instance ID] [--loader fabric|forge|neoforge "
                     "--loader-version V] [--java PATH] [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     install_command);
