#include <cstdio>
#include <cstdlib>

#include "game/ftb/engine.h"
#include "game/ftb/engine_java.h"
#include "platform/files.h"
#include "probe.h"

using namespace vantor;

// Without --java the engine's Java is searched as the launcher does, with VANTOR_DATA_DIR as
// the data directory; the search may download a runtime there, so it must be set.
VANTOR_PROBE_COMMAND("ftb-engine", "MANIFEST [--java PATH]", [](probe::Args& args) -> Status {
  auto java_option = args.option("--java");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe ftb-engine MANIFEST [--java PATH]");
  // One byte past the limit, so an oversize manifest meets the runner's own refusal.
  VANTOR_TRY(auto manifest, platform::read_file_capped(rest[0], game::ftb::kMaxManifestBytes + 1));
  CancelFlag cancel;
  std::filesystem::path java;
  if (java_option) {
    java = *java_option;
  } else {
    const char* data_dir = std::getenv("VANTOR_DATA_DIR");
    if (!data_dir || !*data_dir)
      return fail("ftb-engine needs a data directory: set VANTOR_DATA_DIR or give --java");
    VANTOR_TRY(java, game::ftb::find_ftb_engine_java(data_dir, cancel, nullptr));
  }
  VANTOR_TRY(auto result, game::ftb::run_ftb_engine(java, manifest.bytes, cancel));
  std::string text = records::write_json_compact(result) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
});
