#pragma once

// The instance operations the pages start: lifecycle operations on the instance-operation
// worker, and the record edits that run at once on the UI thread. Every entry reports its
// outcome on the status line as well as returning it.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/norvale/build.h"
#include "launcher_state/launcher_state.h"

namespace vantor::launcher_state {

inline constexpr std::string_view kActiveGameBlocksFiles =
    "Stop the game or finish its installation before changing instance files";
inline constexpr std::string_view kStorageUnavailable = "Instance storage is unavailable";

// The checks every change of instance files begins with, in order: a writable workspace, no
// creation or other file operation, no installation or game session.
Status check_file_operation_guards(const LauncherState& state);

Status start_copy_instance(LauncherState& state, InstanceId source, std::string_view name,
                           std::string_view group, bool include_worlds);
// With `delete_files` false the instance leaves the launcher and its files stay.
Status start_remove_instance(LauncherState& state, InstanceId id, bool delete_files);
Status start_export_instance(LauncherState& state, InstanceId id, const fs::path& destination,
                             bool shareable);
// Imports the reviewed pack as a new instance.
Status start_import_instance(LauncherState& state, std::string_view name, std::string_view group,
                             const std::set<std::string>& optional_files);
Status start_norvale_build_change(LauncherState& state, InstanceId id,
                                  const game::norvale::Build& build);

Status rename_instance(LauncherState& state, InstanceId id, std::string_view name,
                       std::string_view group);
Status change_instance_versions(LauncherState& state, InstanceId id, Loader loader,
                                std::string_view version, std::string_view loader_version);
Status update_instance_settings(LauncherState& state, InstanceId id, InstanceSettings settings,
                                std::string_view notes);

}  // namespace vantor::launcher_state
