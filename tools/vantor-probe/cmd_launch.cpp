// The game command line of an installed instance, one word per line, program first. The agent
// files and the session are stand-ins: the command is printed, never run.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "game/minecraft/install_entry.h"
#include "game/minecraft/launch_command.h"
#include "game/minecraft/launch_installation.h"
#include "game_options.h"
#include "launcher_state/store/preferences.h"
#include "launcher_state/store/workspace_records.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::minecraft;

namespace {

// Passed straight to build_launch_command, so the printed command does not depend on the machine's
// memory; the minimum still comes from the settings.
constexpr uint32_t kProbeMemoryGib = 2;
constexpr std::string_view kProbePlayer = "Player";
constexpr uint64_t kSettingsCap = 1024 * 1024;

// The first "java" on PATH; the command line only needs an existing file to point at.
std::filesystem::path find_java() {
  // An unset PATH is treated as an empty one. The loop then runs once, tries "java" relative to
  // the working directory, and falls through to the fixed path.
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    const size_t colon = rest.find(':');
    // With "/a:/b" the first colon is at 2, so "/a/java" is tried and three characters are
    // dropped; "/b/java" follows. With no colon left, substr takes the whole rest.
    const std::filesystem::path candidate =
        std::filesystem::path(std::string(rest.substr(0, colon))) / "java";
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be read counts as
    // no match and the search goes on.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // Tested after the candidate, so that the last entry of PATH is tried too.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Returned without a check that the file exists.
  return "/usr/bin/java";
}

Status launch_command(probe::Args& args) {
  auto data_dir = args.option("--data-dir");
  auto instance_text = args.option("--instance");
  auto version = args.option("--version");
  auto loader_text = args.option("--loader");
  auto loader_version = args.option("--loader-version");
  auto settings_file = args.option("--settings");
  auto java = args.option("--java");
  VANTOR_TRY(auto rest, args.positional());
  // All options have been taken out by now, so a word left over is a mistake and gets the usage
  // text.
  if (!rest.empty() || !data_dir || !instance_text || !version) {
    return fail(
        "usage: vantor-probe launch-command --data-dir DIR --instance ID --version VERSION "
        "[--loader NAME --loader-version V] [--settings FILE] [--java PATH]");
  }
  launcher_state::Instance instance;
  // Writes straight into instance.id. The check below wants the whole text used, so "7" passes
  // while "7a" and an empty text are refused.
  auto [end, ec] = std::from_chars(instance_text->data(),
                                   instance_text->data() + instance_text->size(), instance.id);
  if (ec != std::errc() || end != instance_text->data() + instance_text->size()) {
    return fail(fmt::format("--instance needs a whole number, not {}", *instance_text));
  }
  instance.version = *version;
  VANTOR_TRY(instance.loader, probe::parse_loader(loader_text));
  instance.loader_version = loader_version.value_or("");

  // Without --settings these defaults are what the command is built from.
  launcher_state::Preferences preferences;
  if (settings_file) {
    VANTOR_TRY(auto read, platform::read_file_capped(*settings_file, kSettingsCap));
    // A file over the cap is refused before parsing, as its bytes may be incomplete.
    if (read.too_large) return fail("The settings file is too large");
    VANTOR_TRY(preferences, records::read_json_document<launcher_state::Preferences>(read.bytes));
  }
  // Copied field by field, so a new preference that affects the command line has to be added here
  // before it shows in the output.
  LaunchPreferences launch;
  launch.settings =
      LaunchSettings{preferences.jvm_args,   preferences.game_args, preferences.wrapper,
                     preferences.pre_launch, preferences.post_exit, preferences.environment};
  launch.min_memory_mb = preferences.min_memory_mb;
  launch.custom_resolution = preferences.custom_resolution;
  launch.width = preferences.width;
  launch.height = preferences.height;
  launch.fullscreen = preferences.fullscreen;

  // The launch description is derived from the installation this returns, so a failure here ends
  // the command before anything is printed.
  VANTOR_TRY(GameInstallation installed, ensure_game_installed(*data_dir, instance));
  VANTOR_TRY(LaunchInstallation installation, launch_installation_of(installed));
  const SessionIdentity session{"00000000000000000000000000000000", "http://127.0.0.1:0/api"};
  const AuthAgentFiles agent{installed.data_dir / "authlib-injector-1.2.8.jar",
                             installed.data_dir / "bootstrap.jar", "e30="};
  // A path from --java is used as given, without looking whether it exists; find_java runs when
  // the option is absent.
  VANTOR_TRY(ProcessCommand command,
             build_launch_command(installation, java ? std::filesystem::path(*java) : find_java(),
                                  kProbeMemoryGib, kProbePlayer, launch, session, agent));
  std::printf("%s\n", command.program.c_str());
  // Words are printed raw, without quoting: one with spaces stays on its line, but one with a line
  // break would spread over two.
  for (const std::string& word : command.args) std::printf("%s\n", word.c_str());
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("launch-command",
                     "--data-dir DIR --instance ID --version VERSION [--loader NAME "
                     "--loader-version V] [--settings FILE] [--java PATH]",
                     launch_command);
