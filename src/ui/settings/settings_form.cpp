/*
 * Turns the launcher settings into the texts of a form and checks typed texts back into settings,
 * section by section. settings_snapshot takes the values out of a workspace, settings_texts
 * renders them, and apply_settings_snapshot puts a snapshot back into a workspace.
 * check_settings_form runs apply_section on a copy for each section in enum order, so a section
 * sees what earlier ones got accepted, and a failure costs only its own section.
 * settings_form_differs compares texts with texts, without parsing. No state is kept between
 * calls; everything works on the values passed in.
 */
#include "ui/settings/settings_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <cstdio>
#include <tuple>

#include "core/text.h"
#include "game/download/network_settings.h"
#include "game/launch_settings.h"
#include "launcher_state/store/network_preferences.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

constexpr uint64_t kMiBPerGiB = 1024;

std::string number_message(std::string_view label) {
  return fmt::format("Enter a number for {}.", label);
}

template <class Low, class High>
std::string range_message(std::string_view label, const Low& low, const High& high) {
  return fmt::format("{} must be between {} and {}.", label, low, high);
}

// The maximum of T goes along as type_max, so the cast below cannot cut off digits. With a 16-bit
// T, "70000" is refused while parsing instead of being stored as 4464.
template <class T>
Status integer_into(T& out, std::string_view text, uint64_t low, uint64_t high,
                    std::string_view label) {
  VANTOR_TRY(uint64_t value,
             parse_settings_integer(text, low, high, label, std::numeric_limits<T>::max()));
  out = static_cast<T>(value);
  return {};
}

Status decimal_into(float& out, std::string_view text, float low, float high,
                    std::string_view label) {
  VANTOR_TRY(out, parse_settings_decimal(text, low, high, label));
  return {};
}

// Validates six settings that belong to three sections. In the Java section the game arguments and
// commands are still the stored ones, because Minecraft and Commands are applied later; the
// Commands section sees whatever those two got accepted.
Status launch_settings_check(const ls::Preferences& p) {
  return game::validate_launch_settings(game::LaunchSettings{
      p.jvm_args, p.game_args, p.wrapper, p.pre_launch, p.post_exit, p.environment});
}

// One section's steps on `copy`; the first failure is the section's message.
Status apply_section(SettingsSection section, SettingsSnapshot& copy,
                     const SettingsSnapshot& controls, const SettingsTexts& texts,
                     bool data_dir_from_environment) {
  ls::Preferences& p = copy.preferences;
  const ls::Preferences& c = controls.preferences;
  switch (section) {
    case SettingsSection::Java: {
      // Must come before the minimum, whose upper limit is computed from this new value: "4" here
      // allows a minimum memory of 128 to 4096.
      VANTOR_TRY_VOID(integer_into(copy.memory_gb, texts.max_memory, 1, 256, "Maximum memory"));
      VANTOR_TRY_VOID(integer_into(p.min_memory_mb, texts.field("min-memory"), 128,
                                   uint64_t{copy.memory_gb} * kMiBPerGiB, "Minimum memory"));
      const std::string_view java = trim_white_space(texts.java_path);
      // A std::string can hold a zero character, but system calls that take a C string would end
      // the path there.
      if (java.find('\0') != std::string_view::npos)
        return fail("Java path contains an invalid character.");
      copy.java_path = std::string(java);
      p.jvm_args = texts.jvm_args;
      p.download_java = c.download_java;
      return launch_settings_check(p);
    }
    case SettingsSection::General:
      copy.keep_open = controls.keep_open;
      copy.reduce_motion = controls.reduce_motion;
      p.sort = c.sort;
      // Both limits are exact as floats, so a refusal prints them as "0.75" and "1.75".
      return decimal_into(p.ui_scale, texts.field("ui-scale"), 0.75f, 1.75f, "Interface scale");
    case SettingsSection::Minecraft:
      p.custom_resolution = c.custom_resolution;
      p.fullscreen = c.fullscreen;
      // Width and height must be valid even while the custom resolution is switched off.
      VANTOR_TRY_VOID(integer_into(p.width, texts.field("width"), 320, 16384, "Window width"));
      VANTOR_TRY_VOID(integer_into(p.height, texts.field("height"), 240, 16384, "Window height"));
      p.game_args = texts.field("game-args");
      return launch_settings_check(p);
    case SettingsSection::Console:
      p.console_on_launch = c.console_on_launch;
      p.console_on_error = c.console_on_error;
      p.close_console_on_exit = c.close_console_on_exit;
      p.console_wrap = c.console_wrap;
      p.console_follow = c.console_follow;
      VANTOR_TRY_VOID(
          decimal_into(p.console_font_size, texts.field("font-size"), 10, 24, "Console font size"));
      return integer_into(p.console_history, texts.field("history"), 100, 50000,
                          "Console history");
    case SettingsSection::Commands:
      p.wrapper = texts.field("wrapper");
      p.pre_launch = texts.field("pre-launch");
      p.post_exit = texts.field("post-exit");
      p.environment = texts.environment;
      return launch_settings_check(p);
    case SettingsSection::Network:
      p.proxy_mode = c.proxy_mode;
      p.proxy_url = texts.field("proxy-url");
      p.proxy_username = texts.field("proxy-user");
      p.proxy_password = texts.field("proxy-password");
      VANTOR_TRY_VOID(integer_into(p.connect_timeout, texts.field("connect-timeout"), 5, 120,
                                   "Connection timeout"));
      VANTOR_TRY_VOID(integer_into(p.request_timeout, texts.field("request-timeout"), 15, 1800,
                                   "Request timeout"));
      VANTOR_TRY_VOID(integer_into(p.attempts, texts.field("attempts"), 1, 10, "Download attempts"));
      VANTOR_TRY_VOID(integer_into(p.concurrent_downloads, texts.field("concurrent"), 1, 16,
                                   "Concurrent downloads"));
      // Runs last, on the complete set of network values. A refusal here also drops the timeouts
      // and counts parsed above, since the caller discards the whole copy.
      return game::download::validate_proxy_url(ls::network_settings_of(p));
    case SettingsSection::Folders:
      // When the environment sets the directory, the stored path stays in p and still goes through
      // the absolute path check below. An empty path passes that check.
      if (!data_dir_from_environment)
        p.data_directory = std::string(trim_white_space(texts.field("data-directory")));
      if (!p.data_directory.empty() && !std::filesystem::path(p.data_directory).is_absolute())
        return fail("Choose an absolute path for the data directory.");
      return {};
    case SettingsSection::Updates: return {};
  }
  // Reached only by a value that is not one of the enumerators; each case above returns by itself.
  return {};
}

}  // namespace

// The initializer is positional and must follow the member order of SettingsSnapshot. The two
// adjacent bools would swap without a compile error.
SettingsSnapshot settings_snapshot(const ls::Workspace& workspace) {
  return SettingsSnapshot{workspace.preferences, workspace.memory_gb,     workspace.java_path,
                          workspace.keep_open,   workspace.reduce_motion, workspace.player_name};
}

// Works on its own copy of the workspace and returns it, so the caller's object is unchanged
// unless it was moved in. A new snapshot member needs a line here and in settings_snapshot, or its
// edit is lost.
ls::Workspace apply_settings_snapshot(ls::Workspace workspace, const SettingsSnapshot& snapshot) {
  workspace.preferences = snapshot.preferences;
  workspace.memory_gb = snapshot.memory_gb;
  workspace.java_path = snapshot.java_path;
  workspace.keep_open = snapshot.keep_open;
  workspace.reduce_motion = snapshot.reduce_motion;
  workspace.player_name = snapshot.player_name;
  return workspace;
}

// The entries stand in the order of the SettingsSection values, the same order that indexes
// SettingsCheck::errors.
const std::array<SettingsSectionInfo, kSettingsSectionCount>& settings_sections() {
  static const std::array<SettingsSectionInfo, kSettingsSectionCount> sections = {{
      {"Java", "Java & memory"},
      {"General", "General"},
      {"Minecraft", "Minecraft"},
      {"Console", "Console"},
      {"Commands", "Commands"},
      {"Network", "Network"},
      {"Folders", "Folders"},
      {"Updates", "Updates"},
  }};
  return sections;
}

// Without a precision, to_chars writes the fewest digits that read back as the same float, and
// ignores the locale: 0.1f becomes "0.1", where std::to_string gives six decimals.
std::string shortest_decimal(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

SettingsFieldValues settings_form_values(const SettingsSnapshot& snapshot) {
  const ls::Preferences& p = snapshot.preferences;
  // Paired with kSettingsFieldIds purely by position: index 1 is "ui-scale", index 5 "font-size".
  // The loop below runs over the number of ids, so a new id needs its value at the same place
  // here.
  const std::string values[] = {
      std::to_string(p.min_memory_mb),   shortest_decimal(p.ui_scale),
      std::to_string(p.width),           std::to_string(p.height),
      p.game_args,                       shortest_decimal(p.console_font_size),
      std::to_string(p.console_history), p.wrapper,
      p.pre_launch,                      p.post_exit,
      p.proxy_url,                       p.proxy_username,
      p.proxy_password,                  std::to_string(p.connect_timeout),
      std::to_string(p.request_timeout), std::to_string(p.attempts),
      std::to_string(p.concurrent_downloads), p.data_directory};
  SettingsFieldValues out;
  out.reserve(kSettingsFieldIds.size());
  for (size_t i = 0; i < kSettingsFieldIds.size(); ++i)
    out.emplace_back(std::string(kSettingsFieldIds[i]), values[i]);
  return out;
}

// The map's transparent comparison lets find take the view without building a string. The returned
// reference points into the map and lives only as long as this object's entry.
const std::string& SettingsTexts::field(std::string_view id) const {
  auto it = fields.find(id);
  if (it == fields.end()) {
    // Every id is spelled in this file and the page; a miss is a typo, never user input.
    std::fprintf(stderr, "settings form has no field %.*s\n", static_cast<int>(id.size()),
                 id.data());
    std::abort();
  }
  return it->second;
}

SettingsTexts settings_texts(const SettingsSnapshot& snapshot) {
  SettingsTexts texts;
  for (auto& [id, text] : settings_form_values(snapshot)) texts.fields.emplace(id, text);
  texts.max_memory = std::to_string(snapshot.memory_gb);
  texts.java_path = snapshot.java_path;
  texts.jvm_args = snapshot.preferences.jvm_args;
  texts.environment = snapshot.preferences.environment;
  return texts;
}

// The whole trimmed text must be digits: "12a" and "-5" ask for a number, as does a value above
// type_max or too big for 64 bits. Only a number that fits the type gets the range message, and
// both limits are allowed.
Result<uint64_t> parse_settings_integer(std::string_view text, uint64_t low, uint64_t high,
                                        std::string_view label, uint64_t type_max) {
  const std::string_view digits = trim_white_space(text);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      value > type_max)
    return fail(number_message(label));
  if (value < low || value > high) return fail(range_message(label, low, high));
  return value;
}

Result<float> parse_settings_decimal(std::string_view text, float low, float high,
                                     std::string_view label) {
  const std::string_view number = trim_white_space(text);
  float value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // An overflow such as "1e50" leaves value at 0, so the error code has to be kept apart from the
  // number itself. "nan" parses too, and needs its own test below because each comparison with it
  // is false.
  if (number.empty() || end != number.data() + number.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range))
    return fail(number_message(label));
  // A value beyond the float's range parsed as a number: it is out of bounds, not invalid.
  if (ec == std::errc::result_out_of_range || std::isnan(value) || value < low || value > high)
    return fail(range_message(label, shortest_decimal(low), shortest_decimal(high)));
  return value;
}

bool SettingsCheck::has_errors() const {
  for (const auto& error : errors)
    if (error) return true;
  return false;
}

// For example, with a maximum memory of "8" and a minimum of "9000", the limit is 8192, so Java is
// refused and the stored maximum stays too, while a valid interface scale is still accepted.
SettingsCheck check_settings_form(const SettingsSnapshot& stored,
                                  const SettingsSnapshot& controls, const SettingsTexts& texts,
                                  bool data_dir_from_environment) {
  SettingsCheck check{stored, {}};
  for (size_t index = 0; index < kSettingsSectionCount; ++index) {
    // A fresh copy for each section, because apply_section writes values before it may fail; only
    // a complete section replaces the accepted snapshot.
    SettingsSnapshot copy = check.accepted;
    // The cast relies on the enumerators running from 0 to kSettingsSectionCount - 1 without a
    // gap.
    Status applied = apply_section(static_cast<SettingsSection>(index), copy, controls, texts,
                                   data_dir_from_environment);
    if (applied)
      check.accepted = std::move(copy);
    else
      check.errors[index] = applied.error().full_text();
  }
  return check;
}

bool settings_form_differs(const SettingsSnapshot& stored, const SettingsSnapshot& controls,
                           const SettingsTexts& texts) {
  // Compares what is typed, not what it means: " 4" differs from a stored 4 although both parse to
  // the same number.
  if (texts != settings_texts(stored)) return true;
  const ls::Preferences& a = stored.preferences;
  const ls::Preferences& b = controls.preferences;
  // Holds just the settings that have no text. A new checkbox or select belongs here as well as in
  // apply_section, otherwise changing it alone does not count as a difference.
  auto toggles = [](const SettingsSnapshot& s, const ls::Preferences& p) {
    return std::tuple{s.keep_open,          s.reduce_motion,       p.download_java,
                      p.sort,               p.custom_resolution,   p.fullscreen,
                      p.console_on_launch,  p.console_on_error,    p.close_console_on_exit,
                      p.console_wrap,       p.console_follow,      p.proxy_mode};
  };
  return toggles(stored, a) != toggles(controls, b);
}

}  // namespace vantor::ui
