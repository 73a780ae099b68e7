/*
 * Converts a stored instance into the plain text, flags and choices the editor works on, and
 * converts the edited fields back into settings. The defaults leave the three selects empty, so
 * refresh_editor_selects has to run on that state before there is a version or build to choose. It
 * can run again whenever the catalogues change, because refilling keeps a choice that is still
 * offered. Nothing here writes to the workspace: results are returned or put in the state passed
 * in.
 */
#include "ui/editor/editor_state.h"

#include <algorithm>

#include "core/text.h"
#include "launcher_state/store/services.h"

namespace vantor::ui {

namespace ls = launcher_state;

bool EditorSelect::refill(std::vector<std::string> fresh, std::string_view fallback) {
  if (fresh == items) return false;
  // The fallback is read after this move, so it must not be a view into the old items.
  items = std::move(fresh);
  const auto offered = [this](std::string_view text) {
    return std::find(items.begin(), items.end(), text) != items.end();
  };
  if (selected && offered(*selected)) return true;
  if (offered(fallback))
    selected = std::string(fallback);
  else if (!items.empty())
    selected = items.front();
  else
    selected.reset();
  return true;
}

std::string default_copy_name(std::string_view name) {
  // 35 characters leave room for " copy" within the 40 a name may have.
  constexpr size_t kKept = 35;
  std::string_view kept = first_chars(name, kKept);
  if (kept.size() < name.size()) {
    // A cut inside a word reads as a typo: the copy keeps the whole words that fit, unless
    // the name has no break to end at.
    const bool ends_on_word = first_chars(name, kKept + 1).back() == ' ';
    // For "Skyblock with friends and a very long title" the cut leaves "... very lo" and the next
    // character is "n", so the text is shortened to "Skyblock with friends and a very". A space at
    // index 0 does not count as a break, since ending there would leave nothing.
    if (const size_t space = kept.rfind(' ');
        !ends_on_word && space != std::string_view::npos && space > 0)
      kept = kept.substr(0, space);
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  }
  return std::string(kept) + " copy";
}

InstanceEditorState editor_defaults(const ls::Workspace& workspace, const ls::Instance& instance) {
  InstanceEditorState state;
  state.instance = instance.id;
  state.name = instance.name;
  if (auto it = workspace.instance_groups.find(instance.id); it != workspace.instance_groups.end())
    state.group = it->second;
  if (auto it = workspace.instance_notes.find(instance.id); it != workspace.instance_notes.end())
    state.notes = it->second;
  ls::InstanceSettings settings;
  if (auto it = workspace.instance_settings.find(instance.id);
      it != workspace.instance_settings.end())
    settings = it->second;
  // An inherited limit still shows the workspace's value, while an inherited Java path leaves its
  // field empty. The inherit flags, not the texts, tell editor_settings what to store.
  state.memory = std::to_string(settings.memory_gb.value_or(workspace.memory_gb));
  state.java_path = settings.java_path.value_or(std::string());
  state.inherit_memory = !settings.memory_gb.has_value();
  state.inherit_java = !settings.java_path.has_value();
  state.linux = settings.linux;
  state.copy_name = default_copy_name(instance.name);
  state.copy_group = state.group;
  state.loader = instance.loader;
  return state;
}

std::optional<uint32_t> parse_memory_gb(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Nine digits at most keep the sum below within 32 bits. This also refuses a lone "+" and long
  // zero-padded numbers.
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > 256) return std::nullopt;
  return value;
}

Result<ls::InstanceSettings> editor_settings(const InstanceEditorState& state) {
  ls::InstanceSettings settings;
  settings.linux = state.linux;
  // While memory is inherited its text is not parsed, so an unreadable entry cannot block saving.
  if (!state.inherit_memory) {
    settings.memory_gb = parse_memory_gb(state.memory);
    if (!settings.memory_gb) return fail(std::string(kMemoryRefusal));
  }
  if (!state.inherit_java) settings.java_path = std::string(trim_white_space(state.java_path));
  return settings;
}

void refresh_editor_selects(InstanceEditorState& state, const ls::Instance& instance,
                            const ls::GameService& service) {
  std::vector<std::string> versions = service.game_version_ids();
  if (!instance.version.empty() &&
      std::find(versions.begin(), versions.end(), instance.version) == versions.end())
    versions.insert(versions.begin(), instance.version);
  state.versions.refill(std::move(versions), instance.version);

  // Must follow the versions refill, because the builds are looked up for the game version
  // selected there. A lookup without a result gives an empty list, which clears the chosen build.
  state.loader_builds.refill(
      service.loader_versions(state.loader, state.versions.selected_text())
          .value_or(std::vector<std::string>{}),
      instance.loader_version);

  std::vector<std::string> builds;
  for (const auto& build : service.norvale_builds()) builds.push_back(build.version);
  const ls::Runtime& runtime = instance.runtime;
  state.norvale_builds.refill(std::move(builds),
                              runtime.build() ? std::string_view(runtime.build()->version) : "");
}

std::string proposed_export_name(const ls::Instance* instance) {
  if (!instance) return "instance.vantor";
  std::string name = instance->name;
  for (char& c : name)
    if (c == '/' || c == ':' || c == '\\') c = '_';
  return name + ".vantor";
}

}  // namespace vantor::ui
