// The offline check of an installed game. It runs in the probe's small front binary, so it
// must not pull in the network, archive or widget code (see front_main.cpp).
#include <string>
#include <string_view>

#include "game/minecraft/install_entry.h"
#include "game_options.h"
#include "probe.h"

using namespace vantor;

namespace {

constexpr std::string_view kVerifyUsage =
    "usage: vantor-probe verify VERSION --data-dir DIR [--instance ID] [--loader NAME "
    "--loader-version V]";

Status verify_command(probe::Args& args) {
  auto data_dir = args.option("--data-dir");
  VANTOR_TRY(launcher_state::Instance instance, probe::instance_options(args));
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1 || !data_dir) return fail(std::string(kVerifyUsage));
  instance.version = rest[0];
  // Not ready prints the first reason as "error: ..." and exits 1.
  VANTOR_TRY_VOID(game::minecraft::ensure_game_installed(*data_dir, instance));
  probe::print_line("ready");
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("verify",
                     "VERSION --data-dir DIR [--instance ID] [--loader fabric|forge|neoforge "
                     "--loader-version V]",
                     verify_command);
