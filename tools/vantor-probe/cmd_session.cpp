// Launch-session subcommands: the local session server of the account saved in a data
// directory, and the authentication agent files of a game-data directory.

#include <cstdio>
#include <iostream>

#include "game/accounts/agent_files.h"
#include "game/accounts/launch_session.h"
#include "game/accounts/session_restore.h"
#include "game/download/network_settings.h"
#include "launcher_state/workspace_file.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;

namespace {

// Both commands build their environment here, so --ca and --connect-to act alike in them. Without
// --ca the extra CA file stays unset.
accounts::AccountEnvironment account_environment(probe::Args& args) {
  auto net = args.network_options();
  accounts::AccountEnvironment env;
  if (net.ca_file) env.http_test.extra_ca_file = *net.ca_file;
  env.http_test.connect_to = std::move(net.connect_to);
  return env;
}

// The flush matters when standard output is a pipe: session-server goes on running after its
// lines, and a reader would otherwise wait for text still held in the buffer.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Goes from the workspace file to the saved account, from that to a session, and from the session
// to the running server. Each step returns its error at once, so the two addresses are printed
// only when all of them succeeded.
Status session_server_command(probe::Args& args) {
  auto data_dir = args.option("--data-dir");
  accounts::AccountEnvironment env = account_environment(args);
  VANTOR_TRY(auto rest, args.positional());
  if (!data_dir || !rest.empty())
    return fail("usage: vantor-probe session-server --data-dir DIR [--ca FILE] [--connect-to H=IP:P]");
  launcher_state::WorkspaceFile file;
  file.path = std::filesystem::path(*data_dir) / launcher_state::kWorkspaceFileName;
  VANTOR_TRY(launcher_state::LoadedWorkspace loaded, launcher_state::load_workspace(file));
  // The account is optional and is dereferenced just below, so this test has to stay in front of
  // it.
  if (!loaded.workspace.lumwing_account)
    return fail(fmt::format("No Lumwing account is saved in {}", *data_dir));
  VANTOR_TRY(accounts::StartedSession started,
             accounts::load_saved_session(env, *loaded.workspace.lumwing_account));
  VANTOR_TRY(accounts::LaunchSession launch,
             accounts::refresh_account_session(env, started.session));
  // The two lines carry no labels; a script tells them apart by order, discovery URL first.
  print_line(launch.discovery_url);
  print_line(launch.api_root);
  // Serves until standard input closes; the server stops when `launch` is released.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return {};
}

Status agent_files_command(probe::Args& args) {
  auto data_dir = args.option("--data-dir");
  accounts::AccountEnvironment env = account_environment(args);
  VANTOR_TRY(auto rest, args.positional());
  if (!data_dir || !rest.empty())
    return fail("usage: vantor-probe agent-files --data-dir DIR [--ca FILE] [--connect-to H=IP:P]");
  // The client gets the same test options as `env`. The cancel flag is a temporary, so this
  // command keeps no handle to stop the download with.
  VANTOR_TRY(download::DownloadClient client,
             download::shared_http_client(make_cancel_flag(), env.http_test));
  VANTOR_TRY(minecraft::AuthAgentFiles files,
             accounts::ensure_authlib_injector(env, client, *data_dir, ProgressSink()));
  // Unlabelled as well: the agent jar comes first, the bootstrap jar second.
  print_line(display_path(files.agent_jar));
  print_line(display_path(files.bootstrap_jar));
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("session-server", "--data-dir DIR [--ca FILE] [--connect-to HOST=IP:PORT]",
                     session_server_command);
VANTOR_PROBE_COMMAND("agent-files", "--data-dir DIR [--ca FILE] [--connect-to HOST=IP:PORT]",
                     agent_files_command);
