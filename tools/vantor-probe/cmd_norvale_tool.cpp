// `norvale tool`: runs the companion's launcher tool for one instance as the launcher does
// (installing or reusing it, under the companion lock) and prints what the tool printed.
// Key lists and services as in the other companion subcommands.
#include <fmt/format.h>

#include <cstdio>

#include "core/cancel_flag.h"
#include "game/norvale_bridge/launcher_tool.h"
#include "norvale_options.h"
#include "probe.h"

using namespace vantor;

namespace {

namespace bridge = game::norvale_bridge;

Status norvale_tool(probe::Args& args) {
  const std::vector<std::string> tool_args = args.take_after_separator();
  bridge::NorvaleToolContext tool;
  VANTOR_TRY(tool.setup.keys, probe::trust_keys(args));
  VANTOR_TRY(tool.setup.services, probe::services_option(args));
  tool.setup.test = probe::test_options(args);
  const auto data_dir = args.option("--data-dir");
  if (!data_dir) return fail("--data-dir DIR is required");
  tool.data_dir = probe::absolute_data_dir(*data_dir);
  VANTOR_TRY(tool.instance_id, probe::instance_id(args));
  std::optional<std::string> snapshot;
  if (auto file = args.option("--snapshot")) {
    VANTOR_TRY(snapshot, probe::read_input(*file));
  }
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("the tool's arguments go after --");
  tool.cancel = make_cancel_flag();
  VANTOR_TRY(const std::string output,
             bridge::run_norvale_launcher_exclusive(tool, tool_args, snapshot));
  std::fwrite(output.data(), 1, output.size(), stdout);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale tool",
                     "--data-dir DIR --instance ID [--snapshot FILE] [--services FILE] "
                     "[--official-keys F] [--legacy-keys F] [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]... -- ARG...",
                     norvale_tool);
