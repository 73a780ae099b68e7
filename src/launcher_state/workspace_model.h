#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// Name rules of instances and groups (characters are Unicode scalar values).
inline constexpr size_t kMaxInstanceNameChars = 40;
inline constexpr size_t kMaxGroupChars = 40;
inline constexpr size_t kMaxPlayerNameChars = 24;
inline constexpr std::string_view kDefaultPlayerName = "Player";

// Launch memory, of the workspace and of an instance alike.
inline constexpr uint32_t kMinMemoryGb = 1;
inline constexpr uint32_t kMaxMemoryGb = 256;
inline constexpr uint64_t kMiBPerGiB = 1024;

inline constexpr std::string_view kJavaPathInvalid = "Java path contains an invalid character";
inline constexpr std::string_view kNoIdsLeft = "No unused instance IDs remain";

// The workspace of a first run: also the value of every key missing from a document.
Workspace default_workspace();

// Brings every numeric preference into its range.
void clamp_preferences(Preferences& preferences);
// Restores the relations the launcher relies on: ids below next_id, per-instance entries only
// for existing instances, a selection that names one; removes the sample instances once.
void repair_workspace_model(Workspace& workspace);
// repair_workspace_model plus the workspace-level ranges (memory, player name).
Workspace normalize_workspace(Workspace workspace);

// 1 to 40 characters, none of them a control character. Callers pass the trimmed name.
bool is_valid_instance_name(std::string_view name);

// One more than the largest instance id, or the next-id counter when that is larger; the
// counter moves past it. None when no id is left.
std::optional<InstanceId> take_fresh_instance_id(Workspace& workspace);
// Appends a new instance (java runtime, no loader version), selects it and marks it local.
// Nothing when the name or version is refused or no id is left.
std::optional<InstanceId> insert_instance_record(Workspace& workspace, std::string_view name,
                                                 Loader loader, std::string_view version);
// insert_instance_record with a loader version checked against the loader.
std::optional<InstanceId> add_instance_record(Workspace& workspace, std::string_view name,
                                              Loader loader, std::string_view version,
                                              std::string_view loader_version);
// A new record carrying the source's loader, version, runtime and per-instance entries.
std::optional<InstanceId> prepare_instance_copy(Workspace& workspace, InstanceId source_id,
                                                std::string_view new_name);
void remove_instance_record(Workspace& workspace, InstanceId id);
bool set_instance_name(Workspace& workspace, InstanceId id, std::string_view name);
// An empty group (after trimming) removes the instance's group.
bool set_instance_group(Workspace& workspace, InstanceId id, std::string_view group);

Instance* find_instance(Workspace& workspace, InstanceId id);
const Instance* find_instance(const Workspace& workspace, InstanceId id);
const Instance* selected_instance(const Workspace& workspace);
// The ids of the workspace's instances.
std::set<InstanceId> listed_instance_ids(const Workspace& workspace);
// Empty when the instance has no group.
std::string instance_group(const Workspace& workspace, InstanceId id);

}  // namespace vantor::launcher_state
