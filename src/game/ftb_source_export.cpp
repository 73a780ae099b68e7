#include "game/ftb_source_export.h"

namespace vantor::game {

Status export_ftb_engine_source(const std::filesystem::path& path) {
  (void)path;
  // The engine and its source archive are not part of this build yet.
  return fail("The FTB engine source archive is not built into this program");
}

}  // namespace vantor::game
