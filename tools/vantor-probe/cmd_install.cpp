// Game installation subcommands: install a release from the game maker's services, and check
// an installed one without the network.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/install_check.h"
#include "game/minecraft/vanilla_install.h"
#include "game/minecraft/version_manifest.h"
#include "game/transfers.h"
#include "launcher_state/paths.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::minecraft;

namespace {

// The instance the probe installs into when none is named.
constexpr uint64_t kProbeInstance = 1;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Result<uint64_t> parse_instance(const std::optional<std::string>& text) {
  if (!text) return kProbeInstance;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size())
    return fail(fmt::format("--instance needs a whole number, not {}", *text));
  return value;
}

// Progress for a person: every stage and count event, and byte progress of transfers only
// when a file finishes, so the output stays readable.
ProgressSink printing_sink() {
  auto mutex = std::make_shared<std::mutex>();
  return [mutex](ProgressEvent e) {
    if (e.kind == kProgressTransfer && e.done != e.total) return;
    std::string line = fmt::format("progress {}/{} {}", e.done, e.total, e.label);
    if (e.detail && !e.detail->empty()) line += " [" + *e.detail + "]";
    if (e.secondary) {
      line += fmt::format(" ({} {}/{})", e.secondary->text, e.secondary->done, e.secondary->total);
    }
    std::lock_guard lock(*mutex);
    print_line(line);
  };
}

Status install_command(probe::Args& args) {
  auto net = args.network_options();
  auto data_dir = args.option("--data-dir");
  VANTOR_TRY(uint64_t instance, parse_instance(args.option("--instance")));
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1 || !data_dir) {
    return fail("usage: vantor-probe install VERSION --data-dir DIR [--instance ID]");
  }
  download::HttpTestOptions test;
  if (net.ca_file) test.extra_ca_file = *net.ca_file;
  test.connect_to = std::move(net.connect_to);
  VANTOR_TRY(download::DownloadClient client,
             download::shared_http_client(make_cancel_flag(), test));

  VANTOR_TRY(auto data, absolute_path(*data_dir));
  VANTOR_TRY(auto releases, load_version_manifest(client, launcher_state::versions_dir(data)));
  const auto found = std::find_if(releases.begin(), releases.end(),
                                  [&](const Release& r) { return r.id == rest[0]; });
  if (found == releases.end()) {
    return fail(fmt::format("Minecraft {} is not a supported release", rest[0]));
  }
  VANTOR_TRY(GameInstallation installed,
             install_vanilla(client, data, *found, instance, printing_sink()));

  print_line(fmt::format("installed {}", installed.base_version));
  print_line(fmt::format("java {}", installed.java_major));
  print_line(fmt::format("main-class {}", installed.version.main_class));
  print_line(fmt::format("classpath-entries {}", installed.classpath.size()));
  print_line("game-dir " + display_path(installed.game_dir));
  print_line("natives-dir " + display_path(installed.natives_dir));
  return {};
}

Status verify_command(probe::Args& args) {
  auto data_dir = args.option("--data-dir");
  VANTOR_TRY(uint64_t instance, parse_instance(args.option("--instance")));
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1 || !data_dir) {
    return fail("usage: vantor-probe verify VERSION --data-dir DIR [--instance ID]");
  }
  // Not ready prints the first reason as "error: ..." and exits 1.
  VANTOR_TRY_VOID(check_vanilla_installation(*data_dir, instance, rest[0]));
  print_line("ready");
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND(
    "install", "VERSION --data-dir DIR [--instance ID] [--ca FILE] [--connect-to HOST=IP:PORT]...",
    install_command);
VANTOR_PROBE_COMMAND("verify", "VERSION --data-dir DIR [--instance ID]", verify_command);
