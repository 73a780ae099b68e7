#pragma once

// Checks the catalog content of a companion instance for newer releases and, unless only
// checking, updates it: shaders through the catalog shader installer, everything else through
// the companion's launcher tool. Only content that is present and enabled is considered. The
// result is the report shown to the user.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/norvale_catalog/install.h"
#include "game/transfers.h"

namespace vantor::game::norvale_content {

inline constexpr std::string_view kNoRegistryContent = "No enabled registry content to update.";
inline constexpr std::string_view kNoRegistryUpdates = "No registry updates available.";
inline constexpr std::string_view kSkippedRegistryContent =
    "Disabled or missing files were skipped.";

// The report: one line per shader with a newer release, the tool's output as it wrote it, and
// the notes above. A failure gives only its error.
Result<std::string> update_norvale_registry_content(
    const std::filesystem::path& data_dir, uint64_t instance_id, bool check_only,
    SharedCancelFlag cancel, const ProgressSink& sink,
    const norvale_catalog::ProjectInstallSetup& setup = {});

}  // namespace vantor::game::norvale_content
