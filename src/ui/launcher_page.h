#pragma once

// The small values every launcher window works with: which page it shows, which kind of
// window it is, the instance sections of the instance pages and the reasons a close is
// refused.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher_state/store/workspace_records.h"

namespace vantor::ui {

using launcher_state::InstanceId;

enum class PageTag : uint8_t {
  Library = 0,
  NewInstance = 1,
  Settings = 2,
  Account = 3,
  Console = 4,
  Content = 5,
  InstanceEditor = 6,
  InstanceFiles = 7,
  Modpacks = 8,
};
inline constexpr size_t kPageTagCount = 9;

// The page a view shows. `instance` is used by the instance pages only, `tab` by
// InstanceFiles (0 worlds, 1 servers, 2 screenshots, 3 other logs) and InstanceEditor (0 the
// view's current section, else 1 + the EditorSection to open).
struct LauncherPage {
  PageTag tag = PageTag::Library;
  uint8_t tab = 0;
  InstanceId instance = 0;

  static LauncherPage library() { return {PageTag::Library}; }
  static LauncherPage of(PageTag tag) { return {tag}; }
  static LauncherPage console(InstanceId id) { return {PageTag::Console, 0, id}; }
  static LauncherPage content(InstanceId id) { return {PageTag::Content, 0, id}; }
  static LauncherPage instance_editor(InstanceId id) { return {PageTag::InstanceEditor, 0, id}; }
  static LauncherPage instance_files(InstanceId id, uint8_t tab) {
    return {PageTag::InstanceFiles, tab, id};
  }

  // Console, Content, InstanceEditor and InstanceFiles (tags 4 to 7).
  bool is_instance_page() const { return (static_cast<uint8_t>(tag) & 0xC) == 4; }
  // Same tag; for instance pages the same instance; for InstanceFiles the same tab too.
  friend bool operator==(const LauncherPage& a, const LauncherPage& b) {
    if (a.tag != b.tag) return false;
    if (!a.is_instance_page()) return true;
    if (a.instance != b.instance) return false;
    return a.tag != PageTag::InstanceFiles || a.tab == b.tab;
  }
};

// "Library", "NewInstance", ... as the tags are named.
std::string_view page_name(PageTag tag);
std::optional<PageTag> parse_page_name(std::string_view name);

enum class WindowKind : uint8_t { Library = 0, InstanceEditor = 1, ContentBrowser = 2 };

// Fixed when a view is built; editor and content browser windows are bound to an instance.
struct LauncherWindowKind {
  WindowKind kind = WindowKind::Library;
  InstanceId instance = 0;

  static LauncherWindowKind library() { return {WindowKind::Library, 0}; }
  static LauncherWindowKind editor(InstanceId id) { return {WindowKind::InstanceEditor, id}; }
  static LauncherWindowKind browser(InstanceId id) { return {WindowKind::ContentBrowser, id}; }
  friend bool operator==(const LauncherWindowKind&, const LauncherWindowKind&) = default;
};

// The content kinds of the content page.
enum class ContentKind : uint8_t { Mods = 0, ResourcePacks = 1, ShaderPacks = 2 };
// "Mods", "Resource Packs", "Shader Packs".
std::string_view content_kind_label(ContentKind kind);

// The tabs of the instance editor.
enum class EditorSection : uint8_t { Version = 0, Notes = 1, Settings = 2 };

enum class InstanceSection : uint8_t {
  Console = 0,
  Version = 1,
  Content = 2,
  Resources = 3,
  Shaders = 4,
  Notes = 5,
  Worlds = 6,
  Servers = 7,
  Screenshots = 8,
  Settings = 9,
  OtherLogs = 10,
};
inline constexpr size_t kInstanceSectionCount = 11;

struct InstanceSectionInfo {
  InstanceSection section;
  std::string_view id;
  std::string_view label;
  // A lucide icon name, drawn from ":/icons/<icon>.svg".
  std::string_view icon;
};
const std::array<InstanceSectionInfo, kInstanceSectionCount>& instance_sections();

enum class CloseRefusal : uint8_t {
  BrowserBusy = 0,
  EditorBusy = 1,
  EditorBrowserBusy = 2,
  WindowsBusy = 3,
  GameActive = 4,
  SaveFailed = 5,
};
// The notice each refusal shows.
std::string_view close_refusal_text(CloseRefusal reason);

// A close refusal as the view remembers it; `instance` is used by EditorBrowserBusy only.
struct CloseRefusalRecord {
  CloseRefusal reason = CloseRefusal::BrowserBusy;
  InstanceId instance = 0;
};

}  // namespace vantor::ui
