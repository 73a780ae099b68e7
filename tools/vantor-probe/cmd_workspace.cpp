// Workspace store and path rules: `workspace load`, `workspace save FILE`,
// `path component TEXT`, `path relative TEXT`.
#include <cstdio>
#include <string>

#include "game/download/url.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workspace_file.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;
using namespace vantor::launcher_state;

namespace {

Result<std::string> single_argument(probe::Args& args, const char* usage) {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail(std::string("usage: vantor-probe ") + usage);
  return rest.front();
}

std::string describe(const LoadSource& source) {
  switch (source.kind) {
    case LoadSource::Kind::Default:
      return "default";
    case LoadSource::Kind::File:
      return "file";
    case LoadSource::Kind::Legacy:
      return "legacy " + display_path(source.legacy_path);
  }
  return "default";
}

}  // namespace

// The load source on the first line, the loaded workspace in compact JSON on the second, the
// proxy address without its user information.
VANTOR_PROBE_COMMAND("workspace load", "", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe workspace load");
  VANTOR_TRY(WorkspaceFile file, resolve_workspace_file());
  VANTOR_TRY(LoadedWorkspace loaded, load_workspace(file));
  // A password written into the proxy address is shown as the launcher shows it elsewhere:
  // never. The document itself never holds the separate proxy password.
  std::string& proxy_url = loaded.workspace.preferences.proxy_url;
  proxy_url = game::download::proxy_url_for_display(proxy_url);
  std::printf("source %s\n%s\n", describe(loaded.source).c_str(),
              records::write_json_compact(loaded.workspace).c_str());
  return {};
});

// Reads FILE as a workspace document and saves its workspace where the launcher would,
// after loading what is there (a location that does not load is never written).
VANTOR_PROBE_COMMAND("workspace save", "FILE", [](probe::Args& args) -> Status {
  VANTOR_TRY(std::string input, single_argument(args, "workspace save FILE"));
  WorkspaceFile source;
  source.path = fs::absolute(input);
  VANTOR_TRY(LoadedWorkspace given, load_workspace(source));
  if (given.source.kind != LoadSource::Kind::File)
    return fail(format_context("Cannot open {}: no such file", source.path));

  VANTOR_TRY(WorkspaceFile target, resolve_workspace_file());
  VANTOR_TRY_VOID(load_workspace(target));
  VANTOR_TRY_VOID(save_workspace(target, given.workspace));
  std::printf("saved %s\n", display_path(target.path).c_str());
  return {};
});

VANTOR_PROBE_COMMAND("path component", "TEXT", [](probe::Args& args) -> Status {
  VANTOR_TRY(std::string text, single_argument(args, "path component TEXT"));
  VANTOR_TRY_VOID(check_path_component(text));
  std::printf("ok\n");
  return {};
});

VANTOR_PROBE_COMMAND("path relative", "TEXT", [](probe::Args& args) -> Status {
  VANTOR_TRY(std::string text, single_argument(args, "path relative TEXT"));
  VANTOR_TRY(fs::path joined, join_relative_path("base", text));
  std::printf("ok %s\n", display_path(joined).c_str());
  return {};
});
