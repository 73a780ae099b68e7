#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/cancel_flag.h"
#include "game/java/discovery.h"
#include "game/java/java_probe.h"
#include "platform/files.h"
#include "probe.h"

using namespace vantor;
namespace java = vantor::game::java;

// Prints "major N" and "version TEXT" for one java executable, probed afresh.
VANTOR_PROBE_COMMAND("java probe", "PATH", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe java probe PATH");
  CancelFlag cancel;
  VANTOR_TRY(java::JavaInfo info, java::probe_java_version(cancel, rest[0], {}));
  std::printf("major %u\nversion %s\n", info.major, info.version.c_str());
  return {};
});

// One line "MAJOR PATH" per runtime found, highest major first. Without --data-dir the
// probe cache lives in a temporary directory and no managed runtimes are looked at.
VANTOR_PROBE_COMMAND("java discover", "[--data-dir DIR]", [](probe::Args& args) -> Status {
  auto data_dir = args.option("--data-dir");
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe java discover [--data-dir DIR]");
  std::optional<platform::TempDir> scratch;
  std::filesystem::path base;
  if (data_dir) {
    base = *data_dir;
  } else {
    VANTOR_TRY(platform::TempDir made,
               platform::TempDir::create(std::filesystem::temp_directory_path(), "vantor-probe-"));
    scratch.emplace(std::move(made));
    base = scratch->path();
  }
  CancelFlag cancel;
  VANTOR_TRY(auto found, java::discover_installed_javas(base, cancel));
  for (const auto& j : found) std::printf("%u %s\n", j.major, display_path(j.path).c_str());
  return {};
});
