#include "launcher_state/legacy_import.h"

namespace vantor::launcher_state {

// The legacy reader is not built yet: every legacy file reads as a map without `app`, so the
// load moves on to the default workspace and never changes the file.
LegacyImportResult import_legacy_workspace(std::string_view) { return std::nullopt; }

}  // namespace vantor::launcher_state
