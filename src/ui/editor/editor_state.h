#pragma once

// The instance editor's per-view state and the rules it follows that need no widgets: the
// defaults an instance starts with, reading the memory field, refilling the version and build
// selects from the game service's catalogues, and the proposed archive name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {
class GameService;
}

namespace vantor::ui {

enum class EditorTab : uint8_t { Details = 0, Version = 1, JavaAndMemory = 2, CopyAndExport = 3, Notes = 4 };

// A searchable select: the items last put into it and the chosen one.
struct EditorSelect {
  std::vector<std::string> items;
  std::optional<std::string> selected;

  // Replaces the items when `fresh` differs from them. The choice is kept when it is still
  // offered, else `fallback` when offered, else the first item; an empty list chooses
  // nothing. An unchanged list is left alone, so the user's choice survives. True when the
  // items were replaced.
  bool refill(std::vector<std::string> fresh, std::string_view fallback);
  std::string selected_text() const { return selected.value_or(std::string()); }
};

struct InstanceEditorState {
  launcher_state::InstanceId instance = 0;
  EditorTab tab = EditorTab::Version;
  std::string name;
  std::string group;
  std::string notes;
  std::string memory;
  std::string java_path;
  std::string copy_name;
  std::string copy_group;
  EditorSelect versions;
  EditorSelect loader_builds;
  EditorSelect norvale_builds;
  launcher_state::Loader loader = launcher_state::Loader::Vanilla;
  bool inherit_memory = true;
  bool inherit_java = true;
  // Not editable here: written back as loaded.
  launcher_state::LinuxLaunchSettings linux;
  bool include_worlds = true;
  // False: a full backup; true: shareable metadata.
  bool metadata_export = false;
  bool saved = false;
  std::optional<std::string> error;
  int scroll = 0;
};

// The state an instance opens with, from the workspace it lives in.
InstanceEditorState editor_defaults(const launcher_state::Workspace& workspace,
                                    const launcher_state::Instance& instance);

// The first 35 characters (not bytes) of the name, ended at the last whole word when the
// name is longer, then " copy".
std::string default_copy_name(std::string_view name);

inline constexpr std::string_view kMemoryRefusal = "Enter a memory limit from 1 to 256 GiB.";

// An unsigned decimal with an optional leading "+", surrounding white space ignored, from 1
// to 256; none for anything else.
std::optional<uint32_t> parse_memory_gb(std::string_view text);

// The overrides Save changes stores: none for an inherited value, the trimmed fields
// otherwise. Refuses a memory text that parse_memory_gb does not accept.
Result<launcher_state::InstanceSettings> editor_settings(const InstanceEditorState& state);

// Brings the three selects in line with the catalogues. The instance's own game version is
// always offered first when the catalogue lacks it.
void refresh_editor_selects(InstanceEditorState& state, const launcher_state::Instance& instance,
                            const launcher_state::GameService& service);

// The instance's name with "/", ":" and "\" made "_", then ".vantor"; "instance.vantor"
// without an instance.
std::string proposed_export_name(const launcher_state::Instance* instance);

}  // namespace vantor::ui
