/*
 * Holds the fixed vocabulary of the launcher's windows: page names, section rows, content labels
 * and the sentence for each refused close. Lookups are a table index or a switch over an enum, and
 * nothing here changes at run time. The returned views point at string literals, so callers may
 * keep them. page_name and parse_page_name read the same table in opposite directions.
 */
#include "ui/launcher_page.h"

namespace vantor::ui {

namespace {
// Indexed by the numeric value of PageTag, so the order must follow the enum: Content is 5 and
// stands sixth. A name left out would still compile, shift the later names and leave an empty one
// at the end.
constexpr std::array<std::string_view, kPageTagCount> kPageNames = {
    "Library", "NewInstance",    "Settings",      "Account", "Console",
    "Content", "InstanceEditor", "InstanceFiles", "Modpacks",
};

constexpr std::array<InstanceSectionInfo, kInstanceSectionCount> kSections = {{
    {InstanceSection::Console, "instance-nav-console", "Minecraft Log", "terminal"},
    {InstanceSection::Version, "instance-nav-version", "Version", "box"},
    {InstanceSection::Content, "instance-nav-content", "Mods", "package"},
    {InstanceSection::Resources, "instance-nav-resources", "Resource Packs", "layers"},
    {InstanceSection::Shaders, "instance-nav-shaders", "Shader Packs", "image"},
    {InstanceSection::Notes, "instance-nav-notes", "Notes", "file-text"},
    {InstanceSection::Worlds, "instance-nav-worlds", "Worlds", "globe"},
    {InstanceSection::Servers, "instance-nav-servers", "Servers", "server"},
    {InstanceSection::Screenshots, "instance-nav-screenshots", "Screenshots", "camera"},
    {InstanceSection::Settings, "instance-nav-settings", "Settings", "settings"},
    {InstanceSection::OtherLogs, "instance-nav-other-logs", "Other Logs", "files"},
}};
}  // namespace

std::string_view page_name(PageTag tag) { return kPageNames[static_cast<size_t>(tag)]; }

// The match is exact and case-sensitive. The index found is the tag, so "Account" at 3 gives
// PageTag::Account, while "account" gives nullopt.
std::optional<PageTag> parse_page_name(std::string_view name) {
  for (size_t i = 0; i < kPageNames.size(); ++i)
    if (kPageNames[i] == name) return static_cast<PageTag>(i);
  return std::nullopt;
}

std::string_view content_kind_label(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mods: return "Mods";
    case ContentKind::ResourcePacks: return "Resource Packs";
    case ContentKind::ShaderPacks: return "Shader Packs";
  }
  return "Mods";
}

const std::array<InstanceSectionInfo, kInstanceSectionCount>& instance_sections() {
  return kSections;
}

std::string_view close_refusal_text(CloseRefusal reason) {
  switch (reason) {
    case CloseRefusal::BrowserBusy:
      return "Finish or cancel the content operation before closing this browser.";
    case CloseRefusal::EditorBusy:
      return "Finish or cancel the current file operation before closing the editor.";
    case CloseRefusal::EditorBrowserBusy:
      return "Finish or cancel the download in the content browser before closing this editor.";
    case CloseRefusal::WindowsBusy:
      return "Finish or cancel file operations in the open editors and content browsers before "
             "closing the launcher.";
    case CloseRefusal::GameActive:
      return "Stop the game or cancel the installation before closing the launcher.";
    case CloseRefusal::SaveFailed:
      return "Changes could not be saved. Use Retry save before closing.";
  }
  // Reached only by a value outside the enum, for instance one cast from a number.
  return {};
}

}  // namespace vantor::ui
