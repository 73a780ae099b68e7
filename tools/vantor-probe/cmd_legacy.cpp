// `legacy FILE`: reads FILE as a legacy `app.ron`, the way the workspace load reads a
// candidate, and prints the workspace it holds in compact JSON as read (before the load's
// normalisation), or "none" when its entry map has no `app` entry.
#include <cstdio>
#include <filesystem>

#include "launcher_state/legacy_import.h"
#include "launcher_state/workspace_file.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;
using namespace vantor::launcher_state;

VANTOR_PROBE_COMMAND("legacy", "FILE", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe legacy FILE");
  const std::filesystem::path file = std::filesystem::absolute(rest.front());
  // The import passes over an absent candidate; asked for one file, say so.
  VANTOR_TRY(auto bytes, read_settings_file(file));
  if (!bytes) return fail(format_context("Cannot open {}: no such file", file));
  VANTOR_TRY(auto imported, import_legacy_workspace({file}));
  if (!imported) {
    std::printf("none\n");
    return {};
  }
  std::printf("%s\n", records::write_json_compact(imported->workspace).c_str());
  return {};
});
