#pragma once

#include <optional>
#include <string_view>

#include "core/error_chain.h"
#include "launcher_state/workspace_records.h"

namespace vantor::launcher_state {

// Why a legacy settings file gave no workspace: its text could not be read as the legacy
// settings map, or its `app` value could not be turned into a workspace.
struct LegacyImportError {
  enum class Stage { Parse, Import };
  Stage stage;
  ErrorChain error;
};

// The workspace held under the `app` key of a legacy settings file, not yet normalised; none
// when the map has no `app` key (the next candidate is then tried).
using LegacyImportResult = std::expected<std::optional<Workspace>, LegacyImportError>;

LegacyImportResult import_legacy_workspace(std::string_view bytes);

}  // namespace vantor::launcher_state
