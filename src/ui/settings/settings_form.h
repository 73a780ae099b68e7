#pragma once

// ui/settings/: the settings page: its form, checks and the work it starts.

// The launcher-wide settings as the settings page edits them: one value read from and written
// to the workspace, its text form for the page's fields, and the section-by-section check of
// Save. Nothing here touches Qt, so the rules are tested on plain values.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "launcher_state/store/preferences.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::ui {

// The settings the page saves together.
struct SettingsSnapshot {
  launcher_state::Preferences preferences;
  uint32_t memory_gb = 4;
  std::string java_path;
  bool keep_open = true;
  bool reduce_motion = false;
  // Carried through unchanged; the page does not edit it.
  std::string player_name;
  friend bool operator==(const SettingsSnapshot&, const SettingsSnapshot&) = default;
};

SettingsSnapshot settings_snapshot(const launcher_state::Workspace& workspace);
// The workspace with the snapshot's settings; instances and selection stay as they are.
launcher_state::Workspace apply_settings_snapshot(launcher_state::Workspace workspace,
                                                  const SettingsSnapshot& snapshot);

enum class SettingsSection : uint8_t {
  Java = 0,
  General = 1,
  Minecraft = 2,
  Console = 3,
  Commands = 4,
  Network = 5,
  Folders = 6,
  Updates = 7,
};
inline constexpr size_t kSettingsSectionCount = 8;

struct SettingsSectionInfo {
  std::string_view label;  // the navigation entry
  std::string_view title;  // the entry's tooltip
};
const std::array<SettingsSectionInfo, kSettingsSectionCount>& settings_sections();

// The keyed text fields, in the order settings_form_values lists them.
inline constexpr std::array<std::string_view, 18> kSettingsFieldIds = {
    "min-memory",      "ui-scale",     "width",          "height",       "game-args",
    "font-size",       "history",      "wrapper",        "pre-launch",   "post-exit",
    "proxy-url",       "proxy-user",   "proxy-password", "connect-timeout",
    "request-timeout", "attempts",     "concurrent",     "data-directory"};

using SettingsFieldValues = std::vector<std::pair<std::string, std::string>>;
// The text of each keyed field for a snapshot, in kSettingsFieldIds order.
SettingsFieldValues settings_form_values(const SettingsSnapshot& snapshot);

// Everything typed into the form: the keyed fields and the four fields without a key.
struct SettingsTexts {
  std::map<std::string, std::string, std::less<>> fields;
  std::string max_memory;
  std::string java_path;
  std::string jvm_args;
  std::string environment;

  // A field id that is not in the form is a programming error.
  const std::string& field(std::string_view id) const;
  friend bool operator==(const SettingsTexts&, const SettingsTexts&) = default;
};
// The texts the page shows for a snapshot.
SettingsTexts settings_texts(const SettingsSnapshot& snapshot);

// Shortest decimal form of a float ("1", "1.25", "12.5").
std::string shortest_decimal(float value);

// "Enter a number for {label}." or "{label} must be between {low} and {high}.".
Result<uint64_t> parse_settings_integer(std::string_view text, uint64_t low, uint64_t high,
                                        std::string_view label, uint64_t type_max);
Result<float> parse_settings_decimal(std::string_view text, float low, float high,
                                     std::string_view label);

struct SettingsCheck {
  // The stored snapshot with every section that parsed applied.
  SettingsSnapshot accepted;
  // The first failure of each section that did not parse.
  std::array<std::optional<std::string>, kSettingsSectionCount> errors;
  bool has_errors() const;
};

// Save's parse: each section is applied to a copy of what was accepted so far, or refused
// with its first failure while the others still apply. Checkboxes and selects come from
// `controls`, text from `texts`. With `data_dir_from_environment` the data-directory field is
// ignored and the stored value kept.
SettingsCheck check_settings_form(const SettingsSnapshot& stored,
                                  const SettingsSnapshot& controls, const SettingsTexts& texts,
                                  bool data_dir_from_environment);

// Whether the form (its checkboxes and selects in `controls`, its texts) differs from what
// the page would show for the stored settings.
bool settings_form_differs(const SettingsSnapshot& stored, const SettingsSnapshot& controls,
                           const SettingsTexts& texts);

}  // namespace vantor::ui
