#pragma once

// Import of the workspace kept by the older launcher in `app.ron`: a map of strings whose
// entry `app` holds, as text, one `Workspace` record in the same notation. The file is only
// ever read.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// The entry that holds the workspace document.
inline constexpr std::string_view kLegacyWorkspaceEntry = "app";

// The entry map of a legacy file: UTF-8, one map whose keys and values are all strings, then
// only whitespace and comments. A key given twice keeps its later value.
Result<std::map<std::string, std::string>> read_legacy_entries(std::string_view bytes);

// One `Workspace` record read from the text of the `app` entry, followed by nothing but
// whitespace and comments. Positions in errors count from the start of `text`. The result is
// not normalised.
Result<Workspace> parse_legacy_workspace(std::string_view text);

struct LegacyWorkspace {
  Workspace workspace;
  std::filesystem::path source;  // the candidate it came from
};

// Tries the candidates (legacy_workspace_candidates) in order: an absent file or one without
// `app` moves on; the first workspace found is the result, not yet normalised; any failure
// ends the walk. Nothing when no candidate holds a workspace.
Result<std::optional<LegacyWorkspace>> import_legacy_workspace(
    const std::vector<std::filesystem::path>& candidates);

}  // namespace vantor::launcher_state
