// `account sign-in|restore|sign-out`: the Lumwing account of a data directory, end to end
// against whatever service the network options point at. Tokens stay in the keychain; the
// output carries only the player and the fixed sentences.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "game/accounts/browser_sign_in.h"
#include "game/accounts/session_restore.h"
#include "launcher_state/proxy_password.h"
#include "launcher_state/workspace_file.h"
#include "platform/credential_store.h"
#include "platform/process.h"
#include "probe.h"

using namespace vantor;
namespace accounts = vantor::game::accounts;
namespace ls = vantor::launcher_state;

namespace {

constexpr std::string_view kUsage =
    "usage: vantor-probe account sign-in|restore|sign-out --data-dir DIR [--open-with CMD]";
// Shared by restore and sign_out, which both check for an account before they touch the keychain
// or the service.
constexpr std::string_view kNoSavedAccount = "There is no saved Lumwing account.";

// The length is passed along because a string_view need not end in a null byte. The flush matters
// when stdout is a pipe: the sign-in address must reach the reader while sign_in is still waiting
// for the browser's answer.
void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Keeps the loaded state beside the file it came from, so a subcommand can change the account and
// save to the same path with the same proxy password vault.
struct Workspace {
  ls::WorkspaceFile file;
  ls::Workspace workspace;
};

Result<Workspace> open_workspace(const std::string& data_dir) {
  ls::WorkspaceFile file;
  file.path = std::filesystem::path(data_dir) / "workspace.json";
  // The vault has to be in place before load_workspace is given the file.
  file.proxy_password =
      std::make_shared<ls::ProxyPasswordVault>(platform::system_credential_store());
  VANTOR_TRY(ls::LoadedWorkspace loaded, ls::load_workspace(file));
  return Workspace{std::move(file), std::move(loaded.workspace)};
}

// Prints the verb, the player's name and the id, as in "restored NAME ID". A warning gets a line
// of its own and does not turn the command into a failure.
void report(const accounts::StartedSession& started, std::string_view verb) {
  print_line(fmt::format("{} {} {}", verb, started.account.profile.name,
                         started.account.profile.id));
  if (started.warning) print_line("warning: " + *started.warning);
}

Status sign_in(const accounts::AccountEnvironment& env, Workspace& ws,
               const std::optional<std::string>& open_with) {
  CancelFlag cancel;
  std::optional<platform::Child> browser;
  // Starts as a failure, so a worker that returns without reporting an outcome ends the command
  // with this sentence.
  Result<accounts::StartedSession> started = fail(std::string(accounts::kSignInAlreadyTaken));
  // Both callbacks write to locals of this function, and `started` is read as soon as the worker
  // returns, so the reports must be made before then.
  accounts::BrowserSignInReports reports{
      [&](std::string url) {
        if (!open_with) {
          print_line(url);
          return;
        }
        platform::SpawnOptions options;
        // The whole option value is the program name and the address its one argument; CMD is not
        // split at spaces here.
        options.program = *open_with;
        options.args = {std::move(url)};
        // The opened program's own output would otherwise mix with the lines this command prints.
        options.stdout_mode = platform::StreamMode::Null;
        options.stderr_mode = platform::StreamMode::Null;
        auto child = platform::spawn_process(options);
        if (child) browser.emplace(std::move(*child));
      },
      [&](Result<accounts::PendingSignInSlot> outcome) {
        if (!outcome) {
          started = fail(std::move(outcome.error()));
          return;
        }
        started = accounts::finish_sign_in(env, *outcome, true);
      }};
  accounts::browser_sign_in_worker(env, cancel, reports);
  // Waiting inside the callback would hold up the worker until the program exits. Its exit status
  // is ignored, since `started` alone decides the result.
  if (browser) (void)browser->wait();
  if (!started) return fail(std::move(started.error()));
  ws.workspace.lumwing_account = started->account;
  // Saved before the report, so a "signed-in" line means the workspace file already names the
  // account.
  VANTOR_TRY_VOID(ls::save_workspace(ws.file, ws.workspace));
  report(*started, "signed-in");
  return {};
}

Status restore(const accounts::AccountEnvironment& env, Workspace& ws) {
  if (!ws.workspace.lumwing_account) return fail(std::string(kNoSavedAccount));
  VANTOR_TRY(accounts::StartedSession started,
             accounts::load_saved_session(env, *ws.workspace.lumwing_account));
  // The loaded session may carry newer account details than the file. When they are equal, nothing
  // is written.
  if (started.account != *ws.workspace.lumwing_account) {
    ws.workspace.lumwing_account = started.account;
    VANTOR_TRY_VOID(ls::save_workspace(ws.file, ws.workspace));
  }
  report(started, "restored");
  return {};
}

// The session a running launcher would hold: the remembered tokens as they are, unrenewed.
accounts::SharedAccountSession remembered_session(const accounts::AccountEnvironment& env,
                                                  const accounts::SavedAccount& saved) {
  if (!saved.remember) return nullptr;
  auto entry = accounts::session_keychain_entry(env, saved.provider, saved.profile);
  if (!entry) return nullptr;
  auto text = entry->read();
  // Two cases end here: the read failed, or it succeeded and found no entry. Like the other early
  // returns, this gives sign_out a null session, not an error.
  if (!text || !*text) return nullptr;
  auto tokens = accounts::deserialize_tokens((*text)->reveal());
  if (!tokens) return nullptr;
  return accounts::make_shared_session(
      accounts::AccountSession{saved.provider, saved.profile, true, std::move(*tokens)});
}

Status sign_out(const accounts::AccountEnvironment& env, Workspace& ws) {
  if (!ws.workspace.lumwing_account) return fail(std::string(kNoSavedAccount));
  const accounts::SavedAccount saved = *ws.workspace.lumwing_account;
  // Comes before the account is cleared: if it fails, the workspace file still names the account
  // and the command can be run again. A warning alone does not stop the clearing.
  VANTOR_TRY(std::optional<std::string> warning,
             accounts::sign_out_account_session(env, saved, remembered_session(env, saved)));
  ws.workspace.lumwing_account.reset();
  VANTOR_TRY_VOID(ls::save_workspace(ws.file, ws.workspace));
  print_line("signed-out");
  if (warning) print_line("warning: " + *warning);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("account", "sign-in|restore|sign-out --data-dir DIR [--open-with CMD]",
                     [](probe::Args& args) -> Status {
                       auto data_dir = args.option("--data-dir");
                       auto open_with = args.option("--open-with");
                       auto net = args.network_options();
                       // The named options are read first; what remains must be exactly one word,
                       // the subcommand.
                       VANTOR_TRY(auto rest, args.positional());
                       if (rest.size() != 1 || !data_dir) return fail(std::string(kUsage));
                       accounts::AccountEnvironment env;
                       if (net.ca_file) env.http_test.extra_ca_file = *net.ca_file;
                       env.http_test.connect_to = net.connect_to;
                       // Opened before the subcommand is matched, so an unknown word together with
                       // an unloadable workspace reports the load error, not the usage line.
                       VANTOR_TRY(Workspace ws, open_workspace(*data_dir));
                       if (rest[0] == "sign-in") return sign_in(env, ws, open_with);
                       if (rest[0] == "restore") return restore(env, ws);
                       if (rest[0] == "sign-out") return sign_out(env, ws);
                       return fail(std::string(kUsage));
                     });
