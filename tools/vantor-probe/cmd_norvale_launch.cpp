// `norvale launch`: walks a companion instance of DIR/workspace.json from its pinned build to
// the client's command and prints what would be started, starting nothing. Key lists, services
// and network test options as in the other companion subcommands.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/cancel_flag.h"
#include "game/accounts/session.h"
#include "game/norvale/launch.h"
#include "norvale_options.h"
#include "norvale_target.h"
#include "probe.h"

using namespace vantor;

namespace {

constexpr std::string_view kUsage =
    "--data-dir DIR --instance ID [--player NAME] [--signed-in] [--java PATH] [--install-only] "
    "[--services FILE] [--official-keys F] [--legacy-keys F] [--ca FILE] "
    "[--connect-to HOST=IP:PORT]...";
constexpr std::string_view kDefaultPlayer = "Player";

// Each label once as it comes: counted progress repeats its label with every step.
class LabelPrinter {
 public:
  void operator()(const game::ProgressEvent& event) {
    const std::lock_guard lock(mutex_);
    if (event.label.empty() || event.label == last_) return;
    last_ = event.label;
    probe::print_line(probe::one_line_field(event.label));
  }

 private:
  std::mutex mutex_;
  std::string last_;
};

void print_command(const game::ProcessCommand& command) {
  using probe::one_line_field;
  probe::print_line("program: " + one_line_field(command.program.native()));
  probe::print_line("cwd: " + one_line_field(command.working_dir ? command.working_dir->native()
                                                                 : std::string()));
  for (const std::string& arg : command.args) probe::print_line("arg: " + one_line_field(arg));
  for (const auto& [name, value] : command.environment) {
    if (value)
      probe::print_line(fmt::format("env: {}={}", one_line_field(name), one_line_field(*value)));
    else
      probe::print_line("unset: " + one_line_field(name));
  }
}

Status norvale_launch(probe::Args& args) {
  game::norvale::NorvaleLaunchSetup setup;
  VANTOR_TRY(setup.keys, probe::trust_keys(args));
  VANTOR_TRY(setup.services, probe::services_option(args));
  setup.test = probe::test_options(args);
  VANTOR_TRY(const probe::NorvaleTarget target, probe::norvale_target(args));
  launcher_state::LaunchRequest request;
  request.preferences = target.preferences;
  request.player_name = args.option("--player").value_or(std::string(kDefaultPlayer));
  request.java_path = args.option("--java").value_or("");
  // A stand-in session: the launch only asks whether one is there.
  if (args.flag("--signed-in"))
    request.account_session = std::make_shared<game::accounts::AccountSessionHandle>();
  const bool install_only = args.flag("--install-only");
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail(fmt::format("usage: vantor-probe norvale launch {}", kUsage));

  auto printer = std::make_shared<LabelPrinter>();
  const game::ProgressSink sink = [printer](const game::ProgressEvent& event) {
    (*printer)(event);
  };
  VANTOR_TRY(const game::norvale::NorvaleLaunch launch,
             game::norvale::launch_norvale_client(target.data_dir, target.instance, request,
                                                  make_cancel_flag(), sink, install_only, setup));
  print_command(launch.command);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale launch", std::string(kUsage), norvale_launch);
