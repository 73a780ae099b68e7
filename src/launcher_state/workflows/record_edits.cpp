/*
 * Edits instance records directly in the launcher's workspace. Each edit passes the file-operation
 * guards, finds the instance, checks its input, changes the workspace in memory and last queues a
 * save. Checks come before the first write, or run on a copy, so refused input leaves the
 * workspace as it was. The public functions add the status line to the result.
 */
#include <string>

#include "core/text.h"
#include "game/instance_files/storage.h"
#include "launcher_state/workflows/instance_operations.h"
#include "launcher_state/workspace_model.h"

namespace vantor::launcher_state {

namespace {

// Both limits apply. In UTF-8, 20,000 characters of three bytes take 60,000 bytes and fit, while
// with four-byte characters the byte limit is reached first, at 16,384.
constexpr size_t kMaxNotesBytes = 65'536;
constexpr size_t kMaxNotesChars = 20'000;

constexpr std::string_view kInvalidName = "Enter a name of 1\u201340 printable characters";
constexpr std::string_view kNorvaleVersions = "Choose a signed Norvale build for this instance";
constexpr std::string_view kInvalidVersions = "Choose valid Minecraft and loader versions";
constexpr std::string_view kMemoryRange = "Memory must be between 1 and 256 GiB, or inherited";
constexpr std::string_view kMemoryBelowMinimum =
    "Instance memory cannot be lower than the launcher's minimum memory";
constexpr std::string_view kNotesInvalid =
    "Notes must be at most 20,000 characters and contain no null characters";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The pointer leads into `state.workspace`, so don't use it after the workspace has been replaced
// or its instance list has changed.
Result<Instance*> editable_instance(LauncherState& state, InstanceId id) {
  VANTOR_TRY_VOID(check_file_operation_guards(state));
  Instance* instance = find_instance(state.workspace, id);
  if (!instance) return fail(std::string(kInstanceMissing));
  return instance;
}

Status rename(LauncherState& state, InstanceId id, std::string_view name, std::string_view group) {
  // Only the check is wanted: a pointer kept from here would dangle after the workspace is
  // replaced below.
  VANTOR_TRY_VOID(editable_instance(state, id));
  VANTOR_TRY_VOID(game::instance_files::validate_group_name(group));
  // Name and group change together or not at all.
  Workspace copy = snapshot_workspace(state);
  // A refusal by either setter leaves just the copy altered, and the copy is dropped.
  if (!set_instance_name(copy, id, name)) return fail(std::string(kInvalidName));
  if (!set_instance_group(copy, id, group))
    return fail(std::string(game::instance_files::kInvalidGroupName));
  state.workspace = std::move(copy);
  return queue_workspace_save(state);
}

Status change_versions(LauncherState& state, InstanceId id, Loader loader,
                       std::string_view version, std::string_view loader_version) {
  VANTOR_TRY(Instance* instance, editable_instance(state, id));
  if (instance->runtime.is_norvale()) return fail(std::string(kNorvaleVersions));
  // Adding a record to a throwaway workspace puts the loader and versions through the rules for
  // new instances. A stored name such as " Test " comes back as "Test", differs, and is refused.
  Workspace scratch = default_workspace();
  if (!add_instance_record(scratch, instance->name, loader, version, loader_version))
    return fail(std::string(kInvalidVersions));
  // The scratch record checked the trimmed name; the stored name must pass as it is.
  if (scratch.instances.empty() || scratch.instances.back().name != instance->name)
    return fail(std::string(kInvalidVersions));
  // Written only after all checks, so a new loader is not left beside an old version.
  instance->loader = loader;
  instance->version = std::string(version);
  instance->loader_version = std::string(loader_version);
  return queue_workspace_save(state);
}

// The byte size is tested first, so characters are not counted in a text that is already too
// large.
bool notes_allowed(std::string_view notes) {
  return notes.size() <= kMaxNotesBytes && char_count(notes) <= kMaxNotesChars && !has_nul(notes);
}

Status update_settings(LauncherState& state, InstanceId id, InstanceSettings settings,
                       std::string_view notes) {
  VANTOR_TRY_VOID(editable_instance(state, id));
  Workspace& workspace = state.workspace;
  // An unset value means inherited memory and skips both checks.
  if (settings.memory_gb) {
    if (*settings.memory_gb < kMinMemoryGb || *settings.memory_gb > kMaxMemoryGb)
      return fail(std::string(kMemoryRange));
    // Widened to 64 bits before the multiplication. 4 GiB becomes 4096 MiB: a minimum of 4096
    // accepts it, a minimum of 6144 does not.
    if (uint64_t{*settings.memory_gb} * kMiBPerGiB < workspace.preferences.min_memory_mb)
      return fail(std::string(kMemoryBelowMinimum));
  }
  if (settings.java_path && has_nul(*settings.java_path)) return fail(std::string(kJavaPathInvalid));
  // Notes are checked only when they change: an imported instance may carry notes over the
  // limit, and that must not block every later memory or Java edit.
  const auto current = workspace.instance_notes.find(id);
  // Without stored notes, blank text counts as no change. With stored notes the comparison is
  // exact, so even one added space has the whole text checked.
  const bool notes_changed =
      current == workspace.instance_notes.end() ? !trim_white_space(notes).empty()
                                                : current->second != notes;
  if (notes_changed && !notes_allowed(notes)) return fail(std::string(kNotesInvalid));

  if (settings.java_path) settings.java_path = std::string(trim_white_space(*settings.java_path));
  // Replaces the settings as a whole; callers must pass the values they want to keep as well.
  workspace.instance_settings[id] = std::move(settings);
  // Blank notes remove the entry, so the map holds no blank notes from here. Other text is stored
  // untrimmed.
  if (trim_white_space(notes).empty())
    workspace.instance_notes.erase(id);
  else
    workspace.instance_notes[id] = std::string(notes);
  return queue_workspace_save(state);
}

}  // namespace

Status rename_instance(LauncherState& state, InstanceId id, std::string_view name,
                       std::string_view group) {
  return set_status_message(state, rename(state, id, name, group));
}

// Changes the record alone; no instance files are touched here.
Status change_instance_versions(LauncherState& state, InstanceId id, Loader loader,
                                std::string_view version, std::string_view loader_version) {
  return set_status_message(state, change_versions(state, id, loader, version, loader_version));
}

Status update_instance_settings(LauncherState& state, InstanceId id, InstanceSettings settings,
                                std::string_view notes) {
  return set_status_message(state, update_settings(state, id, std::move(settings), notes));
}

}  // namespace vantor::launcher_state
