// The Lumwing mix-in: writes its texts as a native build would carry them.
#include <filesystem>
#include <string>

#include "game/norvale_lumwing/mixin.h"
#include "probe.h"

using namespace vantor;

namespace {

Status norvale_mixin_command(probe::Args& args) {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe norvale mixin DIR");
  VANTOR_TRY_VOID(game::norvale_lumwing::write_lumwing_mixin(std::filesystem::path(rest[0])));
  probe::print_line(game::norvale_lumwing::lumwing_mixin_fingerprint());
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale mixin", "DIR", norvale_mixin_command);
