#pragma once

// What a launcher started by the per-user installation's supervisor tells it, through
// marker files in its session directory.

#include <filesystem>

#include "core/error_chain.h"

namespace vantor::launcher_update {

inline constexpr std::string_view kReadyMarker = "ready";
inline constexpr std::string_view kRecoveredMarker = "recovered";
inline constexpr std::string_view kRestartMarker = "restart";

// True when the session directory holds a regular file `recovered` (the supervisor had to
// restore the previous release). A directory, a link or any error reading it counts as false.
bool was_launcher_recovered(const std::filesystem::path& session_dir);

// Creates the empty marker `ready`; a failure is written to standard error and the run
// goes on.
void report_managed_startup(const std::filesystem::path& session_dir);
Status create_ready_marker(const std::filesystem::path& session_dir);

// Creates the empty marker `restart`: once this process ends with status 0 the supervisor
// takes up the pending release.
Status request_launcher_restart(const std::filesystem::path& session_dir);

}  // namespace vantor::launcher_update
