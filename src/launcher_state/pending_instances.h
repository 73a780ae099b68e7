#pragma once

// The record of an instance a copy or an import is making, kept beside the instance folders
// from before its folder exists until workspace.json lists it. A run killed after the folder
// was published but before the workspace was saved leaves both; the next start records the
// instance from it, so a whole folder never goes without a record.

#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "launcher_state/instance_added.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// ".vantor-record-<id>.json" in the instances folder.
inline constexpr std::string_view kPendingInstancePrefix = ".vantor-record-";
inline constexpr std::string_view kPendingInstanceSuffix = ".json";
inline constexpr std::string_view kPendingInstanceTempPrefix = ".vantor-record.tmp";

std::filesystem::path pending_instance_path(const std::filesystem::path& data_dir, InstanceId id);

// Written and flushed before the operation makes the folder of `added.record.id`.
Status write_pending_instance(const std::filesystem::path& data_dir, const InstanceAdded& added);

// At start, with the workspace read and the folders of killed copies and imports walked back:
// the pending records whose folder is whole and that `listed` does not hold, to be recorded.
// Records the workspace already lists, and those whose folder is gone, are removed; one whose
// folder is still being made by a live process is left for the next start.
std::vector<InstanceAdded> settle_pending_instances(const std::filesystem::path& data_dir,
                                                    const std::set<InstanceId>& listed);

// The instance, its provider, group, settings and notes in the workspace, as an operation that
// made its folder reports them.
void add_instance_entry(Workspace& workspace, InstanceAdded& added);

}  // namespace vantor::launcher_state
